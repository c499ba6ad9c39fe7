#include "config/config_reader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "base/fatal_error.h"
#include "base/text.h"
#include "config/keywords.h"
#include "output/console.h"
#include "platform/platform.h"
#include "platform/runtime_failure.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

constexpr std::string_view kDelimiters = " =";
constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kMaxKeyword = 100;

// Lines beginning with these are read as this system's own lines.
bool isOwnSystemPrefix(std::string_view keyword) {
  return keyword == "%DOS%" || keyword == "%LINUX%";
}

std::string tabsToBlanks(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\t', ' ');
  return result;
}

std::string firstThreeWords(std::string_view text) {
  return extractWord(1, text, kDelimiters) + " " + extractWord(2, text, kDelimiters) + " " +
         extractWord(3, text, kDelimiters);
}

// A text file of the system's syntax opened with its line reader; the
// reader's buffer is allocated here so that a shortage can be reported.
struct OpenTextFile {
  std::unique_ptr<File> file;
  std::optional<LineReader> reader;
};

// Only a regular file is opened: a device or a FIFO named by the
// configuration would make the read last for ever.
bool openTextFile(const std::string& name, Platform& platform, OpenTextFile& out) {
  // Only a regular file: a FIFO or a device named here would hang the read.
  out.file = platform.open(name, OpenMode::kReadRegular);
  if (!out.file) return false;
  LineReaderOptions options;
  options.stopAtCtrlZ = true;
  options.skipByteOrderMark = true;
  options.bufferSize = kReadBuffer;
  try {
    out.reader.emplace(*out.file, options);
  } catch (const std::bad_alloc&) {
    fatalError("Not enough memory to allocate parcer buffers!");
  }
  return true;
}

// The message of a configuration file that cannot be opened: the path
// tried and the reason on the line below.
std::string unreadableConfiguration(const std::string& path, Platform& platform) {
  const std::string reason = failureReason(platform, path);
  return "Error reading configuration file!\r\n" + shownPath(platform, path) + ": " + reason;
}

}  // namespace

bool prepareLine(std::string_view physical, std::string& prefix, std::string& rawPrefix,
                 ConfigLine& out) {
  std::string raw = trimBlanks(tabsToBlanks(physical));
  if (raw.empty() || raw.front() == ';') return false;
  std::string text = upperCase(raw);
  std::string keyword = extractWord(1, text, kDelimiters);

  if (keyword == "##") {
    text = prefix + text.substr(2);
    raw = rawPrefix + raw.substr(2);
    keyword = extractWord(1, text, kDelimiters);
  } else {
    prefix = firstThreeWords(text);
    rawPrefix = firstThreeWords(raw);
  }

  if (!text.empty() && text.front() == '%') {
    if (!isOwnSystemPrefix(keyword)) return false;
    text = trimBlanks(std::string_view(text).substr(keyword.size()));
    raw = trimBlanks(std::string_view(raw).substr(keyword.size()));
    keyword = extractWord(1, text, kDelimiters);
  }

  out.text = std::move(text);
  out.raw = std::move(raw);
  out.keyword = std::move(keyword);
  return true;
}

void readConfiguration(const std::string& fileName, ConfigContext& ctx) {
  // An include that leads back into a file being read, or nests too deep,
  // would never end.
  const std::string host = ctx.platform.hostPath(fileName);
  if (std::find(ctx.openFiles.begin(), ctx.openFiles.end(), host) != ctx.openFiles.end()) {
    fatalError("Config include file already being read: \"" + shownPath(ctx.platform, fileName) +
               "\"");
  }
  if (ctx.openFiles.size() > static_cast<std::size_t>(kMaxIncludeDepth)) {
    fatalError("Config include files nested too deep: \"" + shownPath(ctx.platform, fileName) +
               "\"");
  }

  OpenTextFile input;
  if (!openTextFile(fileName, ctx.platform, input)) {
    if (!ctx.openFiles.empty() && ctx.platform.lastHostError() == kHostNotRegular) {
      fatalError("Config include file not found: \"" + shownPath(ctx.platform, fileName) +
                 "\" (not a regular file)");
    }
    fatalError(unreadableConfiguration(fileName, ctx.platform));
  }
  ctx.console.writePlain("Config: " + shownPath(ctx.platform, fileName) + "...\r\n");

  ctx.openFiles.push_back(host);
  std::uint16_t lineNumber = 0;
  std::string prefix;
  std::string rawPrefix;
  std::string_view physical;
  ConfigLine line;
  // A read error ends the file where it happened; the lines before it count.
  while (input.reader->next(physical)) {
    ++lineNumber;
    if (!prepareLine(physical, prefix, rawPrefix, line)) continue;
    ctx.keyword = cut(line.keyword, kMaxKeyword);
    const KeywordEntry* entry = findKeyword(line.keyword);
    if (entry == nullptr) {
      fatalError("Unknown keyword in line (" + numberText(lineNumber) + "): \"" + ctx.keyword +
                 "\" !");
    }
    entry->apply(line, ctx);
  }
  ctx.openFiles.pop_back();
  input.file->close();
}

void includeList(const std::string& fileName, StringSet& set, Platform& platform,
                 Console& console) {
  console.writePlain("Including list " + shownPath(platform, fileName) + "...\r\n");
  OpenTextFile input;
  if (!openTextFile(fileName, platform, input)) {
    const bool regular = platform.lastHostError() != kHostNotRegular;
    fatalError("List not found: " + shownPath(platform, fileName) +
               (regular ? "" : " (not a regular file)"));
  }
  std::string_view physical;
  while (input.reader->next(physical)) {
    const std::string entry = upperCase(trimBlanks(physical));
    if (entry.empty() || entry.front() == ';') continue;
    set.insert(entry);
  }
  // A list cut short by a read error would quietly lose its later entries,
  // so it ends the run as a run-time failure instead.
  if (input.reader->failed()) runtimeFailure(dos::kReadError);
  input.file->close();
}

}  // namespace zumbra
