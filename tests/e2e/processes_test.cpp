// The built program with a process list and with COPYDESCRIPTION INDEX:
// the operator's programs run on placed files, the description index
// written beside them, and neither repeated by a run that completes a
// file an earlier run placed.
#include <csignal>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

std::string text(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}

class Processes : public DecodeBase {
 protected:
  Processes() { fs::create_directories(dir / "desc"); }

  /// A program in the home that appends its name and each argument, in
  /// brackets, to the file "ran" there, and exits with `exitCode`.
  void recorder(const std::string& name, int exitCode = 0) {
    script(name, "{ printf '%s' '" + name +
                     "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" +
                     (dir / "home/ran") + "'\nexit " + std::to_string(exitCode));
  }
  std::string ran() const { return readFile(dir / "home/ran"); }

  /// The process list, read with DIZINFO on (which also wants an archiver
  /// list: one without archivers).
  void processList(const std::string& text) {
    writeFile(dir / "home/PROCESS.LST", text);
    writeFile(dir / "home/COMPRESS.LST", "; no archivers\r\n");
    config.push_back("PROCESSFILE PROCESS.LST");
    config.push_back("DIZINFO YES");
  }

  /// The file FOO.ZIP under the index FOO.J01.
  WrittenFile addFoo(const std::string& name = "FOO.ZIP") {
    EncodedFile file;
    file.name = name;
    file.indexName = "FOO.J01";
    file.text.firstMessageLines = {"Hello!", "@ABC", "Tab\there"};
    return add(file);
  }
};

TEST_F(Processes, MatchingRulesRunOnThePlacedFile) {
  recorder("zipped.sh");
  recorder("every.sh", 3);
  processList(
      "; rules of the test\r\n"
      "PROCESS ZIPPED\r\n"
      "  %DOS% RUN C:\\NOT\\THERE.EXE\r\n"
      "  %LINUX% RUN ./zipped.sh\r\n"
      "  %OS2% RUN C:\\NOT\\THERE.EXE\r\n"
      "  OPT /X%sY\r\n"
      "  FILE *.ZIP\r\n"
      "  BREAK\r\n"
      "END\r\n"
      "PROCESS EVERY\r\n"
      "  RUN ./every.sh\r\n"
      "  FILE *.*\r\n"
      "END\r\n");
  // A list shared with a DOS system gives the Linux value after the DOS
  // one: both are read, the last RUN counts; other systems' lines are not.
  EncodedFile zip;
  zip.name = "foo.zip";
  add(zip);
  EncodedFile txt;
  txt.name = "BAR.TXT";
  add(txt);
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(summary(r), counters(2, 2, 0, 0, 0)) << r.out;
  // A lower-case name from mail matches FILE *.ZIP; BREAK keeps EVERY from
  // running on it.
  const std::string files = dir / "files/";
  EXPECT_EQ(ran(), "zipped.sh [/X" + files + "foo.zipY]\nevery.sh [" + files + "BAR.TXT]\n");
  EXPECT_TRUE(logged("+ Start process: ZIPPED")) << logText();
  EXPECT_TRUE(logged("= E/L: 0")) << logText();
  EXPECT_TRUE(logged("! E/L: 3")) << logText();
  EXPECT_NE(r.out.find("\xFE Starting process EVERY\n"), std::string::npos) << r.out;
}

TEST_F(Processes, FaultsOfTheListAndDizInfoOff) {
  recorder("a.sh");
  processList(
      "PROCESS FIRST\r\nRUN ./a.sh\r\nFILE *.ZIP\r\nEND\r\n"
      "PROCESS SECOND\r\nRUN ./a.sh\r\nEND\r\n");
  addFoo();
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("Wildcard not defined for process SECOND"), std::string::npos) << r.err;
  EXPECT_EQ(ran(), "");

  // DIZINFO NO: the list is never opened, the run goes on without it.
  config.push_back("DIZINFO NO");
  r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(r.out.find("Process list"), std::string::npos) << r.out;
  EXPECT_EQ(ran(), "");
}

TEST_F(Processes, DescriptionIndexTakesTheNextNameWithItsExactLayout) {
  config = {"COPYDESCRIPTION INDEX " + dir / "desc", "DESCRIPTORMODE NORMAL"};
  writeFile(dir / "desc/FOO.Q00", "an earlier one");
  WrittenFile foo = addFoo();
  const std::string index = readFile(dir / "base/FOO.J01");
  RunResult r = run();
  ASSERT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(names("desc"), (std::vector<std::string>{"FOO.Q00", "FOO.Q01"}));
  EXPECT_EQ(readFile(dir / "desc/FOO.Q00"), "an earlier one");

  // The status block as the index has it, marked complete, the size put in.
  std::string expected = index.substr(index.size() - 61);
  const std::size_t size = foo.data.size();
  for (std::size_t i = 0; i < 4; ++i) expected[20 + i] = static_cast<char>(size >> (8 * i));
  expected[27] = 1;
  expected += text("TEST.AREA") + text("Ivan Petrov") + text("All") + text("FOO.ZIP test file") +
              text("09 Mar 97  18:49:00") + text("FOO.ZIP") + text("FOO.Q01") +
              text(dir / "files/FOO.ZIP") + text("ZIP") + std::string(12, '\0');
  // The descriptor's lines (its copy beside the file shows them), "@" at
  // the start of a line as the byte 1, control bytes as blanks.
  const std::string descriptor = contents("files", "FOO.UD");
  ASSERT_NE(descriptor.find("\r\n@ABC\r\nTab\there\r\n"), std::string::npos) << descriptor;
  std::size_t at = 0;
  while (at < descriptor.size()) {
    std::size_t end = descriptor.find("\r\n", at);
    std::string line = descriptor.substr(at, end - at);
    for (char& c : line) {
      if (c == '\t') c = ' ';
    }
    if (!line.empty() && line[0] == '@') line[0] = '\x01';
    expected += text(line);
    at = end + 2;
  }
  EXPECT_TRUE(sameBytes(readFile(dir / "desc/FOO.Q01"), expected));
  EXPECT_NE(expected.find(text("\x01"
                               "ABC")),
            std::string::npos);
  EXPECT_NE(expected.find(text("Tab here")), std::string::npos);

  // "$I-" writes none; the descriptor goes with the work files either way.
  fs::remove_all(dir / "files");
  fs::create_directories(dir / "files");
  fs::remove(dir / "home/vorlanx.dup");
  r = run({"-$I-"});
  ASSERT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(names("desc"), (std::vector<std::string>{"FOO.Q00", "FOO.Q01"}));
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

// A run that could not write the FILES.BBS entry keeps the index; the next
// one writes the entry, and neither writes the description index nor runs
// the processes a second time.
TEST_F(Processes, CompletingRunRepeatsNeitherIndexNorProcesses) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  recorder("a.sh");
  processList("PROCESS A\r\nRUN ./a.sh\r\nFILE *.*\r\nEND\r\n");
  config.push_back("COPYDESCRIPTION INDEX " + dir / "desc");
  WrittenFile foo = addFoo();
  RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "files/FILES.BBS", "-e",
                                "inject=write,pwrite64:error=ENOSPC"});
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(inBase(foo));
  EXPECT_EQ(names("desc"), (std::vector<std::string>{"FOO.Q00"}));
  EXPECT_EQ(ran(), "a.sh [" + (dir / "files/FOO.ZIP") + "]\n");

  r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(logged("+ Resume: " + (dir / "files/FOO.ZIP"))) << logText();
  EXPECT_NE(contents("files", "FILES.BBS").find("FOO.ZIP"), std::string::npos);
  EXPECT_EQ(names("desc"), (std::vector<std::string>{"FOO.Q00"}));
  EXPECT_EQ(ran(), "a.sh [" + (dir / "files/FOO.ZIP") + "]\n");
  EXPECT_FALSE(has("base", ".zumbra-place-FOO.J01"));
}

// Killed right after the description index was renamed into place, before
// the step was noted: the next run finds it and writes no second one.
TEST_F(Processes, KilledAfterTheDescriptionIndexThenRerun) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  config.push_back("COPYDESCRIPTION INDEX " + dir / "desc");
  config.push_back("ERASEAFTERDECODING YES");
  WrittenFile foo = addFoo();
  // The marker's writes: its head, the FILES.BBS step, then the
  // description index step.
  RunResult r =
      runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "base/.zumbra-place-FOO.J01",
                      "-e", "inject=write:signal=KILL:when=3"});
  ASSERT_EQ(r.termSignal, SIGKILL) << r.out;
  ASSERT_EQ(names("desc"), (std::vector<std::string>{"FOO.Q00"}));
  const std::string written = readFile(dir / "desc/FOO.Q00");

  r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(logged("+ Resume: " + (dir / "files/FOO.ZIP"))) << logText();
  EXPECT_EQ(names("desc"), (std::vector<std::string>{"FOO.Q00"}));
  EXPECT_EQ(readFile(dir / "desc/FOO.Q00"), written);
  EXPECT_TRUE(goneFromBase(foo));
  EXPECT_FALSE(has("base", ".zumbra-place-FOO.J01"));
}

// The sample home's process list, read with DIZINFO on: every placed file
// gets its line in the ledger of the sample's wrapper script.
TEST_F(Processes, SampleProcessListRunsOnTheExampleBase) {
  const fs::path examples = fs::path(ZUMBRA_SOURCE_DIR) / "examples";
  TempDir scratch;
  fs::copy(examples, scratch.path(), fs::copy_options::recursive);
  writeFile(scratch / "home/VORLANX.CFG",
            readFile(scratch / "home/VORLANX.CFG") + "DIZINFO YES\r\n");
  RunRequest request;
  request.arguments = {"/RUN"};
  request.workingDirectory = scratch.path();
  request.setEnv = {{"ZUMBRA_HOME", scratch / "home"}, {"LC_ALL", "C"}};
  RunResult r = runBinary(request);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Process list '" + (scratch / "home/PROCESS.LST") + "'..."),
            std::string::npos)
      << r.out;
  const std::string ledger = readFile(scratch / "home/decoded.lst");
  std::size_t lines = 0;
  for (char c : ledger) lines += c == '\n';
  std::size_t placed = 0;
  for (std::size_t at = r.out.find("Move to destination: "); at != std::string::npos;
       at = r.out.find("Move to destination: ", at + 1)) {
    ++placed;
  }
  EXPECT_GT(placed, 0u) << r.out;
  EXPECT_EQ(lines, placed) << ledger;
}

}  // namespace
}  // namespace zumbra::testing
