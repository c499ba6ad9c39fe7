#include "decode/file_lists.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/text.h"
#include "decode/decode_context.h"
#include "decode/destination.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/dos_time.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/line_reader.h"
#include "support/memory_file.h"

namespace zumbra {

namespace {

constexpr std::size_t kLineLimit = 255;
constexpr std::size_t kListBufferSize = 4096;
constexpr std::size_t kFilesBbsNameColumns = 12;
constexpr std::size_t kDescriptorBufferSize = 16384;
constexpr std::uint8_t kDescriptIonAttributes = attr::kHidden | attr::kArchive;
// The heading every descriptor begins with, before the path it describes.
constexpr std::string_view kDescriptorHeading = "* Description of file ";
// What a heading may take: the text, a path and a name of 255 each.
constexpr std::size_t kHeadingLimit = kDescriptorHeading.size() + 3 * kStr255 + 8;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// True when `upperPart` occurs in `text` compared upper-cased. Its first
// byte must be one that upper-casing leaves alone ("{"), so the search can
// jump from one occurrence of it to the next.
bool containsNoCase(std::string_view text, std::string_view upperPart) {
  if (upperPart.empty()) return true;
  for (std::size_t at = text.find(upperPart[0]); at != std::string_view::npos;
       at = text.find(upperPart[0], at + 1)) {
    if (at + upperPart.size() > text.size()) return false;
    std::size_t i = 1;
    while (i < upperPart.size() && upperChar(static_cast<unsigned char>(text[at + i])) ==
                                       static_cast<unsigned char>(upperPart[i])) {
      ++i;
    }
    if (i == upperPart.size()) return true;
  }
  return false;
}

// Descriptions come from mail and from index fields anyone can write: a
// line end, Ctrl-Z or any other control byte inside one would break the
// list into false entries or carry a control line into it.
std::string listText(std::string_view text) {
  return blankControls(text);
}

// The copy of the section file's lines into the descriptor.
class DescriptorCopy {
 public:
  DescriptorCopy(BufferedWriter& out, std::string_view encodedName)
      : out_(out),
        codeMarker_("[uu-code of " + std::string(encodedName) + " skipped]"),
        beginMarker_("[n/s uu-code of " + std::string(encodedName) + " skipped]") {}

  void line(std::string_view text) {
    if (skipping_) {
      if (contains(text, "sum -r/size ") || text == "`" || text == "``") {
        skipping_ = false;
        return;
      }
      if (text.starts_with("---") || text.starts_with(" * Origin")) {
        skipping_ = false;
      } else {
        if (containsNoCase(text, "{$END")) skipping_ = false;
        return;
      }
    }
    if (contains(text, "ection ")) {
      skipping_ = true;
      writeBufferedLine(out_, codeMarker_);
    } else if (text.starts_with("begin ")) {
      skipping_ = true;
      writeBufferedLine(out_, beginMarker_);
    } else if (contains(text, "sum -r/size ")) {
      // Checksum lines of the sections say nothing about the file.
    } else if (containsNoCase(text, "{$U")) {
      skipping_ = true;
      writeBufferedLine(out_, "[uu-description skipped]");
    } else if (!text.empty() && text[0] == '\x01') {
      // A message control line: its leading byte is not text.
      [[maybe_unused]] bool written = out_.write("@", 1);  // remembered by the writer
      writeBufferedLine(out_, text.substr(1));
    } else {
      writeBufferedLine(out_, text);
    }
  }

 private:
  BufferedWriter& out_;
  std::string codeMarker_;
  std::string beginMarker_;
  bool skipping_ = false;
};

// The name as a file list writes it: a name holding a blank in double
// quotes, so that the whole name stays the entry's first word (a file name
// never holds a double quote).
std::string listedName(std::string_view fileName) {
  if (fileName.find_first_of(" \t") == std::string_view::npos) return std::string(fileName);
  return "\"" + std::string(fileName) + "\"";
}

// The name an entry line of a file list begins with: the text between
// double quotes when the line starts with one, else its first word.
std::string_view entryName(std::string_view line) {
  if (!line.empty() && line[0] == '"') {
    std::size_t close = line.find('"', 1);
    return line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
  }
  return line.substr(0, line.find_first_of(" \t\r\n"));
}

// A line that goes on the description of the entry above it.
bool isContinuation(std::string_view line, std::string_view longDescChar) {
  if (line.empty()) return false;
  if (line[0] == ' ' || line[0] == '\t') return true;
  return !longDescChar.empty() && line.starts_with(longDescChar);
}

// Cuts the file `path` back to `length` after a write that failed once the
// file was closed. False when that failed too.
bool cutBack(Platform& platform, std::string_view path, std::uint64_t length) {
  std::unique_ptr<File> file = platform.open(path, OpenMode::kAppend);
  if (!file) return false;
  bool ok = file->truncate(length);
  return file->close() && ok;
}

// Reads the whole list `path`; false when it cannot be read.
bool readList(Platform& platform, std::string_view path, std::string& text) {
  std::unique_ptr<File> in = platform.open(path, OpenMode::kReadRegular);
  if (!in) return false;
  char block[kListBufferSize];
  for (;;) {
    long got = in->read(block, sizeof block);
    if (got < 0) return false;
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  [[maybe_unused]] bool closed = in->close();  // only read
  return true;
}

// True when `text` holds `entry` whole, beginning at the start of a line.
bool holdsEntry(std::string_view text, std::string_view entry) {
  for (std::size_t at = text.find(entry); at != std::string_view::npos;
       at = text.find(entry, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return true;
  }
  return false;
}

// Appends `entry` to the list `listPath` in one write, so that a run killed
// meanwhile leaves either all of it or nothing; a write that fails is cut
// back to the list's old length (see `appendFilesBbs`). `shown` is the
// list's name on the screen.
bool appendEntry(const DecodeContext& context, std::string_view listPath, std::string_view shown,
                 std::string_view entry, EntryWrite mode) {
  Platform& platform = context.platform;
  context.console.writePlain("Updating " + std::string(shown) + "...");
  if (context.log.full()) {
    context.log.line("Updating " + std::string(shown) + "...", logkind::kDetail);
  }

  std::string reason;
  bool ok = listPath.size() <= kStr255;
  if (!ok) reason = "Path too long";
  // The list is looked at by its name, never by a search, which a hidden
  // DESCRIPT.ION would escape.
  // The list is opened to append where it exists (the usual case: one
  // call), created only where it does not.
  std::unique_ptr<File> file;
  bool existed = false;
  if (ok) {
    file = platform.open(listPath, OpenMode::kAppendExisting);
    existed = file != nullptr;
    if (!file && platform.lastError() != dos::kFileNotFound &&
        platform.lastError() != dos::kPathNotFound) {
      ok = false;
      reason = platform.lastErrorText();
    }
  }
  bool listed = false;
  std::optional<std::uint64_t> cutTo;
  std::string text;
  if (ok && existed && mode == EntryWrite::kUnlessListed) {
    std::string list;
    ok = readList(platform, listPath, list);
    if (!ok) reason = platform.lastErrorText();
    listed = ok && holdsEntry(list, entry);
    if (ok && !listed) {
      std::size_t lineStart = list.rfind('\n');
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      std::string_view tail = std::string_view(list).substr(lineStart);
      // The torn start of this very entry is cut; any other last line
      // without its end gets one, so that the entry stands on a line of its
      // own.
      if (!tail.empty() && entry.starts_with(tail)) {
        cutTo = lineStart;
      } else if (!tail.empty()) {
        text = "\r\n";
      }
    }
  }
  text += entry;

  if (listed || !ok) file.reset();
  if (ok && !listed && !file) {
    file = platform.open(listPath, OpenMode::kAppend);
    ok = file != nullptr;
    if (!ok) reason = platform.lastErrorText();
  }
  if (file) {
    std::int64_t size = file->size();
    ok = size >= 0;
    const std::uint64_t before =
        cutTo.value_or(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)));
    ok = ok && (!cutTo || file->truncate(*cutTo)) && file->write(text);
    if (!ok) {
      reason = platform.lastErrorText();
      // What was written of the entry goes again: a torn entry would run
      // into the next one.
      if (size >= 0) {
        [[maybe_unused]] bool cut = file->truncate(before);  // reported with the entry
      }
      [[maybe_unused]] bool closed = file->close();  // the entry failed already
    } else if (!file->close()) {
      ok = false;
      reason = platform.lastErrorText();
      [[maybe_unused]] bool cut = cutBack(platform, listPath, before);  // as above
    }
    if (!ok && !existed && size == 0) {
      // Only this append made the list: it goes with the entry.
      [[maybe_unused]] bool removed = platform.removeFile(listPath);
    }
  }
  if (ok) {
    context.console.writeColored("Ok\r\n", color::kLightGreen);
  } else {
    context.console.writeColored("Error!\r\n", color::kLightRed);
    context.log.line("Can't update: " + shownPath(context.platform, listPath) + " (" + reason + ")",
                     logkind::kError);
  }
  return ok;
}

}  // namespace

bool writeDescriptor(const DecodeContext& context, const FileOptions& options,
                     std::string_view sectionPath, std::string_view descriptorPath,
                     std::string_view destPath, std::string_view encodedName,
                     const std::string* held) {
  Platform& platform = context.platform;
  context.console.writePlain("Creating descriptor...");
  if (context.log.full()) context.log.line("Creating description...", logkind::kDetail);

  bool ok = sectionPath.size() <= kStr255 && descriptorPath.size() <= kStr255;
  std::unique_ptr<File> out;
  bool append = false;
  std::int64_t before = 0;
  if (ok) {
    append = options.fileResultExist == kExistRename && platform.exists(descriptorPath);
    out = platform.open(descriptorPath, append ? OpenMode::kAppend : OpenMode::kWrite);
    ok = out != nullptr;
    if (ok && append) before = out->size();
    // Without its old length an appended descriptor could not be cut back.
    ok = ok && before >= 0;
  }
  if (ok) {
    BufferedWriter writer(*out, kDescriptorBufferSize);
    writeBufferedLine(writer, std::string(kDescriptorHeading) + std::string(destPath) + " (" +
                                  std::string(encodedName) + ")");
    writeBufferedLine(writer, "");
    auto copyLines = [&](File& in) {
      LineReader reader(in);
      DescriptorCopy copy(writer, encodedName);
      std::string_view text;
      while (reader.next(text)) copy.line(text.substr(0, kLineLimit));
    };
    if (held) {
      MemoryView view(*held);
      copyLines(view);
    } else if (std::unique_ptr<File> in = platform.open(sectionPath, OpenMode::kRead)) {
      copyLines(*in);
    }
    writeBufferedLine(writer, "");
    ok = writer.close();
  }
  if (!ok && out) {
    // No torn descriptor is left: one made anew goes, one appended to gets
    // its old length back.
    // The result tells of the failure; what cannot be undone stays.
    if (append) {
      [[maybe_unused]] bool cut =
          cutBack(platform, descriptorPath, static_cast<std::uint64_t>(before));
    } else {
      [[maybe_unused]] bool removed = platform.removeFile(descriptorPath);
    }
  }
  if (ok) {
    context.console.writeColored("Ok\r\n", color::kLightGreen);
  } else {
    context.console.writeColored("Error!\r\n", color::kLightRed);
  }
  return ok;
}

std::string descriptorNameFor(std::string_view fileName, std::string_view extension) {
  std::string name = forceExtension(fileName, extension);
  // A file that has the descriptor's extension itself keeps its own name.
  if (equalsNoCase(name, fileName)) name = std::string(fileName) + "." + std::string(extension);
  return name;
}

std::optional<DescribedFile> describedFile(Platform& platform, std::string_view path) {
  // Only a regular file is read: a FIFO of the name must not stop the run.
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) return std::nullopt;
  std::string head(kHeadingLimit, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    long n = file->read(head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  if (!head.starts_with(kDescriptorHeading)) return std::nullopt;
  std::string_view line(head);
  line = line.substr(0, line.find_first_of("\r\n"));
  line.remove_prefix(kDescriptorHeading.size());
  // "path (encoded name)": the path ends before the last " (".
  std::size_t open = line.rfind(" (");
  if (open != std::string_view::npos) line = line.substr(0, open);
  DescribedFile described;
  described.path = std::string(line);
  std::size_t slash = line.find_last_of("\\/:");
  if (slash != std::string_view::npos) line.remove_prefix(slash + 1);
  described.name = std::string(line);
  return described;
}

std::optional<std::uint32_t> decodedFileTime(const Settings& settings, const IndexRecord& record) {
  if (!settings.correctFileTime) return std::nullopt;
  // A time that names no real moment would be normalised by the host into
  // some other date: it counts as no time at all.
  if (isValidDosTime(record.fileTime())) return record.fileTime();
  if (!settings.useMessageDate) return std::nullopt;
  const SectionEntry* first = findSection(record, 1);
  if (!first || !isValidDosTime(first->messageTime())) return std::nullopt;
  return first->messageTime();
}

bool setFileTime(const DecodeContext& context, std::string_view path, std::uint32_t dosTime) {
  context.console.writePlain("Correcting file time...");
  if (context.log.full()) context.log.line("Correcting file time...", logkind::kDetail);
  bool ok = path.size() <= kStr255 && context.platform.setFileTime(path, dosTime);
  context.console.writeColored("Ok\r\n", color::kLightGreen);
  return ok;
}

std::string filesBbsEntry(const Settings& settings, std::string_view fileName,
                          const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  // The name fills 12 columns; a longer one is written whole, so that the
  // entry still names the file.
  std::string name = listedName(fileName);
  if (name.size() < kFilesBbsNameColumns) name.resize(kFilesBbsNameColumns, ' ');
  std::string entry = name + " " + settings.zeroCounter + listText(lines[0]) + "\r\n";
  std::string further = settings.identFill == 0
                            ? std::string("%s%s%s")
                            : "%" + numberText(settings.identFill - 1) + "s%s%s";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string text = listText(lines[i]);
    entry += settings.identFill == 0 ? formatText(further, {"", settings.longDescChar, text})
                                     : formatText(further, {"", "", text});
    entry += "\r\n";
  }
  return entry;
}

std::string descriptIonEntry(std::string_view fileName, const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  return listedName(fileName) + " " + listText(lines[0]) + "\r\n";
}

bool appendFilesBbs(const DecodeContext& context, std::string_view listPath,
                    std::string_view fileName, const std::vector<std::string>& lines,
                    EntryWrite mode) {
  if (lines.empty()) return false;
  return appendEntry(context, listPath, "FILES.BBS",
                     filesBbsEntry(context.settings, fileName, lines), mode);
}

bool appendDescriptIon(const DecodeContext& context, std::string_view listPath,
                       std::string_view fileName, const std::vector<std::string>& lines,
                       EntryWrite mode) {
  if (lines.empty()) return false;
  bool ok = appendEntry(context, listPath, "DESCRIPT.ION", descriptIonEntry(fileName, lines), mode);
  if (ok) {
    // The list stays hidden in the directory listings of file managers; a
    // list left visible still holds its entry.
    [[maybe_unused]] bool hidden = context.platform.setAttributes(listPath, kDescriptIonAttributes);
  }
  return ok;
}

bool removeListEntries(const DecodeContext& context, std::string_view listPath,
                       const std::vector<std::string>& names) {
  Platform& platform = context.platform;
  if (listPath.size() > kStr255) return false;
  if (names.empty() || !platform.exists(listPath)) return true;
  std::string text;
  if (!readList(platform, listPath, text)) return false;
  std::vector<std::string> wanted;
  wanted.reserve(names.size());
  for (const std::string& name : names) wanted.push_back(upperCase(name));

  // Every line is kept byte for byte, its own line end included, unless
  // it belongs to an entry of one of the names.
  std::string kept;
  kept.reserve(text.size());
  bool dropping = false;
  bool found = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    start = end;
    if (dropping && isContinuation(line, context.settings.longDescChar)) continue;
    std::string name = upperCase(entryName(line));
    dropping = !name.empty() && std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    if (dropping) {
      found = true;
      continue;
    }
    kept.append(line);
  }
  if (!found) return true;
  return rewriteExistingFile(platform, listPath, [&](File& out) { return out.write(kept); });
}

}  // namespace zumbra
