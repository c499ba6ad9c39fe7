/*
 * Cuts log text into event lines, drops their time stamps and looks up an event's mark by its
 * exact text. Lines of another shape are skipped silently.
 */
#include "common/log_reader.h"

#include "common/temp_dir.h"

namespace zumbra::testing {

std::vector<std::string> logEvents(const std::string& text, bool lastBlock) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.rfind("----------  ", 0) == 0) {
      // A block line opens a run, or closes one with "Done.".
      if (lastBlock && line.find("Done.") == std::string::npos) lines.clear();
      continue;
    }
    // The mark is at 0, the time at 2 to 9 and the text from 12, so "! 18:49:00  Done" becomes "!
    // Done".
    if (line.size() >= 12 && line[1] == ' ' && line[4] == ':' && line[10] == ' ') {
      lines.push_back(line.substr(0, 1) + " " + line.substr(12));
    }
  }
  return lines;
}

std::vector<std::string> logFileEvents(const std::string& path, bool lastBlock) {
  return logEvents(fileExists(path) ? readFile(path) : std::string(), lastBlock);
}

std::optional<char> logMark(const std::vector<std::string>& events, std::string_view text) {
  for (const std::string& event : events) {
    if (event.size() >= 2 && std::string_view(event).substr(2) == text) return event[0];
  }
  return std::nullopt;
}

}  // namespace zumbra::testing
