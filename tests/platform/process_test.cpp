// Child programs: argument splitting, shell quoting and translation, exit
// codes, start errors and the surroundings a child runs in.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/host_process.h"
#include "platform/host_terminal.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/scoped_env.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A shell script that writes each of its arguments, NUL-terminated, to the
// file named by $0.
constexpr char kWriteArguments[] = "for a do printf '%s\\000' \"$a\"; done > \"$0\"";

// A NUL ends a part rather than separating two, so empty parts survive: "a\0\0b\0" gives "a", ""
// and "b", and a lone NUL gives one empty part. Empty data gives no part at all, and a last part
// without its NUL is still kept.
std::vector<std::string> splitAtNul(const std::string& data) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start < data.size()) {
    std::string::size_type end = data.find('\0', start);
    // If end stayed npos, end + 1 would wrap round to 0 and the loop would begin again at the
    // start of the data, without end.
    if (end == std::string::npos) end = data.size();
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The arguments that a real program receives for `arguments`.
std::vector<std::string> argumentsSeen(const TempDir& dir,
                                       const std::vector<std::string>& arguments) {
  std::string out = dir / "args.out";
  // After -c and the script, the shell takes the next word as $0 and the rest as $1 onwards. The
  // output path is therefore only the redirection target, and "for a" walks over just the
  // arguments under test.
  std::vector<std::string> argv = {"-c", kWriteArguments, out};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramResult result = runHostProgram("/bin/sh", argv, {});
  // The function returns a value, so the fatal ASSERT forms, which return void, cannot be used;
  // after a failed start the file is still read.
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
  return splitAtNul(readFile(out));
}

ProgramResult shell(const std::string& command, bool quiet = false) {
  ProgramOptions options;
  options.quiet = quiet;
  return runHostShell(command, options);
}

TEST(SplitCommandTail, SplitsLikeADosRuntime) {
  struct Case {
    const char* tail;
    std::vector<std::string> arguments;
  };
  // The rows fix the splitting rules. Runs of blanks and tabs separate, double quotes group and
  // join on to touching text, and an unclosed quote runs to the end. A backslash is special only
  // in front of a double quote: two and a quote give one backslash and a closing quote, three and
  // a quote give one backslash and a literal quote. Single quotes, $ and ; are ordinary
  // characters.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a", {"a"}},
      {"  -o  /tmp/out   file.uue  ", {"-o", "/tmp/out", "file.uue"}},
      {"a\tb", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"say \\\"hi\\\" now\"", {"say \"hi\" now"}},
      {"\\\"x", {"\"x"}},
      {"C:\\DIR\\FILE.UUE -q", {"C:\\DIR\\FILE.UUE", "-q"}},
      {"\"C:\\MY DIR\\\\\" next", {"C:\\MY DIR\\", "next"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"open group  to the end", {"open group  to the end"}},
      {"it's;$(x)", {"it's;$(x)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(splitCommandTail(c.tail), c.arguments);
  }
}

// Names a message could carry: shell syntax of every kind.
const std::vector<std::string> kHostileNames = {
    "plain.zip",
    "two words.zip",
    "  blanks around  ",
    "semi;colon; rm -f x",
    "$(touch PWNED)",
    "`touch PWNED`",
    "$HOME and ${PATH}",
    "it's",
    "''",
    "\"double\" quotes",
    "back\\slash\\",
    "star * and ?.txt",
    "~tilde",
    "-n",
    "a|b&c>d<e",
    "new\nline",
    "!bang",
    "x>nul",
    "",
};

TEST(ShellQuote, QuotedNameReachesTheProgramUnchanged) {
  TempDir dir;
  std::string out = dir / "quoted.out";
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    // The cd comes first so that a name the shell wrongly executed would create PWNED in the
    // test's directory, where the check after the loop looks for it.
    std::string command = "cd " + shellQuote(dir.path()) + " && printf '%s\\000' " +
                          shellQuote(name) + " > " + shellQuote(out);
    ProgramResult result = shell(command);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    // The redirection empties the file for each name, so only the current one is compared. The NUL
    // is added as a std::string because a literal "\0" would be read as an empty C string and add
    // nothing.
    EXPECT_EQ(readFile(out), name + std::string(1, '\0'));
  }
  EXPECT_FALSE(testing::fileExists(dir / "PWNED"));
}

TEST(ShellQuote, QuotedNameSurvivesTheDosFormOfACommand) {
  // Through the host layer: "/C " and ">nul" are translated, the quoted
  // names are not.
  TempDir dir;
  PosixPlatform platform("zumbra");
  std::string out = dir / "quoted.out";
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    // The name "x>nul" is the critical one here: translated inside its quotes it would arrive as
    // "x>/dev/null" and fail the comparison, while the final 2>nul has to be translated.
    std::string command = "/C cd " + shellQuote(dir.path()) + " && printf '%s\\000' " +
                          shellQuote(name) + " > " + shellQuote(out) + " 2>nul";
    ProgramResult result = platform.runShell(command, {});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(out), name + std::string(1, '\0'));
  }
  EXPECT_FALSE(testing::fileExists(dir / "PWNED"));
  // An untranslated 2>nul would have created a file of that name here, since the command changes
  // into this directory first.
  EXPECT_FALSE(testing::fileExists(dir / "nul"));
}

TEST(ShellQuote, Forms) {
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("a b"), "'a b'");
  // Nothing can be escaped inside single quotes, so the quoted text is closed, a backslash-escaped
  // quote is added, and the quoting is opened again.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(RunHostProgram, ArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  // The list ends with an empty name, which the script writes as a lone NUL; splitAtNul keeps it,
  // so both lists have the same length.
  EXPECT_EQ(argumentsSeen(dir, kHostileNames), kHostileNames);
  // A command tail split and handed on without a shell.
  EXPECT_EQ(argumentsSeen(dir, splitCommandTail("-o \"/tmp/my dir/x;y\" $(id) 'q'")),
            (std::vector<std::string>{"-o", "/tmp/my dir/x;y", "$(id)", "'q'"}));
}

TEST(TranslateShellCommand, DosFormsBecomePosix) {
  struct Case {
    const char* line;
    const char* translated;
  };
  // A leading /C goes, in either case, only when a blank or the end of the line follows. The word
  // nul changes only as a whole redirection target: ";" ends the word, "." does not. Quoted or
  // escaped text stays. In the last row the \' outside quotes must not count as an opening quote,
  // or the state would be inverted and the real >nul would look quoted.
  const Case cases[] = {
      {"/C arj a x.arj >nul y", "arj a x.arj >/dev/null y"},
      {"/c zip x", "zip x"},
      {"/C", ""},
      {"/Cfoo", "/Cfoo"},
      {"run /C x", "run /C x"},
      {"p >NUL", "p >/dev/null"},
      {"p >Nul 2>nul", "p >/dev/null 2>/dev/null"},
      {"p > nul", "p > /dev/null"},
      {"p >>nul", "p >>/dev/null"},
      {"p >nul;q", "p >/dev/null;q"},
      {"p >nul.txt", "p >nul.txt"},
      {"p >null", "p >null"},
      {"p nul", "p nul"},
      {"p 2>&1 >nul", "p 2>&1 >/dev/null"},
      {"p 'a >nul b'", "p 'a >nul b'"},
      {"p \"a >nul\" >nul", "p \"a >nul\" >/dev/null"},
      {"p \\>nul", "p \\>nul"},
      {"p 'it'\\''s' >nul", "p 'it'\\''s' >/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(translateShellCommand(c.line), c.translated);
  }
}

TEST(RunHostShell, ReportsTheExitCodeAndSignal) {
  struct Case {
    const char* command;
    int exitCode;
  };
  // A shell ended by a signal is reported as 128 plus the signal number, so KILL gives 137 and
  // TERM 143. $$ is the shell's own process, so it is the shell itself that dies, and it still
  // counts as started.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + 9},
      {"kill -TERM $$", 128 + 15},
      {"kill -USR1 $$", 128 + 10},
      {"true >/dev/null; false", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProgramResult result = shell(c.command);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.startError, 0);
    EXPECT_EQ(result.exitCode, c.exitCode);
  }
}

TEST(RunHostShell, IsBinShEvenWithComspecSet) {
  testing::ScopedEnv comspec("COMSPEC", "C:\\COMMAND.COM");
  ProgramResult result = shell("exit 4");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 4);
}

TEST(RunHostShell, QuietSendsStandardOutputAndErrorToNull) {
  TempDir dir;
  std::string out = dir / "fds.out";
  // The shell's own descriptors, read before anything is redirected.
  std::string command =
      "a=$(readlink /proc/$$/fd/1); b=$(readlink /proc/$$/fd/2); "
      "printf '%s\\n%s\\n' \"$a\" \"$b\" > " +
      shellQuote(out);
  ASSERT_EQ(shell(command, true).exitCode, 0);
  EXPECT_EQ(readFile(out), "/dev/null\n/dev/null\n");
  ASSERT_EQ(shell(command, false).exitCode, 0);
  // This needs a test run whose own standard output and error are not /dev/null already.
  EXPECT_EQ(readFile(out).find("/dev/null"), std::string::npos);
}

// An archive member of any size stops at the limit: the child's write
// fails and the file never grows beyond it.
TEST(RunHostShell, FileSizeLimitCapsWhatTheChildWrites) {
  TempDir dir;
  std::string big = dir / "big";
  ProgramOptions options;
  options.fileSizeLimit = 4096;
  ProgramResult result = runHostShell("head -c 100000 /dev/zero > " + shellQuote(big), options);
  EXPECT_TRUE(result.started);
  // Any non-zero code will do, so the test does not depend on how head's failed write shows in the
  // exit code.
  EXPECT_NE(result.exitCode, 0);
  // The word struct is needed because a function named stat hides the type.
  struct stat info {};
  ASSERT_EQ(::stat(big.c_str(), &info), 0);
  EXPECT_LE(info.st_size, 4096);
  // Without the limit the same command writes it all.
  ASSERT_EQ(shell("head -c 100000 /dev/zero > " + shellQuote(big)).exitCode, 0);
  // The redirection truncates the file first, so the size counts this run alone. A limit left
  // behind on the calling process would be inherited by this child and cut the file short again.
  ASSERT_EQ(::stat(big.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 100000);
}

TEST(RunHostProgram, ProgramsThatCannotStartAreStartErrors) {
  TempDir dir;
  writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  // Modes are set explicitly, so each file has exactly one obstacle to starting, whatever mode
  // writeFile gave it.
  chmod((dir / "not-executable").c_str(), 0644);
  writeFile(dir / "no-interpreter", "#!/nonexistent/interpreter\n");
  chmod((dir / "no-interpreter").c_str(), 0755);
  writeFile(dir / "garbage", "neither a script nor a program\n");
  chmod((dir / "garbage").c_str(), 0755);
  testing::makeDirs(dir / "subdir");
  struct Case {
    std::string program;
    int startError;
  };
  // The system's exec call reports the same error for a missing file, a missing directory and a
  // missing interpreter, yet the missing directory is expected to have its own code. The "garbage"
  // row shows that a file without a known format is not passed on to a shell.
  const Case cases[] = {
      {dir / "missing", dos::kFileNotFound},
      {dir / "no-dir/missing", dos::kPathNotFound},
      {dir / "not-executable", dos::kAccessDenied},
      {dir / "subdir", dos::kAccessDenied},
      {dir / "no-interpreter", dos::kFileNotFound},
      {dir / "garbage", 11},
      {"", dos::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProgramResult result = runHostProgram(c.program, {"arg"}, {});
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startError, c.startError);
    // The exit code stays 0 after a failed start, so a caller must look at started before taking 0
    // for success.
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST(RunHostProgram, ExitCodeOfTheProgramItself) {
  ProgramResult result = runHostProgram("/bin/sh", {"-c", "exit 7"}, {});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 7);
  // Exit code 127 is the program's own, not a start failure.
  result = runHostProgram("/bin/sh", {"-c", "exit 127"}, {});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 127);
}

// The child starts in the directory asked for, the caller's own staying as
// it is; through the host layer the directory is a system path, looked up
// without regard to letter case.
TEST(RunHostProgram, ChildStartsInTheWorkingDirectoryGiven) {
  TempDir dir;
  testing::makeDirs(dir / "work/Inner");
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  const std::string before = platform->currentDirectory();
  struct Case {
    std::string directory;  // as given
    bool throughLayer;      // PosixPlatform::runProgram, else runHostProgram
    std::string expected;   // what the child's pwd prints; empty: no start
  };
  // An empty directory means the caller's own. The last character of currentDirectory() is cut off
  // because pwd prints no closing separator.
  const Case cases[] = {
      {dir / "work", false, dir / "work"}, {"", false, before.substr(0, before.size() - 1)},
      {dir / "missing", false, ""},        {dir / "WORK/INNER", true, dir / "work/Inner"},
      {dir / "work/missing", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    std::string out = dir / "pwd.out";
    // Emptied for each row, so that a path from an earlier row cannot pass for this one, and so
    // that a child that never ran leaves it visibly empty.
    writeFile(out, "");
    ProgramOptions options;
    options.workingDirectory = c.directory;
    // The same arguments as a list and as a command tail.
    std::vector<std::string> argv = {"-c", "pwd -P > \"$0\"", out};
    // The tail reads -c "pwd -P > \"$0\"" followed by the path, which splits into the same three
    // words as argv. The path stands unquoted, so it must hold no blanks.
    std::string tail = "-c \"pwd -P > \\\"$0\\\"\" " + out;
    ProgramResult result = c.throughLayer ? platform->runProgram("/bin/sh", tail, options)
                                          : runHostProgram("/bin/sh", argv, options);
    if (c.expected.empty()) {
      EXPECT_FALSE(result.started);
      EXPECT_EQ(result.startError, dos::kPathNotFound);
      EXPECT_EQ(readFile(out), "");
    } else {
      ASSERT_TRUE(result.started);
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(readFile(out), c.expected + "\n");
    }
    // Checked after failed starts as well.
    EXPECT_EQ(platform->currentDirectory(), before);
  }
  // Shell commands too.
  ProgramOptions options;
  options.workingDirectory = dir / "WORK";
  // The redirection is relative, so the file's place as well as its text shows where the shell
  // ran.
  ASSERT_EQ(platform->runShell("pwd -P > pwd.out", options).exitCode, 0);
  EXPECT_EQ(readFile(dir / "work/pwd.out"), dir / "work\n");
}

// Replaces standard input of the test with a pipe holding text, so that a
// child that inherited it would see that text.
class StandardInputWithText {
 public:
  StandardInputWithText() {
    saved_ = dup(STDIN_FILENO);
    int fds[2];
    if (pipe(fds) == 0) {
      // Seven bytes fit into the pipe's buffer, so the write does not block although nobody is
      // reading yet.
      ssize_t ignored = write(fds[1], "secret\n", 7);
      (void)ignored;
      // With the last write end closed, a child that did inherit the pipe would read the text and
      // then end of file, instead of waiting for more.
      close(fds[1]);
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
    }
  }
  ~StandardInputWithText() {
    // Putting the original back also closes descriptor 0's hold on the pipe.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(RunHostProgram, StandardInputIsDevNull) {
  TempDir dir;
  std::string out = dir / "stdin.out";
  StandardInputWithText input;
  ProgramResult result =
      runHostProgram("/bin/sh", {"-c", "readlink /proc/$$/fd/0 > \"$0\"; cat >> \"$0\"", out}, {});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
  // cat appends whatever standard input holds; an inherited pipe would add "secret" after the
  // first line.
  EXPECT_EQ(readFile(out), "/dev/null\n");
}

TEST(RunHostProgram, ChildGetsTheDefaultPipeSignalThoughTheCallerIgnoresIt) {
  TempDir dir;
  std::string out = dir / "sigign.out";
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  ProgramResult result =
      runHostProgram("/bin/sh", {"-c", "grep SigIgn /proc/$$/status | cut -f2 > \"$0\"", out}, {});
  // Restored before the checks, so that a failing ASSERT cannot leave SIGPIPE ignored for the
  // tests that follow.
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exitCode, 0);
  // SigIgn is a hexadecimal mask in which signal n is bit n - 1, so SIGPIPE, 13, is 0x1000. An
  // ignored signal stays ignored across exec, which is why the child's mask would show it.
  unsigned long long ignored = std::stoull(readFile(out), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << readFile(out);
}

TEST(RunHostProgram, ChildWritesToDevNullOnceNobodyReadsTheConsole) {
  TempDir dir;
  std::string out = dir / "stdout.out";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the reader of the console has gone
  // The read end is closed before the fork, so neither process keeps a copy that would still count
  // as a reader. The fork keeps the changed descriptors and signal handling out of the test
  // process.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // The console of this process: its standard output a pipe nobody reads.
    HostTerminal console(STDIN_FILENO, STDOUT_FILENO);
    console.installInterruptHandlers();
    // The final "echo more" decides the shell's exit code, so a standard output that could not be
    // written to would show as a failure.
    ProgramResult result = runHostProgram(
        "/bin/sh",
        {"-c", "seen=$(readlink /proc/$$/fd/1); echo \"$seen\" > \"$0\"; echo more", out}, {});
    // The result travels as the exit status, because a failed check in this process would not
    // reach the parent. _exit skips exit hooks and does not flush buffers copied from the parent.
    _exit(result.started && result.exitCode == 0 ? 0 : 1);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(out), "/dev/null\n");
}

TEST(RunHostProgram, ChildLeadsAProcessGroupOfItsOwn) {
  TempDir dir;
  std::string out = dir / "group.out";
  // Fields 1 and 5 of /proc/PID/stat: the process and its group.
  ProgramResult result =
      runHostProgram("/bin/sh", {"-c", "cut -d' ' -f1,5 /proc/$$/stat > \"$0\"", out}, {});
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exitCode, 0);
  std::string text = readFile(out);
  // For "1234 1234\n" the blank is at 4, giving process 1234 and group 1234; stol stops at the
  // newline. Cutting at blanks works because the name in field 2 has none for this shell.
  std::string::size_type blank = text.find(' ');
  ASSERT_NE(blank, std::string::npos) << text;
  long pid = std::stol(text.substr(0, blank));
  long group = std::stol(text.substr(blank + 1));
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, static_cast<long>(getpgrp()));
}

TEST(RunHostProgram, DescriptorsOfTheCallerAreNotInherited) {
  TempDir dir;
  std::string out = dir / "fds.out";
  int leaked = open((dir / "fds.out").c_str(), O_WRONLY | O_CREAT, 0644);  // no O_CLOEXEC
  // Descriptors 0 to 2 are open in the child in any case, so only a higher number can show a leak.
  ASSERT_GE(leaked, 3);
  std::string probe =
      "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo open || echo closed";
  // The redirection belongs to the last echo alone. With the descriptor open, "open" would go to
  // standard output and leave the file empty, which fails the comparison too.
  ProgramResult result = runHostProgram("/bin/sh", {"-c", probe + " > \"$0\"", out}, {});
  close(leaked);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(readFile(out), "closed\n");
}

TEST(RunHostProgram, ChildThatTouchesTheTerminalDoesNotHang) {
  // A child in a background group that signals itself as if it had written
  // to the terminal under "stty tostop" is not stopped.
  ProgramResult result =
      runHostProgram("/bin/sh", {"-c", "kill -TTOU $$; kill -TTIN $$; exit 5"}, {});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 5);
}

}  // namespace
}  // namespace zumbra
