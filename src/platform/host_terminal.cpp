#include "platform/host_terminal.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include "platform/cp866.h"

namespace zumbra {

namespace {

constexpr char kSgrReset[] = "\x1b[0m";
constexpr char kEscape = '\x1b';

// How long a lone ESC waits for the rest of a key's escape sequence. Terminals
// send a sequence in one piece; a remote terminal may split it.
constexpr int kEscapeWaitMilliseconds = 50;
// Keys read in one poll at most; a paste floods the input.
constexpr std::size_t kMaxKeysPerPoll = 64 * 1024;

// Set by the handlers of SIGINT and SIGTERM.
volatile std::sig_atomic_t gInterruptPending = 0;
volatile std::sig_atomic_t gInterruptCount = 0;
// Which of the two arrived, for the exit code of the run.
volatile std::sig_atomic_t gSawInterrupt = 0;
volatile std::sig_atomic_t gSawTerminate = 0;
// Process group of the running child program, 0 when there is none.
volatile std::sig_atomic_t gChildGroup = 0;
// The terminal that installed the handlers, and the one of the process.
std::atomic<HostTerminal*> gActive{nullptr};
std::atomic<HostTerminal*> gInstance{nullptr};

HostTerminal* activeTerminal() {
  HostTerminal* terminal = gActive.load();
  return terminal ? terminal : gInstance.load();
}

// Bytes of pipe or file output kept back at most before they are written.
constexpr std::size_t kPendingLimit = 8192;

// Text-mode colour numbers in ANSI colour order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Writes all of `data`; false on failure, with errno telling why.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the descriptor non-blocking; wait until it drains.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return false;
  }
  return true;
}

bool isSet(const char* value) {
  return value != nullptr && *value != '\0';
}

// The name of the character-type locale as the environment gives it.
const char* localeName() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (isSet(value)) return value;
  }
  return "";
}

bool localeIsUtf8() {
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const char* codeset = nl_langinfo_l(CODESET, loc);
    bool utf8 = codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
    freelocale(loc);
    return utf8;
  }
  // The locale is not installed; its name still says what the terminal
  // expects ("en_US.UTF-8", "de_DE.utf8").
  std::string name = localeName();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// Restores the signal's default action and raises it again, so that the
// process ends as the signal says (its parent sees the signal).
void dieBySignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void restoreAtExit() {
  if (HostTerminal* terminal = activeTerminal()) terminal->restore();
}

// Text kept back for a pipe or file is written at exit, whatever way the
// run took there.
void flushAtExit() {
  if (HostTerminal* terminal = activeTerminal()) [[maybe_unused]]
    bool flushed = terminal->flush();
}

}  // namespace

// The signal handlers; a friend of HostTerminal.
struct TerminalSignals {
  static void restore() {
    if (HostTerminal* terminal = activeTerminal()) terminal->restoreFromSignal();
  }

  // Ends the process: the child program with it, the terminal restored.
  static void terminate(int sig) {
    pid_t child = gChildGroup;
    if (child > 0) kill(-child, sig);
    restore();
    dieBySignal(sig);
  }

  static void onInterrupt(int sig) {
    int savedErrno = errno;
    if (sig == SIGTERM) {
      gSawTerminate = 1;
    } else {
      gSawInterrupt = 1;
    }
    gInterruptCount = gInterruptCount + 1;
    if (gInterruptCount > 1) terminate(sig);
    gInterruptPending = 1;
    errno = savedErrno;
  }

  static void onFatal(int sig) { terminate(sig); }

  static void onCrash(int sig) {
    restore();
    dieBySignal(sig);
  }

  // Ctrl-Z: hand the terminal back in its own mode, stop with the child,
  // and take it again when continued.
  static void onStop(int sig) {
    int savedErrno = errno;
    pid_t child = gChildGroup;
    if (child > 0) kill(-child, SIGSTOP);
    restore();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    struct sigaction ours {};
    sigaction(sig, &action, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Continued.
    sigaction(sig, &ours, nullptr);
    if (child > 0) kill(-child, SIGCONT);
    if (HostTerminal* terminal = gActive.load()) terminal->enterKeyMode();
    errno = savedErrno;
  }

  // Continued after any stop: the shell may have set its own terminal mode.
  static void onContinue(int) {
    int savedErrno = errno;
    if (HostTerminal* terminal = gActive.load()) terminal->enterKeyMode();
    errno = savedErrno;
  }

  static void install(int sig, void (*handler)(int), bool onlyWhenDefault) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) return;
    if (onlyWhenDefault && (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int blocked : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
      sigaddset(&action.sa_mask, blocked);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
};

void restoreTerminalFromSignal() {
  TerminalSignals::restore();
}

std::string hostLineEnds(std::string_view text, bool terminal) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) {
      out += '\n';
      ++i;
    } else if (c != '\r' || terminal) {
      out += c;
    }
  }
  return out;
}

std::string sgrSequence(std::uint8_t attribute) {
  if (attribute == HostTerminal::kStartAttribute) return kSgrReset;
  std::string out = "\x1b[0";
  if (attribute & 0x80) out += ";5";
  int foreground = attribute & 0x0F;
  int base = foreground < 8 ? 30 : 90;
  out += ';' + std::to_string(base + kAnsiColour[foreground & 7]);
  int background = (attribute >> 4) & 0x07;
  if (background != 0) out += ';' + std::to_string(40 + kAnsiColour[background]);
  out += 'm';
  return out;
}

bool holdsLoneEscape(std::string_view keys) {
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(keys[i]); };
  std::size_t i = 0;
  const std::size_t n = keys.size();
  while (i < n) {
    if (keys[i] != kEscape) {
      ++i;
      continue;
    }
    if (i + 1 == n) return true;
    unsigned char next = byteAt(i + 1);
    if (next == '[') {
      // Control sequence: parameter and intermediate bytes, then a final one.
      std::size_t j = i + 2;
      while (j < n && byteAt(j) >= 0x20 && byteAt(j) <= 0x3F) ++j;
      if (j < n && byteAt(j) >= 0x40 && byteAt(j) <= 0x7E) ++j;
      i = j;
    } else if (next == 'O') {
      i += 3;  // F1-F4, keypad and cursor keys in application mode
    } else if (next == static_cast<unsigned char>(kEscape)) {
      // ESC before a key's own sequence is that key with Alt; otherwise
      // Escape was pressed twice.
      if (i + 2 < n && (keys[i + 2] == '[' || keys[i + 2] == 'O')) {
        ++i;
      } else {
        return true;
      }
    } else if (next >= 0x20) {
      i += 2;  // a printable key with Alt
    } else {
      return true;  // Escape, then Enter or another control key
    }
  }
  return false;
}

HostTerminal& HostTerminal::instance() {
  // Never destroyed: the exit hook and the signal handlers may use it to
  // the very end.
  static HostTerminal* terminal = [] {
    auto* created = new HostTerminal(STDIN_FILENO, STDOUT_FILENO);
    gInstance.store(created);
    return created;
  }();
  return *terminal;
}

HostTerminal& HostTerminal::current() {
  HostTerminal* active = gActive.load();
  return active ? *active : instance();
}

HostTerminal::HostTerminal(int inputFd, int outputFd, const Environment& environment, int errorFd)
    : inputFd_(inputFd), outputFd_(outputFd), errorFd_(errorFd) {
  outputTerminal_ = isatty(outputFd_) == 1;
  errorTerminal_ = isatty(errorFd_) == 1;
  bool coloursWanted = environment("NO_COLOR").empty() && environment("TERM") != "dumb";
  colorOutput_ = outputTerminal_ && coloursWanted;
  errorColorOutput_ = errorTerminal_ && coloursWanted;
  utf8Output_ = localeIsUtf8();
}

HostTerminal::~HostTerminal() {
  [[maybe_unused]] bool flushed = flush();
  if (gActive.load() == this) {
    restore();
    gActive.store(nullptr);
  }
}

bool HostTerminal::write(std::string_view cp866, std::uint8_t attribute) {
  if (cp866.empty()) {
    lastWriteFailed_ = false;
    return true;
  }
  if (outputClosed_) {
    lastWriteFailed_ = true;
    return false;
  }
  const std::string text = hostLineEnds(cp866, outputTerminal_);
  if (text.empty()) {
    lastWriteFailed_ = false;
    return true;
  }
  takeSignalReset();
  std::string out;
  bool drawsAttribute = colorOutput_ && drawn_ != attribute;
  if (drawsAttribute) out = sgrSequence(attribute);
  out += consoleText(text, utf8Output_);
  if (drawsAttribute) {
    if (attribute != kStartAttribute) coloursDrawn_ = true;
    // Mark the colours as shown before they are, so that a signal arriving
    // during the write resets them.
    if (coloursDrawn_) colourShown_ = 1;
  }
  if (!outputTerminal_) {
    // No colours on a pipe or file: the text waits for the next flush.
    static bool exitFlushRegistered = false;
    if (!exitFlushRegistered) {
      exitFlushRegistered = true;
      atexit(flushAtExit);
    }
    pending_ += out;
    if (pending_.size() < kPendingLimit) {
      lastWriteFailed_ = false;
      return true;
    }
    return flush();
  }
  bool ok = writeAll(outputFd_, out);
  // The reader of the pipe has gone: nothing will ever reach it.
  if (!ok && errno == EPIPE) outputClosed_ = true;
  if (drawsAttribute) {
    drawn_ = ok ? attribute : kUnknownAttribute;
    colourShown_ = coloursDrawn_ && drawn_ != kStartAttribute;
  }
  lastWriteFailed_ = !ok;
  return ok;
}

bool HostTerminal::flush() {
  if (pending_.empty()) return !outputClosed_;
  if (outputClosed_) {
    pending_.clear();
    lastWriteFailed_ = true;
    return false;
  }
  bool ok = writeAll(outputFd_, pending_);
  pending_.clear();
  // The reader of the pipe has gone: nothing will ever reach it.
  if (!ok && errno == EPIPE) outputClosed_ = true;
  lastWriteFailed_ = !ok;
  return ok;
}

bool HostTerminal::writeProgress(std::string_view cp866, std::uint8_t attribute) {
  if (!outputTerminal_) return true;
  return write(cp866, attribute);
}

void HostTerminal::writeError(std::string_view cp866, std::uint8_t attribute) {
  // What was shown before the message comes before it.
  [[maybe_unused]] bool flushed = flush();
  std::string text = hostLineEnds(cp866, errorTerminal_);
  if (text.empty()) return;
  text = consoleText(text, utf8Output_);
  // The message carries its own colours and their reset, so that it never
  // colours what follows it.
  bool colour = errorColorOutput_ && attribute != kStartAttribute;
  std::string out = colour ? sgrSequence(attribute) + text + kSgrReset : text;
  // Standard output may share this terminal: its next text draws its
  // attribute afresh.
  if (colour && colorOutput_) drawn_ = kUnknownAttribute;
  [[maybe_unused]] bool written = writeAll(errorFd_, out);
}

bool HostTerminal::probeOutputClosed() {
  if (outputClosed_ || outputTerminal_) return outputClosed_;
  // A pipe whose reader has gone polls as an error for its writer; nothing
  // else that can stand on standard output does so.
  pollfd p{outputFd_, POLLOUT, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & POLLERR)) outputClosed_ = true;
  return outputClosed_;
}

StopCauses HostTerminal::stopCauses() const {
  StopCauses causes;
  causes.interrupt = gSawInterrupt != 0;
  causes.terminate = gSawTerminate != 0;
  causes.consoleClosed = outputClosed_;
  return causes;
}

void HostTerminal::takeSignalReset() {
  if (resetBySignal_) {
    resetBySignal_ = 0;
    drawn_ = kStartAttribute;
  }
}

void HostTerminal::restore() {
  [[maybe_unused]] bool flushed = flush();
  takeSignalReset();
  if (colorOutput_ && coloursDrawn_ && drawn_ != kStartAttribute && !outputClosed_) {
    bool ok = writeAll(outputFd_, kSgrReset);
    lastWriteFailed_ = !ok;
    drawn_ = ok ? kStartAttribute : kUnknownAttribute;
    colourShown_ = !ok;
  }
  leaveKeyMode();
}

void HostTerminal::installInterruptHandlers() {
  gActive.store(this);
  if (installed_) return;
  installed_ = true;
  static bool exitHookRegistered = false;
  if (!exitHookRegistered) {
    exitHookRegistered = true;
    atexit(restoreAtExit);
  }
  keyModeWanted_ = isatty(inputFd_) == 1;
  enterKeyMode();

  TerminalSignals::install(SIGINT, TerminalSignals::onInterrupt, false);
  TerminalSignals::install(SIGTERM, TerminalSignals::onInterrupt, false);
  TerminalSignals::install(SIGHUP, TerminalSignals::onFatal, false);
  TerminalSignals::install(SIGQUIT, TerminalSignals::onFatal, false);
  TerminalSignals::install(SIGTSTP, TerminalSignals::onStop, false);
  TerminalSignals::install(SIGCONT, TerminalSignals::onContinue, false);
  // The other signals whose default ends the process (a user's kill, a
  // timer, the CPU and file size limits) end it the same way, with the
  // terminal restored; a handler that was there first (a profiler's) stays.
  for (int sig : {SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF}) {
    TerminalSignals::install(sig, TerminalSignals::onFatal, true);
  }
  // A crash handler of the run-time error record takes precedence; it calls
  // restoreTerminalFromSignal itself.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    TerminalSignals::install(sig, TerminalSignals::onCrash, true);
  }
  signal(SIGPIPE, SIG_IGN);
}

bool HostTerminal::escapeRequested() {
  if (!installed_) installInterruptHandlers();
  bool requested = false;
  if (gInterruptPending) {
    gInterruptPending = 0;
    requested = true;
  }
  if (outputClosed_ && !closeReported_) {
    closeReported_ = true;
    requested = true;
  }
  if (keyModeWanted_ && !keyModeActive_ && !suspended_) enterKeyMode();
  if (keyModeActive_ && inForeground()) {
    if (holdsLoneEscape(readWaitingKeys())) requested = true;
  }
  return requested;
}

std::string HostTerminal::readWaitingKeys() {
  std::string keys;
  char buffer[512];
  while (keys.size() < kMaxKeysPerPoll) {
    pollfd p{inputFd_, POLLIN, 0};
    int timeout = (!keys.empty() && keys.back() == kEscape) ? kEscapeWaitMilliseconds : 0;
    if (poll(&p, 1, timeout) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(inputFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    keys.append(buffer, static_cast<std::size_t>(n));
  }
  return keys;
}

void HostTerminal::suspendForChild() {
  // The child's own output comes after ours.
  [[maybe_unused]] bool flushed = flush();
  // A child writing to a pipe nobody reads would die of SIGPIPE: look first.
  probeOutputClosed();
  suspended_ = 1;
  takeSignalReset();
  if (colorOutput_ && colourShown_) {
    if (writeAll(outputFd_, kSgrReset)) {
      drawn_ = kStartAttribute;
      colourShown_ = 0;
    }
  }
  leaveKeyMode();
}

void HostTerminal::setChildGroup(pid_t group) {
  gChildGroup = group;
}

void HostTerminal::resumeAfterChild() {
  suspended_ = 0;
  if (coloursDrawn_) {
    drawn_ = kUnknownAttribute;
    colourShown_ = 1;
  }
  enterKeyMode();
}

bool HostTerminal::inForeground() const {
  // A background job leaves the terminal alone (touching it would stop the
  // process); a terminal that is not the controlling one has no jobs.
  pid_t group = tcgetpgrp(inputFd_);
  if (group < 0) return errno == ENOTTY;
  return group == getpgrp();
}

void HostTerminal::enterKeyMode() {
  if (!keyModeWanted_ || suspended_) return;
  int savedErrno = errno;
  if (inForeground()) {
    if (!haveOriginal_ && tcgetattr(inputFd_, &original_) == 0) haveOriginal_ = 1;
    if (haveOriginal_) {
      termios keyMode = original_;
      keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      keyMode.c_cc[VMIN] = 0;
      keyMode.c_cc[VTIME] = 0;
      // Marked first, so that a signal arriving now restores the terminal.
      keyModeActive_ = 1;
      if (tcsetattr(inputFd_, TCSANOW, &keyMode) != 0) keyModeActive_ = 0;
    }
  }
  errno = savedErrno;
}

void HostTerminal::leaveKeyMode() {
  if (!keyModeActive_) return;
  int savedErrno = errno;
  keyModeActive_ = 0;
  if (inForeground()) tcsetattr(inputFd_, TCSANOW, &original_);
  errno = savedErrno;
}

void HostTerminal::restoreFromSignal() {
  if (colourShown_) {
    colourShown_ = 0;
    resetBySignal_ = 1;
    ssize_t ignored = ::write(outputFd_, kSgrReset, sizeof kSgrReset - 1);
    (void)ignored;
  }
  leaveKeyMode();
}

}  // namespace zumbra
