#include "app/log_directory.h"

#include <string>

#include "base/text.h"
#include "config/settings.h"
#include "support/file_utils.h"

namespace zumbra {

void makeLogDirectory(const Settings& settings, Platform& platform, Console& console) {
  if (!settings.createDirs || settings.logFile.empty() || settings.logLevel == 0) return;
  const std::string directory = justPathName(settings.logFile);
  if (directory.empty() || !directoryMissing(directory, platform)) return;
  // The open right after tells of a directory that could not be made.
  std::string reason;
  [[maybe_unused]] bool made = makePath(directory, platform, console, reason);
}

}  // namespace zumbra
