// The main run: start-up, the walk over the base, summary and shutdown.
#pragma once

namespace zumbra {

/// The whole program; returns the process exit code.
int programMain(int argc, char** argv);

}  // namespace zumbra
