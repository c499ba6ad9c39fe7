/*
 * Feeds message lines to a SectionFinder and checks which of them it takes for parts of a
 * uuencoded file and which for plain text. The finder reports through a sink; Trace is that sink
 * and keeps the events in the order they came. The helper find runs a whole message, line by line
 * and then finish, and hands the trace back for the tests to inspect. Header lines and subject
 * counters are also tested alone, through their own parse functions, and one test uses a real
 * message when its file is present.
 */
#include "support/section_finder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/uue_sections.h"

namespace zumbra {
namespace {

// Records what the finder says as one line per event: "T" text, "S" a
// section's start, "L" a section line, "E" its end with what was found.
class Trace : public SectionSink {
 public:
  std::vector<std::string> events;
  // Copies of the sections as they stood at their end, when number, total, name and the flags are
  // settled; the copy handed over at the start may still lack some of them.
  std::vector<FoundSection> ended;
  // One list per section, opened by sectionStart. A section line must therefore come after a
  // start, since back() on an empty list is undefined.
  std::vector<std::vector<std::string>> sectionLines;

  void text(std::string_view line) override { events.push_back("T " + std::string(line)); }
  void sectionStart(const FoundSection& s) override {
    events.push_back("S " + std::to_string(s.number) + "/" + std::to_string(s.total) + " " +
                     s.postedName + (s.refused.empty() ? "" : " refused: " + s.refused));
    sectionLines.emplace_back();
  }
  void sectionLine(std::string_view line) override {
    events.push_back("L " + std::string(line));
    sectionLines.back().emplace_back(line);
  }
  void sectionEnd(const FoundSection& s) override {
    events.push_back("E " + std::to_string(s.number) + "/" + std::to_string(s.total));
    ended.push_back(s);
  }
};

// The trace is declared before the finder, which writes into it by reference. finish tells the
// finder that no line follows, so a section still open at the end of the message can be closed and
// reported.
Trace find(const std::vector<std::string>& lines, SectionFinderOptions options = {}) {
  Trace trace;
  SectionFinder finder(std::move(options), trace);
  for (const std::string& l : lines) finder.line(l);
  finder.finish();
  return trace;
}

// Takes CR, LF and CR LF as one line end each. "a\r\n\rb" gives "a", an empty line and "b", so
// blank lines inside the code survive, and a last line without an end is kept.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(SectionFinderTest, TheRealMessageOf1997IsOneWholeSection) {
  const std::string path = std::string(ZUMBRA_SHARED_DIR) + "/realmail/INYAN001.UUE";
  if (!testing::fileExists(path)) GTEST_SKIP() << "the real message is not at hand";
  std::vector<std::string> lines = splitLines(testing::readFile(path));
  Trace t = find(lines);
  ASSERT_EQ(t.ended.size(), 1u);
  const FoundSection& s = t.ended[0];
  EXPECT_EQ(s.number, 1);
  EXPECT_EQ(s.total, 1);  // from the end line and the entire sum
  EXPECT_EQ(s.postedName, "in-yan.zip");
  EXPECT_TRUE(s.header && s.begin && s.sawEnd && s.sawEntire);
  EXPECT_TRUE(s.refused.empty());
  // The four blank lines inside the code stay inside the section: from the
  // header to the entire sum line, nothing is left out.
  const std::vector<std::string>& inside = t.sectionLines[0];
  // Stops the test here when the list is empty, because front() and back() below need at least one
  // line.
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside.front().substr(0, 9), "section 1");
  EXPECT_EQ(inside.back(), "sum -r/size 46273/1153 entire input file");
  std::size_t blanks = 0;
  bool inCode = false;
  // Counts blanks strictly between the begin and end lines, so those between the header and begin
  // or after end do not add to the four.
  for (const std::string& l : inside) {
    if (l.rfind("begin ", 0) == 0) inCode = true;
    if (l == "end") inCode = false;
    if (inCode && l.empty()) ++blanks;
  }
  EXPECT_EQ(blanks, 4u);
  // The text around it is text: the greeting before, the signature, tear
  // and origin after.
  EXPECT_EQ(t.events.front(), "T Hello Vladimir!");
  EXPECT_NE(std::find(t.events.begin(), t.events.end(), "T --- GoldED 3.00.Alpha3+"),
            t.events.end());
}

TEST(SectionFinderTest, HeaderForms) {
  struct Case {
    const char* line;
    bool header;
    int number;
    int total;
    const char* name;
  };
  // Up to two blanks may stand before the word and its case does not matter, while three blanks or
  // a quote mark make the line plain text. "of uuencode 5.25" gives no count, so the total is 0.
  // From "dir/b.zip<x>" the directory and the part from "<" on are dropped.
  const Case cases[] = {
      {"section 2 of 5 of file foo.zip", true, 2, 5, "foo.zip"},
      {"Section 1 of uuencode 5.25 of file x.arj    by R.E.M.", true, 1, 0, "x.arj"},
      {"  SECTION 3 of 3 of file a.zip", true, 3, 3, "a.zip"},
      {" section 1 of 2 of file dir/b.zip<x>", true, 1, 2, "b.zip"},
      {"   section 1 of 2 of file c.zip", false, 0, 0, ""},
      {"section 1 of 2 file c.zip", false, 0, 0, ""},
      {"section one of 2 of file c.zip", false, 0, 0, ""},
      {"> section 1 of 2 of file c.zip", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SectionHeader h;
    ASSERT_EQ(parseSectionHeader(c.line, h), c.header);
    // The table holds no number, total or name for a line that is no header.
    if (!c.header) continue;
    EXPECT_EQ(h.number, c.number);
    EXPECT_EQ(h.total, c.total);
    EXPECT_EQ(h.name, c.name);
  }
}

TEST(SectionFinderTest, NumbersThatCannotBeAreRefused) {
  struct Case {
    const char* header;
    const char* refused;
  };
  const Case cases[] = {
      {"section 0 of 3 of file a.zip", "section number 0"},
      {"section 4 of 3 of file a.zip", "section 4 of 3"},
      {"section 1 of 1000 of file a.zip", "more than 999 sections"},
  };
  for (const Case& c : cases) {
    // A refused section is still reported from start to end and carries its reason, so the caller
    // can tell the user about it. The "M" and 60 characters make a full data line.
    Trace t = find({c.header, "begin 644 a.zip", "M" + std::string(60, 'A'), "end"});
    ASSERT_EQ(t.ended.size(), 1u) << c.header;
    EXPECT_EQ(t.ended[0].refused, c.refused);
  }
}

TEST(SectionFinderTest, SubjectCounters) {
  struct Case {
    const char* subject;
    int number;
    int total;
  };
  // A result of 0 and 0 means that the subject has no counter. Dots in a date do not make one, nor
  // does a bracket that is not closed or a part that is not a number.
  const Case cases[] = {{"foo.zip [2/5]", 2, 5},       {"foo.zip (3/3)", 3, 3},
                        {"foo.zip Part 4 of 7", 4, 7}, {"foo.zip 12.05.97", 0, 0},
                        {"foo.zip [a/5]", 0, 0},       {"foo.zip [2/5", 0, 0}};
  for (const Case& c : cases) {
    SubjectCounter counter = findSubjectCounter(c.subject);
    EXPECT_EQ(counter.number, c.number) << c.subject;
    EXPECT_EQ(counter.total, c.total) << c.subject;
  }
}

TEST(SectionFinderTest, TwoFilesInOneMessageAndTextBetween) {
  std::vector<std::string> lines{"Two files for you"};
  for (const char* name : {"one.zip", "two.zip"}) {
    // The first letter of the name is the seed, so the two files hold different bytes. 200 bytes
    // make four full lines of 45 and a short one of 20.
    std::vector<std::string> code =
        testing::uuencodeLines(testing::randomBytes(200, name[0]), name);
    lines.insert(lines.end(), code.begin(), code.end());
    lines.push_back("sum -r/size 1/200 entire input file");
    lines.push_back("");
    lines.push_back("And another:");
  }
  lines.push_back("--- tear");
  Trace t = find(lines);
  ASSERT_EQ(t.ended.size(), 2u);
  EXPECT_EQ(t.ended[0].postedName, "one.zip");
  EXPECT_EQ(t.ended[1].postedName, "two.zip");
  for (const FoundSection& s : t.ended) {
    EXPECT_EQ(s.number, 1);
    EXPECT_EQ(s.total, 1);
  }
  // The sum line belongs to its section, the blank and the text after it
  // do not; the first file's code never reaches the second's lines.
  EXPECT_EQ(t.sectionLines[0].back(), "sum -r/size 1/200 entire input file");
  EXPECT_EQ(t.sectionLines[1].front(), "begin 644 two.zip");
  EXPECT_EQ(t.events.back(), "T --- tear");
}

TEST(SectionFinderTest, HeaderlessContinuationsBySubjectCounterAndDepth) {
  std::vector<std::string> code = testing::uuencodeLines(testing::randomBytes(3000, 7), "f.zip");
  // The middle of the code: full data lines only, no header, no begin.
  std::vector<std::string> middle(code.begin() + 10, code.begin() + 30);
  std::vector<std::string> lines{"here it goes on"};
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.push_back("--- tear");

  SectionFinderOptions options;
  // The only source of the number, the total and the name, since the lines themselves hold none of
  // them.
  options.subject = "f.zip [2/3]";
  options.checkDepth = 10;
  Trace t = find(lines, options);
  ASSERT_EQ(t.ended.size(), 1u);
  EXPECT_EQ(t.ended[0].number, 2);
  EXPECT_EQ(t.ended[0].total, 3);
  EXPECT_EQ(t.ended[0].postedName, "f.zip");
  EXPECT_EQ(t.ended[0].codeLines, 20u);

  // Too few lines for the depth, no counter, or the check off: all text.
  SectionFinderOptions deep = options;
  // One more than the 20 code lines there are, which is just too deep.
  deep.checkDepth = 21;
  SectionFinderOptions noCounter = options;
  noCounter.subject = "f.zip";
  SectionFinderOptions off = options;
  off.checkUuCode = false;
  for (const SectionFinderOptions& o : {deep, noCounter, off}) {
    Trace none = find(lines, o);
    EXPECT_TRUE(none.ended.empty()) << o.subject << " " << o.checkDepth;
    // Lines held back while the finder was still counting must all come out as text: one event for
    // each of the 22 lines, none lost or doubled.
    EXPECT_EQ(none.events.size(), lines.size());
  }
}

TEST(SectionFinderTest, MultiPartSectionsEndAtTheirSumLines) {
  testing::SectionTextOptions options;
  std::vector<std::string> texts =
      testing::makeSectionTexts(testing::randomBytes(5000, 3), "big.zip", 3, options);
  std::int32_t number = 0;
  std::uint32_t lastCrc = 0;
  for (const std::string& text : texts) {
    ++number;
    // Each text goes to a new finder, as separate messages would, so nothing learned from one
    // section helps with the next.
    Trace t = find(splitLines(text));
    ASSERT_EQ(t.ended.size(), 1u) << number;
    EXPECT_EQ(t.ended[0].number, number);
    EXPECT_EQ(t.ended[0].postedName, "big.zip");
    // The sections hold different code, so a checksum equal to the one before would mean that it
    // was not taken anew.
    EXPECT_NE(t.ended[0].codeCrc, lastCrc);
    lastCrc = t.ended[0].codeCrc;
    EXPECT_EQ(t.sectionLines[0].back().substr(0, 11), "sum -r/size");
    // Only the last section tells the count when headers give none.
    EXPECT_EQ(t.ended[0].total, number == 3 ? 3 : 0);
  }
}

}  // namespace
}  // namespace zumbra
