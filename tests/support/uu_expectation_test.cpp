// What the section files say a decoded file must be, and the one read of a
// decoded file that gives its size, BSD sum and CRC-32.
#include "support/uu_expectation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/uue_sections.h"
#include "platform/platform.h"
#include "support/crc32.h"

namespace zumbra {
namespace {

using Kind = ResultExpectation::Kind;
using testing::TempDir;
using testing::writeFile;

// The first character less 32 gives the byte count, and three bytes take four characters: M is 77
// - 32 = 45 bytes, so 15 groups or 60 characters follow. A backquote gives 64, which wraps to 0.
// The sentence starting MY FRIENDS is M plus exactly 60 characters in range, so it passes as 45
// bytes: the check sees form, not meaning.
TEST(UueDataLine, CountGroupsAndRange) {
  struct Case {
    std::string line;
    bool data;
    std::size_t bytes;
  };
  const std::string full = "M" + std::string(60, '!');
  const Case cases[] = {
      {full, true, 45},
      {full + "\r", true, 45},
      {full + "X", true, 45},   // a check character
      {full + "XY", false, 0},  // more than the groups need
      {"M!!!!", true, 45},      // blanks lost at its end
      {"#86)C", true, 3},
      {"`", true, 0},
      {"", true, 0},
      {"   ", true, 0},
      {"M" + std::string(59, '!') + "a", false, 0},  // lower case lies outside 32..96
      {"Hello", false, 0},
      {"sum -r/size 1/2 section", false, 0},
      {"MY FRIENDS, HERE IS THE PROGRAM YOU ASKED FOR ON MONDAY. BYE!", true, 45},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a data line whose count was never written fails below.
    std::size_t bytes = 99;
    EXPECT_EQ(isUueDataLine(c.line, bytes), c.data) << c.line;
    // For a rejected line the test leaves the value of bytes open, so callers must look at the
    // result first.
    if (c.data) {
      EXPECT_EQ(bytes, c.bytes) << c.line;
    }
  }
}

// A usable entire line wins even when it disagrees with the data: 3/4 is expected although one
// full line holds 45 bytes. Without one, the size is the total of the data line counts between
// begin and end, such as 45 + 3 = 48, or 45 + 0 + 45 = 90 with a blank line between.
TEST(ExpectationScan, SumLineElseDeclaredSizeElseNothing) {
  const std::string full = "M" + std::string(60, '!');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Kind kind;
    std::uint16_t sum;
    std::uint32_t size;
  };
  const std::vector<Case> cases = {
      {"the entire line gives sum and size",
       {"begin 644 f", full, "`", "end", "sum -r/size 123/45 entire input file"},
       Kind::kSumAndSize,
       123,
       45},
      {"the last entire line counts",
       {"begin 644 f", full, "`", "end", "sum -r/size 1/2 entire input file",
        "sum -r/size 3/4 entire input file"},
       Kind::kSumAndSize,
       3,
       4},
      {"an entire line before the begin line does not count",
       {"sum -r/size 9/9 entire input file", "begin 644 f", full, "#86)C", "`", "end"},
       Kind::kSize,
       0,
       48},
      {"a per-section sum line gives nothing",
       {"begin 644 f", full, "`", "end", "sum -r/size 5/45 section (from \"begin\" to \"end\")"},
       Kind::kSize,
       0,
       45},
      {"blank lines in the data declare nothing",
       {"begin 644 f", full, "", full, "`", "end"},
       Kind::kSize,
       0,
       90},
      {"a line that is no data line leaves nothing to check",
       {"begin 644 f", full, "table", full, "`", "end"},
       Kind::kNone,
       0,
       0},
      {"no end line, no sum line", {"begin 644 f", full, "`"}, Kind::kNone, 0, 0},
      {"no begin line", {full, "`", "end"}, Kind::kNone, 0, 0},
      {"an entire line without numbers",
       {"begin 644 f", full, "`", "end", "sum -r entire"},
       Kind::kSize,
       0,
       45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectationScan scan;
    // The scan keeps state from line to line, so the lines must go in file order and the
    // expectation is taken after the last one.
    for (const std::string& l : c.lines) scan.line(l);
    ResultExpectation e = scan.expectation();
    EXPECT_EQ(e.kind, c.kind);
    if (c.kind == Kind::kSumAndSize) {
      EXPECT_EQ(e.sum, c.sum);
    }
    if (c.kind != Kind::kNone) {
      EXPECT_EQ(e.size, c.size);
    }
  }
  // Full lines the decoder takes by itself count inside the data only.
  ExpectationScan scan;
  // Three lines before begin and five after end add nothing, which leaves 2 * 45 = 90. No
  // zero-length line comes before end here, so the end line alone closes the data.
  scan.fullDataLines(3);
  scan.line("begin 644 f");
  scan.fullDataLines(2);
  scan.line("end");
  scan.fullDataLines(5);
  EXPECT_EQ(scan.expectation().size, 90u);
}

// Mind the order of the numbers: the struct takes sum before size, while meetsExpectation takes
// size before sum.
TEST(ExpectationScan, MeetsOnlyTheExactSizeAndSum) {
  ResultExpectation both{Kind::kSumAndSize, 46273, 1153};
  EXPECT_TRUE(meetsExpectation(both, 1153, 46273));
  EXPECT_FALSE(meetsExpectation(both, 1153, 46272));
  EXPECT_FALSE(meetsExpectation(both, 1152, 46273));
  ResultExpectation size{Kind::kSize, 0, 300};
  // With kSize the sum argument is ignored, so 7 does no harm here.
  EXPECT_TRUE(meetsExpectation(size, 300, 7));
  EXPECT_FALSE(meetsExpectation(size, 40000, 7));
  // A default expectation is kNone and accepts any file, so a pass does not prove that anything
  // was compared.
  EXPECT_TRUE(meetsExpectation(ResultExpectation{}, 1, 2));
  EXPECT_EQ(expectationText(both), "sum/size 46273/1153");
  EXPECT_EQ(expectationText(size), "size 300");
}

TEST(ExpectedResult, FromTheFilesOwnCodeOnAcrossTheSectionFiles) {
  TempDir dir;
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  std::string data = testing::randomBytes(5000, 3);
  std::vector<std::string> texts = testing::makeSectionTexts(data, "real.zip", 3);
  // A quoted block with a sum line of its own before the file's header.
  std::string quote = testing::randomBytes(300, 4);
  std::string quoted;
  for (const std::string& l : testing::uuencodeLines(quote, "x")) quoted += l + "\r\n";
  quoted += "sum -r/size " + std::to_string(testing::bsdSum(quote)) + "/300 entire input file\r\n";
  // The quote goes into the same file as the real header, so a scan that began at the first begin
  // line would start on the wrong block.
  texts[0] = quoted + texts[0];
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(dir / ("S" + std::to_string(i) + ".UUE"));
    writeFile(paths.back(), texts[i]);
  }
  // The texts were made for real.zip, so the name has to match without regard to case.
  ResultExpectation e = expectedResult(*platform, paths, 3, "REAL.ZIP");
  EXPECT_EQ(e.kind, Kind::kSumAndSize);
  EXPECT_EQ(e.sum, testing::bsdSum(data));
  EXPECT_EQ(e.size, 5000u);
  // Only the sections the index lists are read; a missing one gives nothing.
  EXPECT_EQ(expectedResult(*platform, paths, 2, "REAL.ZIP").kind, Kind::kNone);
  // This spoils the path list, so it comes after the checks that need all sections. A gap in the
  // middle must drop the whole expectation, since a size counted around it would be too small.
  paths[1] = dir / "missing.uue";
  EXPECT_EQ(expectedResult(*platform, paths, 3, "REAL.ZIP").kind, Kind::kNone);
}

TEST(DigestFile, SizeSumAndCrcInOneRead) {
  TempDir dir;
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  for (std::size_t size : {0u, 1u, 1153u, 300000u}) {
    SCOPED_TRACE(size);
    std::string data = testing::randomBytes(size, 7);
    // The same path is written on each pass and must be replaced, not appended to: otherwise the
    // third pass would see 0 + 1 + 1153 = 1154 bytes.
    writeFile(dir / "f.bin", data);
    FileDigest d = digestFile(*platform, dir / "f.bin");
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.size, size);
    EXPECT_EQ(d.sum, testing::bsdSum(data));
    EXPECT_EQ(d.crc, crc32Of(data));
  }
  // The ok flag tells a file that cannot be read from an empty one, which passes above with size
  // 0.
  EXPECT_FALSE(digestFile(*platform, dir / "none.bin").ok);
}

}  // namespace
}  // namespace zumbra
