// The last resort of the process: unexpected run-time failures (memory
// faults, division by zero, illegal instructions, C++ exceptions nobody
// caught) become one line in "uu_error.log" beside the program and one red
// line on standard error, and the process ends with exit code 254.
//
// Everything the signal handler needs is prepared when it is installed or
// when the screen settings are known; the handler itself uses only
// async-signal-safe calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zumbra {

/// Exit code of a process ended by a run-time failure.
inline constexpr int kRuntimeFailureExitCode = 254;

/// Builds the record line's text before the address for a failure code
/// (e.g. "VORLANX: Division by zero at ").
using FailurePrefixFn = std::string (*)(int code);

/// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL and the
/// handler of uncaught exceptions. `recordPath` is the host path of the
/// record file. Call once, at the start of the process. Under
/// AddressSanitizer the signals are left to its own, fuller reports.
void installRuntimeFailureRecord(const std::string& recordPath, FailurePrefixFn prefix);

/// How the failure line is shown on standard error (also under -Quiet):
/// red only when standard error is a colour terminal and `noColor` is off;
/// the square mark in UTF-8 when the terminal converts to it. Call once the
/// options are known.
void setRuntimeFailureScreen(bool noColor);

/// Records a failure that the caller found itself (such as a console write
/// that failed: 101), with the caller's address, and ends the process.
[[noreturn]] void runtimeFailure(int code);

/// The failure code of a signal (SIGFPE with its si_code, SIGSEGV, ...).
int failureCodeForSignal(int signal, int siCode);

/// The failure code of an exception nobody caught.
int failureCodeForCurrentException();

/// Test hook, read from ZUMBRA_TEST_FAULT at start: "divide" divides an
/// integer by zero, "segv" writes through a null pointer, "badalloc" and
/// "throw" throw an exception nobody catches. Other values do nothing.
void forceTestFault(std::string_view kind);

}  // namespace zumbra
