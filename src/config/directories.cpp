#include "config/directories.h"

#include "app/fatal_error.h"
#include "output/console.h"
#include "platform/platform.h"
#include "support/text.h"

namespace zumbra {

namespace {

// The directory without its trailing separators, as the host layer wants it
// for a lookup; a root ("\", "/") or a drive root ("C:\") keeps its own.
std::string withoutTrailingSeparator(const std::string& path) {
  std::string result = path;
  while (result.size() > 1 && isPathSeparator(result.back()) &&
         result[result.size() - 2] != ':') {
    result.pop_back();
  }
  return result;
}

// Whether the host layer says the directory is missing. Only "path not
// found" counts (and "file not found", which a host lookup gives for a
// missing last component); a denied access or any other answer counts as
// existing, so that a directory we may not look into is not created or
// reported. A plain file in the directory's place is missing too: nothing
// could be found below it.
bool directoryMissing(const std::string& path, Platform& platform) {
  FileInfo info;
  if (platform.stat(withoutTrailingSeparator(path), info)) return !info.isDirectory;
  const int error = platform.lastError();
  return error == dos::kPathNotFound || error == dos::kFileNotFound;
}

}  // namespace

void checkPath(const std::string& path, Platform& platform, Console& console,
               bool createDirs, bool noDirCheck) {
  if (path.empty() || noDirCheck) return;
  if (!directoryMissing(path, platform)) return;
  if (createDirs) {
    makePath(path, platform, console);
    return;
  }
  fatalError("Path not found: " + path);
}

bool makePath(const std::string& path, Platform& platform, Console& console) {
  std::string growing;
  std::string component;
  bool first = true;
  auto step = [&]() {
    if (component.empty()) return;
    if (first && !path.empty() && isPathSeparator(path.front())) growing += path.front();
    first = false;
    growing += component;
    growing += '\\';
    // A drive ("C:") is never created; its directories are.
    if (component.find(':') == std::string::npos) {
      platform.makeDirectory(growing.substr(0, growing.size() - 1));
    }
    component.clear();
  };
  for (char c : path) {
    if (isPathSeparator(c)) {
      step();
    } else {
      component += c;
    }
  }
  step();
  console.writeColored("\xFE Created dir: " + path + "\r\n", color::kLightCyan);
  return !path.empty() && !directoryMissing(path, platform);
}

}  // namespace zumbra
