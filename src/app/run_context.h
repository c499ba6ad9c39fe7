// Everything the main run owns for the whole run, handed to the Parts that
// need it.
#pragma once

#include <string>

#include "app/run_options.h"
#include "config/settings.h"
#include "support/string_set.h"

namespace zumbra {

class Console;
class LogWriter;
class Platform;

struct RunContext {
  RunContext(Platform& p, Console& c, LogWriter& l) : platform(p), console(c), log(l) {}

  Platform& platform;
  Console& console;
  LogWriter& log;
  RunOptions options;
  Settings settings;
  RunStats stats;
  /// Directory of the program (or ZUMBRA_HOME), host path ending in "/".
  std::string programDir;
  /// Full names under which the external decoders were found at start.
  std::string foundDecoder;
  std::string foundAltDecoder;
  /// Final paths of the files placed in this run.
  StringSet decodedNames;
  /// Host path of the private temporary directory made for this run inside
  /// a temporary directory from the environment; removed at the end.
  std::string privateTempDir;
};

}  // namespace zumbra
