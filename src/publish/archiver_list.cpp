/*
 * Turns the text of the list into an ArchiverList and later answers lookups and builds command
 * arguments from it. While loading, each physical line is filtered and trimmed, then handed to a
 * small state machine that collects one block at a time; the END line resolves the block's
 * programs and appends the finished entry. Position in the entries vector is shared state: it
 * decides which match wins, and it ties the default index and the repacker to their block. At run
 * time a lookup yields a program with its template, and the expand functions fill that template
 * in.
 */
#include "publish/archiver_list.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "base/fatal_error.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/settings.h"
#include "output/console.h"
#include "platform/platform.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

constexpr std::string_view kBlanks = " ";
// Applies to the stored type and to the extension looked up in findArchiver, so both sides shorten
// alike: a block TARGZ is stored as TAR, and the extension "targz" is looked up as TAR.
constexpr std::size_t kMaxTypeLength = 3;
// Words after the 25th of a line are dropped.
constexpr std::size_t kLastWord = 25;
constexpr std::size_t kReadBuffer = 8192;

enum class Keyword { kNone, kArchiver, kUnpack, kPack, kRepack, kEnd };

// The keyword a line begins with, tried in the order of the list's syntax:
// a prefix test, so "PACKER" counts as PACK and "ENDING" as END.
Keyword keywordOf(std::string_view upper) {
  struct Known {
    std::string_view text;
    Keyword keyword;
  };
  // No keyword here is the beginning of another, so the order does not affect the result. A new
  // keyword that starts with an existing one would have to stand before it, or the shorter one
  // would take its lines.
  static constexpr Known kKnown[] = {{"ARCHIVER", Keyword::kArchiver},
                                     {"UNPACK", Keyword::kUnpack},
                                     {"PACK", Keyword::kPack},
                                     {"REPACK", Keyword::kRepack},
                                     {"END", Keyword::kEnd}};
  for (const Known& known : kKnown) {
    if (upper.substr(0, known.text.size()) == known.text) return known.keyword;
  }
  return Keyword::kNone;
}

// Applies the line rules of the system's own text files; false for a line
// that is skipped. Lines of this system ("%DOS%", "%LINUX%") are read
// without their mark; other lines beginning with "%" are another system's.
bool prepareListLine(std::string_view physical, std::string& line) {
  std::string text(physical);
  // Words are later split at blanks alone, so a tab left in place would glue a keyword to its
  // argument.
  std::replace(text.begin(), text.end(), '\t', ' ');
  text = trimBlanks(text);
  if (text.empty() || text.front() == ';') return false;
  if (text.front() == '%') {
    std::string_view view(text);
    std::string_view mark;
    for (std::string_view own : {std::string_view("%DOS%"), std::string_view("%LINUX%")}) {
      // The mark is compared in its exact case: "%LINUX% PACK zip" goes on as "PACK zip", while
      // "%linux% PACK zip" finds no mark and is skipped.
      if (view.substr(0, own.size()) == own) mark = own;
    }
    if (mark.empty()) return false;
    text = trimBlanks(view.substr(mark.size()));
    // What follows the mark passes the same tests again, so a marked comment, a bare mark or a
    // second mark drops the line.
    if (text.empty() || text.front() == ';' || text.front() == '%') return false;
  }
  line = std::move(text);
  return true;
}

// Words 3 to 25 of the line as written, joined by single blanks.
std::string argumentWords(std::string_view line) {
  std::string joined;
  // Word 1 is the keyword and word 2 the program, so the template starts at 3. Runs of blanks
  // collapse: "PACK zip -j   -q %s" gives "-j -q %s".
  for (std::size_t n = 3; n <= kLastWord; ++n) {
    std::string word = extractWord(n, line, kBlanks);
    if (word.empty()) break;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// A program named in the list: with a directory, that file (a relative one
// taken against the list's own directory); a bare name is searched in PATH.
// The host path made absolute, empty when none is found.
std::string findListProgram(Platform& platform, const std::string& listDirectory,
                            const std::string& name) {
  if (name.empty()) return {};
  std::string named = name;
  bool hasDirectory = name.find_first_of("\\/:") != std::string::npos;
  // For a list in /etc/z/, "bin/zip" becomes "/etc/z/bin/zip". A name starting with a separator or
  // with a drive such as "C:" is passed on as written.
  if (hasDirectory && !isPathSeparator(name.front()) && !(name.size() >= 2 && name[1] == ':')) {
    named = listDirectory + name;
  }
  std::string found = platform.findProgram(named);
  if (found.empty()) return {};
  // An absolute path keeps naming the same file if the working directory changes between loading
  // the list and running the program.
  if (found.front() != '/') found = platform.absolutePath(found);
  return found;
}

// One block while it is read.
struct OpenBlock {
  std::string name;  // upper case, whole
  std::string unpacker, unpackTemplate;
  std::string packer, packTemplate;
  std::string repacker, repackTemplate;
  bool hasRepack = false;
};

// State machine over the prepared lines: block_ is empty outside a block and filled between
// ARCHIVER and END. Call line() for each line in order, then finish() once. It keeps references to
// the list, platform and console, which must outlive it.
class ListReader {
 public:
  ListReader(ArchiverList& list, Platform& platform, Console& console, std::string listDirectory)
      : list_(list),
        platform_(platform),
        console_(console),
        listDirectory_(std::move(listDirectory)) {}

  void line(const std::string& text) {
    // The upper-cased copy serves to recognise words; templates are taken from the original text
    // to keep their letter case.
    const std::string upper = upperCase(text);
    const Keyword keyword = keywordOf(upper);
    if (!block_) {
      // Outside a block only ARCHIVER lines mean anything.
      if (keyword == Keyword::kArchiver) open(text, upper);
      return;
    }
    switch (keyword) {
      case Keyword::kArchiver:
        fatalError("Previous block is not closed: " + block_->name);
      case Keyword::kUnpack:
        // The unpacker's word also ends at a comma.
        block_->unpacker = extractWord(2, text, " ,");
        block_->unpackTemplate = argumentWords(text);
        if (block_->unpackTemplate.empty()) {
          fatalError("empty command line for unpacker" + block_->unpacker);
        }
        return;
      case Keyword::kPack:
        block_->packer = extractWord(2, text, kBlanks);
        block_->packTemplate = argumentWords(text);
        if (block_->packTemplate.empty()) {
          fatalError("empty command line for packer" + block_->packer);
        }
        return;
      case Keyword::kRepack:
        block_->repacker = extractWord(2, text, kBlanks);
        block_->repackTemplate = argumentWords(text);
        block_->hasRepack = true;
        if (block_->repackTemplate.empty()) {
          fatalError("empty command line for repacker" + block_->repacker);
        }
        return;
      case Keyword::kEnd:
        close();
        return;
      // Reached by a line inside a block that starts with no keyword; the cases above return or
      // end the run, so just this one arrives at the error below.
      case Keyword::kNone:
        break;
    }
    fatalError("Unknown parameter: " + extractWord(1, text, kBlanks) + " at block '" +
               block_->name + "'");
  }

  void finish() {
    if (block_) fatalError("\"End\" expected for block " + block_->name);
  }

 private:
  void open(const std::string& text, const std::string& upper) {
    block_.emplace();
    block_->name = trimBlanks(upperCase(extractWord(2, text, kBlanks)));
    if (extractWord(3, upper, kBlanks) == "DEFAULT") {
      // The entry is not appended yet, so the current count is the index it will get: after two
      // closed blocks a DEFAULT block records 2. A later DEFAULT block replaces an earlier choice.
      list_.defaultIndex = static_cast<int>(list_.entries.size());
      console_.writePlain("Archiver '" + block_->name + "' is now default\r\n");
    }
  }

  // Both programs must be found, so a block without a PACK or UNPACK line stops here too: its
  // program name is empty and resolves to nothing. Every stored entry therefore has two usable
  // paths.
  void close() {
    OpenBlock& block = *block_;
    ArchiverEntry entry;
    entry.packer = findListProgram(platform_, listDirectory_, block.packer);
    if (entry.packer.empty()) fatalError("Packer not found: " + hostText(block.packer));
    entry.unpacker = findListProgram(platform_, listDirectory_, block.unpacker);
    if (entry.unpacker.empty()) fatalError("Unpacker not found: " + hostText(block.unpacker));
    entry.name = cut(block.name, kMaxTypeLength);
    entry.packTemplate = block.packTemplate;
    entry.unpackTemplate = block.unpackTemplate;
    if (block.hasRepack) {
      Repacker& repacker = list_.repacker;
      if (repacker.defined) fatalError("Repacker already defined: " + hostText(block.repacker));
      repacker.program = findListProgram(platform_, listDirectory_, block.repacker);
      if (repacker.program.empty()) {
        fatalError("Repacker not found: " + hostText(block.repacker));
      }
      repacker.repackTemplate = block.repackTemplate;
      // Kept whole, unlike the entry's name: a block TARGZ gives the entry TAR but repacked files
      // the type TARGZ.
      repacker.typeName = block.name;
      repacker.defined = true;
      // Must run before the push_back below, while the entry count still equals this block's
      // index. In the second block the count is 1, so REPACK passes if defaultIndex is 1.
      if (list_.defaultIndex != static_cast<int>(list_.entries.size())) {
        fatalError("REPACK keyword must be in default section!");
      }
    }
    list_.entries.push_back(std::move(entry));
    block_.reset();
  }

  ArchiverList& list_;
  Platform& platform_;
  Console& console_;
  std::string listDirectory_;
  std::optional<OpenBlock> block_;
};

// Appends `value` quoted for the shell.
void appendQuoted(std::string& out, std::string_view value) {
  out += shellQuote(value);
}

}  // namespace

const ArchiverEntry* ArchiverList::defaultEntry() const {
  // Covers -1 and also an index noted by a DEFAULT line whose block has not been closed. The
  // returned pointer is valid until the entries change.
  if (defaultIndex < 0 || static_cast<std::size_t>(defaultIndex) >= entries.size()) return nullptr;
  return &entries[static_cast<std::size_t>(defaultIndex)];
}

void loadArchiverList(ArchiverList& list, Platform& platform, Console& console,
                      const Settings& settings) {
  if (!settings.dizInfo) return;
  // Starting from a fresh list keeps a repeated load from appending to old entries or tripping
  // over a repacker defined before.
  list = ArchiverList{};
  list.created = true;
  const std::string& fileName = settings.archiverListFile;
  console.writePlain("Compress config: " + shownPath(platform, fileName) + "...\r\n");
  // Only a regular file: a FIFO named here would hang the start.
  std::unique_ptr<File> file = platform.open(fileName, OpenMode::kReadRegular);
  if (!file) fatalError("Not found: " + shownPath(platform, fileName));
  LineReaderOptions options;
  options.stopAtCtrlZ = true;
  // With the mark left in, the first line would not begin with its keyword, and an ARCHIVER line
  // there would be passed over as text outside a block.
  options.skipByteOrderMark = true;
  options.bufferSize = kReadBuffer;
  // Optional so that construction can sit inside the try while the reader stays usable after it.
  std::optional<LineReader> reader;
  try {
    reader.emplace(*file, options);
  } catch (const std::bad_alloc&) {
    fatalError("Not enough memory to allocate parcer buffers!");
  }
  ListReader blocks(list, platform, console, addSeparator(justPathName(fileName)));
  std::string_view physical;
  std::string line;
  while (reader->next(physical)) {
    if (prepareListLine(physical, line)) blocks.line(line);
  }
  // Tested before finish(), since a read error in the middle of a block would otherwise be
  // reported as a missing END.
  if (reader->failed()) fatalError("Can't read: " + shownPath(platform, fileName));
  blocks.finish();
}

ArchiverTool findArchiver(const ArchiverList& list, std::string_view name,
                          std::string_view extension, bool pack) {
  const std::string upperName = upperCase(name);
  const std::string upperExtension = upperCase(cut(extension, kMaxTypeLength));
  for (const ArchiverEntry& entry : list.entries) {
    // Blocks are tried in file order, so of two with the same type the earlier one is used.
    if (matchWildcardList(upperName, upperExtension, "*." + entry.name)) {
      return pack ? ArchiverTool{entry.packer, entry.packTemplate}
                  : ArchiverTool{entry.unpacker, entry.unpackTemplate};
    }
  }
  return {};
}

// The extension is compared at full length here, not shortened as in findArchiver: "zip" matches
// ZIP, "zipx" does not.
bool isKnownArchiveType(const ArchiverList& list, std::string_view extension) {
  const std::string upper = upperCase(extension);
  return std::any_of(list.entries.begin(), list.entries.end(),
                     [&](const ArchiverEntry& entry) { return entry.name == upper; });
}

std::string expandArchiverCommand(std::string_view argumentTemplate, std::string_view source,
                                  const std::vector<std::string>& destination) {
  std::string out;
  // Walks the template alone; inserted values are not scanned again, so a "%" inside a file name
  // stays as it is. For example "a%%b%q" gives "a%b".
  for (std::size_t i = 0; i < argumentTemplate.size(); ++i) {
    char c = argumentTemplate[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= argumentTemplate.size()) break;
    switch (upperChar(static_cast<unsigned char>(argumentTemplate[i]))) {
      case '%':
        out += '%';
        break;
      case 'S':
        appendQuoted(out, source);
        break;
      case 'D':
        // An empty destination list inserts nothing, not even an empty quoted word.
        for (std::size_t n = 0; n < destination.size(); ++n) {
          if (n > 0) out += ' ';
          appendQuoted(out, destination[n]);
        }
        break;
      case 'Z':
        out += "FILE_ID.DIZ";
        break;
      default:
        break;
    }
  }
  return out;
}

// Differs from expandArchiverCommand in its letters: "%S" and "%Z" vanish here, and "%D" stands
// for the one archive path.
std::string expandRepackCommand(std::string_view repackTemplate, std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < repackTemplate.size(); ++i) {
    char c = repackTemplate[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= repackTemplate.size()) break;
    unsigned char letter = upperChar(static_cast<unsigned char>(repackTemplate[i]));
    if (letter == '%') {
      out += '%';
    } else if (letter == 'D') {
      appendQuoted(out, path);
    }
  }
  return out;
}

void releaseArchiverList(ArchiverList& list) {
  // Also resets created, the default index and the repacker; pointers obtained from defaultEntry()
  // are invalid afterwards.
  list = ArchiverList{};
}

}  // namespace zumbra
