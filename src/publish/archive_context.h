// What the archive services need of the run: the host layer, the screen
// and the log, the settings (only read), the quiet switch and the archiver
// list. The decode driver hands it over as plain values.
#pragma once

namespace zumbra {

class ArchiveWorkspace;
class Console;
class LogWriter;
class Platform;
struct ArchiverList;
struct Settings;

struct ArchiveContext {
  Platform& platform;
  Console& console;
  LogWriter& log;
  const Settings& settings;
  const ArchiverList& archivers;
  bool quiet = false;  ///< -Quiet: children write nothing to the screen
  /// The run's work directory of the archivers; null: one made per use.
  ArchiveWorkspace* workspace = nullptr;
};

}  // namespace zumbra
