// What the start-up settles for the whole run: the command-line options,
// the completed settings and the programs and directories found for them.
// Filled by the command line and the start-up steps, then only read.
#pragma once

#include <functional>
#include <string>

#include "config/program_home.h"
#include "config/run_options.h"
#include "config/settings.h"
#include "support/run_locks.h"

namespace zumbra {

struct RunSetup;

/// What the layers above the configuration do at their places among the
/// start-up steps: they keep lists of their own that the settings name.
/// A hook left empty does nothing.
struct StartupHooks {
  /// Right after the configuration is read: the process rules take their
  /// own copy of the description directory.
  std::function<void(const RunSetup&)> takeDescriptionPath;
  /// After the TIC address check: the process list is loaded (when
  /// processFile is set); stops the run through fatalError on its faults.
  std::function<void(const RunSetup&)> loadProcessList;
};

struct RunSetup {
  RunOptions options;
  Settings settings;
  /// Where the configuration, the state and a bare LOGFILE name lie.
  ProgramHome home;
  /// Full names under which the external decoders were found at start.
  std::string foundDecoder;
  std::string foundAltDecoder;
  /// Host path of the private temporary directory made for this run inside
  /// the temporary directory; removed at the end.
  std::string privateTempDir;
  /// The locks of the bases, of the dupe base and of the private temporary
  /// directory, held for the whole run.
  RunLocks locks;
  /// The start-up steps of the layers above.
  StartupHooks hooks;
  /// Loads the archiver list, which the layers above know: called by the
  /// start-up checks at its place among them.
  std::function<void()> loadLists;
};

}  // namespace zumbra
