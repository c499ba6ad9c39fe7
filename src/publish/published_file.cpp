#include "publish/published_file.h"

#include <memory>

#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

// The failure of the last call on `path`, for the log.
std::string failureOn(Platform& platform, std::string_view path) {
  return shownPath(platform, path) + " (" + failureReason(platform, path) + ")";
}

}  // namespace

Published publishNumbered(Platform& platform, std::string_view directory, std::string_view content,
                          const NumberedName& nameFor, std::uint32_t& counter,
                          std::uint32_t tries) {
  Published result;
  std::string dir(directory);
  result.path = dir + nameFor(counter);
  std::string tempPath;
  std::unique_ptr<File> temporary = createTemporaryBeside(platform, result.path, tempPath);
  if (!temporary) {
    result.failure = failureOn(platform, dir);
    return result;
  }
  bool written = temporary->write(content) && temporary->sync();
  bool closed = temporary->close();
  if (!written || !closed) {
    result.failure = failureOn(platform, tempPath);
    // A temporary that stays is swept.
    [[maybe_unused]] bool removed = platform.removeFile(tempPath);
    return result;
  }
  Published placed = placeNumbered(platform, tempPath, directory, nameFor, counter, tries);
  if (!placed.ok) {
    // Nothing else is left of it: a temporary that stays is swept.
    [[maybe_unused]] bool removed = platform.removeFile(tempPath);
  }
  return placed;
}

Published placeNumbered(Platform& platform, const std::string& fromPath, std::string_view directory,
                        const NumberedName& nameFor, std::uint32_t& counter, std::uint32_t tries) {
  Published result;
  std::string dir(directory);
  for (std::uint32_t n = 0; n < tries; ++n) {
    std::uint32_t number = counter + n;
    result.path = dir + nameFor(number);
    if (platform.rename(fromPath, result.path)) {
      counter = number + 1;
      result.ok = true;
      return result;
    }
    // Only a name that is taken sends the search on.
    if (!platform.exists(result.path)) break;
  }
  result.failure = failureOn(platform, result.path);
  return result;
}

}  // namespace zumbra
