// The start-up steps that complete and check the settings once the
// configuration has been read, apart so that they can be run on settings
// made by hand.
#pragma once

namespace zumbra {

class Platform;
struct RunSetup;

/// The steps after the configuration is read and before the log opens:
/// temporary directory, required settings, completion of the list and
/// template names, the search for the decoders. Stops the run through
/// fatalError at the first wrong setting.
void completeSettings(RunSetup& run, Platform& platform);

}  // namespace zumbra
