// The configuration reader: line rules, includes, list files and the
// reader's own messages.
#include "config/config_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"

namespace zumbra::testing {
namespace {

// The lines the keyword table would see for a sequence of physical lines.
std::vector<std::string> prepared(const std::vector<std::string>& physical, bool raw = false) {
  std::string prefix, rawPrefix;
  std::vector<std::string> out;
  for (const std::string& line : physical) {
    ConfigLine result;
    if (prepareLine(line, prefix, rawPrefix, result)) {
      out.push_back((raw ? result.raw : result.text) + " <" + result.keyword + ">");
    }
  }
  return out;
}

TEST(PrepareLine, AppliesTheLineRulesInOrder) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Comments and empty lines, also after blanks and tabs.
      {{"", "   ", "; comment", "   ; comment after blanks", "\t;tab"}, {}},
      // Trimming, tabs and upper-casing; the keyword ends at a blank or "=".
      {{"  result_path=c:\\files  "}, {"RESULT_PATH=C:\\FILES <RESULT_PATH>"}},
      {{"LOGFILE\tx.log"}, {"LOGFILE X.LOG <LOGFILE>"}},
      {{"cutword \xA0\xAF\xE0\xEF"}, {"CUTWORD \x80\x8F\x90\x9F <CUTWORD>"}},
      // Lines of this system, of another system, and a prefix joined to a word.
      {{"%DOS% LOGFILE C:\\LOG\\X.LOG"}, {"LOGFILE C:\\LOG\\X.LOG <LOGFILE>"}},
      {{"%linux%   logfile /var/log/x.log"}, {"LOGFILE /VAR/LOG/X.LOG <LOGFILE>"}},
      {{"%OS2% LOGFILE X", "%DOS%LOGFILE X", "%LINUX%LOGFILE X", "%WIN% ; x"}, {}},
      {{"%DOS%"}, {" <>"}},
      // Continuation: the first three words of the line before carry over.
      {{"TICAREANAME NEWFILES AREA1", "## AREA2 AREA3"},
       {"TICAREANAME NEWFILES AREA1 <TICAREANAME>",
        "TICAREANAME NEWFILES AREA1 AREA2 AREA3 <TICAREANAME>"}},
      {{"TICAREANAME NEWFILES AREA1 AREA2", "## AREA3", "## AREA4"},
       {"TICAREANAME NEWFILES AREA1 AREA2 <TICAREANAME>",
        "TICAREANAME NEWFILES AREA1 AREA3 <TICAREANAME>",
        "TICAREANAME NEWFILES AREA1 AREA4 <TICAREANAME>"}},
      // As the first line the prefix is empty; missing words leave blanks.
      {{"## LOGFILE X"}, {" LOGFILE X <LOGFILE>"}},
      {{"LOGFILE", "## X"}, {"LOGFILE <LOGFILE>", "LOGFILE   X <LOGFILE>"}},
      {{"##=X"}, {"=X <X>"}},
      // A comment line does not change the prefix; a "##" joined to a word is
      // a keyword of its own.
      {{"A B C D", "; x", "## E", "##F"}, {"A B C D <A>", "A B C E <A>", "##F <##F>"}},
      // The continuation is read before the system prefix.
      {{"%DOS% LOGFILE", "## X"}, {"LOGFILE <LOGFILE>", "LOGFILE  X <LOGFILE>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "" : c.lines.front());
    EXPECT_EQ(prepared(c.lines), c.expected);
  }
}

TEST(PrepareLine, KeepsTheWrittenCaseInTheSameColumns) {
  EXPECT_EQ(prepared({"\tDecoderParams  -o %f %m -"}, true),
            std::vector<std::string>{"DecoderParams  -o %f %m - <DECODERPARAMS>"});
  EXPECT_EQ(prepared({"%Linux% AltDecoderParams x", "## -Y"}, true),
            (std::vector<std::string>{"AltDecoderParams x <ALTDECODERPARAMS>",
                                      "AltDecoderParams x -Y <ALTDECODERPARAMS>"}));
}

using ReaderTest = ConfigTest;

TEST_F(ReaderTest, AnnouncesTheFileAndReadsCrLfLfByteOrderMarkAndCtrlZ) {
  ASSERT_EQ(errorOf("\xEF\xBB\xBFLOGFILE a.log\r\nBAD_PATH bad\nTEMP_PATH tmp\r\n\x1A"
                    "BOGUS junk\r\n"),
            "");
  EXPECT_EQ(settings.logFile, "a.log");
  EXPECT_EQ(settings.badPath, "bad/");
  EXPECT_EQ(settings.tempPath, "tmp/");
  EXPECT_EQ(platform.screen(), "Config: /HOME/VORLANX.CFG...\r\n");
}

TEST_F(ReaderTest, UnknownKeywordNamesTheLineCountingBlanksAndComments) {
  EXPECT_EQ(errorOf("\n; comment\nLOGFILE x\n   \nBOGUS = 1\n"),
            "Unknown keyword in line (5): \"BOGUS\" !");
  EXPECT_EQ(errorOf("LOGFILES x"), "Unknown keyword in line (1): \"LOGFILES\" !");
  // The keyword shown is cut to 100 characters.
  EXPECT_EQ(errorOf(std::string(150, 'K')),
            "Unknown keyword in line (1): \"" + std::string(100, 'K') + "\" !");
}

TEST_F(ReaderTest, MissingConfigurationFile) {
  ConfigContext ctx(settings, platform, console, false);
  EXPECT_THROW(
      {
        try {
          readConfiguration("/HOME/NONE.CFG", ctx);
        } catch (const FatalError& e) {
          // The path tried and the reason on the line below.
          EXPECT_EQ(withoutMarks(e.what()),
                    "Error reading configuration file!\r\n/HOME/NONE.CFG: File not found");
          throw;
        }
      },
      FatalError);
}

TEST_F(ReaderTest, ReadErrorEndsTheFileWhereItHappened) {
  const std::string text = "LOGFILE a.log\nBOGUS\n";
  platform.addFile("/HOME/VORLANX.CFG", text);
  platform.failReadsAt("/HOME/VORLANX.CFG", 14);
  ConfigContext ctx(settings, platform, console, false);
  EXPECT_NO_THROW(readConfiguration("/HOME/VORLANX.CFG", ctx));
  EXPECT_EQ(settings.logFile, "a.log");
}

TEST_F(ReaderTest, IncludeReadsAtOnceRelativeToTheCurrentDirectoryWithItsOwnLineCount) {
  platform.addDirectory("/SITE/SUB");
  platform.addFile("/SITE/SUB/ONE.CFG", "LOGFILE one.log\r\ninclude two.cfg\r\nBAD_PATH bad\r\n");
  // Relative to the current directory, not to SUB.
  platform.addFile("/SITE/TWO.CFG", "\r\n; two\r\nUUE_PATH base\r\n");
  ASSERT_EQ(errorOf("TEMP_PATH tmp\nINCLUDE sub/one.cfg\nLOGFILE main.log\n"), "");
  EXPECT_EQ(settings.logFile, "main.log");
  EXPECT_EQ(settings.basePath, "base/");
  EXPECT_EQ(settings.badPath, "bad/");
  EXPECT_EQ(platform.screen(),
            "Config: /HOME/VORLANX.CFG...\r\nConfig: /SITE/SUB/ONE.CFG...\r\n"
            "Config: /SITE/TWO.CFG...\r\n");

  platform.addFile("/SITE/THREE.CFG", "\n\nFOO\n");
  EXPECT_EQ(errorOf("LOGFILE x\nLOGFILE y\nLOGFILE z\nINCLUDE three.cfg"),
            "Unknown keyword in line (3): \"FOO\" !");
  platform.addFile("/SITE/FOUR.CFG", "; comments only\n;\n;\n;\n");
  EXPECT_EQ(errorOf("INCLUDE four.cfg\nFOO"), "Unknown keyword in line (2): \"FOO\" !");
}

TEST_F(ReaderTest, IncludeHasItsOwnContinuationPrefix) {
  platform.addFile("/SITE/INC.CFG", "## LOGFILE inner.log\n");
  ASSERT_EQ(errorOf("TICAREANAME NEW A1\nINCLUDE inc.cfg\n"), "");
  EXPECT_EQ(settings.logFile, "inner.log");
  ASSERT_EQ(settings.ticAreaMap.size(), 1u);
}

TEST_F(ReaderTest, MissingIncludeStopsTheRunEvenForComments) {
  EXPECT_EQ(errorOf("; nothing but\nINCLUDE none.cfg\n"),
            "Config include file not found: \"/SITE/NONE.CFG\"");
  EXPECT_EQ(errorOf("INCLUDE"), "Config include file not found: \"\"");
  // A directory exists but cannot be read as a file.
  EXPECT_EQ(errorOf("INCLUDE sub_dir_none\nINCLUDE files"),
            "Config include file not found: \"/SITE/SUB_DIR_NONE\"");
  EXPECT_EQ(errorOf("INCLUDE files"),
            "Error reading configuration file!\r\n/SITE/FILES: File not found");
}

// A device or a FIFO named by the configuration would be read for ever:
// only regular files are read, and the message says why.
TEST_F(ReaderTest, FilesThatAreNoRegularFilesStopTheRun) {
  platform.addDirectory("/DEV");
  platform.addDevice("/DEV/ZERO");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"INCLUDE /dev/zero", "Config include file not found: \"/DEV/ZERO\" (not a regular file)"},
      {"CUTWORD @/dev/zero", "List not found: /DEV/ZERO (not a regular file)"},
      {"TWITLIST /dev/zero", "List not found: /DEV/ZERO (not a regular file)"},
      {"IGNORENETMAIL @/dev/zero", "List not found: /DEV/ZERO (not a regular file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf(c.text), c.error);
  }
  // The configuration itself.
  platform.addDevice("/HOME/ZERO.CFG");
  ConfigContext ctx(settings, platform, console, false);
  try {
    readConfiguration("/HOME/ZERO.CFG", ctx);
    ADD_FAILURE() << "a device was read as the configuration";
  } catch (const FatalError& e) {
    EXPECT_EQ(withoutMarks(e.what()),
              "Error reading configuration file!\r\n/HOME/ZERO.CFG: Not a regular file");
  }
}

TEST_F(ReaderTest, IncludeLoopsAndDeepNestingStop) {
  EXPECT_EQ(errorOf("INCLUDE /home/vorlanx.cfg"),
            "Config include file already being read: \"/HOME/VORLANX.CFG\"");
  platform.addFile("/SITE/A.CFG", "INCLUDE b.cfg\n");
  platform.addFile("/SITE/B.CFG", "INCLUDE a.cfg\n");
  EXPECT_EQ(errorOf("INCLUDE a.cfg"), "Config include file already being read: \"/SITE/A.CFG\"");

  // Sixteen levels below the configuration file are fine, seventeen are not.
  for (int i = 1; i <= 17; ++i) {
    platform.addFile(
        "/SITE/N" + std::to_string(i) + ".CFG",
        i < 17 ? "INCLUDE n" + std::to_string(i + 1) + ".cfg\n" : "LOGFILE deep.log\n");
  }
  EXPECT_EQ(errorOf("INCLUDE n2.cfg"), "");
  EXPECT_EQ(settings.logFile, "deep.log");
  EXPECT_EQ(errorOf("INCLUDE n1.cfg"), "Config include files nested too deep: \"/SITE/N17.CFG\"");
}

TEST_F(ReaderTest, ListFilesAddTrimmedUpperCasedLinesAndSkipComments) {
  ASSERT_EQ(errorOf("CUTWORD @ list.txt\nCUTWORD extra\n"), "");
  EXPECT_EQ(settings.cutWords, (StringSet{"AREA1", "AREA TWO", "EXTRA"}));
  EXPECT_EQ(platform.screen(),
            "Config: /HOME/VORLANX.CFG...\r\nIncluding list /SITE/LIST.TXT...\r\n");
  EXPECT_EQ(errorOf("CUTWORD @nolist.txt"), "List not found: /SITE/NOLIST.TXT");
}

// Cron and systemd start programs in "/": relative paths of the main
// configuration, of its INCLUDE files at any depth and "@" list names are
// the home's, whatever the current directory (/SITE here) is.
TEST_F(ReaderTest, RelativePathsAreTakenAgainstTheHomeOfTheConfiguration) {
  baseDirectory = "/HOME/";
  for (const char* d : {"/HOME/FILES", "/HOME/BAD", "/HOME/INC", "/HOME/AUTO"})
    platform.addDirectory(d);
  platform.addFile("/HOME/INC/ONE.CFG", "INCLUDE inc/two.cfg\nBAD_PATH bad\n");
  platform.addFile("/HOME/INC/TWO.CFG", "CUTWORD @words.lst\nRESULTDIR X ./files\n");
  platform.addFile("/HOME/WORDS.LST", "home word\n");
  ASSERT_EQ(errorOf("RESULT_PATH files\nLOGFILE log/zumbra.log\nDECODERNAME uudecode\n"
                    "ALTDECODERNAME bin/dec\nAUTOCREATERESULT auto\nUUE_PATH /site/base\n"
                    "INCLUDE inc/one.cfg\n"),
            "");
  EXPECT_EQ(settings.resultPath, "/HOME/files/");
  EXPECT_EQ(settings.badPath, "/HOME/bad/");
  EXPECT_EQ(settings.logFile, "/HOME/log/zumbra.log");
  EXPECT_EQ(settings.autoCreatePath, "/HOME/auto/");
  EXPECT_EQ(settings.basePath, "/site/base/");
  // A bare program name is searched in PATH; one with a directory is a path.
  EXPECT_EQ(settings.decoderName, "uudecode");
  EXPECT_EQ(settings.altDecoderName, "/HOME/bin/dec");
  EXPECT_EQ(settings.cutWords, StringSet{"HOME WORD"});
  ASSERT_EQ(settings.resultDirRules.size(), 1u);
  EXPECT_EQ(settings.resultDirRules[0].destination, "/HOME/./files/");
  // A bare log name stays bare: it lies in the home's log directory, which
  // the log writer puts in front of it.
  EXPECT_EQ(errorOf("LOGFILE zumbra.log"), "");
  EXPECT_EQ(settings.logFile, "zumbra.log");
  // A relative path that the home makes too long is not cut.
  baseDirectory = "/HOME/" + std::string(240, 'H') + "/";
  EXPECT_EQ(errorOf("LOGFILE log/zumbra.log"),
            "Path too long: " + baseDirectory + "log/zumbra.log");
}

TEST_F(ReaderTest, ListFileIsReadLikeTheConfiguration) {
  platform.addFile("/SITE/BOM.TXT",
                   "\xEF\xBB\xBF"
                   "first\r\nsecond\n\x1Athird\n");
  StringSet set;
  includeList("BOM.TXT", set, platform, console);
  EXPECT_EQ(set, (StringSet{"FIRST", "SECOND"}));
}

TEST_F(ReaderTest, ListFileNamesAreNeverCutButEntriesAre) {
  // A list name behind "@" is a path: taken whole, not cut at 128.
  const std::string dir = "/SITE/" + std::string(150, 'L');
  platform.addDirectory(dir);
  platform.addFile(dir + "/AREAS.LST", "far.area\n");
  for (const std::string keyword : {"CUTWORD", "EXCLUDEAREA", "SKIPFILE", "TWITSUBJ"}) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(errorOf(keyword + " @" + dir + "/areas.lst"), "");
    EXPECT_NE(platform.screen().find("Including list " + dir + "/AREAS.LST...\r\n"),
              std::string::npos);
    EXPECT_EQ(errorOf(keyword + " @" + dir + "/none.lst"), "List not found: " + dir + "/NONE.LST");
  }
  ASSERT_EQ(errorOf("CUTWORD @" + dir + "/areas.lst"), "");
  EXPECT_EQ(settings.cutWords, StringSet{"FAR.AREA"});
  // A plain entry is a rest value of at most 128 characters.
  ASSERT_EQ(errorOf("CUTWORD " + std::string(200, 'W')), "");
  EXPECT_EQ(settings.cutWords, StringSet{std::string(128, 'W')});
}

TEST_F(ReaderTest, ReadErrorInAListFileIsARunTimeFailure) {
  platform.addFile("/SITE/BROKEN.LST", "first\nsecond\nthird\n");
  platform.failReadsAt("/SITE/BROKEN.LST", 8);
  StringSet set;
  EXPECT_EXIT(includeList("BROKEN.LST", set, platform, console), ::testing::ExitedWithCode(254),
              "");
}

TEST_F(ReaderTest, LinesLongerThan255CharactersAreNotCut) {
  const std::string area(300, 'A');
  ASSERT_EQ(errorOf("SKIPFILE x\nTICAREANAME NEW " + area), "");
  ASSERT_EQ(settings.ticAreaMap.size(), 1u);
  EXPECT_EQ(settings.ticAreaMap[0].first, area);
}

}  // namespace
}  // namespace zumbra::testing
