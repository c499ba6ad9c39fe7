// The helper that runs programs for the end-to-end tests.
#include "common/run_binary.h"

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace zumbra::testing {
namespace {

// Checks runBinary by running short /bin/sh scripts and comparing the captured output, exit code,
// signal and flags. shell() builds a plain request, to which a test adds input, events,
// environment or a terminal before the run. As the request is a value, one can be run again with a
// single field changed.
RunRequest shell(const std::string& script) {
  RunRequest r;
  r.program = "/bin/sh";
  r.arguments = {"-c", script};
  return r;
}

TEST(RunBinaryTest, InputAfterOutputAndBothStreams) {
  RunRequest r = shell("echo ready; read x; echo \"got $x\"; echo err >&2; exit 3");
  // The shell blocks in read until this event, triggered by "ready", supplies the line.
  r.events.push_back({"ready", 0, "hello\n", 0});
  RunResult result = runBinary(r);
  EXPECT_EQ(result.out, "ready\ngot hello\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_FALSE(result.timedOut);
}

TEST(RunBinaryTest, InputAtStartEndsTheInput) {
  RunRequest r = shell("cat");
  r.input = "line one\nline two";
  EXPECT_EQ(runBinary(r).out, "line one\nline two");
  // Without input the program reads from /dev/null.
  EXPECT_EQ(runBinary(shell("cat; echo end")).out, "end\n");
}

TEST(RunBinaryTest, EnvironmentAndWorkingDirectory) {
  TempDir dir;
  setenv("ZUMBRA_RUN_BINARY_TEST", "inherited", 1);
  // The "-unset" form prints "unset" only if the variable is absent; an empty one would print an
  // empty line.
  RunRequest r = shell("pwd; echo $A; echo ${ZUMBRA_RUN_BINARY_TEST-unset}");
  // A is given twice to pin down that the later entry wins.
  r.setEnv = {{"A", "first"}, {"A", "last"}};
  r.unsetEnv = {"ZUMBRA_RUN_BINARY_TEST"};
  r.workingDirectory = dir.path();
  // Drops the path's trailing slash, which pwd does not print.
  std::string wd = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(runBinary(r).out, wd + "\nlast\nunset\n");
  unsetenv("ZUMBRA_RUN_BINARY_TEST");
}

TEST(RunBinaryTest, SignalAfterOutputAndTimeout) {
  // exec puts sleep in the shell's place, so the signal ends the very process whose status is
  // reported.
  RunRequest r = shell("echo go; exec sleep 20");
  r.events.push_back({"go", 0, "", SIGTERM});
  RunResult signalled = runBinary(r);
  EXPECT_EQ(signalled.termSignal, SIGTERM);
  EXPECT_EQ(signalled.exitCode, -1);

  RunRequest slow = shell("exec sleep 20");
  slow.timeoutMs = 300;
  RunResult timedOut = runBinary(slow);
  EXPECT_TRUE(timedOut.timedOut);
  EXPECT_EQ(timedOut.termSignal, SIGKILL);
}

TEST(RunBinaryTest, OutputClosedAfterOutputFailsTheLaterWrites) {
  // With SIGPIPE ignored, the second echo fails with status 1 instead of killing the shell. The
  // pause leaves time for the close to happen first, and the status goes to standard error, which
  // stays open.
  RunRequest r =
      shell("trap '' PIPE; echo one; sleep 0.3; echo two 2>/dev/null; echo \"status $?\" >&2");
  RunEvent close;
  close.afterOutput = "one";
  close.closeOutput = true;
  r.events.push_back(close);
  RunResult result = runBinary(r);
  EXPECT_EQ(result.out, "one\n");
  EXPECT_EQ(result.err, "status 1\n");
  EXPECT_EQ(result.exitCode, 0);
}

TEST(RunBinaryTest, TerminalOrPipe) {
  const std::string script =
      "if test -t 0 && test -t 1; then echo tty; else echo pipe; fi; test -t 2 || echo err-pipe "
      ">&2";
  RunRequest r = shell(script);
  RunResult piped = runBinary(r);
  EXPECT_EQ(piped.out, "pipe\n");
  r.terminal = true;
  RunResult tty = runBinary(r);
  // Output post-processing is off: the line end stays "\n".
  EXPECT_EQ(tty.out, "tty\n");
  // Standard error stays a pipe even when input and output are a terminal.
  EXPECT_EQ(tty.err, "err-pipe\n");
}

TEST(RunBinaryTest, TellsWhetherTheTerminalModesWereLeftAsFound) {
  const std::pair<std::string, bool> cases[] = {
      {"true", true},
      {"stty -icanon min 0", false},
      {"stty -icanon; stty icanon", true},
      {"stty echo", false},  // the terminal starts without echo
  };
  for (const auto& [script, kept] : cases) {
    SCOPED_TRACE(script);
    RunRequest r = shell(script);
    r.terminal = true;
    RunResult result = runBinary(r);
    // A failed stty would change nothing and could pass for kept modes.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.terminalModesKept, kept);
  }
}

TEST(RunBinaryTest, ProgramThatCannotStart) {
  RunRequest r;
  r.program = "/nonexistent/program";
  RunResult result = runBinary(r);
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_NE(result.err.find("cannot start"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace zumbra::testing
