// The main run: start-up, the walk over the base, summary and shutdown.
#pragma once

#include <string>
#include <vector>

namespace zumbra {

class Platform;

/// The whole program; returns the process exit code.
int programMain(int argc, char** argv);

/// The run on `platform` with `arguments` (argument 0 left out): start-up,
/// walk, summary and shutdown, or the help screen, or a fatal error.
/// Returns the exit code: 255 help screen or fatal error, else the
/// weightiest reason the run gathered (`ExitStatus`: a closed console, an
/// interrupt signal, another run holding a base or the dupe base (75), a
/// missing index argument or list; 0 for a completed run and
/// --help/--version). Installs nothing process-wide, so tests call it.
/// The home is found on `platform` (`findProgramHome`).
int runMain(Platform& platform, const std::vector<std::string>& arguments);

}  // namespace zumbra
