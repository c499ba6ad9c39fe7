#include "config/directories.h"

#include "base/fatal_error.h"
#include "support/file_utils.h"

namespace zumbra {

void checkPath(const std::string& path, Platform& platform, Console& console,
               bool createDirs, bool noDirCheck) {
  if (path.empty() || noDirCheck) return;
  if (!directoryMissing(path, platform)) return;
  if (createDirs) {
    // A directory that could not be made fails where it is used.
    [[maybe_unused]] bool made = makePath(path, platform, console);
    return;
  }
  fatalError("Path not found: " + path);
}

}  // namespace zumbra
