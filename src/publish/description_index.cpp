#include "publish/description_index.h"

#include <memory>
#include <vector>

#include "base/text.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

constexpr std::size_t kTextMax = 255;
constexpr std::size_t kSizeOffset = 20;
constexpr std::size_t kZeroBytes = 12;
constexpr std::size_t kReadBuffer = 4096;
constexpr char kAtSign = '@';
constexpr char kAtSignMark = '\x01';

// A text from mail with its control bytes made blanks: a CR or LF inside
// it never starts a line of its own for a reader of the file.
std::string blanked(std::string_view text) {
  std::string out = cut(text, kTextMax);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return out;
}

void appendText(std::string& out, std::string_view text) {
  out += static_cast<char>(static_cast<unsigned char>(text.size()));
  out += text;
}

// The lines of the descriptor (each up to 255 characters); none when it
// cannot be opened.
std::vector<std::string> descriptorLines(Platform& platform, std::string_view path) {
  std::vector<std::string> lines;
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) return lines;
  LineReaderOptions options;
  options.bufferSize = kReadBuffer;
  options.maxLineLength = kTextMax;
  LineReader reader(*file, options);
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  return lines;
}

// The name of candidate `n` (Q00 to QFF): the index file's name whole,
// its extension replaced.
std::string candidateName(std::string_view indexName, int n) {
  return forceExtension(indexName, formatText("Q%02x", {n}));
}

// True when the file at `path` holds exactly `bytes`.
bool holds(Platform& platform, const std::string& path, const std::string& bytes) {
  FileInfo info;
  if (!platform.stat(path, info) || info.isDirectory || info.size != bytes.size()) return false;
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) return false;
  std::string read(bytes.size(), '\0');
  std::size_t got = 0;
  while (got < read.size()) {
    long n = file->read(read.data() + got, read.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return read == bytes;
}

void deleteDescriptor(Platform& platform, std::string_view path) {
  // A descriptor left behind is deleted with the work files.
  [[maybe_unused]] bool removed = deleteIfExists(platform, path);
}

}  // namespace

bool descriptionIndexBytes(const DescriptionIndexEntry& entry, const DescribedDecodedFile& file,
                           std::string_view hostPath, std::string_view ownName,
                           const std::vector<std::string>& lines, std::string& out) {
  if (hostPath.size() > kTextMax || ownName.size() > kTextMax) return false;
  out.clear();
  std::array<std::uint8_t, kDescriptionStatusSize> status = entry.status;
  for (std::size_t i = 0; i < 4; ++i) {
    status[kSizeOffset + i] = static_cast<std::uint8_t>(file.size >> (8 * i));
  }
  out.append(reinterpret_cast<const char*>(status.data()), status.size());
  for (const std::string* text : {&entry.areaTag, &entry.fromName, &entry.toName, &entry.subject,
                                  &entry.messageDate, &entry.fileName}) {
    appendText(out, blanked(*text));
  }
  appendText(out, ownName);
  appendText(out, hostPath);
  appendText(out, cut(file.extension, 3));
  out.append(kZeroBytes, '\0');
  for (const std::string& line : lines) {
    std::string text = blanked(line);
    if (!text.empty() && text.front() == kAtSign) text.front() = kAtSignMark;
    appendText(out, text);
  }
  return true;
}

DescriptionIndexOutcome writeDescriptionIndex(Platform& platform, LogWriter& log,
                                              std::string_view descriptionPath,
                                              const DescriptionIndexEntry& entry,
                                              const DescribedDecodedFile& file,
                                              DescriptionIndexWrite mode) {
  const std::string directory(descriptionPath);
  const std::string hostPath = platform.hostPath(file.path);
  // The field holds 255 bytes: a path cut there would name another file.
  if (hostPath.size() > kTextMax) {
    log.line("Path too long: " + shownPath(platform, file.path), logkind::kError);
    return DescriptionIndexOutcome::kPathTooLong;
  }
  const std::vector<std::string> lines = descriptorLines(platform, file.descriptorPath);
  std::string bytes;

  // A run stopped after the rename and before it noted the step wrote one
  // of the names already: the same bytes under it count as written.
  if (mode == DescriptionIndexWrite::kUnlessWritten) {
    for (int n = 0; n < kDescriptionIndexNames; ++n) {
      const std::string name = candidateName(entry.indexName, n);
      const std::string path = directory + name;
      if (platform.exists(path) &&
          descriptionIndexBytes(entry, file, hostPath, name, lines, bytes) &&
          holds(platform, path, bytes)) {
        deleteDescriptor(platform, file.descriptorPath);
        return DescriptionIndexOutcome::kWritten;
      }
    }
  }

  for (int n = 0; n < kDescriptionIndexNames; ++n) {
    const std::string name = candidateName(entry.indexName, n);
    const std::string path = directory + name;
    if (platform.exists(path)) continue;
    if (!descriptionIndexBytes(entry, file, hostPath, name, lines, bytes)) {
      log.line("Path too long: " + shownPath(platform, path), logkind::kError);
      return DescriptionIndexOutcome::kFailed;
    }
    // Written whole under a hidden name first: the program that picks the
    // files up never reads a torn one.
    std::string tempPath;
    std::unique_ptr<File> out = createTemporaryBeside(platform, path, tempPath);
    bool ok = out && out->write(bytes) && out->sync();
    const std::string reason = ok ? std::string() : platform.lastErrorText();
    if (out && !out->close() && ok) {
      ok = false;
      log.line("Can't write: " + shownPath(platform, path) + " (" + platform.lastErrorText() + ")",
               logkind::kError);
    } else if (!ok) {
      log.line("Can't write: " + shownPath(platform, path) + " (" + reason + ")", logkind::kError);
    }
    if (!ok) {
      if (out) {
        [[maybe_unused]] bool removed = platform.removeFile(tempPath);
      }
      return DescriptionIndexOutcome::kFailed;
    }
    // Never over a file of that name: one that came meanwhile keeps it,
    // and the next name is tried.
    if (platform.rename(tempPath, path)) {
      deleteDescriptor(platform, file.descriptorPath);
      return DescriptionIndexOutcome::kWritten;
    }
    const std::string renameReason = platform.lastErrorText();
    [[maybe_unused]] bool removed = platform.removeFile(tempPath);
    if (!platform.exists(path)) {
      log.line("Can't write: " + shownPath(platform, path) + " (" + renameReason + ")",
               logkind::kError);
      return DescriptionIndexOutcome::kFailed;
    }
  }
  log.line(
      "No free name for: " + shownPath(platform, directory + candidateName(entry.indexName, 0)) +
          " (Q00 to QFF taken)",
      logkind::kError);
  return DescriptionIndexOutcome::kNoFreeName;
}

}  // namespace zumbra
