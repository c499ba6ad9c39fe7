// Child programs of the host: started directly or through /bin/sh, one at a
// time, and waited for.
//
// A child runs with standard input from /dev/null, in a process group of its
// own (so Ctrl-C reaches only this program), with the terminal in its own
// mode. A program that cannot be started is a start error with a DOS code
// (2 not found, 3 path not found, 5 access denied, 11 bad format, 8
// otherwise), never an exit code; one killed by a signal has exit code 128
// plus the signal number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zumbra {

/// Starts `hostProgram` (a host path, not searched on PATH) with
/// `arguments` as its arguments 1..n, without a shell, and waits for it.
/// `options.workingDirectory` is taken as a host path here.
ProgramResult runHostProgram(const std::string& hostProgram,
                             const std::vector<std::string>& arguments,
                             const ProgramOptions& options);

/// Runs `shellCommand` as `/bin/sh -c shellCommand` would and waits for it
/// (a line that needs no shell starts its program directly, with what the
/// shell would give it; one whose program cannot be started so goes to
/// the shell after all); under
/// `options.quiet` the shell's standard output and standard error go to
/// /dev/null, and `options.fileSizeLimit` caps every file it writes. The
/// working directory is taken as a host path here.
ProgramResult runHostShell(const std::string& shellCommand, const ProgramOptions& options);

/// A DOS shell command line in the form /bin/sh takes: a leading "/C " is
/// dropped and a redirection to "nul" (any case) goes to /dev/null. Text in
/// quotes is left as it is.
std::string translateShellCommand(std::string_view commandLine);

}  // namespace zumbra
