// The console terminal of the host: coloured CP866 text on standard output
// and the key test on standard input.
//
// Text attributes are drawn with ANSI SGR sequences only on a colour
// terminal, and only in front of text that is actually written. While a run
// lasts, a terminal on standard input is kept non-canonical and without echo
// so that a single key press can be seen without blocking; it goes back to
// its own mode while a child program runs and on every way out (normal exit,
// fatal errors, signals).
//
// SIGINT and SIGTERM do not end a run: the first one is reported by the next
// `escapeRequested` like an Escape key, so the file in progress is finished.
// A second one ends the process at once. A standard output that goes away
// (the reader of a pipe ended) is reported the same way, once, and nothing
// more is written to it.
//
// The system's texts end their lines DOS-wise; they go out with Linux line
// ends ("\r\n" and "\n\r" as "\n"), and a pipe or file gets no CR at all.
// Error messages go to standard error, coloured only when it is a terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/platform.h"

namespace zumbra {

/// The SGR sequence that draws `attribute` (bits 0-3 foreground, 4-6
/// background, 7 blink). The start attribute 0x07 is the terminal's own
/// colours (SGR 0); background 0 leaves the terminal's background.
std::string sgrSequence(std::uint8_t attribute);

/// True when `keys`, bytes read from a terminal, hold an Escape key press of
/// its own rather than the escape sequence of a cursor, function or Alt key.
bool holdsLoneEscape(std::string_view keys);

/// `text` with Linux line ends: "\r\n" and "\n\r" become "\n". On a
/// terminal a lone CR stays (it returns to the start of the line); for a
/// pipe or file (`terminal` false) every other CR is dropped too.
std::string hostLineEnds(std::string_view text, bool terminal);

/// Puts the terminal back into its state at start: async-signal-safe (only
/// tcgetpgrp, tcsetattr and write), for handlers of fatal signals.
void restoreTerminalFromSignal();

class HostTerminal {
 public:
  static constexpr std::uint8_t kStartAttribute = 0x07;

  /// The terminal of the process: standard input and standard output.
  static HostTerminal& instance();
  /// The terminal that owns the keyboard and the signal handlers: the last
  /// one that called `installInterruptHandlers`, else `instance()`.
  static HostTerminal& current();

  /// A terminal on the given descriptors (`errorFd` for error messages).
  /// Whether colours are drawn (a terminal, NO_COLOR empty or unset, TERM
  /// not "dumb", as `environment` tells; for output and errors each) and
  /// whether text is converted to UTF-8 (the character set of the locale
  /// named by the environment) is decided here, once.
  HostTerminal(int inputFd, int outputFd, const Environment& environment = processEnvironment(),
               int errorFd = 2);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  /// Writes CP866 text in `attribute` with Linux line ends; an empty text
  /// writes nothing at all. False when the text could not be written
  /// completely, and always once the output went away (`outputClosed`).
  [[nodiscard]] bool write(std::string_view cp866, std::uint8_t attribute);
  /// Writes out what `write` kept back. Text for a pipe or file is kept
  /// until `flush` (or until 8 KB wait, an error message, a child program,
  /// `restore`), so a file's lines cost one write; a terminal gets each
  /// text at once. False as `write`.
  [[nodiscard]] bool flush();
  /// `write` on a terminal only: in-place progress that a pipe or file
  /// never sees (true there, nothing written).
  [[nodiscard]] bool writeProgress(std::string_view cp866, std::uint8_t attribute);
  /// Writes CP866 text to the error descriptor with Linux line ends, in
  /// `attribute` and reset after it when that is a colour terminal. A
  /// failure is not reported.
  void writeError(std::string_view cp866, std::uint8_t attribute);
  /// True when the last `write` (or `restore`) failed.
  bool lastWriteFailed() const { return lastWriteFailed_; }
  /// True once a write found the output gone (EPIPE), or the check before
  /// a child program did: nothing is written to it any more.
  bool outputClosed() const { return outputClosed_; }
  /// Looks whether the output is a pipe whose reader has gone, without
  /// writing to it; true when it is (or was found so before).
  bool probeOutputClosed();
  /// The interrupt signals that arrived in the process, and a closed output.
  StopCauses stopCauses() const;
  /// Resets the colours (SGR 0) when colours were drawn and gives the
  /// terminal its own mode back. The key test enters its mode again at the
  /// next `escapeRequested`.
  void restore();
  /// The attribute of the screen at start: 0x07.
  std::uint8_t startAttribute() const { return kStartAttribute; }

  /// Installs the handlers of SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and
  /// SIGCONT, of the crash signals and the other signals that end a process
  /// (SIGALRM, SIGUSR1, SIGXFSZ, ...) that have no handler yet, ignores SIGPIPE
  /// (a failed write is reported as such), registers the restore at exit and
  /// puts a terminal on standard input into key-test mode. Signals ignored
  /// when the process started stay ignored. Idempotent.
  void installInterruptHandlers();
  /// True when the Escape key was pressed alone or SIGINT/SIGTERM arrived
  /// since the last call, or (once) when the output was found closed;
  /// reads the waiting keys and consumes the request.
  /// The first call installs the interrupt handlers when that was not done.
  /// Never blocks for longer than the short wait that tells a lone Escape
  /// from a key's escape sequence. Without a terminal no key is read.
  bool escapeRequested();

  /// Before a child program starts: default colours and the terminal's own
  /// (canonical, echo) mode.
  void suspendForChild();
  /// The child's process group, so that a signal that ends this process
  /// ends the child too; 0 when it has ended.
  void setChildGroup(pid_t group);
  /// After the child has ended: key-test mode again; the child may have left
  /// other colours, so the next text draws its attribute afresh.
  void resumeAfterChild();

  bool colorOutput() const { return colorOutput_; }
  /// True when error messages are drawn in colour (standard error is a
  /// colour terminal).
  bool errorColorOutput() const { return errorColorOutput_; }
  bool utf8Output() const { return utf8Output_; }

 private:
  friend struct TerminalSignals;  // the signal handlers

  // The following three are async-signal-safe.
  void enterKeyMode();
  void leaveKeyMode();
  void restoreFromSignal();
  bool inForeground() const;
  void takeSignalReset();
  std::string readWaitingKeys();

  static constexpr int kUnknownAttribute = -1;

  const int inputFd_;
  const int outputFd_;
  const int errorFd_;
  bool outputTerminal_ = false;
  // Text for a pipe or file not written yet (see `flush`).
  std::string pending_;
  bool errorTerminal_ = false;
  bool colorOutput_ = false;
  bool errorColorOutput_ = false;
  bool utf8Output_ = false;
  bool lastWriteFailed_ = false;
  bool outputClosed_ = false;
  bool closeReported_ = false;  // escapeRequested told of outputClosed_
  bool installed_ = false;
  // Attribute the terminal shows now, kUnknownAttribute after a child that
  // may have drawn its own.
  int drawn_ = kStartAttribute;
  bool coloursDrawn_ = false;  // any attribute but the start one was drawn

  // Shared with the signal handlers.
  volatile std::sig_atomic_t colourShown_ = 0;    // terminal shows non-default colours
  volatile std::sig_atomic_t resetBySignal_ = 0;  // a handler drew SGR 0
  volatile std::sig_atomic_t keyModeWanted_ = 0;
  volatile std::sig_atomic_t keyModeActive_ = 0;
  volatile std::sig_atomic_t suspended_ = 0;
  volatile std::sig_atomic_t haveOriginal_ = 0;
  termios original_{};
};

}  // namespace zumbra
