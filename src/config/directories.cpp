#include "config/directories.h"

#include "base/fatal_error.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

void checkPath(const std::string& path, Platform& platform, Console& console, bool createDirs,
               bool noDirCheck) {
  if (path.empty() || noDirCheck) return;
  if (!directoryMissing(path, platform)) return;
  FileInfo info;
  std::string reason =
      platform.stat(path, info) ? std::string("Not a directory") : failureReason(platform, path);
  // A directory that cannot be made stops the run here, before any file
  // is decoded for it.
  if (createDirs && makePath(path, platform, console, reason)) return;
  fatalError("Path not found: " + shownPath(platform, path) + " (" + reason + ")");
}

}  // namespace zumbra
