// The description gathered from the first section file, the cleaning of
// foreign sections out of it with the original kept, REPLACES requests and
// the merged section file.
#include "decode/section_gathering.h"
#include "support/file_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "decode/destination.h"
#include "decode/index_file.h"
#include "decode/recording_context.h"
#include "decode/replacing.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::makeDirs;
using testing::readFile;
using testing::RealHostContextTest;
using testing::writeFile;
using Lines = std::vector<std::string>;

// A few lines of UUE data in the form the scanner cuts out of messages.
const std::string kOwnSection =
    "section 1 of 3 of file foo.zip\r\n"
    "\r\n"
    "begin 644 foo.zip\r\n"
    "M4$L#!!0````(`'Q[<%@````````````````(````9F]O+G1X=`,`4$L!`A0`\r\n"
    "`\r\n"
    "end\r\n"
    "sum -r/size 12345/99 section (from \"begin\" to \"end\")\r\n"
    "sum -r/size 12345/70 entire input file\r\n";

// A complete section of another file. Its last line, the sum of the entire input file, ends what
// the cleaning cuts, so text placed behind it must survive.
const std::string kOtherSection =
    "section 1 of 1 of file OTHER.ZIP\r\n"
    "begin 644 other.zip\r\n"
    "M1111111111111111111111111111111111111111111111111111111111\r\n"
    "end\r\n"
    "sum -r/size 11111/70 entire input file\r\n";

// Prepares a run with separate directories for section files, results and temporaries, and an
// index of three sections. Tests change options, record and the settings, then call gather, which
// passes all of them to gatherDescription.
class GatheringTest : public RealHostContextTest {
 protected:
  GatheringTest() {
    makeDirs(path("BASE"));
    makeDirs(path("DEST"));
    makeDirs(path("TMP"));
    context.settings.basePath = path("BASE") + "/";
    context.settings.tempPath = path("TMP") + "/";
    options.destDir = path("DEST") + "/";
    // Only the third field, the subject, is on. The fourth gives the area line and the fifth the
    // line with section count and date, as the expectations of the tests show.
    options.fields = DescFields{false, false, true, false, false};
    record.fileName = "FOO.ZIP";
    record.areaTag = "RU.FIDO";
    record.subject = "foo.zip [1/3]";
    record.fromName = "Ivan Petrov";
    record.toName = "All";
    record.messageDate = "17 May 24  12:00:00";
    // Only the entries are made here, not the files. gather writes the file of section 1; a test
    // that needs the others writes them itself.
    for (int n = 1; n <= 3; ++n) {
      SectionEntry s;
      s.sectionFile = "SECT000" + std::to_string(n) + ".UUE";
      s.setNumber(n);
      record.sections.push_back(s);
    }
    record.setTotalSections(3);
  }

  std::string sectionPath() { return path("BASE/SECT0001.UUE"); }

  // Writes the section file afresh, so a text cut by an earlier gather does not carry over into
  // the next case.
  GatheredDescription gather(const std::string& text) {
    writeFile(sectionPath(), text);
    return gatherAgain();
  }
  // Leaves the section file as it is on the disk, which lets a test play a second run over the
  // results of the first.
  GatheredDescription gatherAgain() {
    return gatherDescription(context, options, sectionPath(), record);
  }

  FileOptions options;
  IndexRecord record;
};

TEST(WrapText, BreaksAfterWordsWithinTheWidth) {
  struct Case {
    const char* text;
    std::size_t first;
    Lines pieces;
  };
  // The first piece has a width of its own, the later ones get 40. "exactly four" has 12
  // characters, so it fits 12 and breaks at the blank for 11. A word longer than the width is cut
  // hard: the letters, the digits and "abcd" make 40, and "efgh" moves on. Blanks at a break are
  // dropped, however many there are.
  const Case cases[] = {
      {"Fast archiver for DOS and OS/2, shareware",
       40,
       {"Fast archiver for DOS and OS/2,", "shareware"}},
      {"", 40, {""}},
      {"short", 40, {"short"}},
      {"exactly four", 12, {"exactly four"}},
      {"exactly four", 11, {"exactly", "four"}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh tail",
       40,
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "efgh tail"}},
      {"one   two", 5, {"one", "two"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapText(c.text, c.first, 40), c.pieces) << c.text << " / " << c.first;
  }
}

TEST_F(GatheringTest, CommentLinesAreWrappedAfterTheCounterWidth) {
  struct Case {
    const char* line;
    const char* zeroCounter;
    Lines description;
  };
  // "The quick brown fox jumps over the lazy" has 39 characters and fits into 40. With five taken
  // off for the counter only 35 are left, so the break moves back behind "the", at 34. The keyword
  // counts in any letter case, blanks around the text are trimmed, and a comment without text
  // still gives one empty line instead of the default.
  const Case cases[] = {
      {"COMMENT Fast archiver for DOS and OS/2, shareware",
       "",
       {"Fast archiver for DOS and OS/2,", "shareware"}},
      {"comment The quick brown fox jumps over the lazy dog again",
       "",
       {"The quick brown fox jumps over the lazy", "dog again"}},
      // A five-character counter leaves 35 for the first piece only.
      {"COMMENT The quick brown fox jumps over the lazy dog again",
       "[00] ",
       {"The quick brown fox jumps over the", "lazy dog again"}},
      {"COMMENT ", "", {""}},
      {"COMMENT    padded   ", "", {"padded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    context.settings.zeroCounter = c.zeroCounter;
    // The comment stands before the section's header, and neither the greeting nor the data
    // becomes part of the description.
    GatheredDescription g = gather(std::string("Hello\r\n") + c.line + "\r\n" + kOwnSection);
    EXPECT_EQ(g.lines, c.description);
  }
  // Without the subject field the comment is not taken.
  options.fields.subject = false;
  EXPECT_EQ(gather("COMMENT A tool\r\n" + kOwnSection).lines,
            Lines{std::string(kDefaultDescription)});
}

TEST_F(GatheringTest, DescriptionBlocksInAnyLetterCase) {
  struct Case {
    const char* label;
    std::string text;
    Lines description;
  };
  // The blocks may use CRLF, CR or LF. Inside a block lines are kept as written, with leading
  // blanks and even a COMMENT word; lines outside are left out. Several blocks are joined in
  // order, and one without an end marker runs to the end of the file.
  const Case cases[] = {
      {"upper case",
       "{$UUE_DESCR}\r\n  A tool\r\nCOMMENT kept as written\r\n{$END}\r\n",
       {"  A tool", "COMMENT kept as written"}},
      {"lower case", "{$uue_descr}\rfirst\rsecond\r{$end}\rafter\r", {"first", "second"}},
      {"mixed case, two blocks",
       "{$Uue_Descr}\none\n{$End}\nbetween\n{$UUE_DESCR}\ntwo\n{$END}\n",
       {"one", "two"}},
      {"no end marker", "{$UUE_DESCR}\r\nto the end\r\n", {"to the end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(gather(c.text).lines, c.description);
  }
}

TEST_F(GatheringTest, DescriptionFromTheMessageFields) {
  // Needed for the message fields to appear at all: while it is off, the chosen fields are passed
  // over and only the default line is given.
  context.settings.fieldsChosen = true;
  options.fields = DescFields{true, true, true, true, true};
  EXPECT_EQ(gather("Hello\r\n" + kOwnSection).lines,
            (Lines{"foo.zip", "Area: RU.FIDO", "Ivan Petrov", "To:   All",
                   "3 sect., Msg date: 17 May 24  12:00:00"}));

  // A rule without a star in its area mask drops the area line; empty
  // fields become a single blank.
  options.specificRule = true;
  record.fromName.clear();
  record.messageDate.clear();
  // The date line ends in two blanks: one belongs to the label, the other stands for the empty
  // date.
  EXPECT_EQ(gather("Hello\r\n").lines,
            (Lines{"foo.zip", " ", "To:   All", "3 sect., Msg date:  "}));
  // With the area line allowed again, an empty tag is treated like the other empty fields and
  // follows its label as a blank.
  record.areaTag.clear();
  options.specificRule = false;
  options.fields = DescFields{false, false, false, true, false};
  EXPECT_EQ(gather("Hello\r\n").lines, Lines{"Area:  "});
}

// Goes through resolveDestination instead of setting specificRule by hand, so it covers the whole
// way from the mask of a rule to the lines of the description.
TEST_F(GatheringTest, TheAreaLineFollowsTheStarOfTheRule) {
  context.settings.resultPath = path("RESULT") + "/";
  context.settings.fieldsChosen = true;
  struct Case {
    const char* areaMask;
    Lines description;
  };
  // Both masks with a star keep the area line. The exact mask drops it, and as it was the only
  // field chosen, nothing is left but the default line.
  const Case cases[] = {
      {"*", {"Area: RU.FIDO"}},
      {"RU.*", {"Area: RU.FIDO"}},
      {"RU.FIDO", {std::string(kDefaultDescription)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.areaMask);
    AreaRule r;
    r.areaMask = c.areaMask;
    r.destination = options.destDir;
    r.ruleFields = DescFields{false, false, false, true, false};
    // Replaces the rules of the previous case, so only the mask under test can match.
    context.settings.resultRules = {r};
    DirectoryIdentities directories;
    // Carries the fields of the rule over into options, which gather uses next; the subject field
    // set by the fixture no longer counts.
    ASSERT_TRUE(resolveDestination(context, directories, record.areaTag, record.fileName, options));
    EXPECT_EQ(gather("Hello\r\n").lines, c.description);
  }
}

TEST_F(GatheringTest, NoDescriptionAndTheDefaultLine) {
  // The text has a complete description block, so its absence from the results can only come from
  // the flag in the record.
  const std::string text = "{$UUE_DESCR}\r\nFrom the message\r\n{$END}\r\n" + kOwnSection;
  record.setNoDescription(1);
  // Without chosen fields only the fixed line is left.
  EXPECT_EQ(gather(text).lines, Lines{"Decoded by vorlanx. No comments... ;)"});

  context.settings.fieldsChosen = true;
  // The flag holds back the text of the message, not the fields taken from the index: subject and
  // date line still appear.
  options.fields = DescFields{false, false, true, false, true};
  EXPECT_EQ(gather(text).lines, (Lines{"foo.zip", "3 sect., Msg date: 17 May 24  12:00:00"}));

  // A section file that cannot be read gives the same fall-backs.
  record.setNoDescription(0);
  context.settings.fieldsChosen = false;
  testing::TempDir empty;
  clearScreen();
  EXPECT_EQ(gatherDescription(context, options, empty / "MISSING.UUE", record).lines,
            Lines{"Decoded by vorlanx. No comments... ;)"});
  // The preparation still ends in Ok, so a section file that cannot be read is not reported on the
  // screen.
  EXPECT_EQ(screen(), "Preparing to decode...Ok\r\n");
}

TEST_F(GatheringTest, AForeignSectionIsCutOutAndTheOriginalKept) {
  // The foreign section lies between lines that belong to the message, so the test sees that the
  // cut starts and ends at the right places.
  const std::string original = "Two files in one message\r\n" + kOtherSection +
                               "COMMENT A tool\r\n" + kOwnSection + "--- tosser\r\n";
  GatheredDescription g = gather(original);
  EXPECT_TRUE(g.pathsFit);
  EXPECT_EQ(g.lines, Lines{"A tool"});
  ASSERT_TRUE(g.cleaning.pending());
  // One bracketed line takes the place of the cut section; everything around it stays byte for
  // byte, including the text behind the file's own data.
  EXPECT_EQ(readFile(sectionPath()),
            "Two files in one message\r\n"
            "[Unexpected uu-code of OTHER.ZIP skipped]\r\n"
            "COMMENT A tool\r\n" +
                kOwnSection + "--- tosser\r\n");
  // Until the outcome of decoding is known both versions exist: the cleaned one under the
  // section's name, the original under keptPath.
  EXPECT_EQ(readFile(g.cleaning.keptPath), original);
  // No temporary of the cleaning is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(path("BASE"))) {
    EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << entry.path();
  }
  // Only the other file's code was cut.
  EXPECT_FALSE(g.cleaning.cutOwnCode);

  // No mask of the system takes the kept original for an index or section.
  forgetDirectories();
  for (const char* mask : {"*.J*", "*.UUE", "SECT0*.*", "*.TMP"}) {
    for (const DirEntry& e : platform.findFiles(path("BASE/") + mask, 0x20)) {
      EXPECT_EQ(e.name, "SECT0001.UUE") << mask;
    }
  }

  // Decoded: the cleaned copy stays, the original goes.
  EXPECT_TRUE(keepCleanedSection(platform, g.cleaning));
  EXPECT_FALSE(g.cleaning.pending());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("BASE")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(GatheringTest, AMessageLineLikeAHeaderNeverLosesTheData) {
  // "Section 2 of the FAQ" has "ection " where a header has it, but no
  // " of file ": it is message text, copied and never cut.
  const std::string original = "Section 2 of the FAQ follows below.\r\n" + kOwnSection;
  GatheredDescription g = gather(original);
  ASSERT_FALSE(g.cleaning.pending());
  EXPECT_EQ(readFile(sectionPath()), original);
  EXPECT_FALSE(g.cleaning.cutOwnCode);

  // Nothing is pending: the section file stays the one received.
  EXPECT_TRUE(restoreOriginalSection(platform, g.cleaning));
  EXPECT_FALSE(g.cleaning.pending());
  EXPECT_EQ(readFile(sectionPath()), original);
  forgetDirectories();
  EXPECT_EQ(platform.findFiles(path("BASE/*.*"), 0x20).size(), 1u);
}

TEST_F(GatheringTest, AnInterruptedRunFindsItsOriginalAgain) {
  const std::string original = "Hi\n" + kOtherSection + kOwnSection;
  GatheredDescription first = gather(original);
  ASSERT_TRUE(first.cleaning.pending());
  // The run stops before the file is settled; the next run gathers again
  // and must keep the true original, not the cleaned copy.
  GatheredDescription second = gatherAgain();
  ASSERT_TRUE(second.cleaning.pending());
  // The second run reads a section file that is already cleaned. If it kept that one as the
  // original, the cut data would be lost for good.
  EXPECT_EQ(readFile(second.cleaning.keptPath), original);
  // Puts the original back under the section's name, as the counterpart of keepCleanedSection.
  EXPECT_TRUE(restoreOriginalSection(platform, second.cleaning));
  EXPECT_EQ(readFile(sectionPath()), original);
}

TEST_F(GatheringTest, AFailedCleaningLeavesTheSectionFileAsItWas) {
  const std::string original = "Hi\r\n" + kOtherSection + kOwnSection;
  for (int fault = 0; fault < 2; ++fault) {
    // The disk fills up while the cleaned copy is written, or a replace
    // fails.
    SCOPED_TRACE(fault == 0 ? "disk full" : "replace fails");
    // Made anew in each pass, so the write fault of the first does not reach into the second.
    FaultPlatform faulty(platform);
    if (fault == 0) faulty.fail({FaultOp::kWrite, "", 0, ENOSPC});
    if (fault == 1) faulty.fail({FaultOp::kRename, "", 0, EIO});
    testing::TestRun faultyContext(faulty, console, log);
    // The new context does not share the fixture's settings, and without this copy it would lack
    // the paths and options set there.
    faultyContext.settings = context.settings;
    // Writes to the disk directly and not through the faulty platform, so the fault meets only the
    // cleaning.
    writeFile(sectionPath(), original);
    GatheredDescription g = gatherDescription(faultyContext, options, sectionPath(), record);
    EXPECT_FALSE(g.cleaning.pending());
    // The driver must not decode the file as it is.
    EXPECT_FALSE(g.cleaningFailure.empty());
    EXPECT_EQ(readFile(sectionPath()), original);
    forgetDirectories();
    std::vector<std::string> names;
    for (const DirEntry& e : platform.findFiles(path("BASE/*.*"), 0x20)) names.push_back(e.name);
    // Neither a temporary nor a kept original may be left beside the section file.
    EXPECT_EQ(names, Lines{"SECT0001.UUE"});
  }
}

TEST_F(GatheringTest, SectionsOfTheFileItselfStayUntouched) {
  // Each text must come back unchanged and without a kept copy. File names are compared without
  // regard to case, so Foo.Zip is FOO.ZIP. The last text mixes CR and LF, which would show if the
  // file were rewritten with uniform line ends.
  const std::string cases[] = {
      kOwnSection,
      // The header names the file in other letter case.
      "section 2 of file Foo.Zip\r\nM333\r\nsum -r/size 1/2 entire input file\r\n",
      // Not a header: "ection " too far in.
      "A long section 1 of file OTHER.ZIP\r\n" + kOwnSection,
      // Line ends of any kind, and lines of any length.
      "x\rsection 1 of file FOO.ZIP\n" + std::string(300, 'M') + "\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    GatheredDescription g = gather(text);
    EXPECT_FALSE(g.cleaning.pending());
    EXPECT_EQ(readFile(sectionPath()), text);
  }
  forgetDirectories();
  EXPECT_EQ(platform.findFiles(path("BASE/*.*"), 0x20).size(), 1u);
}

TEST_F(GatheringTest, WhatTheCleaningCutsAndWhatItKeeps) {
  // Has no header line, so the name behind "begin" is all that tells whose data it is.
  const std::string bareOther =
      "begin 644 x\r\nM1111111111111111111111111111111111111111111111111111111111\r\n`\r\nend\r\n";
  // Ends with the sum of its section but has no line for the entire input file, so the cut must
  // find another place to stop: the header of the file's own section.
  const std::string otherFirstOfThree =
      "section 1 of 3 of file OTHER.ZIP\r\nbegin 644 other.zip\r\n"
      "M2222222222222222222222222222222222222222222222222222222222\r\n"
      "sum -r/size 1/45 section (from \"begin\" to last encoded line)\r\n";
  // The name is given in upper case, though the begin line has a small x.
  const std::string marker = "[Unexpected uu-code of X skipped]\r\n";
  struct Case {
    const char* name;
    const char* fileName;
    std::string text;
    std::string cleaned;  // empty: the section file stays as it is
  };
  // A header or a bare begin line with another name starts a cut, while one without a name does
  // not. Behind the file's own header the name on the begin line no longer matters. Names with
  // blanks are compared whole, but the inserted line shows only the part before the first blank,
  // hence "MY". A long name fits its 8.3 form, longername.zip giving LONGERNA.ZIP, unless the text
  // also has a header with the exact short name; then the long one is foreign.
  const std::vector<Case> cases = {
      {"a quoted bare block of another name", "FOO.ZIP", "Hi\r\n" + bareOther + kOwnSection,
       "Hi\r\n" + marker + kOwnSection},
      {"a bare block of the file's own name", "FOO.ZIP",
       "begin 644 foo.zip\r\nM333\r\n`\r\nend\r\n" + kOwnSection, ""},
      {"a bare block with no name", "FOO.ZIP", "begin 644\r\nM333\r\nend\r\n" + kOwnSection, ""},
      {"a foreign section without its entire line stops at the file's header", "FOO.ZIP",
       otherFirstOfThree + kOwnSection,
       "[Unexpected uu-code of OTHER.ZIP skipped]\r\n" + kOwnSection},
      {"a bare block without its end line stops at the file's begin line", "FOO.ZIP",
       "begin 644 x\r\nM1111\r\nbegin 644 foo.zip\r\nM2\r\nend\r\n",
       marker + "begin 644 foo.zip\r\nM2\r\nend\r\n"},
      {"the begin line after the file's header, whatever its name", "FOO.ZIP",
       "section 1 of 1 of file foo.zip\r\nbegin 644 foo_v2.zip\r\nM333\r\nend\r\n", ""},
      {"a name with a blank", "MY FILE.ZIP",
       "section 1 of 1 of file MY FILE.ZIP  < uuencode >\r\nbegin 644 my file.zip\r\nM3\r\nend\r\n"
       "sum -r/size 1/2 entire input file\r\n",
       ""},
      {"another name with a blank", "MY FILE.ZIP",
       "section 1 of 1 of file MY FILE2.ZIP  < uuencode >\r\nbegin 644 my file2.zip\r\n"
       "sum -r/size 1/2 entire input file\r\nsection 1 of 1 of file MY FILE.ZIP\r\n",
       "[Unexpected uu-code of MY skipped]\r\nsection 1 of 1 of file MY FILE.ZIP\r\n"},
      {"the long name of an 8.3 index", "LONGERNA.ZIP",
       "section 1 of 1 of file longername.zip by R.E.M.\r\nbegin 644 longername.zip\r\nM3\r\n"
       "end\r\nsum -r/size 1/2 entire input file\r\n",
       ""},
      {"a long name beside a header of the exact 8.3 name", "LONGERNA.ZIP",
       "section 1 of 1 of file longername.zip\r\nbegin 644 longername.zip\r\nend\r\n"
       "sum -r/size 1/2 entire input file\r\nsection 1 of 1 of file LONGERNA.ZIP\r\n",
       "[Unexpected uu-code of LONGERNAME.ZIP skipped]\r\nsection 1 of 1 of file LONGERNA.ZIP\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.fileName = c.fileName;
    GatheredDescription g = gather(c.text);
    EXPECT_TRUE(g.cleaningFailure.empty()) << g.cleaningFailure;
    // A cleaning is pending exactly when something was cut; otherwise the text has to be the same
    // as before.
    EXPECT_EQ(g.cleaning.pending(), !c.cleaned.empty());
    EXPECT_EQ(readFile(sectionPath()), c.cleaned.empty() ? c.text : c.cleaned);
    EXPECT_FALSE(g.cleaning.cutOwnCode);
    if (g.cleaning.pending()) {
      EXPECT_EQ(readFile(g.cleaning.keptPath), c.text);
      // Settled before the next case, because a kept original that stays behind is taken up again
      // by the next gather.
      EXPECT_TRUE(keepCleanedSection(platform, g.cleaning));
    }
  }
}

TEST_F(GatheringTest, ALongLineSurvivesTheCleaning) {
  // The line stands outside the cut part and has to be copied whole, neither split nor shortened,
  // while the file around it is rewritten.
  std::string longLine(400, 'Q');
  GatheredDescription g = gather(kOtherSection + longLine + "\r\n" + kOwnSection);
  ASSERT_TRUE(g.cleaning.pending());
  EXPECT_EQ(readFile(sectionPath()),
            "[Unexpected uu-code of OTHER.ZIP skipped]\r\n" + longLine + "\r\n" + kOwnSection);
  EXPECT_TRUE(keepCleanedSection(platform, g.cleaning));
}

TEST_F(GatheringTest, ReplacesRequestsAreCollectedNotCarriedOut) {
  // The names lie close to the requests below: OLDVER.TXT differs from the mask in its extension,
  // PROGRAM1_NEW.ZIP begins like a requested name, and ABCDEFGH.ZIP is one letter shorter than
  // another.
  for (const char* name : {"OLDVER1.ZIP", "OLDVER2.ZIP", "OLDVER.TXT", "OLD.ARJ", "FILES.BBS",
                           "KEEP.ZIP", "PROGRAM1.ZIP", "PROGRAM1_NEW.ZIP", "ABCDEFGH.ZIP"}) {
    writeFile(path("DEST/") + name, name);
  }
  openLog();
  GatheredDescription g = gather(
      "REPLACES OLDVER*.ZIP\r\n"
      "  Replaces=old.arj\r\n"
      "REPLACES ..\\..\\ETC\\PASSWD\r\n"
      "REPLACES *.BBS\r\n"
      "REPLACES PROGRAM1.ZIP\r\n"
      "REPLACES ABCDEFGH.ZIPX\r\n"
      "REPLACES\r\n"
      "REPLACESNOT.ZIP\r\n" +
      kOwnSection);
  // The keyword counts in any letter case, after blanks, and with a blank or "=" behind it. A path
  // is reduced to its last part, PASSWD, so a request cannot point outside the destination. A line
  // without a name and REPLACESNOT.ZIP are no requests.
  EXPECT_EQ(g.replaceRequests,
            (Lines{"OLDVER*.ZIP", "old.arj", "PASSWD", "*.BBS", "PROGRAM1.ZIP", "ABCDEFGH.ZIPX"}));
  forgetDirectories();
  // All nine files are still there, as gathering only collects the requests, even *.BBS.
  EXPECT_EQ(platform.findFiles(path("DEST/*.*"), 0x20).size(), 9u);
  EXPECT_EQ(screen().find("Replacing"), std::string::npos);

  // Carried out once the new file is there: a wildcard without three
  // characters before it is refused, and a name without wildcards takes
  // neither a longer name that begins like it nor one it begins like.
  clearScreen();
  carryOutReplaces(context, options, planReplaces(g.replaceRequests, "NEWVER.ZIP"), "NEWVER.ZIP");
  // The refusal comes first although *.BBS was the fourth request; the accepted ones follow in
  // their own order.
  EXPECT_EQ(screen(),
            "Replace refused: *.BBS\r\n"
            "Replacing files: OLDVER*.ZIP\r\nReplacing files: old.arj\r\n"
            "Replacing files: PASSWD\r\nReplacing files: PROGRAM1.ZIP\r\n"
            "Replacing files: ABCDEFGH.ZIPX\r\n");
  forgetDirectories();
  std::vector<std::string> left;
  for (const DirEntry& e : platform.findFiles(path("DEST/*.*"), 0x20)) left.push_back(e.name);
  EXPECT_EQ(left,
            (Lines{"ABCDEFGH.ZIP", "FILES.BBS", "KEEP.ZIP", "OLDVER.TXT", "PROGRAM1_NEW.ZIP"}));
  // The log names each file removed, not each request: OLDVER*.ZIP gives two lines, while PASSWD
  // and ABCDEFGH.ZIPX matched nothing and give none. logLines closes the log, so it comes last.
  EXPECT_EQ(logLines(),
            (Lines{"! Replace refused: *.BBS", "+ Replaced: " + options.destDir + "OLDVER1.ZIP",
                   "+ Replaced: " + options.destDir + "OLDVER2.ZIP",
                   "+ Replaced: " + options.destDir + "OLD.ARJ",
                   "+ Replaced: " + options.destDir + "PROGRAM1.ZIP"}));
}

TEST_F(GatheringTest, MergesTheSectionsInNumberOrder) {
  // Listed out of order; section 2's file is missing.
  std::swap(record.sections[0], record.sections[2]);
  writeFile(path("BASE/SECT0001.UUE"), "one\r\n");
  writeFile(path("BASE/SECT0003.UUE"), std::string(100000, 'c') + "\n");
  // The earlier content must be replaced and not added to, or it would stand before the first
  // section.
  writeFile(path("TMP/_TEMP_.UUE"), "stale content that is longer than the new one....");
  // A section file that is missing is passed over: the merge still succeeds and reports Ok.
  EXPECT_TRUE(mergeSections(context, record));
  // Section 3 ends in LF alone and keeps it, since the bytes are joined without changing line
  // ends.
  EXPECT_EQ(readFile(path("TMP/_TEMP_.UUE")), "one\r\n" + std::string(100000, 'c') + "\n");
  EXPECT_EQ(mergedSectionPath(context.settings), path("TMP/") + "_TEMP_.UUE");
  EXPECT_EQ(screen(), "Merging sections...Ok.\r\n");
}

TEST_F(GatheringTest, AMergeCutShortByAFullDiskFails) {
  writeFile(path("BASE/SECT0001.UUE"), "one\r\n");
  writeFile(path("BASE/SECT0002.UUE"), "two\r\n");
  writeFile(path("BASE/SECT0003.UUE"), "three\r\n");
  FaultPlatform faulty(platform);
  // The section files were written directly to the disk before this, so the fault can only meet
  // the merged file.
  faulty.fail({FaultOp::kWrite, "", 0, ENOSPC});
  testing::TestRun faultyContext(faulty, console, log);
  faultyContext.settings = context.settings;
  EXPECT_FALSE(mergeSections(faultyContext, record));
  EXPECT_EQ(screen(), "Merging sections...Error!\r\n");
}

}  // namespace
}  // namespace zumbra
