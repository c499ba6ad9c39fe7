#include "decode/section_gathering.h"

#include <memory>
#include <optional>

#include "base/text.h"
#include "decode/decode_context.h"
#include "decode/destination.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/line_reader.h"
#include "support/memory_file.h"
#include "support/subject_cleaning.h"
#include "support/uue_names.h"

namespace zumbra {

namespace {

constexpr std::size_t kLineLimit = 255;   // what one line of text holds
constexpr std::size_t kCommentEnd = 128;  // COMMENT text: characters 9..128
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
  if (prefix.size() > 1 && isPathSeparator(prefix.back()) && prefix[prefix.size() - 2] != ':') {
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
  // The name is taken whole: a name cut short could name another file.
  std::string name(namePart(extractWord(2, trimBlanks(rest), " =")));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The line-by-line work of gathering. What is cut depends on nothing but
// the lines and the search for the file's own code made before, so a
// second pass that writes the cleaned copy repeats the first pass's
// decisions exactly.
//
// Two kinds of foreign code are cut: a section whose header names another
// file, up to its " entire input file" line, and a bare begin ... end
// block (one that no header leads to) whose begin line names another file,
// up to its "end" line. A cut stops early at a header or begin line of the
// file itself, which is kept, so the file's own code is never cut.
class SectionScan {
 public:
  SectionScan(const Settings& settings, const FileOptions& options, const IndexRecord& record,
              const OwnCodeSearch& ownCode, GatheredDescription* collect)
      : settings_(settings),
        options_(options),
        fileName_(record.fileName),
        exactHeader_(ownCode.exactHeader),
        collect_(collect) {}

  /// Handles one line; `out` receives the cleaned copy when given.
  void line(std::string_view text, BufferedWriter* out) {
    std::string_view checked = text.substr(0, kLineLimit);
    if (collect_) {
      if (std::optional<std::string> name = replacesName(checked)) {
        collect_->replaceRequests.push_back(*name);
      }
    }
    LineNaming naming = judgeLine(checked, fileName_);
    bool named = naming.header || naming.begin;
    if (naming.header && naming.match == NameMatch::kExact) exactHeaderSeen_ = true;
    if (named && naming.match == NameMatch::kShort) shortFormSeen_ = true;
    if (cut_ != Cut::kNone && named && namesTheFile(naming.match, exactHeader_)) {
      cut_ = Cut::kNone;
    }
    if (cut_ == Cut::kNone) {
      if (naming.header && namesAnotherFile(naming.match, exactHeader_)) {
        startCut(Cut::kSection, naming.name, out);
        return;
      }
      if (naming.begin && !headerOpen_ && namesAnotherFile(naming.match, exactHeader_)) {
        startCut(Cut::kBlock, naming.name, out);
        return;
      }
      // The begin line that follows a header kept belongs to it, whatever
      // name it gives.
      if (naming.header) headerOpen_ = true;
      if (naming.begin) headerOpen_ = false;
    } else {
      if (naming.begin && naming.match == NameMatch::kExact) ownCodeCut_ = true;
      if (cut_ == Cut::kBlock && naming.header && namesAnotherFile(naming.match, exactHeader_)) {
        cut_ = Cut::kSection;
      }
      if (cut_ == Cut::kSection && contains(checked, " entire input file")) cut_ = Cut::kNone;
      if (cut_ == Cut::kBlock && trimBlanks(checked).starts_with("end")) cut_ = Cut::kNone;
      return;
    }
    if (collect_) describe(checked);
    if (out) writeBufferedLine(*out, text);
  }

  int unexpected() const { return unexpected_; }
  /// A header named the file exactly; a line named it by its short form.
  bool exactHeaderSeen() const { return exactHeaderSeen_; }
  bool shortFormSeen() const { return shortFormSeen_; }
  /// A cut took a begin line naming the file itself. Cuts stop at such a
  /// line, so this stays false unless the judge of names and the cut ever
  /// disagree.
  bool ownCodeCut() const { return ownCodeCut_; }

 private:
  void describe(std::string_view text) {
    if (!inBlock_ && startsWithNoCase(text, "COMMENT ")) {
      std::string comment = trimBlanks(text.substr(8, kCommentEnd - 8));
      std::size_t first =
          kWrapWidth > settings_.zeroCounter.size() ? kWrapWidth - settings_.zeroCounter.size() : 1;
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

  enum class Cut { kNone, kSection, kBlock };

  void startCut(Cut kind, const std::string& name, BufferedWriter* out) {
    ++unexpected_;
    cut_ = kind;
    headerOpen_ = false;
    if (out) writeBufferedLine(*out, "[Unexpected uu-code of " + upperCase(name) + " skipped]");
  }

  const Settings& settings_;
  const FileOptions& options_;
  std::string fileName_;
  bool exactHeader_;
  GatheredDescription* collect_;
  int unexpected_ = 0;
  Cut cut_ = Cut::kNone;
  bool headerOpen_ = false;
  bool exactHeaderSeen_ = false;
  bool shortFormSeen_ = false;
  bool ownCodeCut_ = false;
  bool inBlock_ = false;
};

// Runs `scan` over the lines of `in`; false when it could not be read.
bool scanLines(File& in, SectionScan& scan, BufferedWriter* out) {
  LineReader reader(in);
  std::string_view text;
  while (reader.next(text)) scan.line(text, out);
  return !reader.failed();
}

// Runs `scan` over the lines of the file, or of its bytes when `held` has
// them; false when it could not be read.
bool scanFile(Platform& platform, std::string_view path, SectionScan& scan, BufferedWriter* out,
              const std::optional<std::string>* held = nullptr) {
  if (held && held->has_value()) {
    MemoryView view(**held);
    return scanLines(view, scan, out);
  }
  std::unique_ptr<File> in = platform.open(path, OpenMode::kRead);
  if (!in) return false;
  LineReader reader(*in);
  std::string_view text;
  while (reader.next(text)) scan.line(text, out);
  return !reader.failed();
}

// Why a cleaning failed: the step, its file and the host's text.
std::string failureText(Platform& platform, std::string_view step, std::string_view path) {
  return std::string(step) + " " + std::string(path) + ": " + platform.lastErrorText();
}

// Creates the file for the cleaned copy beside the section file under a
// fresh hidden temporary name, locked while it lives, so that no other file
// is ever overwritten and a copy left by a killed run is swept later. A
// directory that takes no new file (read-only, full) fails the cleaning.
std::unique_ptr<File> createCleanedCopy(Platform& platform, std::string_view sectionPath,
                                        std::string& copyPath, std::string& failure) {
  std::unique_ptr<File> file = createTemporaryBeside(platform, sectionPath, copyPath);
  if (!file) failure = failureText(platform, "creating a file beside", sectionPath);
  return file;
}

// Writes the cleaned copy and puts it in the place of the section file,
// the original kept under `keptPath`. Every step that fails leaves the
// section file as it was and says why in `failure`.
bool rewriteSection(Platform& platform, const Settings& settings, const FileOptions& options,
                    const IndexRecord& record, const OwnCodeSearch& ownCode,
                    std::string_view sectionPath, const std::string& keptPath,
                    std::string& failure) {
  std::string copyPath;
  std::unique_ptr<File> copy = createCleanedCopy(platform, sectionPath, copyPath, failure);
  if (!copy) return false;
  bool ok;
  {
    BufferedWriter writer(*copy, kCopyBufferSize);
    SectionScan scan(settings, options, record, ownCode, nullptr);
    ok = scanFile(platform, sectionPath, scan, &writer);
    if (!ok) failure = failureText(platform, "reading", sectionPath);
    if (ok && !writer.flush()) {
      failure = failureText(platform, "writing", copyPath);
      ok = false;
    }
    if (ok && !writer.sync()) {
      failure = failureText(platform, "syncing", copyPath);
      ok = false;
    }
    if (!writer.close() && ok) {
      failure = failureText(platform, "closing", copyPath);
      ok = false;
    }
  }
  if (ok && !copyFile(platform, sectionPath, keptPath)) {
    failure = failureText(platform, "keeping the original as", keptPath);
    ok = false;
  }
  if (!ok) {
    // What is left of the copy is only the cleaning's own.
    [[maybe_unused]] bool removed = deleteIfExists(platform, copyPath);
    return false;
  }
  if (!platform.replace(copyPath, sectionPath)) {
    failure = failureText(platform, "putting the cleaned copy in place of", sectionPath);
    [[maybe_unused]] bool removedCopy = deleteIfExists(platform, copyPath);
    [[maybe_unused]] bool removedKept = deleteIfExists(platform, keptPath);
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

std::string orBlank(const std::string& text) {
  return text.empty() ? " " : text;
}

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
                                      std::string_view firstPath, const IndexRecord& record,
                                      std::optional<std::string>* held) {
  std::optional<std::string> none;
  if (!held) held = &none;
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
  if (!keptPath.empty() && platform.exists(keptPath)) {
    held->reset();  // the bytes read before are the cleaned copy's
    if (!platform.replace(keptPath, firstPath)) {
      keptLeft = true;
      result.cleaning.keptPath = keptPath;
    }
  }

  // A short form of the name stands for the file unless a header names it
  // exactly; only when the file holds both is it read again knowing that.
  OwnCodeSearch ownCode;
  std::optional<SectionScan> scan;
  scan.emplace(settings, options, record, ownCode, &result);
  scanFile(platform, firstPath, *scan, nullptr, held);
  if (scan->exactHeaderSeen() && scan->shortFormSeen()) {
    ownCode.exactHeader = true;
    result.lines.clear();
    result.replaceRequests.clear();
    scan.emplace(settings, options, record, ownCode, &result);
    scanFile(platform, firstPath, *scan, nullptr, held);
  }

  if (scan->unexpected() > 0 && !keptLeft) {
    held->reset();  // the file is cleaned, or fails: its bytes go
    if (keptPath.empty()) {
      result.pathsFit = false;
    } else if (rewriteSection(platform, settings, options, record, ownCode, firstPath, keptPath,
                              result.cleaningFailure)) {
      result.cleaning.keptPath = keptPath;
      result.cleaning.cutOwnCode = scan->ownCodeCut();
    } else if (result.cleaningFailure.empty()) {
      result.cleaningFailure = "cleaning " + std::string(firstPath);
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
