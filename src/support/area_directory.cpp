/*
 * Turns an area tag into a short directory name and creates that directory when it is missing. The
 * tag is filtered and split into words, their beginnings are joined into the name, and the name is
 * appended to the caller's base path. Length and existence are checked before anything is
 * announced, created or logged.
 */
#include "support/area_directory.h"

#include <vector>

#include "base/text.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::size_t kNameLetters = 11;

// Area tags come from echomail: a character that could name another
// directory ("/", "\", ":") or act as a wildcard never reaches the path.
bool usableInName(unsigned char c) {
  return c != ' ' && !isForbiddenInFileName(c);
}

std::vector<std::string> usableWords(std::string_view areaTag) {
  std::vector<std::string> words;
  std::string word;
  auto finish = [&]() {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (char c : areaTag) {
    if (c == '.') {
      finish();
    } else if (usableInName(static_cast<unsigned char>(c))) {
      word += c;
    }
  }
  finish();
  return words;
}

}  // namespace

std::string areaDirectoryName(std::string_view areaTag) {
  std::vector<std::string> words = usableWords(areaTag);
  if (words.empty()) return std::string(kNoAreaName);
  // "SOFTWARE.UTILITIES" has two words of 5 letters each: "SOFTWUTILI", then "SOFTWUTI.LI".
  std::size_t each = kNameLetters / words.size();
  if (each == 0) each = 1;
  std::string name;
  for (const std::string& word : words) {
    if (name.size() >= kNameLetters) break;
    name += word.substr(0, each);
  }
  if (name.size() > 8) name.insert(8, ".");
  return upperCase(name);
}

bool areaDirectory(Platform& platform, Console& console, LogWriter& log,
                   std::string_view autoCreatePath, std::string_view areaTag,
                   std::string& directory, std::string& reason) {
  // Cleared first, so a too long path returns false with no reason left from an earlier call.
  reason.clear();
  std::string path = std::string(autoCreatePath) + areaDirectoryName(areaTag);
  directory = addSeparator(path);
  if (directory.size() > kStr255) return false;
  // Tags that shorten to the same name share one directory, and only the first is announced and
  // logged.
  if (platform.exists(path)) return true;
  console.writeColored("\xFE Autocreated area: " + std::string(areaTag) + "\r\n",
                       color::kLightCyan);
  if (!makePath(path, platform, console, reason)) return false;
  log.line("A/C: '" + std::string(areaTag) + "', " + shownPath(platform, path), logkind::kAction);
  return true;
}

}  // namespace zumbra
