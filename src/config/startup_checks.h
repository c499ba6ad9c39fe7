// The start-up steps of the main run that read and complete the settings.
#pragma once

namespace zumbra {

class Console;
class Platform;
struct RunSetup;

/// Reads the configuration beside the program and runs the checks and
/// completions that come before the log is opened. Stops the run through
/// fatalError on the first wrong setting.
void startupReadConfiguration(RunSetup& run, Platform& platform, Console& console);

/// The checks that come after the log is open and before the dupe base.
void startupAfterLog(RunSetup& run);

/// The last start-up steps, after the dupe base is open.
void startupFinal(RunSetup& run);

}  // namespace zumbra
