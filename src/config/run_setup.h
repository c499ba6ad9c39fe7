// What the start-up settles for the whole run: the command-line options,
// the completed settings and the programs and directories found for them.
// Filled by the command line and the start-up steps, then only read.
#pragma once

#include <functional>
#include <string>

#include "config/run_options.h"
#include "config/settings.h"
#include "support/run_locks.h"

namespace zumbra {

struct RunSetup {
  RunOptions options;
  Settings settings;
  /// Directory of the program (or ZUMBRA_HOME), host path ending in "/".
  std::string programDir;
  /// Full names under which the external decoders were found at start.
  std::string foundDecoder;
  std::string foundAltDecoder;
  /// Host path of the private temporary directory made for this run inside
  /// the temporary directory; removed at the end.
  std::string privateTempDir;
  /// The locks of the bases, of the dupe base and of the private temporary
  /// directory, held for the whole run.
  RunLocks locks;
  /// Loads the process list and the archiver list, which the layers above
  /// know: called by the start-up checks at their place among them.
  std::function<void()> loadLists;
};

}  // namespace zumbra
