// The console terminal: SGR colours through a pseudo-terminal and none
// through a pipe, CP866 to UTF-8, the Escape key and the interrupt signals.
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/text.h"
#include "common/temp_dir.h"
#include "platform/cp866.h"
#include "platform/host_process.h"
#include "platform/host_terminal.h"
#include "platform/scoped_env.h"

namespace zumbra {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A pseudo-terminal: the test plays the user at the master side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slaveName_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slaveName() const { return slaveName_; }

  /// No output processing, so that the bytes read are the bytes written.
  void makeRaw() {
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  /// What the terminal received, until nothing more comes for a moment.
  std::string output() {
    std::string out;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  /// Keys typed by the user.
  void type(std::string_view keys) {
    ssize_t n = write(master_, keys.data(), keys.size());
    ASSERT_EQ(n, static_cast<ssize_t>(keys.size()));
  }
  /// True when the terminal is in its normal mode (canonical, echo).
  bool canonicalWithEcho() const {
    termios t;
    tcgetattr(slave_, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
  /// True when the terminal turns "\n" into CR LF on output.
  bool outputProcessed() const {
    termios t;
    tcgetattr(slave_, &t);
    return (t.c_oflag & OPOST) && (t.c_oflag & ONLCR);
  }
  /// True when the terminal is in key-test mode (neither).
  bool keyTestMode() const {
    termios t;
    tcgetattr(slave_, &t);
    return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

// The environment that decides colours and conversion, for one test.
struct TerminalEnvironment {
  explicit TerminalEnvironment(std::optional<std::string> term = "xterm",
                               std::optional<std::string> noColor = std::nullopt,
                               std::optional<std::string> locale = "C")
      : term_("TERM", std::move(term)),
        noColor_("NO_COLOR", std::move(noColor)),
        lcAll_("LC_ALL", std::move(locale)) {}
  ScopedEnv term_;
  ScopedEnv noColor_;
  ScopedEnv lcAll_;
};

bool utf8LocaleInstalled() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return false;
  freelocale(loc);
  return true;
}

TEST(SgrSequence, DrawsForegroundBackgroundAndBlink) {
  struct Case {
    std::uint8_t attribute;
    const char* sequence;
  };
  const Case cases[] = {
      {0x07, "\x1b[0m"},          // the start attribute: the terminal's own colours
      {0x00, "\x1b[0;30m"},       // black
      {0x01, "\x1b[0;34m"},       // blue
      {0x02, "\x1b[0;32m"},       // green
      {0x03, "\x1b[0;36m"},       // cyan
      {0x04, "\x1b[0;31m"},       // red
      {0x06, "\x1b[0;33m"},       // brown
      {0x08, "\x1b[0;90m"},       // dark grey
      {0x0A, "\x1b[0;92m"},       // light green
      {0x0B, "\x1b[0;96m"},       // light cyan
      {0x0C, "\x1b[0;91m"},       // light red
      {0x0E, "\x1b[0;93m"},       // yellow
      {0x0F, "\x1b[0;97m"},       // white
      {0x1E, "\x1b[0;93;44m"},    // yellow on blue
      {0x47, "\x1b[0;37;41m"},    // light grey on red is not the start attribute
      {0x8C, "\x1b[0;5;91m"},     // blinking light red
      {0xF0, "\x1b[0;5;30;47m"},  // blinking black on light grey
      {0x87, "\x1b[0;5;37m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(sgrSequence(c.attribute), c.sequence);
  }
}

TEST(HostTerminalOutput, DrawsAttributesOnlyInFrontOfWrittenText) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  pty.makeRaw();
  TerminalEnvironment env;
  HostTerminal terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.colorOutput());

  EXPECT_TRUE(terminal.write("start ", 0x07));
  EXPECT_TRUE(terminal.write("", 0x0C));  // nothing written, nothing drawn
  EXPECT_TRUE(terminal.write("one ", 0x03));
  EXPECT_TRUE(terminal.write("two ", 0x03));
  EXPECT_TRUE(terminal.write("Error!\r\n", 0x0C));  // a Linux line end
  EXPECT_TRUE(terminal.write("back", 0x03));
  EXPECT_TRUE(terminal.write("grey", 0x07));
  EXPECT_TRUE(terminal.write("blink", 0x8C));
  EXPECT_EQ(pty.output(),
            "start \x1b[0;36mone two \x1b[0;91mError!\n\x1b[0;36mback\x1b[0mgrey"
            "\x1b[0;5;91mblink");
  terminal.restore();
  EXPECT_EQ(pty.output(), "\x1b[0m");
  terminal.restore();
  EXPECT_EQ(pty.output(), "");
}

TEST(HostTerminalOutput, RestoreWritesNothingWhenNoColourWasDrawn) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalEnvironment env;
  HostTerminal terminal(pty.slave(), pty.slave());
  // Quiet: the console writes nothing, so nothing at all reaches the screen.
  EXPECT_TRUE(terminal.write("", 0x0A));
  EXPECT_TRUE(terminal.write("", 0x03));
  terminal.restore();
  EXPECT_EQ(pty.output(), "");
}

TEST(HostTerminalOutput, NoSequencesWithoutAColourTerminal) {
  struct Case {
    const char* name;
    bool pipe;
    std::optional<std::string> term;
    std::optional<std::string> noColor;
  };
  const Case cases[] = {
      {"pipe", true, "xterm", std::nullopt},
      {"NO_COLOR", false, "xterm", "1"},
      {"TERM=dumb", false, "dumb", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEnvironment env(c.term, c.noColor);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    pty.makeRaw();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int out = c.pipe ? fds[1] : pty.slave();
    {
      HostTerminal terminal(STDIN_FILENO, out);
      EXPECT_FALSE(terminal.colorOutput());
      EXPECT_TRUE(terminal.write("cyan ", 0x03));
      EXPECT_TRUE(terminal.write("red", 0x8C));
      terminal.restore();
    }
    close(fds[1]);
    std::string received;
    if (c.pipe) {
      char buffer[256];
      ssize_t n;
      while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
    } else {
      received = pty.output();
    }
    close(fds[0]);
    EXPECT_EQ(received, "cyan red");
  }
}

TEST(HostTerminalOutput, ColoursAreDrawnAfreshAfterAChild) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  pty.makeRaw();
  TerminalEnvironment env;
  HostTerminal terminal(pty.slave(), pty.slave());
  EXPECT_TRUE(terminal.write("a", 0x03));
  terminal.suspendForChild();  // the child's output in the terminal's own colours
  EXPECT_EQ(pty.output(), "\x1b[0;36ma\x1b[0m");
  terminal.resumeAfterChild();
  EXPECT_TRUE(terminal.write("b", 0x03));
  EXPECT_TRUE(terminal.write("c", 0x07));
  EXPECT_EQ(pty.output(), "\x1b[0;36mb\x1b[0mc");
}

TEST(HostTerminalOutput, FailedWriteIsReported) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  TerminalEnvironment env;
  HostTerminal terminal(STDIN_FILENO, full);
  // Text for a file or device waits for the flush, which reports the failure.
  EXPECT_FALSE(terminal.write("text", 0x03) && terminal.flush());
  EXPECT_TRUE(terminal.lastWriteFailed());
  EXPECT_TRUE(terminal.write("", 0x03));
  EXPECT_FALSE(terminal.lastWriteFailed());
  close(full);
}

// A pipe the test reads back once the writer is done with it.
class ReadBackPipe {
 public:
  ReadBackPipe() { ok_ = pipe(fds_) == 0; }
  ~ReadBackPipe() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  bool ok() const { return ok_; }
  int writer() const { return fds_[1]; }
  /// Everything written so far (the write side stays open).
  std::string drain() {
    std::string out;
    char buffer[4096];
    pollfd p{fds_[0], POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  /// The reader goes away, as `head` does.
  void closeReader() {
    close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

TEST(HostLineEnds, DosLineEndsBecomeLinuxOnesAndAPipeGetsNoCr) {
  struct Case {
    std::string text;
    std::string terminal;
    std::string pipe;
  };
  const Case cases[] = {
      {"Ok\r\n", "Ok\n", "Ok\n"},
      {"\n\rSyntax: ", "\nSyntax: ", "\nSyntax: "},
      {"\r\n! Error: x\r\n", "\n! Error: x\n", "\n! Error: x\n"},
      {"a\r\n\r\nb", "a\n\nb", "a\n\nb"},
      {"decoder...\r\n\n", "decoder...\n\n", "decoder...\n\n"},
      {"\n\r\n", "\n\n", "\n\n"},
      {"\rInternal decoder reports: ", "\rInternal decoder reports: ",
       "Internal decoder reports: "},
      {"one\rtwo\r", "one\rtwo\r", "onetwo"},
      {"\r", "\r", ""},
      {"plain", "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(hostLineEnds(c.text, true), c.terminal);
    EXPECT_EQ(hostLineEnds(c.text, false), c.pipe);
  }
}

TEST(HostTerminalOutput, ProgressReachesATerminalButNeverAPipe) {
  TerminalEnvironment env;
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  pty.makeRaw();
  HostTerminal onScreen(pty.slave(), pty.slave());
  EXPECT_TRUE(onScreen.writeProgress("\rSection [1/2]", 0x07));
  EXPECT_TRUE(onScreen.write("\rdone\r\n", 0x07));
  EXPECT_EQ(pty.output(), "\rSection [1/2]\rdone\n");

  ReadBackPipe out;
  ASSERT_TRUE(out.ok());
  HostTerminal piped(STDIN_FILENO, out.writer());
  EXPECT_TRUE(piped.writeProgress("\rSection [1/2]", 0x07));
  EXPECT_TRUE(piped.write("\rdone\r\n", 0x07));
  EXPECT_TRUE(piped.write("\r", 0x0C));  // nothing left to write
  EXPECT_EQ(out.drain(), "");            // kept back until the flush
  EXPECT_TRUE(piped.flush());
  EXPECT_EQ(out.drain(), "done\n");
}

TEST(HostTerminalOutput, ErrorsGoToTheirOwnStreamColouredOnlyOnATerminal) {
  TerminalEnvironment env;
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  pty.makeRaw();
  ReadBackPipe out;
  ReadBackPipe err;
  ASSERT_TRUE(out.ok() && err.ok());

  // Standard output a terminal, standard error a pipe: plain text there.
  HostTerminal pipedErrors(STDIN_FILENO, pty.slave(), processEnvironment(), err.writer());
  EXPECT_TRUE(pipedErrors.colorOutput());
  EXPECT_FALSE(pipedErrors.errorColorOutput());
  pipedErrors.writeError("\r\n! Error: x\r\n", 0x0C);
  EXPECT_EQ(err.drain(), "\n! Error: x\n");
  EXPECT_EQ(pty.output(), "");

  // Standard error the terminal: red, reset after the message, and the
  // next text of standard output on the same terminal draws its colour
  // again.
  HostTerminal shared(STDIN_FILENO, pty.slave(), processEnvironment(), pty.slave());
  EXPECT_TRUE(shared.errorColorOutput());
  EXPECT_TRUE(shared.write("cyan ", 0x03));
  shared.writeError("\r\n! Error: x\r\n", 0x0C);
  EXPECT_TRUE(shared.write("again", 0x03));
  EXPECT_EQ(pty.output(), "\x1b[0;36mcyan \x1b[0;91m\n! Error: x\n\x1b[0m\x1b[0;36magain");
  shared.writeError("grey\r\n", 0x07);
  EXPECT_EQ(pty.output(), "grey\n");

  // NO_COLOR holds for both streams; standard output stays untouched.
  TerminalEnvironment noColour("xterm", "1");
  HostTerminal plain(STDIN_FILENO, out.writer(), processEnvironment(), pty.slave());
  EXPECT_FALSE(plain.errorColorOutput());
  plain.writeError("\r\nred\r\n", 0x0C);
  EXPECT_EQ(pty.output(), "\nred\n");
  EXPECT_EQ(out.drain(), "");
}

TEST(HostTerminalOutput, AClosedPipeTakesNoMoreTextAndIsAStopCause) {
  TerminalEnvironment env;
  // Without a reader the write fails with EPIPE instead of the signal, as
  // in zumbra, which ignores SIGPIPE.
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  for (bool probeFirst : {true, false}) {
    SCOPED_TRACE(probeFirst ? "seen before a child starts" : "seen by a write");
    ReadBackPipe out;
    ASSERT_TRUE(out.ok());
    HostTerminal terminal(STDIN_FILENO, out.writer());
    EXPECT_TRUE(terminal.write("first\r\n", 0x07));
    EXPECT_TRUE(terminal.flush());
    EXPECT_FALSE(terminal.probeOutputClosed());
    EXPECT_FALSE(terminal.stopCauses().consoleClosed);
    EXPECT_EQ(out.drain(), "first\n");

    out.closeReader();
    if (probeFirst) {
      EXPECT_TRUE(terminal.probeOutputClosed());
    }
    EXPECT_FALSE(terminal.write("lost", 0x07) && terminal.flush());
    EXPECT_TRUE(terminal.outputClosed());
    EXPECT_TRUE(terminal.stopCauses().consoleClosed);
    EXPECT_FALSE(terminal.write("also lost", 0x07));
    EXPECT_FALSE(terminal.flush());
  }
}

TEST(HostTerminalKeyboard, AClosedPipeIsOneStopRequest) {
  ReadBackPipe out;
  ASSERT_TRUE(out.ok());
  out.closeReader();
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    HostTerminal terminal(STDIN_FILENO, out.writer());
    terminal.installInterruptHandlers();
    bool before = terminal.escapeRequested();
    bool written = terminal.write("lost", 0x07) && terminal.flush();
    bool first = terminal.escapeRequested();
    bool second = terminal.escapeRequested();
    _exit(!before && !written && first && !second ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Cp866, AgreesWithTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP866 converter installed";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    char in = static_cast<char>(byte);
    char out[8];
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
    EXPECT_EQ(cp866ToUtf8(std::string(1, in)), std::string(out, outPtr));
  }
  iconv_close(cd);
}

TEST(Cp866, ConvertsTheSystemsTexts) {
  struct Case {
    const char* cp866;
    const char* utf8;
  };
  const Case cases[] = {
      {"\xFE Done.", "\u25A0 Done."},
      {"\xC4\xC4\xC4", "\u2500\u2500\u2500"},
      {"\x80\x9F\xA0\xAF\xE0\xEF", "\u0410\u042F\u0430\u043F\u0440\u044F"},
      {"\xF0\xF1\xFC\xFF", "\u0401\u0451\u2116\u00A0"},
      {"\xB0\xC9\xCD\xBB\xDB", "\u2591\u2554\u2550\u2557\u2588"},
      {"\r\nplain ASCII\t~", "\r\nplain ASCII\t~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp866);
    EXPECT_EQ(cp866ToUtf8(c.cp866), c.utf8);
  }
  EXPECT_EQ(cp866CodePoint(0xFE), U'\u25A0');
  EXPECT_EQ(cp866CodePoint(0xC4), U'\u2500');
}

// Typed UTF-8 comes back to the byte it came from; what CP866 lacks, and
// bytes that are no UTF-8, become the substitute that matches nothing.
TEST(Cp866, TypedUtf8BecomesCp866) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(utf8ToCp866(cp866ToUtf8(one)), one) << byte;
  }
  const std::pair<std::string, std::string> cases[] = {
      {"ru.\xD0\xBF\xD1\x80\xD0\xBE\xD1\x87\xD0\xB5\xD0\xB5", "ru.\xAF\xE0\xAE\xE7\xA5\xA5"},
      {"*\xE2\x82\xAC", std::string("*") + kSubstituteChar},         // euro sign
      {"\xF0\x9F\x98\x80x", std::string(1, kSubstituteChar) + "x"},  // outside the plane
      {"a\xD0", std::string("a") + kSubstituteChar},                 // cut sequence
      {"\xC0\xAF", std::string(2, kSubstituteChar)},                 // overlong "/"
      {"\xED\xA0\x80", std::string(3, kSubstituteChar)},             // a surrogate
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(utf8ToCp866(typed), expected) << typed;
}

// Host pieces reach the console as their bytes, the rest converted only
// for a UTF-8 terminal; the marks never show.
TEST(Cp866, ConsoleTextConvertsOnlyTheSystemsPieces) {
  const std::string path = "/srv/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B/";  // UTF-8
  const std::string text = "\xFE Created dir: " + hostText(path) + " \x80\r\n";
  EXPECT_EQ(consoleText(text, true), "\u25A0 Created dir: " + path + " \u0410\r\n");
  EXPECT_EQ(consoleText(text, false), "\xFE Created dir: " + path + " \x80\r\n");
  EXPECT_EQ(withoutMarks(text), "\xFE Created dir: " + path + " \x80\r\n");
}

TEST(HostTerminalOutput, ConvertsToUtf8WhenTheLocaleAsksForIt) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    const char* name;
    std::optional<std::string> lcAll;
    std::optional<std::string> lang;
    std::string expected;
  };
  const Case cases[] = {
      {"C.UTF-8", "C.UTF-8", std::nullopt, "\u25A0 Done. \u2500"},
      {"C", "C", "C.UTF-8", "\xFE Done. \xC4"},
      {"POSIX", "POSIX", std::nullopt, "\xFE Done. \xC4"},
      {"LANG only", std::nullopt, "C.UTF-8", "\u25A0 Done. \u2500"},
      {"missing UTF-8 locale", std::nullopt, "xx_YY.UTF-8", "\u25A0 Done. \u2500"},
  };
  ScopedEnv lcCtype("LC_CTYPE", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEnvironment env("xterm", std::nullopt, c.lcAll);
    ScopedEnv lang("LANG", c.lang);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    pty.makeRaw();
    HostTerminal terminal(pty.slave(), pty.slave());
    EXPECT_TRUE(terminal.write("\xFE Done. \xC4", 0x07));
    EXPECT_EQ(pty.output(), c.expected);
  }
}

TEST(HoldsLoneEscape, TellsTheEscapeKeyFromSequences) {
  struct Case {
    const char* keys;
    bool escape;
  };
  const Case cases[] = {
      {"", false},
      {"q", false},
      {"\x1b", true},
      {"abc\x1b", true},
      {"\x1b\x1b", true},     // pressed twice
      {"\x1b\r", true},       // Escape, then Enter
      {"\x1b[A", false},      // cursor up
      {"\x1b[15~", false},    // F5
      {"\x1b[1;5C", false},   // Ctrl+cursor right
      {"\x1bOP", false},      // F1
      {"\x1b[[A", false},     // F1 on the Linux console
      {"\x1bx", false},       // Alt+x
      {"\x1b\x1b[A", false},  // Alt+cursor up
      {"\x1b[A\x1b", true},   // a cursor key, then Escape
      {"\x1b[Aq\x1b[B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.keys)));
    EXPECT_EQ(holdsLoneEscape(c.keys), c.escape);
  }
}

// A process of its own with the pseudo-terminal as its controlling terminal,
// standard input and output, running a HostTerminal with its handlers
// installed. The test sends it one-letter commands and reads one-letter
// replies.
class TerminalChild {
 public:
  using Command = std::function<char(char)>;

  TerminalChild(const PseudoTerminal& pty, Command extra = {}) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      setsid();
      int tty = open(pty.slaveName().c_str(), O_RDWR);  // becomes the controlling terminal
      if (tty < 0) _exit(90);
      dup2(tty, STDIN_FILENO);
      dup2(tty, STDOUT_FILENO);
      if (tty > STDOUT_FILENO) close(tty);
      serve(toChild[0], fromChild[1], extra);
    }
    close(toChild[0]);
    close(fromChild[1]);
    commands_ = toChild[1];
    replies_ = fromChild[0];
  }

  ~TerminalChild() {
    if (commands_ >= 0) close(commands_);
    if (replies_ >= 0) close(replies_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  /// Sends a command without waiting for its reply.
  void send(char command) {
    ssize_t n = write(commands_, &command, 1);
    (void)n;
  }
  /// The next reply; '!' when none came in time.
  char reply() {
    pollfd p{replies_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return '!';
    char answer;
    return read(replies_, &answer, 1) == 1 ? answer : '!';
  }
  /// Sends a command and returns its reply.
  char ask(char command) {
    send(command);
    return reply();
  }

  /// Waits for the process to end; its wait status, or -1 after a timeout.
  int wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  // Commands: 'i' install the handlers, 'p' poll, 'k' poll once keys have
  // arrived, 'x' exit normally; others go to `extra`.
  [[noreturn]] static void serve(int commands, int replies, const Command& extra) {
    HostTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
    for (;;) {
      char command;
      ssize_t got = read(commands, &command, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) break;
      char reply = '?';
      switch (command) {
        case 'i':
          terminal.installInterruptHandlers();
          reply = 'y';
          break;
        case 'k': {
          pollfd p{STDIN_FILENO, POLLIN, 0};
          poll(&p, 1, 5000);
          reply = terminal.escapeRequested() ? '1' : '0';
          break;
        }
        case 'p':
          reply = terminal.escapeRequested() ? '1' : '0';
          break;
        case 'x':
          if (write(replies, "y", 1) == 1) exit(0);  // the exit hook restores
          _exit(91);
        default:
          if (extra) reply = extra(command);
      }
      if (write(replies, &reply, 1) != 1) _exit(92);
    }
    _exit(93);
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  bool reaped_ = false;
};

TEST(HostTerminalKeyboard, EscapeAloneIsAnAbortRequest) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.canonicalWithEcho());
  TerminalChild child(pty);
  ASSERT_EQ(child.ask('i'), 'y');
  EXPECT_TRUE(pty.keyTestMode());
  EXPECT_EQ(child.ask('p'), '0');

  struct Case {
    const char* keys;
    char reply;
  };
  const Case cases[] = {
      {"\x1b[A", '0'}, {"q", '0'},        {"\x1b", '1'},   {"\x1bOP", '0'},
      {"\x1bx", '0'},  {"\x1b\x1b", '1'}, {"ab\x1b", '1'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.keys)));
    pty.type(c.keys);
    EXPECT_EQ(child.ask('k'), c.reply);
    EXPECT_EQ(child.ask('p'), '0');  // the keys were consumed
  }
  // Keys are not echoed in key-test mode.
  EXPECT_EQ(pty.output(), "");

  ASSERT_EQ(child.ask('x'), 'y');
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pty.canonicalWithEcho());
}

TEST(HostTerminalKeyboard, FirstPollInstallsTheKeyTest) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalChild child(pty);
  EXPECT_EQ(child.ask('p'), '0');
  EXPECT_TRUE(pty.keyTestMode());
  // Output processing stays on: the Linux line ends reach the screen as
  // CR LF.
  EXPECT_TRUE(pty.outputProcessed());
  pty.type("\x1b");
  EXPECT_EQ(child.ask('k'), '1');
}

TEST(HostTerminalKeyboard, InterruptSignalIsAnAbortRequestAndASecondEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    TerminalChild child(pty);
    ASSERT_EQ(child.ask('i'), 'y');
    ASSERT_TRUE(pty.keyTestMode());

    ASSERT_EQ(kill(child.pid(), sig), 0);
    EXPECT_EQ(child.ask('p'), '1');
    EXPECT_EQ(child.ask('p'), '0');  // consumed

    ASSERT_EQ(kill(child.pid(), sig), 0);
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(pty.canonicalWithEcho());
  }
}

TEST(HostTerminalKeyboard, FatalSignalsRestoreTheTerminal) {
  for (int sig : {SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, SIGALRM, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    pty.makeRaw();
    TerminalEnvironment env;
    TerminalChild child(pty, [](char command) {
      if (command != 'c') return '?';
      return HostTerminal::current().write("red", 0x0C) ? 'y' : 'n';
    });
    ASSERT_EQ(child.ask('i'), 'y');
    ASSERT_EQ(child.ask('c'), 'y');
    ASSERT_TRUE(pty.keyTestMode());
    ASSERT_EQ(pty.output(), "\x1b[0;91mred");

    ASSERT_EQ(kill(child.pid(), sig), 0);
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    // Back in the terminal's own colours. (The raw mode set by the test is
    // the mode this terminal had at start.)
    EXPECT_EQ(pty.output(), "\x1b[0m");
    termios t;
    tcgetattr(pty.slave(), &t);
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_FALSE(t.c_oflag & OPOST);
  }
}

TEST(HostTerminalKeyboard, ChildProgramRunsWithTheTerminalInItsNormalMode) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TempDir dir;
  std::string out = dir / "stty.out";
  TerminalChild child(pty, [&](char command) {
    if (command != 'c') return '?';
    ProgramResult result =
        runHostProgram("/bin/sh", {"-c", "stty -a < /dev/tty > \"$0\"", out}, {});
    return result.started && result.exitCode == 0 ? 'y' : 'n';
  });
  ASSERT_EQ(child.ask('i'), 'y');
  ASSERT_TRUE(pty.keyTestMode());
  ASSERT_EQ(child.ask('c'), 'y');
  std::string modes = testing::readFile(out);
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
  EXPECT_TRUE(pty.keyTestMode());
}

// True while `pid` runs (a zombie has ended).
bool running(pid_t pid) {
  std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  std::string::size_type close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(HostTerminalKeyboard, ControlCReachesOnlyThisProgramAndASecondEndsTheChildToo) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TempDir dir;
  std::string pidFile = dir / "child.pid";
  // Orphaned descendants come to this process, so that the grandchild can
  // be reaped and its end seen.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t grandchild = -1;
  {
    TerminalChild child(pty, [&](char command) {
      if (command != 'l') return '?';
      runHostProgram("/bin/sh",
                     {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", pidFile},
                     {});
      return 'y';
    });
    ASSERT_EQ(child.ask('i'), 'y');
    child.send('l');
    for (int i = 0; i < 500 && !testing::fileExists(pidFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(testing::fileExists(pidFile));
    grandchild = static_cast<pid_t>(std::stol(testing::readFile(pidFile)));

    pty.type("\x03");  // Ctrl-C: the foreground group of the terminal
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(running(grandchild));
    EXPECT_TRUE(running(child.pid()));

    pty.type("\x03");
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
  }
  int status = 0;
  pid_t reaped = 0;
  for (int i = 0; i < 500 && reaped == 0; ++i) {
    reaped = waitpid(grandchild, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped != grandchild) kill(grandchild, SIGKILL);
  ASSERT_EQ(reaped, grandchild);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST(HostTerminalKeyboard, NoKeyIsReadWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
  pid_t pid = fork();
  if (pid == 0) {
    HostTerminal terminal(fds[0], STDOUT_FILENO);
    terminal.installInterruptHandlers();
    bool escape = terminal.escapeRequested();
    char byte = 0;
    bool keyLeft = read(fds[0], &byte, 1) == 1 && byte == '\x1b';
    _exit(!escape && keyLeft ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace zumbra
