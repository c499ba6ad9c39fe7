// Checking and creating the directories that the configuration and the
// command line name.
#pragma once

#include <string>

namespace zumbra {

class Console;
class Platform;

/// Returns when `path` is empty, `noDirCheck` is set or the directory
/// exists; creates it with makePath when it is missing and `createDirs` is
/// set; otherwise, or when it cannot be made, stops the run with "Path not
/// found: ", the host path and the reason in parentheses.
void checkPath(const std::string& path, Platform& platform, Console& console, bool createDirs,
               bool noDirCheck);

}  // namespace zumbra
