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
    [[maybe_unused]] bool removed = platform.removeFile(tempPath);
    return result;
  }
  for (std::uint32_t n = 0; n < tries; ++n) {
    std::uint32_t number = counter + n;
    result.path = dir + nameFor(number);
    if (platform.rename(tempPath, result.path)) {
      counter = number + 1;
      result.ok = true;
      return result;
    }
    // Only a name that is taken sends the search on.
    if (!platform.exists(result.path)) break;
  }
  result.failure = failureOn(platform, result.path);
  [[maybe_unused]] bool removed = platform.removeFile(tempPath);
  return result;
}

}  // namespace zumbra
