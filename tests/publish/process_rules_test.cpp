// The process list: its line rules and every fault of it, and the rules
// run on a decoded file through the real shell.
#include "publish/process_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/text.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra::testing {
namespace {

// Carries process lists from their text to running programs. A test writes PROCESS.LST into a
// temporary directory, load() parses it into the shared list, and runFor() runs that list for one
// decoded file, so a load has to come before a run. Results are read back from the scripts' output
// file, the log and the recorded screen. Each load starts a new list, while the output file and
// the log go on growing, so expected values add up over the runs of a test.
class ProcessRulesTest : public ::testing::Test {
 protected:
  ProcessRulesTest() : console(platform), log(platform, "zumbra test") {
    log.open(console, dir / "ZUMBRA.LOG", 2, dir.path(), "start");
    // Forgets what opening the log may have shown, so that a test can compare the screen with an
    // empty string.
    platform.writes.clear();
  }

  /// A shell script in the temporary directory that appends one line per
  /// argument, each between brackets, to `out` there; returns its path.
  std::string recorder(const std::string& name, const std::string& out, int exitCode = 0) {
    std::string path = dir / name;
    // The brackets show where an argument ends: a path split at a blank would give two lines.
    // Appending keeps the output of several rules in the order they ran.
    writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" +
                        (dir / out) + "'\nexit " + std::to_string(exitCode) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  /// Loads `text` as the process list; the fatal message, or "".
  std::string load(const std::string& text, bool dizInfo = true) {
    writeFile(dir / "PROCESS.LST", text);
    return loadFile(dir / "PROCESS.LST", dizInfo);
  }
  std::string loadFile(const std::string& path, bool dizInfo = true) {
    // Starts from an empty list, so that rules of an earlier load are not counted again.
    list = ProcessList{};
    try {
      loadProcessList(path, dizInfo, ProcessListSource{platform, console, dir.path()}, list);
    } catch (const FatalError& e) {
      // Handed back as text so that a fault can be compared like any other value; an exception of
      // another type still fails the test.
      return withoutMarks(e.what());
    }
    return {};
  }

  // The programs are given `decodedPath`, but the FILE masks are matched against `encodedName`;
  // the two may differ.
  void runFor(const std::string& decodedPath, const std::string& encodedName) {
    runProcesses(list, ProcessRun{platform, console, log}, decodedPath, encodedName);
  }

  /// The log's event lines so far, without the first entry.
  std::vector<std::string> logLines() {
    // The log is closed before it is read, so this belongs after the last runFor() of a test.
    log.close();
    std::vector<std::string> lines = logFileEvents(dir / "ZUMBRA.LOG");
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  // Order matters here: console and log are built from platform and must follow it, and dir, being
  // first, is destroyed after the log that has its file there.
  TempDir dir;
  RecordingPlatform platform;
  Console console;
  LogWriter log;
  ProcessList list;
};

TEST_F(ProcessRulesTest, FaultsOfTheListStopTheRunNamingTheBlock) {
  const std::string program = recorder("rec.sh", "out");
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  // In the first text FIRST has a mask and SECOND has none, so the message shows that a mask does
  // not carry over to the next block. An unknown word is reported in upper case, foo as FOO, but a
  // program keeps its spelling.
  const Case cases[] = {
      {"a block without FILE, after one with it",
       "PROCESS FIRST\r\nRUN " + program + "\r\nFILE *.ZIP\r\nEND\r\nPROCESS SECOND\r\nRUN " +
           program + "\r\nEND\r\n",
       "Wildcard not defined for process SECOND"},
      {"a block left open", "PROCESS OPEN\r\nRUN " + program + "\r\nFILE *.*\r\n",
       "\"End\" expected for process block OPEN"},
      {"a block inside a block", "PROCESS A\r\nFILE *.*\r\nPROCESS B\r\n",
       "Previous block is not closed: A"},
      {"no name", "PROCESS\r\n", "Process name not defined!"},
      {"unknown line in a block", "PROCESS A\r\nfoo bar\r\nEND\r\n",
       "Unknown parameter: FOO at block 'A'"},
      {"a program that is nowhere", "PROCESS A\r\nRUN no-such-program-zq\r\nFILE *.*\r\nEND\r\n",
       "Process to run not found: no-such-program-zq"},
      {"a relative path missing from the home",
       "PROCESS A\r\nRUN sub/rec.sh\r\nFILE *.*\r\nEND\r\n",
       "Process to run not found: sub/rec.sh"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.text), c.message) << c.label;
  }
  // With dizInfo on, a list that is not there is fatal too.
  EXPECT_EQ(loadFile(dir / "MISSING.LST"), "Not found: " + (dir / "MISSING.LST"));
}

TEST_F(ProcessRulesTest, LineRulesAndValuesAsWritten) {
  recorder("Rec.sh", "out");
  // Keywords count in either case and after blanks or tabs. Lines marked %LINUX% and %DOS% are
  // taken and the %OS2% one is not: the options stay /Opt=%s although /Wrong comes later.
  ASSERT_EQ(load("; a comment\r\n"
                 "Free text outside the blocks is passed over\r\n"
                 "process First\r\n"
                 "\t%LINUX% RUN ./Rec.sh\r\n"
                 "  %DOS% OPTIONS /Opt=%s\r\n"
                 "%OS2% OPT /Wrong\r\n"
                 "file *.zip,*.Arj\r\n"
                 "BREAK\r\n"
                 "END\r\n"
                 "PROCESS SECOND\r\n"
                 "RUN sh\r\n"
                 "FILE *.*\r\n"
                 "END\r\n"),
            "");
  ASSERT_EQ(list.rules.size(), 2u);
  const ProcessRule& first = list.rules[0];
  EXPECT_EQ(first.name, "FIRST");
  // "./" is resolved against the home directory given to the loader. The program's case is kept,
  // while the name and the mask become upper case.
  EXPECT_EQ(first.program, dir / "Rec.sh");
  EXPECT_EQ(first.options, "/Opt=%s");
  EXPECT_EQ(first.fileMask, "*.ZIP,*.ARJ");
  EXPECT_TRUE(first.stopAfter);
  const ProcessRule& second = list.rules[1];
  // A bare name is found in PATH, made absolute; no OPT passes the path.
  EXPECT_EQ(second.program.front(), '/');
  EXPECT_EQ(justFileName(second.program), "sh");
  EXPECT_EQ(second.options, "%s");
  EXPECT_FALSE(second.stopAfter);
  EXPECT_NE(platform.screen().find("Process list '" + (dir / "PROCESS.LST") + "'...\r\n"),
            std::string::npos);
}

// The same missing file and open block that are fatal with dizInfo on pass here, and not even the
// "Process list" line is shown.
TEST_F(ProcessRulesTest, DizInfoOffLeavesTheListUnread) {
  EXPECT_EQ(loadFile(dir / "MISSING.LST", false), "");
  EXPECT_EQ(load("PROCESS OPEN\r\n", false), "");
  EXPECT_TRUE(list.rules.empty());
  EXPECT_EQ(platform.screen(), "");
}

TEST_F(ProcessRulesTest, OptionsExpansion) {
  struct Case {
    const char* options;
    const char* expanded;
  };
  // The quotes go round the path alone, so /X and Y join it in one shell word. %% gives one
  // percent sign, an unknown letter goes together with its percent sign (a%qb becomes ab), and a
  // lone one at the end is dropped.
  const Case cases[] = {
      {"/X%sY", "/X'/in/a.zip'Y"},
      {"%S", "'/in/a.zip'"},
      {"100%%", "100%"},
      {"a%qb", "ab"},
      {"end%", "end"},
      {"%s,%s", "'/in/a.zip','/in/a.zip'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandProcessOptions(c.options, "/in/a.zip"), c.expanded) << c.options;
  }
  // A name from mail is one quoted word, whatever it holds.
  EXPECT_EQ(expandProcessOptions("%s", "/in/it's;$(x).zip"), "'/in/it'\\''s;$(x).zip'");
}

TEST_F(ProcessRulesTest, BreakStopsLaterRulesAndLowerCaseNamesMatch) {
  recorder("one.sh", "out");
  recorder("two.sh", "out");
  // The %s on a line of its own is this test's place for BREAK. Searching for it together with the
  // END after it passes over the other two, which are followed by Y and by FILE.
  const std::string blocks =
      "PROCESS ONE\r\nRUN ./one.sh\r\nOPT /X%sY\r\nFILE *.ZIP\r\n%s\r\nEND\r\n"
      "PROCESS TWO\r\nRUN ./two.sh\r\nOPT two:%s\r\nFILE *.ZIP\r\nEND\r\n";
  const std::string decoded = dir / "files/foo.zip";
  const std::string decodedPath = decoded;

  // Without BREAK both run, in file order; a lower-case name matches *.ZIP.
  std::string text = blocks;
  // Leaves an empty line inside the block, which the loader accepts.
  text.replace(text.find("%s\r\nEND"), 2, "");
  ASSERT_EQ(load(text), "");
  runFor(decodedPath, "foo.zip");
  EXPECT_EQ(readFile(dir / "out"), "[/X" + decoded + "Y]\n[two:" + decoded + "]\n");

  // With BREAK in the first block the second never runs.
  writeFile(dir / "out", "");
  text = blocks;
  text.replace(text.find("%s\r\nEND"), 2, "BREAK");
  ASSERT_EQ(load(text), "");
  runFor(decodedPath, "foo.zip");
  EXPECT_EQ(readFile(dir / "out"), "[/X" + decoded + "Y]\n");

  // A name no rule matches runs nothing.
  writeFile(dir / "out", "");
  // The decoded path still ends in .zip; the encoded name alone decides that *.ZIP does not match.
  runFor(decodedPath, "foo.arj");
  EXPECT_EQ(readFile(dir / "out"), "");

  std::vector<std::string> lines = logLines();
  // Two starts without BREAK, one with it, and none for foo.arj.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"+ Start process: ONE", "= E/L: 0", "+ Start process: TWO",
                                      "= E/L: 0", "+ Start process: ONE", "= E/L: 0"}));
  EXPECT_NE(platform.coloured().find("<0B>\xFE Starting process ONE\r\n"), std::string::npos);
  EXPECT_NE(platform.coloured().find("<0A>Ok\r\n"), std::string::npos);
}

TEST_F(ProcessRulesTest, ExitStatusStartErrorsAndHostileNames) {
  recorder("fails.sh", "out", 3);
  recorder("rec.sh", "out");
  ASSERT_EQ(load("PROCESS FAILS\r\nRUN ./fails.sh\r\nFILE *.*\r\nEND\r\n"
                 "PROCESS REC\r\nRUN ./rec.sh\r\nFILE *.*\r\nEND\r\n"),
            "");
  // The name reaches the program as one word and runs nothing.
  const std::string hostile = dir / "a;touch MARKER;$(touch MARKER2)'.zip";
  runFor(hostile, "A.ZIP");
  // Two equal lines: the first program's status 3 does not keep the second rule from running.
  EXPECT_EQ(readFile(dir / "out"), "[" + hostile + "]\n[" + hostile + "]\n");
  EXPECT_FALSE(fileExists(dir / "MARKER"));
  EXPECT_FALSE(fileExists(dir / "MARKER2"));
  // A bare name is looked up in the test's own working directory, where a relative touch could
  // also have left its file.
  EXPECT_FALSE(fileExists("MARKER"));

  // A program that is gone by the time it runs: the shell's 127.
  list.rules.resize(1);
  // Set after loading, because a list naming an absent program is refused by the loader itself.
  list.rules[0].program = dir / "gone.sh";
  runFor(hostile, "A.ZIP");

  std::vector<std::string> lines = logLines();
  // Status 0 is logged with "=", any of the others here with "!" and its number.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"+ Start process: FAILS", "! E/L: 3", "+ Start process: REC",
                                      "= E/L: 0", "+ Start process: FAILS", "! E/L: 127"}));
}

TEST_F(ProcessRulesTest, CommandTheSystemRefusesIsNeverCut) {
  recorder("rec.sh", "out");
  // One word of 300 000 characters: more than one argument may hold.
  const std::string huge(300000, 'x');
  ASSERT_EQ(load("PROCESS BIG\r\nRUN ./rec.sh\r\nOPT " + huge + "%s\r\nFILE *.*\r\nEND\r\n"), "");
  // The two extra characters are the %s: the loader kept the long line whole, and the limit is met
  // only when the command is run.
  ASSERT_EQ(list.rules[0].options.size(), huge.size() + 2);
  runFor(dir / "A.ZIP", "A.ZIP");
  // A shortened command would still have started the script and left a bracketed line here.
  EXPECT_EQ(readFile(dir / "out"), "");
  std::vector<std::string> lines = logLines();
  // The start is logged before the refusal, and no E/L line follows because there is no exit
  // status.
  EXPECT_EQ(lines, (std::vector<std::string>{"+ Start process: BIG",
                                             "! Command too long for process BIG"}));
}

}  // namespace
}  // namespace zumbra::testing
