// The one way the system starts archivers, the repacker and the user's
// programs: as /bin/sh runs the command line (the host layer starts the
// program directly where the line needs no shell), standard output to
// /dev/null (and standard error too under -Quiet), in the run's private
// temporary directory, with a cap on the size of every file the child
// writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zumbra {

struct ArchiveContext;

/// Largest file an unpacker may write: FILE_ID.DIZ is read up to 64 KiB,
/// and nothing else is extracted.
inline constexpr std::uint64_t kUnpackFileLimit = 1024 * 1024;
/// Largest file a repacker may write.
inline constexpr std::uint64_t kRepackFileLimit = 1024ull * 1024 * 1024;

/// Runs `program` (a host path, quoted here) with `arguments` (shell text
/// whose values are quoted already) as "/C program >nul arguments",
/// colour 7 while it runs unless quiet. `fileSizeLimit` caps the files it
/// writes (0: none). It starts in `workingDirectory`, or in the run's
/// private temporary directory when that is empty. A child that cannot be
/// started (the command too long for the system among the reasons) or
/// that exits with a status other than 0 is logged with "!".
ProgramResult runShellCommand(ArchiveContext& context, std::string_view program,
                              std::string_view arguments, std::uint64_t fileSizeLimit,
                              std::string_view workingDirectory = {});

/// True when `result` is a child that started and exited with 0.
inline bool succeeded(const ProgramResult& result) {
  return result.started && result.exitCode == 0;
}

/// Repacks the decoded file `path` (in the temporary directory) with the
/// archiver list's repacker into an archive of its type, beside it with
/// that extension. True when the repacker exited with 0 and left a
/// non-empty archive there: `path` then names it. Otherwise "Error
/// repacking archive!", whatever it left under the target's name is
/// removed, and `path` is unchanged. The source is never deleted here.
[[nodiscard]] bool repackArchive(ArchiveContext& context, std::string& path);

/// The one work directory of a run's archivers, inside the run's private
/// temporary directory: made at its first use and locked until the end of
/// the run (so no sweep of temporaries takes it), emptied after every use
/// instead of made and removed each time. A directory that cannot be
/// emptied is given up (removed as far as it goes) and the next use makes
/// a new one; a killed run leaves it to the sweep of its private directory.
class ArchiveWorkspace {
 public:
  ArchiveWorkspace() = default;
  ~ArchiveWorkspace();
  ArchiveWorkspace(const ArchiveWorkspace&) = delete;
  ArchiveWorkspace& operator=(const ArchiveWorkspace&) = delete;

  /// The empty directory for one use (host path with a trailing "/"), made
  /// inside the system directory `parent` when there is none yet; empty
  /// when it could not be made, or when it is in use already.
  std::string acquire(Platform& platform, std::string_view parent);
  /// The use ended: everything in it goes.
  void release();

 private:
  void drop();

  Platform* platform_ = nullptr;
  std::string path_;
  std::unique_ptr<FileLock> lock_;
  bool inUse_ = false;
};

/// A directory of its own for one archiver run, inside the run's private
/// temporary directory: empty when it is handed out, locked while it lives
/// (so no sweep of temporaries takes it), and emptied of everything at the
/// end. It is the run's `ArchiveWorkspace` when one is given and free,
/// else one made for this use alone and removed with everything in it.
class WorkDirectory {
 public:
  WorkDirectory(Platform& platform, std::string_view parent, ArchiveWorkspace* shared = nullptr);
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  /// Its host path with a trailing "/"; empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  Platform& platform_;
  std::string path_;
  std::unique_ptr<FileLock> lock_;
  ArchiveWorkspace* shared_ = nullptr;
};

/// True when the system paths `a` and `b` name one file on the host (its
/// names are found in any letter case): "in-yan.ZIP" is "in-yan.zip".
bool sameFile(Platform& platform, std::string_view a, std::string_view b);

}  // namespace zumbra
