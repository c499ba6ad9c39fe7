#include "config/startup_locks.h"

#include <memory>

#include "base/fatal_error.h"
#include "config/run_setup.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/run_locks.h"

namespace zumbra {

namespace {

constexpr int kPrivateDirectoryAttempts = 5;

}  // namespace

std::string anotherRunMessage(const std::string& path) {
  return "Another run is working on " + path + "\n";
}

void baseNotWritable(Platform& platform, const std::string& basePath) {
  fatalError("Can't write to base directory: " + shownDirectory(platform, basePath) + " (" +
             platform.lastErrorText() + ")");
}

void takeStartLocks(RunSetup& run, Platform& platform) {
  if (run.options.indexArguments.empty()) {
    switch (run.locks.lockDirectory(platform, run.settings.basePath)) {
      case RunLocks::Taken::kHeld:
        break;
      case RunLocks::Taken::kBusy:
        throw AnotherRunWorking(shownDirectory(platform, run.settings.basePath));
      case RunLocks::Taken::kFailed:
        baseNotWritable(platform, run.settings.basePath);
    }
  }
  // Opening the dupe base rewrites its backup: no two runs may do that.
  const std::string& state = run.home.state;
  switch (run.locks.lockDirectory(platform, state)) {
    case RunLocks::Taken::kHeld:
      break;
    case RunLocks::Taken::kBusy:
      throw AnotherRunWorking(shownDirectory(platform, state));
    case RunLocks::Taken::kFailed: {
      // An installed program started without its state directory, or by a
      // user who may not write there, is told where and why.
      const std::string reason = failureReason(platform, state);
      fatalError("Can't work with dupebase! " + shownPath(platform, state) + " (" + reason + ")");
    }
  }
}

std::string makePrivateDirectory(RunSetup& run, Platform& platform, const std::string& parent) {
  sweepTemporaries(platform, parent);
  for (int attempt = 0; attempt < kPrivateDirectoryAttempts; ++attempt) {
    std::string made = platform.makeTemporaryDirectory(parent);
    if (made.empty()) return made;
    std::unique_ptr<FileLock> lock = platform.lock(made, LockTarget::kExisting);
    if (lock) {
      run.locks.keep(std::move(lock));
      return made;
    }
    int error = platform.lastError();
    if (error != dos::kLockViolation && error != dos::kFileNotFound) {
      // A file system without locks: no sweep can take the directory's
      // lock either, so it is safe without one.
      return made;
    }
    // A sweep of another run took the fresh directory for a dead one's: it
    // goes, and another is made.
  }
  return {};
}

}  // namespace zumbra
