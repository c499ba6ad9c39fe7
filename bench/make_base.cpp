// zumbra_make_base: writes encoded files into a base directory the way the
// companion scanner leaves them, for the example base
// (scripts/make-example-base) and the benchmark bases (bench/throughput.sh).
//
// Per encoded file it writes the section files PREFIXnnn.UUE (message text,
// the "section N of uuencode 5.25 of file NAME" header, the UUE lines,
// "sum -r/size" trailers, tear and origin lines, all with CR LF) and the
// index file PREFIX.J01 through the system's own `storeIndex`, so that the
// index layout is written in one place only. The UUE lines are the ones
// sharutils `uuencode` writes with mode 644. The output depends on the
// arguments and the data alone.
//
// The test fixtures keep an encoder of their own (tests/common), so that a
// fault in `storeIndex` cannot hide one in the reader.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "decode/index_file.h"
#include "support/memory_file.h"
#include "support/uu_decoder.h"

namespace zumbra {
namespace {

// Besides prefixing messages, this name goes into the default tear and origin lines, so changing
// it changes the generated files.
constexpr const char* kProgram = "zumbra_make_base";
constexpr std::size_t kLineBytes = 45;  // decoded bytes of a full UUE line
constexpr int kMaxSections = 999;       // three digits in the section file names

const char* const kUsage =
    "Usage: zumbra_make_base [OPTIONS] DIR DATA\n"
    "       zumbra_make_base [OPTIONS] --files N --size BYTES[-MAX] DIR\n"
    "\n"
    "Writes UUE-encoded files into the base directory DIR (created when missing)\n"
    "as the companion scanner leaves them: the section files PREFIXnnn.UUE and the\n"
    "index file PREFIX.J01 of each.\n"
    "\n"
    "The first form encodes the contents of the file DATA ('-': standard input).\n"
    "The second writes N files of pseudo-random contents; file i (from 0) is NAME\n"
    "with i in four digits before its extension, under PREFIX with i in four hex\n"
    "digits, and its size is spread over BYTES to MAX. Sizes take K, M or G.\n"
    "\n"
    "  --name NAME         encoded file name (default: DATA's base name; with\n"
    "                      --files, file.zip); the index holds it upper-cased\n"
    "  --prefix PREFIX     stem of the section and index file names (default:\n"
    "                      NAME's stem upper-cased, at most 5 characters; with\n"
    "                      --files, M)\n"
    "  --area TAG          echo area (default EXAMPLE.AREA)\n"
    "  --areas K           with --files: spread the files over the areas TAG0 to\n"
    "                      TAG<K-1>\n"
    "  --from NAME         sender (default Sysop)\n"
    "  --to NAME           addressee (default All)\n"
    "  --subject TEXT      subject (default: NAME)\n"
    "  --date 'YYYY-MM-DD HH:MM:SS'\n"
    "                      message date (default 1997-03-09 18:49:00)\n"
    "  --sections K        cut the UUE lines into K sections (default 1)\n"
    "  --lines L           cut them into sections of L lines instead\n"
    "  --arrived N         only sections 1 to N have arrived: the others are\n"
    "                      neither written nor listed, but counted\n"
    "  --message TEXT      message lines before the first section's header\n"
    "                      (separated by newlines, written with CR LF)\n"
    "  --next-message TEXT the same before the header of the other sections\n"
    "  --tearline TEXT     tear line after '--- ' (default zumbra_make_base)\n"
    "  --origin TEXT       origin line after ' * Origin: ' (default\n"
    "                      'zumbra_make_base (2:5020/9999)')\n"
    "  --seed S            with --files: seed of the contents (default 1)\n"
    "  -v, --verbose       print a line for every index file written\n"
    "  -h, --help          print this help\n";

// For failures while working, with exit status 1; a wrong command line ends with status 2 instead.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  std::exit(1);
}

[[noreturn]] void usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
  std::exit(2);
}

// --- Arguments --------------------------------------------------------------

struct Options {
  // Zero serves as "not given" for several counts, so an explicit --arrived 0 means all sections
  // and --files 0 selects the DATA form.
  std::string dir;
  std::string dataPath;  // empty with --files
  std::string name;
  std::string prefix;
  std::string area = "EXAMPLE.AREA";
  std::uint64_t areas = 1;
  std::string from = "Sysop";
  std::string to = "All";
  std::string subject;
  std::string date = "1997-03-09 18:49:00";
  std::uint64_t sections = 1;
  std::uint64_t lines = 0;    // 0: cut by `sections`
  std::uint64_t arrived = 0;  // 0: all
  std::string message;
  std::string nextMessage;
  std::string tearline = kProgram;
  std::string origin = std::string(kProgram) + " (2:5020/9999)";
  std::uint64_t files = 0;  // 0: the DATA form
  std::uint64_t minSize = 0;
  std::uint64_t maxSize = 0;
  // Needed because 0 is a valid size and so cannot mark a missing --size.
  bool sizeGiven = false;
  std::uint64_t seed = 1;
  bool verbose = false;
};

// A decimal count, with K, M or G (binary) when `suffixes`.
std::uint64_t parseNumber(std::string_view text, const char* option, bool suffixes = false) {
  // Digits are read first, then at most one suffix; whatever is left over is an error. Empty text
  // fails too, because no digit was read.
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before multiplying, so that value * 10 + 9 still fits. The largest number accepted is
    // 18446744073709551609.
    if (value > (UINT64_MAX - 9) / 10) usageError(std::string("too large for ") + option);
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) usageError(std::string("not a number for ") + option + ": " + std::string(text));
  // The suffix must be the last character: "64K" gives 64 << 10 = 65536, while "64KB" skips this
  // block and fails the check for leftovers.
  if (suffixes && i + 1 == text.size()) {
    int shift = text[i] == 'K' ? 10 : text[i] == 'M' ? 20 : text[i] == 'G' ? 30 : -1;
    // The negative shift of an unknown letter is caught first, since shifting by it would be
    // undefined. The second test refuses values whose upper bits would be shifted out.
    if (shift < 0 || value > (UINT64_MAX >> shift)) {
      usageError(std::string("bad size for ") + option + ": " + std::string(text));
    }
    value <<= shift;
    ++i;
  }
  if (i != text.size()) {
    usageError(std::string("not a number for ") + option + ": " + std::string(text));
  }
  return value;
}

// Options are collected first and checked afterwards, because defaults and permitted combinations
// depend on whether --files was given, wherever it stood on the command line.
Options parseArguments(int argc, char** argv) {
  enum {
    // Starting above the range of a character keeps the long options apart from 'v' and 'h', which
    // share the same switch.
    kName = 256,
    kPrefix,
    kArea,
    kAreas,
    kFrom,
    kTo,
    kSubject,
    kDate,
    kSections,
    kLines,
    kArrived,
    kMessage,
    kNextMessage,
    kTearline,
    kOrigin,
    kFiles,
    kSize,
    kSeed
  };
  static const option kLong[] = {
      {"name", required_argument, nullptr, kName},
      {"prefix", required_argument, nullptr, kPrefix},
      {"area", required_argument, nullptr, kArea},
      {"areas", required_argument, nullptr, kAreas},
      {"from", required_argument, nullptr, kFrom},
      {"to", required_argument, nullptr, kTo},
      {"subject", required_argument, nullptr, kSubject},
      {"date", required_argument, nullptr, kDate},
      {"sections", required_argument, nullptr, kSections},
      {"lines", required_argument, nullptr, kLines},
      {"arrived", required_argument, nullptr, kArrived},
      {"message", required_argument, nullptr, kMessage},
      {"next-message", required_argument, nullptr, kNextMessage},
      {"tearline", required_argument, nullptr, kTearline},
      {"origin", required_argument, nullptr, kOrigin},
      {"files", required_argument, nullptr, kFiles},
      {"size", required_argument, nullptr, kSize},
      {"seed", required_argument, nullptr, kSeed},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  // The default of one section looks the same as an explicit --sections 1, so the conflict with
  // --lines needs its own flag.
  bool sectionsGiven = false;
  int c;
  while ((c = getopt_long(argc, argv, "vh", kLong, nullptr)) != -1) {
    // optarg is null for options without an argument, and a string must not be built from a null
    // pointer.
    std::string arg = optarg ? optarg : "";
    switch (c) {
      case kName:
        o.name = arg;
        break;
      case kPrefix:
        o.prefix = arg;
        break;
      case kArea:
        o.area = arg;
        break;
      case kAreas:
        o.areas = parseNumber(arg, "--areas");
        break;
      case kFrom:
        o.from = arg;
        break;
      case kTo:
        o.to = arg;
        break;
      case kSubject:
        o.subject = arg;
        break;
      case kDate:
        o.date = arg;
        break;
      case kSections:
        o.sections = parseNumber(arg, "--sections");
        sectionsGiven = true;
        break;
      case kLines:
        o.lines = parseNumber(arg, "--lines");
        break;
      case kArrived:
        o.arrived = parseNumber(arg, "--arrived");
        break;
      case kMessage:
        o.message = arg;
        break;
      case kNextMessage:
        o.nextMessage = arg;
        break;
      case kTearline:
        o.tearline = arg;
        break;
      case kOrigin:
        o.origin = arg;
        break;
      case kFiles:
        o.files = parseNumber(arg, "--files");
        break;
      case kSize: {
        // "1K-4K" gives 1024 to 4096. Without a dash, substr takes the whole text and both limits
        // are equal; "10-" fails because its second number is empty.
        std::size_t dash = arg.find('-');
        o.minSize = parseNumber(arg.substr(0, dash), "--size", true);
        o.maxSize = dash == std::string::npos ? o.minSize
                                              : parseNumber(arg.substr(dash + 1), "--size", true);
        if (o.maxSize < o.minSize) usageError("--size: MAX below BYTES");
        o.sizeGiven = true;
        break;
      }
      case kSeed:
        o.seed = parseNumber(arg, "--seed");
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'h':
        std::cout << kUsage;
        std::exit(0);
      default:
        usageError("bad option");
    }
  }
  // getopt_long has moved the operands behind the options, so they start at optind once the loop
  // has ended.
  std::vector<std::string> rest(argv + optind, argv + argc);
  if (o.files > 0) {
    if (rest.size() != 1) usageError("with --files, give DIR only");
    if (!o.sizeGiven) usageError("--files needs --size");
    if (o.name.empty()) o.name = "file.zip";
    if (o.prefix.empty()) o.prefix = "M";
  } else {
    if (rest.size() != 2) usageError("give DIR and DATA (or --files N --size BYTES and DIR)");
    if (o.sizeGiven || o.areas != 1) usageError("--size and --areas go with --files");
    o.dataPath = rest[1];
    if (o.name.empty()) {
      if (o.dataPath == "-") usageError("--name is needed when DATA is standard input");
      o.name = std::filesystem::path(o.dataPath).filename().string();
    }
  }
  o.dir = rest[0];
  if (o.areas == 0) usageError("--areas must be at least 1");
  if (o.lines > 0 && sectionsGiven) usageError("give --sections or --lines, not both");
  // With --lines the number of sections depends on the size of the data, so that limit is checked
  // in writePosting instead.
  if (o.lines == 0 && (o.sections < 1 || o.sections > kMaxSections)) {
    usageError("--sections must be 1 to " + std::to_string(kMaxSections));
  }
  return o;
}

// --- Texts -------------------------------------------------------------------

std::string upper(std::string s) {
  // Works on ASCII letters alone and ignores the locale, so other bytes stay as they are and the
  // output is the same on every host.
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The stem of `name` upper-cased and cut to five characters.
std::string defaultPrefix(const std::string& name) {
  // "readme.txt" gives READM, which with three section digits makes an eight-character stem.
  // Without a dot, rfind returns npos and the whole name is taken; ".profile" has an empty stem
  // and gives ".PROF".
  std::string stem = name.substr(0, name.rfind('.'));
  if (stem.empty()) stem = name;
  return upper(stem.substr(0, 5));
}

// `name` with `number` in four digits before its extension.
std::string numberedName(const std::string& name, std::uint64_t number) {
  // "file.zip" with 7 becomes "file0007.zip". Numbers above 9999 simply take more digits; the
  // buffer holds the 20 digits of the largest value.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(number));
  std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so the digits go at the end, as they do for a name
  // without a dot.
  if (dot == std::string::npos || dot == 0) return name + digits;
  return name.substr(0, dot) + digits + name.substr(dot);
}

struct MessageDate {
  std::string text;       // as in the index: "09 Mar 97  18:49:00"
  std::uint32_t dosTime;  // packed DOS date and time
};

MessageDate parseDate(const std::string& date) {
  int y, mo, d, h, mi, s;
  char end;
  // The final %c detects trailing text: an exact date converts six fields, a longer one seven. The
  // count is tested first, so the numbers are not read unless all six were set. A two-character
  // field can hold "-1", hence the tests against zero.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) != 6 ||
      y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 ||
      h < 0 || mi < 0 || s < 0) {
    usageError("--date wants 'YYYY-MM-DD HH:MM:SS' (1980 to 2107): " + date);
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", d, kMonths[mo - 1], y % 100, h,
                mi, s);
  // The year counts from 1980 in seven bits, which gives the limit of 2107. 1997-03-09 becomes 17
  // << 9 | 3 << 5 | 9 = 0x2269, and 18:49:00 becomes 0x9620; together they make 0x22699620.
  std::uint32_t day = static_cast<std::uint32_t>((y - 1980) << 9 | mo << 5 | d);
  // Five bits are left for the seconds, so they are stored in steps of two and an odd second is
  // rounded down.
  std::uint32_t time = static_cast<std::uint32_t>(h << 11 | mi << 5 | s / 2);
  return {text, day << 16 | time};
}

// The lines of a --message text, each with CR LF (a final newline ends the
// last line and adds none).
std::string messageLines(const std::string& text) {
  // Empty text gives no lines at all, but an empty line inside the text is kept: "a\n\nb" gives
  // three lines.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Text that already has CR LF ends would otherwise come out with two carriage returns.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    out += "\r\n";
    // After a last line without a newline this is one past the size, which ends the loop.
    start = end + 1;
  }
  return out;
}

// --- Encoding ----------------------------------------------------------------

char uuChar(unsigned value) {
  // Takes 0 to 63. Zero becomes a backquote because value + 32 would be a space, which is easily
  // lost at the end of a line in transit.
  return value == 0 ? '`' : static_cast<char>(value + 32);
}

// Appends the UUE lines of `size` bytes at `data` (CR LF line ends), as
// sharutils uuencode writes them: 45 bytes a line, a partial group filled
// with zeros.
void appendUueLines(std::string& out, const unsigned char* data, std::size_t size) {
  // The three bytes of "Cat" give the line "#0V%T": '#' is the length 3, and the 24 bits are cut
  // into 16, 54, 5 and 52. Empty input adds nothing; the closing zero-length line is left to the
  // caller.
  for (std::size_t at = 0; at < size; at += kLineBytes) {
    std::size_t n = std::min(kLineBytes, size - at);
    // The length counts real bytes, not characters, which lets a decoder drop the zeros that fill
    // the last group.
    out += uuChar(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; i += 3) {
      unsigned b0 = data[at + i];
      // The tests against n keep the last group from reading past the data and supply the zeros
      // instead.
      unsigned b1 = i + 1 < n ? data[at + i + 1] : 0;
      unsigned b2 = i + 2 < n ? data[at + i + 2] : 0;
      out += uuChar(b0 >> 2);
      out += uuChar((b0 << 4 | b1 >> 4) & 63);
      out += uuChar((b1 << 2 | b2 >> 6) & 63);
      out += uuChar(b2 & 63);
    }
    out += "\r\n";
  }
}

// The checksum and the size are taken from the same bytes, so the caller decides what is covered:
// the posted lines of a section or the whole decoded file.
std::string sumLine(std::string_view data, const char* what) {
  std::uint16_t sum = bsdSumAdd(0, data.data(), data.size());
  return "sum -r/size " + std::to_string(sum) + "/" + std::to_string(data.size()) + " " + what +
         "\r\n";
}

// --- Writing -----------------------------------------------------------------

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered bytes may not reach the file until it is closed, so a full disk can show up here
  // although fwrite succeeded.
  if (out && std::fclose(out) != 0) ok = false;
  if (!ok) fail("cannot write " + path.string() + ": " + std::strerror(errno));
}

// Ends the program if the name is refused, otherwise returns it unchanged so that the call can
// wrap a value in place. The names built from --name and --prefix pass through here before they
// are used.
std::string checkedName(const std::string& name) {
  if (!isSafeFileName(name)) fail("not a name for a file of the base: '" + name + "'");
  return name;
}

/// One encoded file and how it is posted.
struct Posting {
  // The name keeps the user's spelling, while the index gets it upper-cased. The data is a view,
  // so the caller's string must outlive the call that writes the posting.
  std::string name;    // encoded file name, as in the header and "begin" line
  std::string prefix;  // of the section and index files
  std::string area;
  std::string_view data;
};

// Fixes the cut first, then writes the sections while collecting their entries, and writes the
// index last. A failure on the way therefore ends the program before an index is written that
// lists a missing section.
void writePosting(const Options& o, const MessageDate& date, const Posting& p) {
  // Rounded up, because a partial line is still a line: 100 bytes take 3 lines.
  std::size_t bodyLines = (p.data.size() + kLineBytes - 1) / kLineBytes;
  std::size_t count, perSection;
  if (o.lines > 0) {
    perSection = o.lines;
    // Rounded up as well, and at least one, so that empty data still gets a section with its
    // "begin" and "end" lines.
    count = std::max<std::size_t>(1, (bodyLines + perSection - 1) / perSection);
    if (count > kMaxSections) fail(p.name + ": more than 999 sections; give more --lines");
  } else {
    count = o.sections;
    // Rounding up fills the early sections first: 10 lines in 4 sections are cut 3, 3, 3, 1. With
    // few lines the last sections may hold no data: 5 lines in 4 sections give 2, 2, 1, 0.
    perSection = (bodyLines + count - 1) / count;
  }
  // A larger --arrived is cut to the real count, so the loop below cannot run past the last
  // section.
  std::size_t arrived = o.arrived == 0 ? count : std::min<std::size_t>(o.arrived, count);

  IndexRecord record;
  record.fileName = checkedName(upper(p.name));
  record.areaTag = p.area;
  record.indexName = checkedName(p.prefix + ".J01");
  record.fromName = o.from;
  record.toName = o.to;
  record.messageDate = date.text;
  record.subject = o.subject.empty() ? p.name : o.subject;
  // The full count is stored, not the arrived one, so the index shows that sections are still
  // missing.
  record.setTotalSections(static_cast<std::int32_t>(count));

  const auto* bytes = reinterpret_cast<const unsigned char*>(p.data.data());
  std::string text;
  for (std::size_t s = 1; s <= arrived; ++s) {
    // Both limits are clamped to the data. 225 bytes in 4 sections of 2 lines give 0-90, 90-180,
    // 180-225 and an empty 225-225. The cuts fall on multiples of 45, so no line is shortened
    // except the last of the file.
    std::size_t from = std::min(p.data.size(), (s - 1) * perSection * kLineBytes);
    std::size_t to = std::min(p.data.size(), s * perSection * kLineBytes);
    std::string_view chunk = p.data.substr(from, to - from);
    text.clear();
    text.reserve(chunk.size() / kLineBytes * 63 + 1024);  // "M", 60 characters, CR LF
    text += messageLines(s == 1 ? o.message : o.nextMessage);
    text += "section " + std::to_string(s) + " of uuencode 5.25 of file " + p.name +
            "    by R.E.M.\r\n\r\n";
    // A section's own sum line covers its lines as the encoder wrote them,
    // each with a line feed: from "begin" or the first data line to the
    // last data line or "end".
    const std::size_t codeStart = text.size();
    if (s == 1) text += "begin 644 " + p.name + "\r\n";
    appendUueLines(text, bytes + from, chunk.size());
    // The backquote is a line of length zero, which closes the data before "end". It belongs to
    // the last section by number, so it is absent when that section has not arrived.
    if (s == count) text += "`\r\nend\r\n";
    std::string posted;
    posted.reserve(text.size() - codeStart);
    for (std::size_t i = codeStart; i < text.size(); ++i) {
      // Leaving out the carriage returns gives the bytes the encoder produced: a full line counts
      // 62 bytes here but 63 in the file.
      if (text[i] != '\r') posted += text[i];
    }
    // The wording depends on whether the section is the first, the last, both or neither. The sum
    // of the whole input follows in the last section and covers the complete data, not just this
    // chunk.
    if (s == count) {
      text += sumLine(posted, s == 1 ? "section (from \"begin\" to \"end\")"
                                     : "section (from first encoded line to \"end\")");
      text += sumLine(p.data, "entire input file");
    } else {
      text += sumLine(posted, s == 1 ? "section (from \"begin\" to last encoded line)"
                                     : "section (from first encoded line to last encoded line)");
    }
    // Added after the sums were taken, so the tear and origin lines do not count towards them.
    text += "\r\n--- " + o.tearline + "\r\n * Origin: " + o.origin + "\r\n";

    char number[8];
    // Both ways of cutting limit the count to 999, so three digits are enough and the buffer
    // cannot be cut short.
    std::snprintf(number, sizeof number, "%03zu", s);
    SectionEntry entry;
    entry.sectionFile = checkedName(p.prefix + number + ".UUE");
    entry.setNumber(static_cast<std::int32_t>(s));
    entry.setMessageTime(date.dosTime);
    writeFile(std::filesystem::path(o.dir) / entry.sectionFile, text);
    // The entry is moved from here, so its file name has to be used for writing before this step.
    record.sections.push_back(std::move(entry));
  }

  MemoryFile index;
  if (!storeIndex(record, index)) fail("cannot build the index of " + p.name);
  writeFile(std::filesystem::path(o.dir) / record.indexName, index.content());
  if (o.verbose) {
    std::cout << record.indexName << ": " << record.fileName << " in " << record.areaTag << ", "
              << arrived << " of " << count << " sections\n";
  }
}

std::string readData(const std::string& path) {
  // "-" reads standard input, which this function did not open and therefore leaves open below.
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) fail("cannot open " + path + ": " + std::strerror(errno));
  std::string data;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
  // fread returns 0 both at the end and on an error, so the two must be told apart after the loop.
  if (std::ferror(in)) fail("cannot read " + path + ": " + std::strerror(errno));
  if (in != stdin) std::fclose(in);
  return data;
}

// Pseudo-random contents: splitmix64, the same on every host.
std::string randomData(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    // One 64-bit step supplies eight bytes. The unsigned arithmetic is meant to wrap around.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Bytes are taken by shifting, lowest first, so the byte order of the host does not matter.
    // The second test cuts the last word: for size 10 it supplies two bytes.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      out[i + k] = static_cast<char>(z >> (8 * k));
  }
  return out;
}

int run(int argc, char** argv) {
  Options o = parseArguments(argc, argv);
  // Parsed before the directory is created, so a bad date leaves nothing behind.
  MessageDate date = parseDate(o.date);
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  if (ec) fail("cannot create " + o.dir + ": " + ec.message());

  if (o.files == 0) {
    std::string data = readData(o.dataPath);
    std::string prefix = o.prefix.empty() ? defaultPrefix(o.name) : o.prefix;
    writePosting(o, date, {o.name, prefix, o.area, data});
    return 0;
  }
  // The range includes both limits, hence the + 1. It wraps to 0 when the range spans all 64-bit
  // values, and the loop tests for that to avoid dividing by zero.
  std::uint64_t spread = o.maxSize - o.minSize + 1;
  for (std::uint64_t i = 0; i < o.files; ++i) {
    // Sizes jump about the range yet are repeatable. With 1K-4K the spread is 3073, so the first
    // files have 1024, 2797 and 1497 bytes; with a single size the remainder is 0.
    std::uint64_t size = spread == 0 ? o.minSize : o.minSize + (i * 7919) % spread;
    // Spacing the seeds by 1000003 keeps neighbouring --seed values from sharing file contents
    // until a run has more than a million files.
    std::string data = randomData(size, o.seed * 1000003 + i);
    char hex[24];
    // With prefix M, file 26 gets the index M001A.J01 and the first section M001A001.UUE.
    std::snprintf(hex, sizeof hex, "%04llX", static_cast<unsigned long long>(i));
    // With one area the tag is used as given, without a digit after it.
    std::string area = o.areas > 1 ? o.area + std::to_string(i % o.areas) : o.area;
    writePosting(o, date, {numberedName(o.name, i), o.prefix + hex, area, data});
  }
  return 0;
}

}  // namespace
}  // namespace zumbra

int main(int argc, char** argv) {
  // Returns 0 on success; failures do not come back here, because they end the program with status
  // 1 or 2.
  return zumbra::run(argc, argv);
}
