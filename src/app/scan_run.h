// The companion scanner: from echomail packets to the index base. It reads
// every packet of the PKT_PATH directories, cuts the UUE sections of the
// mail it takes into section files, describes each encoded file in an
// index file of the base, and records the packets it has taken.
#pragma once

#include <string>
#include <vector>

namespace zumbra {

class Platform;

/// The first log entry of a scan.
inline constexpr const char* kScannerLogEntry = "* Scanner mode *";

/// The whole scanner on `platform` with `arguments` (argument 0 left out).
/// Returns the exit code: 255 help screen or fatal error, 75 another run
/// holds the base, 130 / 143 / 141 stopped, 0 for a completed scan.
int scanMain(Platform& platform, const std::vector<std::string>& arguments);

/// The program: installs the error record and the interrupt handlers.
int scanProgramMain(int argc, char** argv);

}  // namespace zumbra
