// What the built program takes from the message text of a file and what it
// writes about the file: descriptions, REPLACES, the cleaning of foreign
// sections, FILES.BBS, DESCRIPT.ION, the descriptor and the file time.
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"
#include "platform/platform.h"

namespace zumbra::testing {
namespace {

// Runs the built program on encoded files whose message text, index fields or configuration the
// tests choose, then compares what it leaves behind byte for byte: the file lists, the descriptor,
// the section files, the log and the time of the placed file. Configuration and input must be in
// place before run(), since the checks read the directories and output of the finished run. The
// helpers cover the common path of one file in, FILES.BBS out, and clear the directories between
// runs. The configuration outlives that clearing, so a test with several runs assigns it again for
// the next one.
class DecodeDescription : public DecodeBase {
 protected:
  // Places one file whose first section carries `message`; returns FILES.BBS.
  std::string filesBbsFor(const std::vector<std::string>& message,
                          const std::string& name = "FOO.ZIP", bool headers = true) {
    EncodedFile file;
    file.name = name;
    file.sections = 2;
    file.text.firstMessageLines = message;
    file.text.headers = headers;
    add(file);
    RunResult r = run();
    // This check is not fatal: the list is still returned after a wrong count, so the caller's
    // comparison shows what was written as well.
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    return contents("files", "FILES.BBS");
  }
  // Clears input, results and the dupe record, so that the same file name can be posted again in
  // one test without meeting its earlier copy. `config` and the temporary directory are left as
  // they are.
  void reset() {
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "files");
    fs::remove(dir / "home/vorlanx.dup");
  }
};

// The three cases pin the width of a description line from both sides. Four words of nine letters
// with three blanks make 39 characters and stay together, while "Fast archiver for DOS and OS/2,
// shareware" would make 41, so it breaks after 31. A counter takes part in the width: "[00] " adds
// 5 to the 39, which pushes the fourth word to the next line.
TEST_F(DecodeDescription, CommentLinesAreWrappedAroundTheCounter) {
  const std::string comment = "COMMENT abcdefghi abcdefghi abcdefghi abcdefghi more";
  EXPECT_EQ(filesBbsFor({"Hello!", comment}),
            "FOO.ZIP      abcdefghi abcdefghi abcdefghi abcdefghi\r\n>more\r\n");
  reset();
  config = {"ZEROCOUNTER [00]"};
  EXPECT_EQ(filesBbsFor({"Hello!", comment}),
            "FOO.ZIP      [00] abcdefghi abcdefghi abcdefghi\r\n>abcdefghi more\r\n");
  reset();
  // Without this the [00] counter of the run before would still be configured and shift the break.
  config = {};
  EXPECT_EQ(filesBbsFor({"COMMENT Fast archiver for DOS and OS/2, shareware"}),
            "FOO.ZIP      Fast archiver for DOS and OS/2,\r\n>shareware\r\n");
}

// Inside a block, lines are taken literally: the two leading blanks survive (six blanks of padding
// after FOO.ZIP plus two make eight), and "COMMENT inside" keeps its keyword. After the end marker
// COMMENT is a keyword again, so it is stripped and its text is appended to the block as a further
// line.
TEST_F(DecodeDescription, DescriptionBlocksInAnyCase) {
  EXPECT_EQ(filesBbsFor({"Hello!", "{$uue_descr}", "  Line one as written", "COMMENT inside",
                         "{$End}", "COMMENT after the block"}),
            "FOO.ZIP        Line one as written\r\n>COMMENT inside\r\n>after the block\r\n");
}

TEST_F(DecodeDescription, DefaultLineAndMessageFields) {
  EXPECT_EQ(filesBbsFor({"Hello!"}), "FOO.ZIP      Decoded by vorlanx. No comments... ;)\r\n");

  // noDescription: the COMMENT line is not taken, the chosen fields are.
  reset();
  // The fields chosen here supply the whole description once noDescription rules out the COMMENT
  // line: first the subject, then a line with the section count and the message date.
  config = {"RESULTRULES * " + dir / "files" + " $PSI"};
  EncodedFile file;
  file.sections = 2;
  file.text.firstMessageLines = {"COMMENT not to be taken"};
  file.index.noDescription = 1;
  file.index.subject = "Great tool";
  add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(contents("files", "FILES.BBS"),
            "FOO.ZIP      Great tool\r\n>2 sect., Msg date: 09 Mar 97  18:49:00\r\n");
}

// The foreign part runs from its "section 1 of" header to its "entire input file" trailer and
// collapses into a single line, which gives the name in capitals. The COMMENT behind it must still
// be found, and the file's own data must decode undamaged although another "begin" line precedes
// it.
TEST_F(DecodeDescription, ForeignSectionIsCutOutAndTheSectionFileRewritten) {
  std::vector<std::string> foreign = {
      "Hello!",
      "section 1 of uuencode 5.25 of file other.zip    by R.E.M.",
      "",
      "begin 644 other.zip",
      "M86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7I!0D-$149'2$E*2TQ-3D]045)3",
      "`",
      "end",
      "sum -r/size 1234/45 entire input file",
      "COMMENT the real one"};
  EncodedFile file;
  file.sections = 2;
  file.text.firstMessageLines = foreign;
  WrittenFile foo = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_EQ(contents("files", "FILES.BBS"), "FOO.ZIP      the real one\r\n");
  std::string section = contents("base", foo.sectionFiles[0]);
  EXPECT_EQ(
      section.rfind(
          "Hello!\r\n[Unexpected uu-code of OTHER.ZIP skipped]\r\nCOMMENT the real one\r\n", 0),
      0u)
      << section.substr(0, 200);
  // The search is case-sensitive, so the OTHER.ZIP in the replacement line does not count; only a
  // remnant of the foreign text would.
  EXPECT_EQ(section.find("other.zip"), std::string::npos);
  // Nothing of the cleaning is left beside the section files.
  std::vector<std::string> expected = {foo.indexName, foo.sectionFiles[0], foo.sectionFiles[1]};
  // The generated names come in no known order, while the directory listing is compared as a
  // sorted list.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("base"), expected);
}

TEST_F(DecodeDescription, ReplacesDeletesOlderVersionsButNeverTheFileLists) {
  // KEEP.ARJ matches none of the REPLACES lines and must survive; the other three are to be
  // deleted.
  for (const char* name : {"OLDVER1.ZIP", "OLDVER2.ZIP", "KEEP.ARJ", "OLD.ARJ"}) {
    writeFile(dir / "files/" + name, name);
  }
  writeFile(dir / "files/FILES.BBS", "OLDVER1.ZIP  An old one\r\n");
  writeFile(dir / "files/DESCRIPT.ION", "OLDVER1.ZIP An old one\r\n");
  EncodedFile file;
  file.name = "NEWVER.ZIP";
  // Covers a wildcard, an indented line with "=" and a lower-case name that has to match OLD.ARJ,
  // and both file lists named outright, which must be refused.
  file.text.firstMessageLines = {"REPLACES OLDVER*.ZIP", "  Replaces=old.arj", "Replaces FILES.BBS",
                                 "REPLACES DESCRIPT.ION"};
  WrittenFile newer = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(names("files"),
            (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "KEEP.ARJ", "NEWVER.ZIP"}));
  EXPECT_NE(r.out.find("Replacing files: OLDVER*.ZIP\n"), std::string::npos) << r.out;
  std::string files = dir / "files" + "/";
  for (const char* name : {"OLDVER1.ZIP", "OLDVER2.ZIP", "OLD.ARJ"}) {
    bool found = false;
    for (const std::string& line : logLines()) {
      // Prefix and name are looked for separately because a path may stand between them in the log
      // line.
      found = found || (line.rfind("+ Replaced: ", 0) == 0 && line.find(name) != std::string::npos);
    }
    EXPECT_TRUE(found) << name << "\n" << logText();
  }
  // The entry of a replaced file goes with it; the new file's stays.
  EXPECT_EQ(contents("files", "FILES.BBS"),
            "NEWVER.ZIP   Decoded by vorlanx. No comments... ;)\r\n");
  EXPECT_TRUE(sameBytes(contents("files", "NEWVER.ZIP"), newer.data));
}

// A name is padded so that the text starts in column 14; a longer one is followed by a single
// blank instead of being cut, and one that holds a blank is quoted. IDENTFILL 31 puts continuation
// lines in column 31, hence 30 blanks. DESCRIPT.ION takes the first description line alone,
// without the counter.
TEST_F(DecodeDescription, FileListEntries) {
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  struct Case {
    std::vector<std::string> config;
    std::string name;
    std::string filesBbs;
    std::string descriptIon;
    // Section headers name the file by its first word only, so a name
    // holding a blank is posted without them.
    bool headers = true;
  };
  const std::vector<Case> cases = {
      {{}, "FOO.ZIP", "FOO.ZIP      A tool\r\n>for DOS\r\n", "FOO.ZIP A tool\r\n"},
      {{"ZEROCOUNTER [00]", "IDENTFILL 31"},
       "FOO.ZIP",
       "FOO.ZIP      [00] A tool\r\n" + std::string(30, ' ') + "for DOS\r\n",
       "FOO.ZIP A tool\r\n"},
      {{},
       "LONGFILENAME.ZIP",
       "LONGFILENAME.ZIP A tool\r\n>for DOS\r\n",
       "LONGFILENAME.ZIP A tool\r\n"},
      {{},
       "TWENTY_CHARACTERS.ZI",
       "TWENTY_CHARACTERS.ZI A tool\r\n>for DOS\r\n",
       "TWENTY_CHARACTERS.ZI A tool\r\n"},
      {{},
       "MY TOOL.ZIP",
       "\"MY TOOL.ZIP\" A tool\r\n>for DOS\r\n",
       "\"MY TOOL.ZIP\" A tool\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.config.empty() ? "" : c.config[0]));
    reset();
    config = c.config;
    config.push_back("UPDATEDESCRIPTION YES");
    // Called for its run and its counter check; the returned list is read again below together
    // with DESCRIPT.ION.
    filesBbsFor({"{$UUE_DESCR}", "A tool", "for DOS", "{$END}"}, c.name, c.headers);
    EXPECT_EQ(contents("files", "FILES.BBS"), c.filesBbs);
    EXPECT_EQ(contents("files", "DESCRIPT.ION"), c.descriptIon);
    std::uint8_t attributes = 0;
    ASSERT_TRUE(platform->getAttributes(findName(dir / "files", "DESCRIPT.ION"), attributes));
    // Masking first lets other attribute bits vary while still requiring both of these; a plain
    // test for non-zero would pass with one of them.
    EXPECT_EQ(attributes & (attr::kHidden | attr::kArchive), attr::kHidden | attr::kArchive);
  }
}

// The descriptor opens with the full path of the placed file and the posted name in parentheses,
// then repeats the message text. Control character 1 in front of MSGID comes out as "@", and
// encoded data is reduced to "skipped" lines.
TEST_F(DecodeDescription, DescriptorTextInTheDestination) {
  config = {"DESCRIPTORMODE NORMAL"};
  EncodedFile file;
  file.text.headers = false;
  file.text.firstMessageLines = {"Hello All!", "\x01MSGID: 2:5020/1 12345678", "COMMENT A tool"};
  add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  std::string dest = dir / "files" + "/FOO.ZIP";
  // The trailer "sum -r/size ... section" holds "ection ": it starts a skip
  // that the "entire" trailer ends.
  EXPECT_EQ(
      contents("files", "FOO.UD"),
      "* Description of file " + dest +
          " (FOO.ZIP)\r\n\r\nHello All!\r\n"
          "@MSGID: 2:5020/1 12345678\r\nCOMMENT A tool\r\n[n/s uu-code of FOO.ZIP skipped]\r\n"
          "end\r\n[uu-code of FOO.ZIP skipped]\r\n\r\n--- Test 1.0\r\n * Origin: Test "
          "(2:5020/1)\r\n\r\n");
  // The descriptor in the temporary directory is gone.
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

// FOO.ZIP already exists, so RENAME places the new file as FOO.000, yet its descriptor would still
// be called FOO.UD. If that name is taken, the older descriptor must stay byte for byte, since it
// describes the other file; if it is free, the new one is written there.
TEST_F(DecodeDescription, ARenamedFileNeverTakesTheDescriptorOfTheOlderOne) {
  const std::string dest = dir / "files" + "/";
  const std::string older =
      "* Description of file " + dest + "FOO.ZIP (FOO.ZIP)\r\n\r\nolder\r\n\r\n";
  struct Case {
    const char* mode;
    bool olderDescriptor;
    // The descriptors are collected in a directory of their own instead.
    bool collected = false;
  };
  const Case cases[] = {
      {"NORMAL", true},
      {"COPY DESC.TXT", true},
      {"NORMAL", false},
      {"NO", true, true},
  };
  // reset() does not clear this directory; only the last case writes to it, so nothing carries
  // over between cases.
  fs::create_directories(dir / "desc");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.olderDescriptor ? ", older descriptor" : "") +
                 (c.collected ? ", collected" : ""));
    reset();
    config = {std::string("DESCRIPTORMODE ") + c.mode, "RESULTEXIST RENAME"};
    if (c.collected) config.push_back("COPYDESCRIPTION YES " + dir / "desc");
    const std::string where = c.collected ? "desc" : "files";
    writeFile(dir / "files/FOO.ZIP", "older");
    if (c.olderDescriptor) writeFile(dir / where + "/FOO.UD", older);
    WrittenFile foo = add(EncodedFile{});
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", "FOO.000"), foo.data));
    std::string descriptor = contents(where, "FOO.UD");
    if (c.olderDescriptor) {
      EXPECT_EQ(descriptor, older);
      // The log names the host path of the descriptor that was kept.
      EXPECT_TRUE(logged("+ Descriptor exists: " + dir / where + "/FOO.UD")) << logText();
    } else {
      // The new descriptor names the file under the name it was placed as.
      EXPECT_EQ(descriptor.rfind("* Description of file " + dest + "FOO.000 (FOO.ZIP)\r\n", 0), 0u)
          << descriptor;
    }
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
  }
}

// A time in the index is applied without any option, whereas the message date needs
// USEMESSAGEDATE.
TEST_F(DecodeDescription, FileTimeFromTheIndexOrTheMessage) {
  auto localTime = [](const std::string& path) {
    // DOS times carry no zone, so the comparison is made in local time; comparing in UTC would
    // make the result depend on the zone of the machine.
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::tm tm{};
    ::localtime_r(&st.st_mtime, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  EncodedFile file;
  file.index.fileTime = dosTime(2001, 2, 3, 4, 5, 6);
  add(file);
  EncodedFile other;
  other.name = "BAR.ZIP";
  add(other);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(2, 2, 0, 0, 0)) << r.out;
  EXPECT_EQ(localTime(findName(dir / "files", "FOO.ZIP")), "2001-02-03 04:05:06");
  // No time in the index and USEMESSAGEDATE off: the time of decoding.
  EXPECT_NE(localTime(findName(dir / "files", "BAR.ZIP")).substr(0, 4), "1997");

  reset();
  config = {"USEMESSAGEDATE YES"};
  add(other);
  r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(localTime(findName(dir / "files", "BAR.ZIP")), "1997-03-09 18:49:00");
}

// A packed DOS time can hold values that are no date. With every bit set the month is 15 and the
// hour 31; the seconds are stored halved in five bits, so 62 fits. Such a time counts as absent:
// the message date is used if enabled, otherwise the time of decoding stays. 30 February matters
// because mktime would quietly turn it into 2 March.
TEST_F(DecodeDescription, AFileTimeThatNamesNoMomentLeavesTheTimeAlone) {
  struct Case {
    const char* label;
    std::uint32_t fileTime;
    bool useMessageDate;
    std::string time;  // local time of the placed file; empty: the time of decoding
  };
  const Case cases[] = {
      {"valid", dosTime(2001, 2, 3, 4, 5, 6), false, "2001-02-03 04:05:06"},
      {"0", 0, true, "1997-03-09 18:49:00"},
      {"every bit set", 0xFFFFFFFF, true, "1997-03-09 18:49:00"},
      {"every bit set, no message date", 0xFFFFFFFF, false, ""},
      {"30 February", dosTime(2001, 2, 30, 4, 5, 6), true, "1997-03-09 18:49:00"},
      {"second 62", dosTime(2001, 2, 3, 4, 5, 62), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    config = {std::string("USEMESSAGEDATE ") + (c.useMessageDate ? "YES" : "NO")};
    EncodedFile file;
    file.index.fileTime = c.fileTime;
    add(file);
    // Taken before the run, so that the file's time can be bracketed between here and the check;
    // the two seconds on either side allow for coarse timestamps.
    std::time_t before = std::time(nullptr);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    struct stat st {};
    // Fatal, because the comparisons below would otherwise judge a zeroed structure.
    ASSERT_EQ(::stat(findName(dir / "files", "FOO.ZIP").c_str(), &st), 0);
    if (c.time.empty()) {
      EXPECT_GE(st.st_mtime, before - 2);
      EXPECT_LE(st.st_mtime, std::time(nullptr) + 2);
    } else {
      std::tm tm{};
      ::localtime_r(&st.st_mtime, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
      EXPECT_EQ(std::string(buf), c.time);
    }
  }
}

}  // namespace
}  // namespace zumbra::testing
