// The command line: options into RunOptions, the banner and the help screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/run_options.h"

namespace zumbra {

class Console;
class Platform;

/// The version of the build (CMake's project version), which --version
/// shows before the banner.
inline constexpr std::string_view kProgramVersion = ZUMBRA_VERSION;

/// The product banner: name, version and the maker's notice.
inline constexpr std::string_view kProductBanner = "VORLANX/DPMI v1.5 (c) zumbra developers";

/// The banner line shown at start and heading every log block:
/// "* " + kProductBanner + " Decoder part.".
std::string bannerLine();

/// What the caller does once the command line is read.
enum class CommandLineAction {
  kRun,           ///< /RUN was asked for: go on with the run
  kHelpShown,     ///< no /RUN (or -? / -H last): help shown, exit code 255
  kHelpAsked,     ///< --help: help shown, exit code 0
  kVersionShown,  ///< --version: "zumbra <version>" and the banner shown, exit code 0
};

/// The exit code that ends the process after `action` (kRun: none, 0).
int exitCodeFor(CommandLineAction action);

/// Reads `arguments` (argument 0 left out) into `options`, switching the
/// console's quiet and no-colour modes as the options are read. Writes the
/// banner (unless quiet) and the help screen when it is due. An unknown
/// option, or a missing -D directory, stops the run through fatalError.
CommandLineAction parseCommandLine(const std::vector<std::string>& arguments, RunOptions& options,
                                   Console& console, Platform& platform);

/// Writes the help screen in its colours, whatever quiet says.
void writeHelpScreen(Console& console);

}  // namespace zumbra
