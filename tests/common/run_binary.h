// Runs the built zumbra (or another program) for end-to-end tests and
// captures what it wrote and how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zumbra::testing {

/// Something done to the running program once its trigger fires. Events
/// fire in the order given, each after the one before it.
struct RunEvent {
  std::string afterOutput;  ///< fires once standard output holds this text
  int afterMs = 0;          ///< and no earlier than this long after start
  std::string input;        ///< bytes then written to its standard input
  int signal = 0;           ///< then this signal is sent to it (0: none)
  /// Then the test's end of standard output (a pipe) is closed after what
  /// waits there is read, as `head` does: the program's later writes fail.
  bool closeOutput = false;
};

struct RunRequest {
  /// Arguments after argument 0.
  std::vector<std::string> arguments;
  /// Environment: the test's own, without `unsetEnv`, with `setEnv` added
  /// (a name given twice there takes its last value).
  std::vector<std::pair<std::string, std::string>> setEnv;
  std::vector<std::string> unsetEnv;
  /// Working directory; empty: the test's own.
  std::string workingDirectory;
  /// Written to standard input at start; the input then ends unless an
  /// event still has input to write. Without both, input is /dev/null.
  std::string input;
  /// Standard input and output on a pseudo-terminal (echo and output
  /// post-processing off, so the bytes are the program's own) instead of
  /// a pipe; standard error stays a pipe.
  bool terminal = false;
  /// With `terminal`: standard error on the terminal too (its text then
  /// lands in `out`).
  bool errorToTerminal = false;
  std::vector<RunEvent> events;
  /// The program is killed (SIGKILL) after this long.
  int timeoutMs = 30000;
  /// The program to run; empty: the built zumbra.
  std::string program;
};

struct RunResult {
  std::string out;     ///< standard output
  std::string err;     ///< standard error
  int exitCode = -1;   ///< exit code; -1 when ended by a signal
  int termSignal = 0;  ///< the signal that ended it, 0 when it exited
  bool timedOut = false;
  /// With `terminal`: true when the terminal's modes (input, output, local
  /// and the read settings) after the program ended are the ones it had
  /// when the program started.
  bool terminalModesKept = false;
};

/// Runs the program as `request` says and waits for it.
RunResult runBinary(const RunRequest& request);

/// Shorthand: the built zumbra with `arguments` and `setEnv`.
RunResult runZumbra(std::vector<std::string> arguments,
                    std::vector<std::pair<std::string, std::string>> setEnv = {});

}  // namespace zumbra::testing
