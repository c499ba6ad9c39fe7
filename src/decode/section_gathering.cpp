#include "decode/section_gathering.h"

#include <memory>
#include <optional>

#include "decode/decode_context.h"
#include "decode/destination.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/line_reader.h"
#include "support/subject_cleaning.h"
#include "base/text.h"

namespace zumbra {

namespace {

constexpr std::size_t kLineLimit = 255;      // what one line of text holds
constexpr std::size_t kHeaderLimit = 128;    // part of a header line looked at
constexpr std::size_t kCommentEnd = 128;     // COMMENT text: characters 9..128
constexpr std::size_t kReplaceNameLimit = 12;
constexpr std::size_t kWrapWidth = 40;
constexpr std::size_t kCopyBufferSize = 16384;
constexpr std::size_t kMergeBlockSize = 64 * 1024;

constexpr std::string_view kKeptPrefix = "~ZK";
constexpr std::string_view kKeptExtension = ".KEP";

// The directory part of `path` with its final separator or drive colon.
std::string_view directoryPrefix(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !isPathSeparator(path[i - 1]) && path[i - 1] != ':') --i;
  return path.substr(0, i);
}

// The name after the last separator, not cut: names of any length must
// compare whole.
std::string_view namePart(std::string_view path) {
  return path.substr(directoryPrefix(path).size());
}

// The directory of `path` as a name of its own, for syncing it.
std::string directoryOf(std::string_view path) {
  std::string prefix(directoryPrefix(path));
  if (prefix.empty()) return ".";
  if (prefix.size() > 1 && isPathSeparator(prefix.back()) &&
      prefix[prefix.size() - 2] != ':') {
    prefix.pop_back();
  }
  return prefix;
}

bool startsWithNoCase(std::string_view text, std::string_view upperPrefix) {
  if (text.size() < upperPrefix.size()) return false;
  for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
    if (upperChar(static_cast<unsigned char>(text[i])) !=
        static_cast<unsigned char>(upperPrefix[i])) {
      return false;
    }
  }
  return true;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The name a section header line names, or nothing when the line is no
// header: "ection " first occurs at its second or third character. The
// name is the third word from " of file " on (of the whole line without
// it), within the first 128 characters, reduced to its name part.
std::optional<std::string> sectionHeaderName(std::string_view line) {
  // Found at the second or third character, "ection " cannot occur earlier.
  constexpr std::string_view kMark = "ection ";
  if (line.size() < 1 + kMark.size()) return std::nullopt;
  if (line.substr(1, kMark.size()) != kMark && line.substr(2, kMark.size()) != kMark) {
    return std::nullopt;
  }
  std::string_view head = line.substr(0, kHeaderLimit);
  std::size_t of = head.find(" of file ");
  std::string_view from = of == std::string_view::npos ? head : head.substr(of);
  return std::string(namePart(extractWord(3, from, " ")));
}

// The name of a REPLACES line ("REPLACES name" or "REPLACES=name"), or
// nothing.
std::optional<std::string> replacesName(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
  std::string_view rest = line.substr(start);
  if (rest.size() < 9 || !startsWithNoCase(rest, "REPLACES") ||
      (rest[8] != ' ' && rest[8] != '=')) {
    return std::nullopt;
  }
  std::string name = cut(namePart(extractWord(2, trimBlanks(rest), " =")), kReplaceNameLimit);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The line-by-line work of gathering. The skip over foreign sections
// depends on nothing but the lines, so a second pass that writes the
// cleaned copy repeats the first pass's decisions exactly.
class SectionScan {
 public:
  SectionScan(const Settings& settings, const FileOptions& options, const IndexRecord& record,
              GatheredDescription* collect)
      : settings_(settings), options_(options), upperName_(upperCase(record.fileName)),
        collect_(collect) {}

  /// Handles one line; `out` receives the cleaned copy when given.
  void line(std::string_view text, BufferedWriter* out) {
    std::string_view checked = text.substr(0, kLineLimit);
    if (collect_) {
      if (std::optional<std::string> name = replacesName(checked)) {
        collect_->replaceRequests.push_back(*name);
      }
    }
    if (!skipping_) {
      if (std::optional<std::string> name = sectionHeaderName(checked)) {
        std::string upper = upperCase(*name);
        if (upper != upperName_) {
          ++unexpected_;
          skipping_ = true;
          if (out) writeBufferedLine(*out, "[Unexpected uu-code of " + upper + " skipped]");
          return;
        }
      }
    }
    if (skipping_) {
      if (contains(checked, " entire input file")) skipping_ = false;
      if (checked.starts_with("begin ") &&
          upperCase(namePart(extractWord(3, checked, " "))) == upperName_) {
        ownCodeCut_ = true;
      }
      return;
    }
    if (collect_) describe(checked);
    if (out) writeBufferedLine(*out, text);
  }

  int unexpected() const { return unexpected_; }
  /// A skip took a "begin" line naming the file itself.
  bool ownCodeCut() const { return ownCodeCut_; }

 private:
  void describe(std::string_view text) {
    if (!inBlock_ && startsWithNoCase(text, "COMMENT ")) {
      std::string comment = trimBlanks(text.substr(8, kCommentEnd - 8));
      std::size_t first = kWrapWidth > settings_.zeroCounter.size()
                              ? kWrapWidth - settings_.zeroCounter.size()
                              : 1;
      if (options_.fields.subject) {
        for (std::string& piece : wrapText(comment, first, kWrapWidth)) {
          collect_->lines.push_back(std::move(piece));
        }
      }
    } else if (startsWithNoCase(text, "{$UUE_DESCR}")) {
      inBlock_ = true;
    } else if (startsWithNoCase(text, "{$END}")) {
      inBlock_ = false;
    } else if (inBlock_) {
      collect_->lines.emplace_back(text);
    }
  }

  const Settings& settings_;
  const FileOptions& options_;
  std::string upperName_;
  GatheredDescription* collect_;
  int unexpected_ = 0;
  bool skipping_ = false;
  bool ownCodeCut_ = false;
  bool inBlock_ = false;
};

// Runs `scan` over the lines of the file; false when it could not be read.
bool scanFile(Platform& platform, std::string_view path, SectionScan& scan,
              BufferedWriter* out) {
  std::unique_ptr<File> in = platform.open(path, OpenMode::kRead);
  if (!in) return false;
  LineReader reader(*in);
  std::string_view text;
  while (reader.next(text)) scan.line(text, out);
  return !reader.failed();
}

// Creates the file for the cleaned copy beside the section file: under its
// usual name when that is free, else under a fresh temporary name, so that
// no other file (another section file of that name included) is ever
// overwritten.
std::unique_ptr<File> createCleanedCopy(Platform& platform, std::string_view sectionPath,
                                        std::string& copyPath) {
  copyPath = std::string(directoryPrefix(sectionPath)) + std::string(kCleanedSectionName);
  if (copyPath.size() <= kStr255) {
    if (std::unique_ptr<File> file = platform.open(copyPath, OpenMode::kCreateNew)) return file;
  }
  return createTemporaryBeside(platform, sectionPath, copyPath);
}

// Writes the cleaned copy and puts it in the place of the section file,
// the original kept under `keptPath`. Every step that fails leaves the
// section file as it was.
bool rewriteSection(Platform& platform, const Settings& settings, const FileOptions& options,
                    const IndexRecord& record, std::string_view sectionPath,
                    const std::string& keptPath) {
  std::string copyPath;
  std::unique_ptr<File> copy = createCleanedCopy(platform, sectionPath, copyPath);
  if (!copy) return false;
  bool ok;
  {
    BufferedWriter writer(*copy, kCopyBufferSize);
    SectionScan scan(settings, options, record, nullptr);
    ok = scanFile(platform, sectionPath, scan, &writer);
    ok = writer.sync() && ok;
    ok = writer.close() && ok;
  }
  if (!ok || !copyFile(platform, sectionPath, keptPath)) {
    platform.removeFile(copyPath);
    return false;
  }
  if (!platform.replace(copyPath, sectionPath)) {
    platform.removeFile(copyPath);
    platform.removeFile(keptPath);
    return false;
  }
  platform.syncDirectory(directoryOf(sectionPath));
  return true;
}

void appendWrapped(std::vector<std::string>& lines, std::string_view text) {
  for (std::string& piece : wrapText(text, kWrapWidth, kWrapWidth)) {
    lines.push_back(std::move(piece));
  }
}

std::string orBlank(const std::string& text) { return text.empty() ? " " : text; }

// The description from the message fields chosen for the file.
void describeFromFields(const Settings& settings, const FileOptions& options,
                        const IndexRecord& record, std::vector<std::string>& lines) {
  const DescFields& fields = options.fields;
  if (!record.subject.empty() && fields.subject) {
    appendWrapped(lines, cleanSubject(record.subject, settings.cutNumbers, settings.cutWords));
  }
  if (fields.area && !options.specificRule) lines.push_back("Area: " + orBlank(record.areaTag));
  if (fields.from) lines.push_back(orBlank(record.fromName));
  if (fields.to) lines.push_back("To:   " + orBlank(record.toName));
  if (fields.info) {
    lines.push_back(cut(numberText(static_cast<long long>(record.sections.size())) +
                        " sect., Msg date: " + orBlank(record.messageDate)));
  }
}

}  // namespace

std::string keptSectionPath(std::string_view sectionPath) {
  std::string path = std::string(directoryPrefix(sectionPath)) + std::string(kKeptPrefix) +
                     std::string(namePart(sectionPath)) + std::string(kKeptExtension);
  if (path.size() > kStr255) return {};
  return path;
}

std::vector<std::string> wrapText(std::string_view text, std::size_t firstWidth,
                                  std::size_t width) {
  std::vector<std::string> pieces;
  std::string_view rest = text;
  std::size_t limit = firstWidth == 0 ? 1 : firstWidth;
  auto dropLeadingBlanks = [&]() {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  };
  auto dropTrailingBlanks = [](std::string_view piece) {
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    return piece;
  };
  dropLeadingBlanks();
  do {
    std::size_t take;
    if (rest.size() <= limit) {
      take = rest.size();
    } else {
      // The longest start that ends at the end of a word: a blank follows
      // its last character.
      take = 0;
      for (std::size_t i = limit; i > 0; --i) {
        if (rest[i] == ' ' && rest[i - 1] != ' ') {
          take = i;
          break;
        }
      }
      if (take == 0) take = limit;  // one word longer than the width
    }
    pieces.emplace_back(dropTrailingBlanks(rest.substr(0, take)));
    rest.remove_prefix(take);
    dropLeadingBlanks();
    limit = width == 0 ? 1 : width;
  } while (!rest.empty());
  return pieces;
}

GatheredDescription gatherDescription(const DecodeContext& context, const FileOptions& options,
                                      std::string_view firstPath, const IndexRecord& record) {
  Platform& platform = context.platform;
  const Settings& settings = context.settings;
  context.console.writeColored("Preparing to decode...", color::kCyan);

  GatheredDescription result;
  result.lines.reserve(50);
  result.cleaning.sectionPath = std::string(firstPath);

  std::string keptPath = keptSectionPath(firstPath);
  // A run cut short between cleaning and decoding left the original under
  // its kept name: it is the section file again before anything reads it.
  // Should that fail, the original stays pending for the driver to settle,
  // and no second cleaning may overwrite it.
  bool keptLeft = false;
  if (!keptPath.empty() && platform.exists(keptPath) &&
      !platform.replace(keptPath, firstPath)) {
    keptLeft = true;
    result.cleaning.keptPath = keptPath;
  }

  SectionScan scan(settings, options, record, &result);
  scanFile(platform, firstPath, scan, nullptr);

  if (scan.unexpected() > 0 && !keptLeft) {
    if (keptPath.empty()) {
      result.pathsFit = false;
    } else if (rewriteSection(platform, settings, options, record, firstPath, keptPath)) {
      result.cleaning.keptPath = keptPath;
      result.cleaning.cutOwnCode = scan.ownCodeCut();
    }
  }

  if (record.noDescription() != 0) result.lines.clear();
  if (result.lines.empty() && settings.fieldsChosen) {
    describeFromFields(settings, options, record, result.lines);
  }
  if (result.lines.empty()) result.lines.emplace_back(kDefaultDescription);

  context.console.writeColored("Ok\r\n", color::kLightGreen);
  return result;
}

void replaceFiles(const DecodeContext& context, std::string_view destDir,
                  const std::vector<std::string>& names) {
  Platform& platform = context.platform;
  for (const std::string& name : names) {
    context.console.writePlain("Replacing files: " + name + "\r\n");
    std::string pattern = std::string(destDir) + name;
    if (pattern.size() > kStr255) continue;
    // A name without wildcards names one file: the 8.3 match of the search
    // would also take longer names that only begin like it.
    bool exact = name.find_first_of("*?") == std::string::npos;
    for (const DirEntry& entry : platform.findFiles(pattern, attr::kArchive)) {
      if (exact && !equalsNoCase(entry.name, name)) continue;
      // The file lists of the area are never taken for an older version.
      if (equalsNoCase(entry.name, "FILES.BBS") || equalsNoCase(entry.name, "DESCRIPT.ION")) {
        continue;
      }
      std::string path = std::string(destDir) + entry.name;
      if (platform.removeFile(path)) {
        context.log.line("Replaced: " + path, logkind::kAction);
      } else {
        context.log.line("Can't erase: " + path, logkind::kAction);
      }
    }
  }
}

bool keepCleanedSection(Platform& platform, SectionCleaning& cleaning) {
  if (!cleaning.pending()) return true;
  if (!deleteIfExists(platform, cleaning.keptPath)) return false;
  cleaning.keptPath.clear();
  return true;
}

bool restoreOriginalSection(Platform& platform, SectionCleaning& cleaning) {
  if (!cleaning.pending()) return true;
  if (!platform.replace(cleaning.keptPath, cleaning.sectionPath)) return false;
  platform.syncDirectory(directoryOf(cleaning.sectionPath));
  cleaning.keptPath.clear();
  return true;
}

std::string mergedSectionPath(const Settings& settings) {
  return settings.tempPath + std::string(kMergedSectionName);
}

bool mergeSections(const DecodeContext& context, const IndexRecord& record) {
  Platform& platform = context.platform;
  const Settings& settings = context.settings;
  context.console.writePlain("Merging sections...");
  std::string mergedPath = mergedSectionPath(settings);
  bool ok = mergedPath.size() <= kStr255;
  std::unique_ptr<File> out;
  if (ok) out = platform.open(mergedPath, OpenMode::kWrite);
  ok = ok && out != nullptr;
  if (ok) {
    std::unique_ptr<char[]> block(new char[kMergeBlockSize]);
    auto count = static_cast<std::int32_t>(record.sections.size());
    for (std::int32_t number = 1; number <= count && ok; ++number) {
      const SectionEntry* section = findSection(record, number);
      if (!section) continue;
      std::string path = settings.basePath + section->sectionFile;
      if (path.size() > kStr255) {
        ok = false;
        break;
      }
      std::unique_ptr<File> in = platform.open(path, OpenMode::kReadRegular);
      if (!in) continue;
      for (;;) {
        long got = in->read(block.get(), kMergeBlockSize);
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!out->write(block.get(), static_cast<std::size_t>(got))) {
          ok = false;
          break;
        }
      }
    }
    ok = out->close() && ok;
  }
  if (ok) {
    context.console.writeColored("Ok.\r\n", color::kLightGreen);
  } else {
    // A merged file cut short must not look complete to the reader.
    context.console.writeColored("Error!\r\n", color::kLightRed);
  }
  return ok;
}

}  // namespace zumbra
