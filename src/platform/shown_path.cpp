// Paths and failures as messages show them.
#include <string>

#include "base/text.h"
#include "platform/platform.h"

namespace zumbra {

// Message text for paths and failures: both builders first test the drive letter for a missing
// variable, and only otherwise use the host path or last error.
std::string unsetDriveVariable(Platform& platform, std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return {};
  const unsigned char letter = upperChar(static_cast<unsigned char>(path[0]));
  if (letter < 'A' || letter > 'Z') return {};
  std::string variable = "ZUMBRA_DRIVE_";
  variable += static_cast<char>(letter);
  // An empty value counts as unset: "c:x" then gives "ZUMBRA_DRIVE_C".
  return platform.getEnv(variable).empty() ? variable : std::string();
}

std::string shownPath(Platform& platform, std::string_view path) {
  if (path.empty() || !unsetDriveVariable(platform, path).empty()) return hostText(path);
  const std::string host = platform.hostPath(path);
  // Without a host form the path appears as given.
  return hostText(host.empty() ? path : std::string_view(host));
}

// Call right after the failure, before another platform call can replace the last error.
std::string failureReason(Platform& platform, std::string_view path) {
  const std::string variable = unsetDriveVariable(platform, path);
  if (!variable.empty()) return variable + " is not set";
  return platform.lastErrorText();
}

}  // namespace zumbra
