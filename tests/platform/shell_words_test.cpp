// Lines that need no shell: taken apart exactly as /bin/sh would take them,
// or left to it; started directly with what the shell would give the
// program (its words, its output, its environment and directory, its exit
// status), and a program that cannot be started so reports as through the
// shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/host_process.h"
#include "platform/platform.h"
#include "platform/scoped_env.h"
#include "platform/shell_words.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

struct Capture {
  ProgramResult result;
  std::string out;
};

// Runs `run` with this program's standard output sent to a file; what the
// child wrote there.
template <typename Run>
Capture captured(const TempDir& dir, Run run) {
  std::string path = dir / "stdout";
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  Capture capture;
  capture.result = run();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  capture.out = readFile(path);
  return capture;
}

// `command` through runHostShell, and through /bin/sh -c for certain.
std::pair<Capture, Capture> bothWays(const TempDir& dir, const std::string& command,
                                     const ProgramOptions& options = {}) {
  Capture direct = captured(dir, [&] { return runHostShell(command, options); });
  Capture shell = captured(dir, [&] {
    return runHostProgram("/bin/sh", {"-c", command}, options);
  });
  return {direct, shell};
}

void expectSame(const std::pair<Capture, Capture>& runs) {
  const auto& [direct, shell] = runs;
  EXPECT_EQ(direct.result.started, shell.result.started);
  EXPECT_EQ(direct.result.startError, shell.result.startError);
  EXPECT_EQ(direct.result.exitCode, shell.result.exitCode);
  EXPECT_EQ(direct.out, shell.out);
}

std::string quoted(const std::string& text) {
  return shellQuote(text);
}

// Names an archive or a file area may give, quoted as the system quotes them.
const std::vector<std::string> kHostile = {
    "it's",
    "''",
    "a b",
    "$HOME",
    "$(touch PWNED)",
    "`touch PWNED`",
    "new\nline",
    "tab\there",
    "\"q\"",
    "back\\slash",
    "*",
    "~root",
    "#hash",
    "a;b|c&d",
    ">nul",
    "x=y",
    "%D",
    "\x81\x88\xFF bytes",
    "{a,b}",
    "!",
    "",
    "-n",
};

TEST(SplitDirectCommand, TakesApartOnlyWhatNeedsNoShell) {
  struct Case {
    std::string line;
    bool direct;
    std::vector<std::string> argv;
    bool toNull;
  };
  const Case cases[] = {
      {"'/usr/bin/unzip' >/dev/null -o -j -qq -C '/t/A B.ZIP' FILE_ID.DIZ -d '/t/.zumbra-x/'",
       true,
       {"/usr/bin/unzip", "-o", "-j", "-qq", "-C", "/t/A B.ZIP", "FILE_ID.DIZ", "-d",
        "/t/.zumbra-x/"},
       true},
      {"/bin/p  \t a", true, {"/bin/p", "a"}, false},
      {"'/bin/p' -o'/t/x'y ''", true, {"/bin/p", "-o/t/xy", ""}, false},
      {"'/bin/p' 'it'\\''s' \\'", true, {"/bin/p", "it's", "'"}, false},
      {"/bin/p a\\'\\", false, {}, false},
      {"'/bin/p' 'a\nb' '$x' '`y`' '\"'", true, {"/bin/p", "a\nb", "$x", "`y`", "\""}, false},
      {">/dev/null /bin/p", true, {"/bin/p"}, true},
      // Anything else the shell would do something with.
      {"p a", false, {}, false},
      {"'p' a", false, {}, false},
      {"", false, {}, false},
      {" >/dev/null", false, {}, false},
      {"/bin/p >/dev/nullx", false, {}, false},
      {"/bin/p > /dev/null", false, {}, false},
      {"/bin/p 2>/dev/null", false, {}, false},
      {"/bin/p >/dev/null;q", false, {}, false},
      {"/bin/p 'open", false, {}, false},
      {"/bin/p a\nb", false, {}, false},
      {"/bin/p $x", false, {}, false},
      {"/bin/p \"a\"", false, {}, false},
      {"/bin/p a\\ b", false, {}, false},
      {"/bin/p *.zip", false, {}, false},
      {"/bin/p ~", false, {}, false},
      {"A=1 /bin/p", false, {}, false},
      {"/bin/p # note", false, {}, false},
      {"/bin/p {a,b}", false, {}, false},
      {"/bin/p a|b", false, {}, false},
      {"/bin/p a&", false, {}, false},
      {"/bin/p (a)", false, {}, false},
      {std::string("/bin/p 'a\0b'", 12), false, {}, false},
      {std::string("/bin/p a\0b", 10), false, {}, false},
      {"/bin/p " + std::string(kDirectCommandLimit, 'a'), false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    DirectCommand command;
    bool direct = splitDirectCommand(c.line, command);
    EXPECT_EQ(direct, c.direct);
    if (!direct) continue;
    EXPECT_EQ(command.argv, c.argv);
    EXPECT_EQ(command.outputToNull, c.toNull);
  }
}

// Every hostile word, quoted as the system quotes it, reaches the program
// as the shell would hand it, whether the line is started directly or
// left to the shell; nothing of it is run.
TEST(RunHostShell, DirectStartGivesWhatTheShellGives) {
  TempDir dir;
  testing::ScopedCurrentDirectory here(dir.path());
  std::vector<std::string> lines;
  for (const std::string& word : kHostile) {
    lines.push_back("'/usr/bin/printf' '[%s]\\n' " + quoted(word));
  }
  std::string all = "'/usr/bin/printf' '[%s]\\n'";
  for (const std::string& word : kHostile) all += " " + quoted(word);
  lines.push_back(all);
  lines.push_back(all + " >/dev/null");
  lines.push_back("/usr/bin/printf >/dev/null '%s' -x; /usr/bin/printf shell");
  auto runAll = [&](const std::vector<std::string>& table) {
    int direct = 0;
    for (const std::string& line : table) {
      SCOPED_TRACE(line);
      DirectCommand command;
      if (splitDirectCommand(line, command)) ++direct;
      expectSame(bothWays(dir, line));
      ProgramOptions quiet;
      quiet.quiet = true;
      auto runs = bothWays(dir, line, quiet);
      expectSame(runs);
      EXPECT_EQ(runs.first.out, "");
    }
    return direct;
  };
  EXPECT_EQ(runAll(lines), static_cast<int>(kHostile.size()) + 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
  // The same words unquoted: the shell's own business, or plain words.
  std::vector<std::string> unquoted;
  for (const std::string& word : kHostile) {
    unquoted.push_back("'/usr/bin/printf' '[%s]\\n' x" + word);
  }
  EXPECT_GT(runAll(unquoted), 0);
}

// The program gets the environment the shell would give it: PWD the
// working directory's physical path, or the caller's PWD where it names
// that directory by another road (a link); everything else as it is.
TEST(RunHostShell, DirectStartHasTheShellsEnvironment) {
  TempDir dir;
  testing::makeDirs(dir / "real/inner");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  testing::ScopedEnv marker("ZUMBRA_TEST_MARK", "a b\nc");
  const std::string line = "'/usr/bin/env' -0";
  struct Case {
    std::optional<std::string> pwd;  // the caller's
    std::string workingDirectory;
  };
  const Case cases[] = {
      {std::nullopt, dir / "real/inner"},         {dir / "link/inner", dir / "real/inner"},
      {dir / "link/inner/.", dir / "real/inner"}, {"/nonexistent", dir / "link/inner"},
      {"relative", dir / "real/inner"},           {dir / "real", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pwd.value_or("(none)") + " in " + c.workingDirectory);
    testing::ScopedEnv pwd("PWD", c.pwd);
    ProgramOptions options;
    options.workingDirectory = c.workingDirectory;
    auto [direct, shell] = bothWays(dir, line, options);
    ASSERT_EQ(direct.result.exitCode, 0);
    // The order of the entries is the shell's business.
    auto entries = [](const std::string& text) {
      std::vector<std::string> list;
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        list.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      std::sort(list.begin(), list.end());
      return list;
    };
    EXPECT_EQ(entries(direct.out), entries(shell.out));
  }
}

// A program that cannot be started without the shell is left to it, which
// runs or reports it as it always did: a script without "#!" runs, a
// missing or unexecutable program is the shell's 127 or 126.
TEST(RunHostShell, ProgramsThatCannotStartDirectlyReportAsThroughTheShell) {
  TempDir dir;
  writeFile(dir / "no-hashbang", "printf 'script ran\\n'; exit 5\n");
  ::chmod((dir / "no-hashbang").c_str(), 0755);
  writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  writeFile(dir / "no-interpreter", "#!/nonexistent/interpreter\n");
  ::chmod((dir / "no-interpreter").c_str(), 0755);
  testing::makeDirs(dir / "subdir");
  struct Case {
    std::string program;
    int exitCode;
  };
  const Case cases[] = {
      {dir / "no-hashbang", 5},      {dir / "missing", 127}, {dir / "no-dir/missing", 127},
      {dir / "not-executable", 126}, {dir / "subdir", 126},  {dir / "no-interpreter", 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string line = quoted(c.program) + " 'arg'";
    DirectCommand command;
    ASSERT_TRUE(splitDirectCommand(line, command));
    auto runs = bothWays(dir, line);
    expectSame(runs);
    EXPECT_TRUE(runs.first.result.started);
    EXPECT_EQ(runs.first.result.exitCode, c.exitCode);
  }
  // A working directory that cannot be entered stays a start error.
  ProgramOptions options;
  options.workingDirectory = dir / "no-such-dir";
  ProgramResult result = runHostShell("'/bin/true'", options);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, dos::kPathNotFound);
}

}  // namespace
}  // namespace zumbra
