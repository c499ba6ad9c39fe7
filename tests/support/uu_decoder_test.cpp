// The internal UUE decoder: real encoder output split into section files,
// the line and section rules as a table of cases, the screen and log lines,
// and a full disk.
#include "support/uu_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/temp_dir.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

// The decode request the driver makes of an index record.
DecodeRequest requestFor(const IndexRecord& record, const std::string& sectionDir) {
  // The count is that of all entries in the record, taken apart from the list of paths, so it does
  // not depend on how many paths the helper returns.
  return {sectionPathsInOrder(record, sectionDir), record.sections.size(), record.fileName};
}

using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// --- A small reference encoder and checksum, independent of the decoder --

char uuChar(unsigned v) {
  // Takes 0 to 63. Zero becomes a grave accent and not the blank that 32 + 0 would give, since
  // blanks at a line's end are easily lost in mail; 45 becomes "M", the first character of a full
  // line.
  return v == 0 ? '`' : static_cast<char>(32 + v);
}

/// One data line for up to 45 bytes.
std::string uuLine(std::string_view bytes) {
  // The first character is the byte count, then every three bytes become four characters of six
  // bits. "abc" gives "#86)C": 3 is "#", and the values 24, 22, 9 and 35 follow. A last group that
  // is not full is padded with zeros, which the count tells the reader to drop.
  std::string line(1, uuChar(static_cast<unsigned>(bytes.size())));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Goes through unsigned char, because a plain char may be signed and a byte above 0x7F would
    // then shift ones into the upper bits.
    unsigned a = static_cast<unsigned char>(bytes[i]);
    unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    line += uuChar(a >> 2);
    line += uuChar(((a & 3) << 4) | (b >> 4));
    line += uuChar(((b & 15) << 2) | (c >> 6));
    line += uuChar(c & 63);
  }
  return line;
}

// The 16-bit sum of "sum -r": the old sum is turned right by one bit, the byte is added and the
// carry out of 16 bits is dropped. For "ab" it is 97 after the first byte; turned, that is 32816,
// and adding 98 gives 32914. Because of the turning, the order of the bytes counts.
unsigned referenceSum(std::string_view bytes) {
  unsigned s = 0;
  for (unsigned char c : bytes) s = (((s >> 1) | ((s & 1) << 15)) + c) & 0xFFFF;
  return s;
}

// Sum and size are those of the decoded bytes, unlike a per-section line, which is about the
// encoded text.
std::string entireLine(std::string_view decoded) {
  return "sum -r/size " + std::to_string(referenceSum(decoded)) + "/" +
         std::to_string(decoded.size()) + " entire input file";
}

// The same seed gives the same bytes in each run, so a failing case can be repeated. The cast
// keeps the low byte of each number drawn.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

/// Lines joined with `eol` after each.
std::string joinLines(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + eol;
  return text;
}

// --- The fixture: the real host layer on a temporary directory -----------

/// The colour of a piece written as in-place progress, which only a
/// terminal shows.
constexpr int kProgress = -1;

/// Keeps every screen write with the foreground colour it was drawn in.
class ScreenRecorder : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // Recorded and not passed on, so the test prints nothing. The mask keeps the foreground, 0 to
  // 15, which cannot be mistaken for kProgress, -1.
  void consoleWrite(std::string_view text, std::uint8_t attribute) override {
    pieces.emplace_back(std::string(text), attribute & 0x0F);
  }
  void consoleProgress(std::string_view text, std::uint8_t) override {
    pieces.emplace_back(std::string(text), kProgress);
  }
  std::string screen() const {
    std::string s;
    for (const auto& piece : pieces) s += piece.first;
    return s;
  }
  std::vector<std::pair<std::string, int>> pieces;
};

// Joins the pieces a decode needs: section files under base/, the output beside it, and a console
// and log on a recording platform. A test writes sections, runs decode and then looks at the
// result, the output file, the screen and the log.
class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() : host_(makePosixPlatform("zumbra")) { makeDirs(dir_ / "base"); }

  // Ends in a slash because file names are appended to it as they are.
  std::string base() const { return dir_ / "base/"; }
  std::string output() const { return dir_ / "out.bin"; }

  /// Writes the section files SECT1.UUE ... and lists them as sections with
  /// the given numbers (1, 2, 3 ... when `numbers` is empty).
  IndexRecord writeSections(const std::vector<std::string>& texts, std::vector<int> numbers = {}) {
    IndexRecord record;
    record.fileName = "TEST.BIN";
    record.indexName = "TEST.J00";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The file name follows the place in the list and the number comes from the argument. With
      // numbers {2, 1} SECT1.UUE is section 2, which is how the tests put sections out of order. A
      // list that is given needs a number for each text.
      int number = numbers.empty() ? static_cast<int>(i + 1) : numbers[i];
      SectionEntry entry;
      entry.sectionFile = "SECT" + std::to_string(i + 1) + ".UUE";
      entry.setNumber(number);
      writeFile(base() + entry.sectionFile, texts[i]);
      record.sections.push_back(std::move(entry));
    }
    // The total is the count of texts even when the numbers have a gap, so 1, 2, 4 still makes a
    // file of three.
    record.setTotalSections(static_cast<std::int32_t>(texts.size()));
    return record;
  }

  /// Runs the decoder with the screen and log recorded.
  DecodeResult decode(const IndexRecord& record, ScreenRecorder* platform = nullptr,
                      std::string sectionDir = "") {
    ScreenRecorder own(*host_);
    // A test passes its own recorder when it wants a fault platform beneath it or the pieces
    // afterwards; otherwise one directly on the host serves for this call.
    ScreenRecorder& p = platform ? *platform : own;
    Console console(p);
    LogWriter log(p, "zumbra test");
    log.open(console, dir_ / "test.log", 1, dir_.path(), "start");
    // Opening the log may write to the screen too, and a recorder can come in used; cleared here,
    // the pieces hold the decoder's output alone.
    p.pieces.clear();
    DecodeResult result = decodeInternal(
        p, console, log, requestFor(record, sectionDir.empty() ? base() : sectionDir), output());
    // Closed before returning, so that logLines reads a finished file.
    log.close();
    screen_ = p.screen();
    pieces_ = p.pieces;
    return result;
  }

  /// The texts of the log lines after the start line, each as its mark and
  /// its text ("! Internal decoder error!").
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines = testing::logFileEvents(dir_ / "test.log");
    if (!lines.empty()) lines.erase(lines.begin());  // the start line
    return lines;
  }

  TempDir dir_;
  std::unique_ptr<Platform> host_;
  std::string screen_;
  std::vector<std::pair<std::string, int>> pieces_;
};

// --- Real encoder output -------------------------------------------------

bool haveTool(const char* name) {
  // "command -v" ends with 0 when the shell finds the tool; its output is thrown away to keep the
  // test log readable.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives what the command wrote to its standard output, or an empty string when the pipe could not
// be opened.
std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Splits at LF, as the encoder writes its lines. A last line without LF is kept, and an LF at the
// very end does not add an empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct EncodedCase {
  std::size_t size;
  int sections;
  std::string eol;
};

// Names the line end in words, since a raw CR in a failure message would garble the terminal.
std::ostream& operator<<(std::ostream& os, const EncodedCase& c) {
  std::string eol = c.eol == "\r\n" ? "CR LF" : c.eol == "\r" ? "CR" : "LF";
  return os << c.size << " bytes in " << c.sections << " section(s), " << eol;
}

TEST_F(DecoderTest, DecodesRealEncoderOutputSplitIntoSections) {
  if (!haveTool("uuencode") || !haveTool("sum")) GTEST_SKIP() << "sharutils or coreutils missing";
  // The small sizes lie around one full line of 45 bytes: none, one, one short of it, just full
  // and one over. With 46 bytes in two sections, the first holds a full line and the second a line
  // of a single byte.
  const std::vector<EncodedCase> cases = {
      {0, 1, "\n"},    {1, 1, "\r\n"},      {44, 1, "\r"},     {45, 1, "\n"},
      {46, 2, "\r\n"}, {300000, 3, "\r\n"}, {123457, 4, "\r"}, {700001, 5, "\n"},
  };
  unsigned seed = 1;
  for (const EncodedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c);
    std::string original = randomBytes(c.size, seed++);
    std::string input = dir_ / "in.bin";
    writeFile(input, original);
    std::vector<std::string> encoded = splitLines(runCommand("uuencode '" + input + "' data.bin"));
    // An empty file still gives three lines, begin, the end marker and end. The check also guards
    // the iterators below, which leave out one line at the front and two at the back.
    ASSERT_GE(encoded.size(), 3u);
    ASSERT_EQ(encoded.front(), "begin 644 data.bin");
    ASSERT_EQ(encoded.back(), "end");
    std::vector<std::string> data(encoded.begin() + 1, encoded.end() - 2);
    // The checksum comes from the system's tool, so the decoder is held against something other
    // than this file's own code. stoul stops at the blank after the first number.
    auto wholeSum = static_cast<unsigned>(std::stoul(runCommand("sum -r '" + input + "'")));

    // Message text around each section, a header in the common style, the
    // per-section trailer and, after the last one, the whole file's.
    std::vector<std::string> texts;
    // Rounded up, so the last section takes what is left. 300000 bytes make 6667 lines, which in
    // three sections are 2223, 2223 and 2221.
    std::size_t per = (data.size() + c.sections - 1) / c.sections;
    for (int k = 1; k <= c.sections; ++k) {
      std::vector<std::string> part;
      // The bounds are held to the number of lines, since with rounding up a late section could
      // otherwise start past the end.
      std::size_t from = std::min(data.size(), per * (k - 1));
      std::size_t to = k == c.sections ? data.size() : std::min(data.size(), per * k);
      if (k == 1) part.push_back(encoded.front());
      part.insert(part.end(), data.begin() + from, data.begin() + to);
      if (k == c.sections) {
        part.push_back("`");
        part.push_back("end");
      }
      // The section's sum is taken over lines with LF ends, whatever line end the section file
      // gets further down.
      std::string partText = joinLines(part, "\n");
      std::vector<std::string> lines = {"Hello All!", "",
                                        "section " + std::to_string(k) + " of " +
                                            std::to_string(c.sections) +
                                            " of file data.bin    < uuencode >",
                                        ""};
      lines.insert(lines.end(), part.begin(), part.end());
      lines.push_back("sum -r/size " + std::to_string(referenceSum(partText)) + "/" +
                      std::to_string(partText.size()) + " section (from \"begin\" to \"end\")");
      if (k == c.sections)
        lines.push_back("sum -r/size " + std::to_string(wholeSum) + "/" + std::to_string(c.size) +
                        " entire input file");
      lines.insert(lines.end(), {"", "--- test 1.0", " * Origin: nowhere (2:5020/1)"});
      texts.push_back(joinLines(lines, c.eol));
    }
    IndexRecord record = writeSections(texts);
    DecodeResult result = decode(record);
    ASSERT_TRUE(result.ok) << screen_;
    EXPECT_EQ(readFile(output()), original);
    EXPECT_EQ(result.decodedSize, c.size);
    EXPECT_EQ(result.crc, crc32Of(original));
    EXPECT_NE(screen_.find(std::to_string(c.sections) + " section(s) decoded Ok\r\n"),
              std::string::npos);
  }
}

TEST_F(DecoderTest, PlainEncoderOutputIsGoodByItsEndMarker) {
  if (!haveTool("uuencode")) GTEST_SKIP() << "sharutils missing";
  for (std::size_t size : {std::size_t{0}, std::size_t{45}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    std::string original = randomBytes(size, 77);
    writeFile(dir_ / "in.bin", original);
    std::string encoded = runCommand("uuencode '" + dir_ / "in.bin" + "' in.bin");
    // No sum line of either kind here: the end marker followed by "end" is enough for a good
    // decode. 200000 bytes end in a short line of 20, and 0 bytes have no data line at all.
    DecodeResult result = decode(writeSections({encoded}));
    ASSERT_TRUE(result.ok) << screen_;
    EXPECT_EQ(readFile(output()), original);
  }
}

TEST_F(DecoderTest, BsdSumMatchesCoreutils) {
  if (!haveTool("sum")) GTEST_SKIP() << "coreutils missing";
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{65537}}) {
    SCOPED_TRACE(size);
    std::string bytes = randomBytes(size, static_cast<unsigned>(size) + 3);
    writeFile(dir_ / "sum.bin", bytes);
    auto expected =
        static_cast<unsigned>(std::stoul(runCommand("sum -r '" + dir_ / "sum.bin" + "'")));
    EXPECT_EQ(bsdSumAdd(0, bytes.data(), bytes.size()), expected);
    // In pieces, as the decoder sums line by line.
    std::uint16_t s = 0;
    // The result of one piece is the start value of the next, so the 16-bit sum is all that has to
    // be carried between lines. Cutting the data elsewhere must not change the end value.
    for (std::size_t i = 0; i < size; i += 45)
      s = bsdSumAdd(s, bytes.data() + i, std::min<std::size_t>(45, size - i));
    EXPECT_EQ(s, expected);
  }
}

TEST(BsdSum, VectorFormMatchesTheSerialChain) {
  if (!uuimpl::haveAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  // Skewed data makes the carries that the block prediction must catch:
  // every start value over all-zero and all-0xFF blocks, then random data
  // of many lengths and offsets.
  for (char fill : {'\0', '\xFF', '\x80'}) {
    // 96 equal bytes are three blocks of 32, so a wrong carry in one block also spoils the start
    // of the next.
    std::string bytes(96, fill);
    for (unsigned start = 0; start < 65536; ++start) {
      auto s = static_cast<std::uint16_t>(start);
      ASSERT_EQ(uuimpl::bsdSumAvx2(s, bytes.data(), bytes.size()),
                uuimpl::bsdSumSerial(s, bytes.data(), bytes.size()))
          << "fill " << int(static_cast<unsigned char>(fill)) << " start " << start;
    }
  }
  std::string random = randomBytes(70000, 5);
  for (std::size_t offset : {0, 1, 7, 31}) {
    // The lengths lie around 32 and 512, where a loop over blocks hands over to the code for the
    // rest, and the offsets make the data start unaligned. The furthest byte read, 31 + 69000,
    // stays inside the 70000.
    for (std::size_t size : {0, 1, 31, 32, 33, 511, 512, 513, 4096, 69000}) {
      ASSERT_EQ(uuimpl::bsdSumAvx2(0x1234, random.data() + offset, size),
                uuimpl::bsdSumSerial(0x1234, random.data() + offset, size))
          << "offset " << offset << " size " << size;
    }
  }
}

// --- The line and section rules --------------------------------------------

struct RuleCase {
  const char* name;
  std::vector<std::string> sections;  // section file texts
  bool ok;
  std::string decoded;  // the output when ok
  // Left empty, the sections are numbered 1, 2, 3 in the order of their texts.
  std::vector<int> numbers = {};
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) {
  return os << c.name;
}

TEST_F(DecoderTest, LineAndSectionRules) {
  const std::string a = randomBytes(45, 11), b = randomBytes(45, 12), c = randomBytes(20, 13);
  const std::string la = uuLine(a), lb = uuLine(b), lc = uuLine(c);
  const std::string ab = a + b;
  std::string wrongSum = entireLine(ab);
  {
    // The search starts at 12, the length of "sum -r/size ", because the slash in "-r/size" would
    // be found first. The digit before the slash found is the last one of the sum.
    std::size_t slash = wrongSum.find('/', 12);
    char& digit = wrongSum[slash - 1];
    // Turns 9 into 0 and any other digit into the next, so the number keeps its length and is sure
    // to differ.
    digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
  }
  std::string badChar = lb;
  // Codes run from 32, the blank, to 96, the grave accent; "a" is 97 and so the first character
  // outside.
  badChar[10] = 'a';
  // "begin 644 x" is 11 characters, which makes 128 here and 129 in the next one, the two sides of
  // the limit.
  const std::string longLine128 = "begin 644 x" + std::string(117, 'x');
  const std::string longLine129 = "begin 644 x" + std::string(118, 'x');
  // 255 characters and then what looks like a begin line, 300 in all. If the reader broke the line
  // at 255 and took the rest for a new one, decoding would start there.
  const std::string longLine300 = std::string(255, 'x') + "begin 644 x" + std::string(34, 'y');
  std::string countN = la;
  countN[0] = 'N';  // 46 bytes: the 45 of the line and a 0

  // Taken together the cases show how a file is judged. An entire line, where there is one, must
  // match in sum and size. With no sum line after the end marker, the marker is enough. With just
  // a per-section line after it, the file is bad. The numbers of a per-section line are not
  // compared here, as "1/1 section" passes. In the case with the short bad line, "#86)C" alone
  // would be a good line for "abc", and the "{" after it makes the whole line void.
  const std::vector<RuleCase> cases = {
      {"header, data, end marker, end, no sum line",
       {joinLines({"begin 644 x", la, lc, "`", "end"})},
       true,
       a + c},
      {"correct entire line",
       {joinLines({"begin 644 x", la, lb, "`", "end", entireLine(ab)})},
       true,
       ab},
      {"one digit of the checksum changed",
       {joinLines({"begin 644 x", la, lb, "`", "end", wrongSum})},
       false,
       ""},
      {"one digit of the size changed",
       {joinLines({"begin 644 x", la, lb, "`", "end",
                   "sum -r/size " + std::to_string(referenceSum(ab)) + "/91 entire input file"})},
       false,
       ""},
      {"a full line after a per-section sum line starts a section with its own end marker",
       {joinLines({"begin 644 x", la, "sum -r/size 1/1 section", lb, "`", "end"})},
       true,
       ab},
      {"end marker, then only a per-section sum line",
       {joinLines({"begin 644 x", la, "`", "end", "sum -r/size 123/62 section (from \"begin\")"})},
       false,
       ""},
      {"end marker with two grave accents", {joinLines({"begin 644 x", la, "``", "end"})}, true, a},
      {"the entire line in the next section file counts",
       {joinLines({"section 1 of 2", "begin 644 x", la, "sum -r/size 1/1 section"}),
        joinLines({"section 2 of 2", lb, "`", "end", "sum -r/size 2/2 section", entireLine(ab)})},
       true,
       ab},
      {"tear line ends the section; a further section header stops the file",
       {joinLines({"begin 644 x", la, "--- tear", lc, "section 2 of 2", lb, "`", "end"}),
        joinLines({entireLine(a)})},
       true,
       a},
      {"a full line after a tear line starts decoding again",
       {joinLines({"begin 644 x", la, "--- tear", lb, "`", "end"})},
       true,
       ab},
      {"a second begin after the section ended stops the file",
       {joinLines({"begin 644 x", la, "`", "end", "begin 644 y", lb, "`", "end"})},
       true,
       a},
      {"no header: decoding starts at the first full M line",
       {joinLines({"Hi there", lc, la, lb, "`", "end"})},
       true,
       ab},
      {"a character table lies outside the section",
       {joinLines({"begin 644 x", la, "table", "`!\"#$%&'()*+,-./0123456789:;<=>?",
                   "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_", "begin 644 x", lb, "`", "end"})},
       true,
       ab},
      {"count 0 writes nothing",
       {joinLines({"begin 644 x", la, "`!!!!", lb, "`", "end", entireLine(ab)})},
       true,
       ab},
      {"a line with a character outside the range is ignored",
       {joinLines({"begin 644 x", la, badChar, lc, "`", "end", entireLine(a + c)})},
       true,
       a + c},
      {"a short line with a character outside the range is ignored",
       {joinLines({"begin 644 x", la, "#86)C{", lc, "`", "end", entireLine(a + c)})},
       true,
       a + c},
      {"a 128-character line is read", {joinLines({longLine128, lc, "`", "end"})}, true, c},
      {"a 129-character line is ignored even if it starts like a header",
       {joinLines({longLine129, lc, "`", "end"})},
       false,
       ""},
      {"the rest of a line longer than 255 characters is no line of its own",
       {joinLines({longLine300, lc, "`", "end"})},
       false,
       ""},
      {"blanks and control characters around a line are trimmed",
       {joinLines({"  begin 644 x\t", " " + la + " \x01", "`  ", "end"})},
       true,
       a},
      {"a count above 45 writes zeros after the line's 45 bytes",
       {joinLines({"begin 644 x", countN, "`", "end"})},
       true,
       a + std::string(1, '\0')},
      {"missing characters count as blanks",
       {joinLines({"begin 644 x", uuLine(std::string(6, '\0')).substr(0, 1), "`", "end"})},
       true,
       std::string(6, '\0')},
      {"section numbers 1, 2, 4: the loop stops after 2",
       {joinLines({"begin 644 x", la}), joinLines({lb}), joinLines({"`", "end"})},
       false,
       "",
       {1, 2, 4}},
      {"section numbers 1, 2, 4: the sums decide",
       {joinLines({"begin 644 x", la}), joinLines({lb, "`", "end"}), joinLines({"junk"})},
       true,
       ab,
       {1, 2, 4}},
      {"sections listed out of order are read in number order",
       {joinLines({lb, "`", "end"}), joinLines({"begin 644 x", la})},
       true,
       ab,
       {2, 1}},
      {"LF alone ends lines", {joinLines({"begin 644 x", la, lb, "`", "end"}, "\n")}, true, ab},
      {"CR alone ends lines", {joinLines({"begin 644 x", la, lb, "`", "end"}, "\r")}, true, ab},
      {"Ctrl-Z ends the file",
       {joinLines({"begin 644 x", la, "`", "end"}) + "\x1A" +
        joinLines({"sum -r/size 1/1 entire x"})},
       true,
       a},
      {"Ctrl-Z inside the data cuts the section",
       {joinLines({"begin 644 x", la}) + "\x1A" + joinLines({lb, "`", "end"})},
       false,
       ""},
  };
  for (const RuleCase& rc : cases) {
    SCOPED_TRACE(::testing::Message() << rc);
    // The cases share one output path, so a file left by a good case would make the check for a
    // missing output fail in the next bad one.
    std::remove(output().c_str());
    DecodeResult result = decode(writeSections(rc.sections, rc.numbers));
    EXPECT_EQ(result.ok, rc.ok) << screen_;
    if (rc.ok) {
      EXPECT_EQ(readFile(output()), rc.decoded);
      EXPECT_EQ(result.decodedSize, rc.decoded.size());
      EXPECT_EQ(result.crc, crc32Of(rc.decoded));
    } else {
      // A decode refused on its data leaves no partial output behind.
      EXPECT_FALSE(fileExists(output()));
      EXPECT_NE(screen_.find("ERROR!\r\n"), std::string::npos);
    }
  }
}

TEST_F(DecoderTest, NothingBeforeTheFilesOwnCodeIsDecoded) {
  // A header or begin line naming the file is where its code begins in the
  // first section file.
  const std::string a = randomBytes(45, 31), b = randomBytes(45, 32), q = randomBytes(20, 33);
  const std::string la = uuLine(a), lb = uuLine(b), lq = uuLine(q);
  const std::string ab = a + b;
  // Starts with "M" and has 60 more characters, all within the code range, so by its form alone it
  // cannot be told from a full data line and would decode to 45 bytes.
  const std::string mLine = "MY FRIENDS, HERE IS THE PROGRAM YOU ASKED FOR ON MONDAY. BYE!";
  struct Case {
    const char* name;
    const char* fileName;
    std::vector<std::string> lines;
    bool ok;
    std::string decoded;
  };
  // Names are compared without regard to case, "TEST.BIN" with "test.bin". In the fourth case
  // nothing names the file, so the message line adds 45 bytes in front and the entire line no
  // longer matches. In the last, TESTFILE is the first eight letters of the posted testfilename,
  // which counts as the same file.
  const std::vector<Case> cases = {
      {"a quoted bare block before the file's begin line",
       "TEST.BIN",
       {"> You wrote:", "begin 644 x", lq, "`", "end", "begin 644 test.bin", la, lb, "`", "end"},
       true,
       ab},
      {"a quoted block with a sum line of its own before the file's header",
       "TEST.BIN",
       {"begin 644 x", lq, "`", "end", entireLine(q), "section 1 of 1 of file test.bin",
        "begin 644 test.bin", la, lb, "`", "end", entireLine(ab)},
       true,
       ab},
      {"a 61-character message line of the UUE range before the begin line",
       "TEST.BIN",
       {mLine, "", "begin 644 test.bin", la, lb, "`", "end", entireLine(ab)},
       true,
       ab},
      {"the same line with nothing naming the file: decoded from the start",
       "TEST.BIN",
       {mLine, "", "begin 644 other.bin", la, lb, "`", "end", entireLine(ab)},
       false,
       ""},
      {"a longer name of the 8.3 name",
       "TESTFILE.BIN",
       {"begin 644 x", lq, "`", "end", "section 1 of 1 of file testfilename.bin",
        "begin 644 testfilename.bin", la, "`", "end"},
       true,
       a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(output().c_str());
    IndexRecord record = writeSections({joinLines(c.lines)});
    // Replaces the TEST.BIN that writeSections sets, as the name decides where the file's own code
    // begins.
    record.fileName = c.fileName;
    DecodeResult result = decode(record);
    EXPECT_EQ(result.ok, c.ok) << screen_;
    if (c.ok) {
      EXPECT_EQ(readFile(output()), c.decoded);
    }
  }
}

TEST_F(DecoderTest, ReportsWhatTheSectionsSayTheFileMustBe) {
  const std::string a = randomBytes(45, 41), b = randomBytes(30, 42);
  const std::string la = uuLine(a), lb = uuLine(b);
  using Kind = ResultExpectation::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> sections;
    Kind kind;
    std::uint32_t size;
    std::uint16_t sum;
  };
  // The expectation describes the posted file and may differ from what was decoded. In the first
  // case decoding stops at the second begin line after 45 bytes, yet the entire line further down
  // still says 75. With no sum line the size comes from the data lines, 45 + 30, and there is no
  // sum to give.
  const std::vector<Case> cases = {
      {"the entire line after the decode of the first file stopped",
       {joinLines({"begin 644 test.bin", la, "`", "end", "begin 644 y", lb, "`", "end",
                   entireLine(a + b)})},
       Kind::kSumAndSize,
       75,
       static_cast<std::uint16_t>(referenceSum(a + b))},
      {"the entire line of the last section file",
       {joinLines({"section 1 of 2 of file test.bin", "begin 644 test.bin", la}),
        joinLines({"section 2 of 2 of file test.bin", lb, "`", "end", entireLine(a + b)})},
       Kind::kSumAndSize,
       75,
       static_cast<std::uint16_t>(referenceSum(a + b))},
      {"no sum line, data lines only",
       {joinLines({"begin 644 test.bin", la, lb, "`", "end"})},
       Kind::kSize,
       75,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(output().c_str());
    DecodeResult result = decode(writeSections(c.sections));
    EXPECT_EQ(result.expectation.kind, c.kind);
    EXPECT_EQ(result.expectation.size, c.size);
    if (c.kind == Kind::kSumAndSize) {
      EXPECT_EQ(result.expectation.sum, c.sum);
    }
    // Whether a case decodes well is not the question here; when it does, the sum reported must be
    // that of the bytes in the output.
    if (result.ok) {
      std::string decoded = readFile(output());
      EXPECT_EQ(result.sum, referenceSum(decoded));
    }
  }
}

// --- Screen, log and failures ----------------------------------------------

TEST_F(DecoderTest, GoodDecodeShowsProgressAndCount) {
  const std::string a = randomBytes(45, 1);
  IndexRecord record =
      writeSections({joinLines({"begin 644 x", uuLine(a)}), joinLines({uuLine(a), "`", "end"})});
  ASSERT_TRUE(decode(record).ok);
  // Progress starts with a CR and has no line end, so each piece overwrites the one before and the
  // report overwrites the last. The first two pieces went through consoleProgress, the others are
  // ordinary writes.
  std::vector<std::pair<std::string, int>> expected = {
      {"\rSection [1/2]", kProgress},
      {"\rSection [2/2]", kProgress},
      {"\rInternal decoder reports: ", color::kCyan},
      {"2 section(s) decoded Ok\r\n", color::kLightGreen},
  };
  EXPECT_EQ(pieces_, expected);
  // A good decode leaves no line in the log.
  EXPECT_TRUE(logLines().empty());
}

TEST_F(DecoderTest, BadDecodeShowsErrorAndLogsIt) {
  // "end" follows the data directly, without the zero-count line before it, and there is no sum
  // line to vouch for the data either.
  IndexRecord record = writeSections({joinLines({"begin 644 x", uuLine("abc"), "end"})});
  DecodeResult result = decode(record);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(fileExists(output()));
  std::vector<std::pair<std::string, int>> expected = {
      {"\rSection [1/1]", kProgress},
      {"\rInternal decoder reports: ", color::kCyan},
      {"ERROR!\r\n", color::kLightRed},
  };
  EXPECT_EQ(pieces_, expected);
  EXPECT_EQ(logLines(), std::vector<std::string>{"! Internal decoder error!"});
}

TEST_F(DecoderTest, MissingSectionFileStopsWithItsPath) {
  const std::string a = randomBytes(45, 5);
  IndexRecord record =
      writeSections({joinLines({"begin 644 x", uuLine(a)}), joinLines({"`", "end"})});
  // The record now names a file that does not exist. The progress of section 2 is missing from the
  // expected pieces, so the file is looked for before its progress is shown.
  record.sections[1].sectionFile = "GONE.UUE";
  DecodeResult result = decode(record);
  EXPECT_FALSE(result.ok);
  std::string path = base() + "GONE.UUE";
  std::vector<std::pair<std::string, int>> expected = {
      {"\rSection [1/2]", kProgress},
      {"File not found: " + path + "\r\n", color::kLightRed},
  };
  EXPECT_EQ(pieces_, expected);
  // Logged with the mark "+", not the "!" of a decoder error, and the screen shows the path in
  // place of the usual report.
  EXPECT_EQ(logLines(), std::vector<std::string>{"+ File not found: " + path});
  // What was decoded so far stays for the caller.
  EXPECT_EQ(readFile(output()), a);
}

TEST_F(DecoderTest, FullDiskFailsTheDecodeThoughTheSumsMatch) {
  const std::string original = randomBytes(300000, 9);
  std::vector<std::string> lines = {"begin 644 x"};
  for (std::size_t i = 0; i < original.size(); i += 45)
    lines.push_back(uuLine(original.substr(i, 45)));
  lines.insert(lines.end(), {"`", "end", entireLine(original)});
  IndexRecord record = writeSections({joinLines(lines)});

  for (bool failClose : {false, true}) {
    SCOPED_TRACE(failClose ? "close fails" : "write fails");
    // The output's disk fills up after 100000 bytes, or its close fails.
    FaultPlatform faults(*host_);
    // A full disk shows at a write, but some errors come out when the file is closed. Both must
    // fail the decode and remove the output, even though the data and its entire line are right.
    if (failClose) {
      faults.fail({FaultOp::kClose, output(), 0, EIO});
    } else {
      faults.fillUp(100000, output());
    }
    // The recorder sits on top of the fault platform, so the decoder's file calls pass through the
    // faults while the screen is still recorded.
    ScreenRecorder platform(faults);
    DecodeResult result = decode(record, &platform);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(fileExists(output()));
    EXPECT_NE(screen_.find("ERROR!\r\n"), std::string::npos);
  }
  // The same data decodes when the disk has room.
  EXPECT_TRUE(decode(record).ok);
}

TEST_F(DecoderTest, OutputThatCannotBeCreatedFails) {
  IndexRecord record = writeSections({joinLines({"begin 644 x", uuLine("abc"), "`", "end"})});
  ScreenRecorder platform(*host_);
  Console console(platform);
  LogWriter log(platform, "t");
  // Called directly and not through decode, since the output path differs; its parent directory
  // does not exist. The log was not opened, and the report must still reach the screen.
  DecodeResult result = decodeInternal(platform, console, log, requestFor(record, base()),
                                       dir_ / "no/such/dir/out.bin");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(platform.screen().find("ERROR!\r\n"), std::string::npos);
}

// A fault that lies outside the encoded data is reported with the file it
// met and the system's text, so that no other decoder is tried on it; a
// file refused on its data reports none.
TEST_F(DecoderTest, FaultsOfTheSystemNameTheFileAndTheError) {
  const std::string data = randomBytes(9000, 31);
  std::vector<std::string> lines = {"begin 644 TEST.BIN"};
  for (std::size_t i = 0; i < data.size(); i += 45) lines.push_back(uuLine(data.substr(i, 45)));
  // 9000 bytes make 200 data lines, 201 with the begin line, so each of the three sections gets
  // 67. The entire line closes the last text without a line end of its own, so a final line
  // without one has to be read as well.
  const std::size_t third = lines.size() / 3;
  const std::vector<std::string> texts = {
      joinLines({lines.begin(), lines.begin() + third}),
      joinLines({lines.begin() + third, lines.begin() + 2 * third}),
      joinLines({lines.begin() + 2 * third, lines.end()}) + "`\r\nend\r\n" + entireLine(data)};
  struct Case {
    const char* name;
    std::vector<testing::Fault> faults;
    const char* devZeroSection;  // a section file replaced by a link to /dev/zero
    DecodeFault fault;
    std::string faultFile;  // name of the file in the fault (SECT2.UUE, out.bin)
    std::string text;
  };
  using testing::FaultOp;
  const Case cases[] = {
      {"second section cannot be opened",
       {{FaultOp::kOpen, "SECT2.UUE", 1, EACCES}},
       nullptr,
       DecodeFault::kEnvironment,
       "SECT2.UUE",
       "Permission denied"},
      {"first section cannot be read",
       {{FaultOp::kRead, "SECT1.UUE", 1, EIO}},
       nullptr,
       DecodeFault::kEnvironment,
       "SECT1.UUE",
       "Input/output error"},
      {"second section stops reading",
       {{FaultOp::kRead, "SECT2.UUE", 2, EIO}},
       nullptr,
       DecodeFault::kEnvironment,
       "SECT2.UUE",
       "Input/output error"},
      {"output cannot be created",
       {{FaultOp::kCreate, "out.bin", 1, EROFS}},
       nullptr,
       DecodeFault::kEnvironment,
       "out.bin",
       "Read-only file system"},
      {"output cannot be written",
       {{FaultOp::kWrite, "out.bin", 1, ENOSPC}},
       nullptr,
       DecodeFault::kEnvironment,
       "out.bin",
       "No space left on device"},
      {"second section is a device",
       {},
       "SECT2.UUE",
       DecodeFault::kNotRegular,
       "SECT2.UUE",
       "Not a regular file"},
      {"good data", {}, nullptr, DecodeFault::kNone, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is made anew for each case. Otherwise the link to /dev/zero would still be
    // there, and writing the next section file would go to the device.
    std::filesystem::remove_all(base());
    makeDirs(base());
    IndexRecord record = writeSections(texts);
    if (c.devZeroSection) {
      std::filesystem::remove(base() + c.devZeroSection);
      std::filesystem::create_symlink("/dev/zero", base() + c.devZeroSection);
    }
    testing::FaultPlatform faults(*host_);
    for (const testing::Fault& f : c.faults) faults.fail(f);
    ScreenRecorder recorder(faults);
    DecodeResult result = decode(record, &recorder);
    // The row without a fault shows that the same texts decode well, so the failures above it come
    // from the faults and not from the data.
    EXPECT_EQ(result.ok, c.fault == DecodeFault::kNone);
    EXPECT_EQ(result.fault, c.fault);
    if (c.fault == DecodeFault::kNone) {
      // Compared inside EXPECT_TRUE so that a failure does not print 9000 binary bytes; the
      // continue skips the checks that fit a failed case.
      EXPECT_TRUE(readFile(output()) == data);
      continue;
    }
    // The table holds bare file names; the decoder reports the full path, which lies in base/ for
    // a section and beside that directory for the output.
    EXPECT_EQ(result.faultPath, c.faultFile == "out.bin" ? output() : base() + c.faultFile);
    EXPECT_EQ(result.faultText, c.text);
    EXPECT_FALSE(fileExists(output()));
    // No section is read after the one that failed.
    if (c.faultFile != "out.bin") {
      EXPECT_FALSE(faults.touchedPath(FaultOp::kOpen, "SECT3.UUE"));
    }
  }

  // Refused on the data: the sum does not match.
  std::vector<std::string> damaged = texts;
  // Puts a digit in front of the sum, 12 characters after the start of "sum -r/size ", so that 345
  // would become 1345. The encoded data stays as it was, and this decode runs without planned
  // faults.
  damaged[2].insert(damaged[2].find("sum -r/size ") + 12, "1");
  DecodeResult result = decode(writeSections(damaged));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.fault, DecodeFault::kNone);
  EXPECT_EQ(result.faultPath, "");
}

TEST_F(DecoderTest, DecodesARealMessage) {
  const std::string dir = std::string(ZUMBRA_SHARED_DIR) + "/realmail/";
  if (!fileExists(dir + "INYAN001.UUE")) GTEST_SKIP() << "no real message here";
  IndexRecord record;
  record.fileName = "IN-YAN.ZIP";
  SectionEntry entry;
  entry.sectionFile = "INYAN001.UUE";
  entry.setNumber(1);
  record.sections.push_back(entry);
  // The section is read from the shared directory in place of base(), while output and log stay in
  // the temporary one.
  DecodeResult result = decode(record, nullptr, dir);
  ASSERT_TRUE(result.ok) << screen_;
  std::string decoded = readFile(output());
  EXPECT_EQ(decoded.size(), 1153u);
  EXPECT_EQ(result.decodedSize, 1153u);
  // The sum and the size 1153 are those of the message's own entire line, 46273/1153, and the
  // first four bytes below are the mark of a ZIP archive.
  EXPECT_EQ(bsdSumAdd(0, decoded.data(), decoded.size()), 46273);
  EXPECT_EQ(decoded.substr(0, 4), "PK\x03\x04");
}

// --- A section against its own sum line ------------------------------------

TEST_F(DecoderTest, ARealSectionHoldsWhatItsOwnSumLineSays) {
  // The line of the 1997 message, 37173/1619, is the sum of its lines from
  // "begin" to "end" with line feeds, the four blank lines that mail added
  // left out; its decoded bytes would give 46273/1153.
  const std::string path = std::string(ZUMBRA_SHARED_DIR) + "/realmail/INYAN001.UUE";
  if (!fileExists(path)) GTEST_SKIP() << "no real message here";
  SectionSum section;
  ASSERT_TRUE(checkSectionFile(*host_, path, "in-yan.zip", true, section));
  EXPECT_TRUE(section.lineSeen);
  // The expected pair is read from the sum line and the other pair is computed from the lines of
  // the file; matches compares the two.
  EXPECT_EQ(section.expectedSum, 37173);
  EXPECT_EQ(section.expectedSize, 1619u);
  EXPECT_EQ(section.sum, 37173);
  EXPECT_EQ(section.size, 1619u);
  EXPECT_TRUE(section.matches());
}

TEST_F(DecoderTest, EachSectionIsCheckedAgainstItsOwnSumLine) {
  // Three sections with the message text, headers and trailers around them,
  // and each in CR LF, LF and CR ends: unchanged, every section matches;
  // one changed character of a data line of section 2 is found there only;
  // a section without its own line says nothing.
  std::string original = randomBytes(4000, 21);
  std::vector<std::string> lines;
  lines.push_back("begin 644 test.bin");
  for (std::size_t i = 0; i < original.size(); i += 45)
    lines.push_back(uuLine(original.substr(i, 45)));
  lines.push_back("`");
  lines.push_back("end");
  // The data lines are all but begin, the marker and end; 2 is added to round the third up. 4000
  // bytes give 89 data lines and 30 per section: the first section has begin and 30, the second
  // 30, and the third 29 with the marker and end.
  std::size_t per = (lines.size() - 3 + 2) / 3;
  auto sectionText = [&](int k, const std::string& eol, bool ownLine, std::size_t damageAt) {
    std::size_t from = k == 1 ? 0 : 1 + per * static_cast<std::size_t>(k - 1);
    std::size_t to = k == 3 ? lines.size() : 1 + per * static_cast<std::size_t>(k);
    std::vector<std::string> part(lines.begin() + static_cast<long>(from),
                                  lines.begin() + static_cast<long>(to));
    // Taken before the damage and with LF ends, so the sum line tells what was posted and not what
    // arrived.
    std::string posted = joinLines(part, "\n");
    // Swaps one character for another inside the code range, so the line keeps its length and
    // still looks like data. An index past the part, such as the 1000 of none, changes nothing.
    if (damageAt < part.size()) part[damageAt][10] = part[damageAt][10] == 'A' ? 'B' : 'A';
    std::vector<std::string> text = {"Hello All!", "",
                                     "section " + std::to_string(k) + " of 3 of file test.bin", ""};
    text.insert(text.end(), part.begin(), part.end());
    // This blank line stands between the code and the sum line and must not enter the sum or the
    // size.
    text.push_back("");
    if (ownLine) {
      text.push_back("sum -r/size " + std::to_string(referenceSum(posted)) + "/" +
                     std::to_string(posted.size()) + " section (from first encoded line to last)");
    }
    if (k == 3) text.push_back(entireLine(original));
    text.push_back("--- test");
    return joinLines(text, eol);
  };
  for (std::string eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(eol.size() == 2 ? "CR LF" : eol == "\n" ? "LF" : "CR");
    const std::size_t none = 1000;
    for (int k = 1; k <= 3; ++k) {
      for (std::size_t damage : {none, std::size_t{3}}) {
        writeFile(base() + "S.UUE", sectionText(k, eol, true, damage));
        SectionSum section;
        ASSERT_TRUE(checkSectionFile(*host_, base() + "S.UUE", "test.bin", k == 1, section));
        EXPECT_TRUE(section.lineSeen);
        EXPECT_EQ(section.matches(), damage == none) << "section " << k;
        // Size alone would not find this damage; the sum has to.
        EXPECT_EQ(section.size, section.expectedSize) << "a changed character keeps the size";
      }
    }
    writeFile(base() + "S.UUE", sectionText(2, eol, false, none));
    SectionSum section;
    ASSERT_TRUE(checkSectionFile(*host_, base() + "S.UUE", "test.bin", false, section));
    EXPECT_FALSE(section.lineSeen);
    // Without a sum line matches is false too, so a caller has to look at lineSeen before it takes
    // a mismatch for damage.
    EXPECT_FALSE(section.matches());
  }
  SectionSum section;
  // False is for a file that cannot be read. Damaged sections and those without a sum line return
  // true above and tell their state in the result.
  EXPECT_FALSE(checkSectionFile(*host_, base() + "MISSING.UUE", "test.bin", false, section));
}

// --- The line decoders ------------------------------------------------------

TEST(FullLineDecoders, AgreeWithTheReferenceOnEveryCharacter) {
  if (!uuimpl::haveSsse3()) std::printf("note: no SSSE3 here; one decoder tested twice\n");
  std::mt19937 gen(99);
  for (int round = 0; round < 2000; ++round) {
    // Random characters of the whole range 32..96, so blanks and grave
    // accents (both 0) are among them.
    unsigned char line[64];
    line[0] = 'M';
    for (int i = 1; i < 64; ++i) line[i] = static_cast<unsigned char>(32 + gen() % 65);
    std::string expected;
    for (int g = 0; g < 15; ++g) {
      unsigned v[4];
      // 32 is taken off and the result wrapped at 64, so a grave accent, 96, gives 0 just as the
      // blank does, and "_", 95, gives 63.
      for (int k = 0; k < 4; ++k) v[k] = (line[1 + 4 * g + k] - 32u) % 64u;
      expected += static_cast<char>((v[0] << 2 | v[1] >> 4) & 0xFF);
      expected += static_cast<char>((v[1] << 4 | v[2] >> 2) & 0xFF);
      expected += static_cast<char>((v[2] << 6 | v[3]) & 0xFF);
    }
    // The buffers have room for 64 bytes though a full line gives 45. Just those 45 are compared,
    // so the test says nothing about what a decoder leaves behind them.
    unsigned char portable[64], simd[64];
    uuimpl::fullLinePortable(line, portable);
    uuimpl::fullLineSsse3(line, simd);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(portable), 45), expected) << round;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(simd), 45), expected) << round;
  }
}

// --- The stream level, as the fuzz target drives it -------------------------

TEST(DecodeSectionStream, StateRunsAcrossFilesAndOutputKeepsCrc) {
  const std::string a = randomBytes(45, 21), b = randomBytes(30, 22);
  MemoryFile first(joinLines({"begin 644 x", uuLine(a)}));
  MemoryFile second(joinLines({"section 2 of 2", uuLine(b), "`", "end", entireLine(a + b)}));
  MemoryFile sink;
  DecodeOutput out(&sink, 64);  // a tiny buffer, so it drains often
  DecodeState state;
  decodeSectionStream(first, out, state);
  // The first file ends in the middle of the code, with no end marker yet. The state has to be
  // handed on to the next call unchanged, or the second file would be judged without the first 45
  // bytes.
  EXPECT_FALSE(state.fileOk);
  decodeSectionStream(second, out, state);
  EXPECT_TRUE(state.fileOk);
  EXPECT_EQ(state.fileSize, 75u);
  EXPECT_EQ(state.fileSum, referenceSum(a + b));
  // The last bytes may still lie in the buffer, so the sink is complete after the flush and not
  // before.
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(sink.content(), a + b);
  EXPECT_EQ(out.bytes(), 75u);
  EXPECT_EQ(out.crc(), crc32Of(a + b));
}

}  // namespace
// A sink that also takes writes from another thread, as a real file does;
// the first `unreportedBytes` go in so, the rest must come by `write`.
class SplitSink final : public MemoryFile {
 public:
  explicit SplitSink(std::uint64_t unreportedBytes) : left_(unreportedBytes) {}
  using File::write;
  // Returns how many bytes it took, which may be fewer than offered or none; a failed write counts
  // as none. With 700 KB allowed and 256 KB offered at a time, two pieces go in whole, the third
  // takes 192512 bytes and leaves 69632 for write.
  long writeUnreported(const void* data, std::size_t size) override {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size));
    left_ -= n;
    if (n > 0 && !MemoryFile::write(data, n)) return 0;
    return static_cast<long>(n);
  }

 private:
  std::uint64_t left_;
};

// Several full buffers of one large file: their checksums are taken and
// their writes made by other threads while the next buffer is filled;
// whatever those writes leave undone, `write` completes or reports.
TEST(DecodeSectionStream, LargeFileThroughFullBuffers) {
  const std::string data = randomBytes(45 * 40000, 23);  // 1.8 MB
  std::vector<std::string> lines = {"begin 644 big.bin"};
  for (std::size_t at = 0; at < data.size(); at += 45) lines.push_back(uuLine(data.substr(at, 45)));
  // The cut lies inside the code, so the second file goes on filling the buffer that the first
  // left partly full.
  const std::size_t half = lines.size() / 2;
  std::vector<std::string> firstLines(lines.begin(), lines.begin() + static_cast<long>(half));
  std::vector<std::string> secondLines = {"section 2 of 2"};
  secondLines.insert(secondLines.end(), lines.begin() + static_cast<long>(half), lines.end());
  for (const char* tail : {"`", "end"}) secondLines.push_back(tail);
  secondLines.push_back(entireLine(data));
  const std::string firstText = joinLines(firstLines), secondText = joinLines(secondLines);

  struct Case {
    const char* what;
    std::uint64_t unreported;  // bytes the other thread may write
    std::uint64_t diskLimit;   // the sink refuses bytes past this
    bool written;
  };
  // 1.8 MB through a buffer of 256 KB is six full buffers and a rest, so both the 700 KB and the
  // 1000 KB limit fall inside a buffer and not at its edge.
  const Case cases[] = {
      {"written by the other thread", UINT64_MAX, UINT64_MAX, true},
      {"the other thread stops midway, the rest written here", 700 * 1024, UINT64_MAX, true},
      {"no writes from another thread", 0, UINT64_MAX, true},
      {"the disk fills midway", UINT64_MAX, 1000 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitSink sink(c.unreported);
    sink.failWritesPast(c.diskLimit);
    DecodeOutput out(&sink, 256 * 1024);
    DecodeState state;
    MemoryFile first(firstText), second(secondText);
    decodeSectionStream(first, out, state);
    decodeSectionStream(second, out, state);
    // True even when the disk is full: the state judges the encoded data, not the output. A caller
    // needs the result of flush as well before it may call the file good.
    EXPECT_TRUE(state.fileOk);
    EXPECT_EQ(state.fileSum, referenceSum(data));
    EXPECT_EQ(out.flush(), c.written);
    // Size and checksum cover all decoded bytes, also those that the sink refused.
    EXPECT_EQ(out.bytes(), data.size());
    EXPECT_EQ(out.crc(), crc32Of(data));
    if (c.written) {
      EXPECT_TRUE(sink.content() == data);
    } else {
      // The failure may have been met by another thread's write; it must still be remembered here,
      // and the sink must hold nothing past its limit.
      EXPECT_TRUE(out.failed());
      EXPECT_LE(sink.content().size(), c.diskLimit);
    }
  }
}

}  // namespace zumbra
