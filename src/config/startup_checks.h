// The start-up steps of the main run that read and complete the settings.
#pragma once

namespace zumbra {

struct RunContext;

/// Reads the configuration beside the program and runs the checks and
/// completions that come before the log is opened. Stops the run through
/// fatalError on the first wrong setting.
void startupReadConfiguration(RunContext& run);

/// The checks that come after the log is open and before the dupe base.
void startupAfterLog(RunContext& run);

/// The last start-up steps, after the dupe base is open.
void startupFinal(RunContext& run);

}  // namespace zumbra
