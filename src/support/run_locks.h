// The locks that keep a base and a dupe base to one run at a time: an
// exclusive lock on ".zumbra.lock" in the directory, taken without waiting
// and held until the run ends. The scanner takes the same locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zumbra {

/// The lock file of a base directory and of the dupe base's directory.
inline constexpr std::string_view kRunLockName = ".zumbra.lock";

/// The locks a run holds; all are released when the object goes.
class RunLocks {
 public:
  enum class Taken {
    kHeld,    ///< this run holds the lock now (or held it already)
    kBusy,    ///< another run, or the scanner, holds it
    kFailed,  ///< the lock file cannot be opened or made (see lastError)
  };

  RunLocks() = default;
  RunLocks(const RunLocks&) = delete;
  RunLocks& operator=(const RunLocks&) = delete;

  /// Takes the lock of the directory `directory` (a system path) unless
  /// this run holds it already.
  Taken lockDirectory(Platform& platform, std::string_view directory);
  /// Keeps another lock of the run (its private temporary directory) until
  /// the end.
  void keep(std::unique_ptr<FileLock> lock);

 private:
  // Host paths of the directories, with their locks.
  std::vector<std::pair<std::string, std::unique_ptr<FileLock>>> directories_;
  std::vector<std::unique_ptr<FileLock>> others_;
};

/// The host path of `directory` without its trailing "/", as messages show
/// it; the text as given when it cannot be mapped.
std::string shownDirectory(Platform& platform, std::string_view directory);

}  // namespace zumbra
