// Everything the main run owns for the whole run, handed to the Parts that
// need it.
#pragma once

#include "app/exit_status.h"
#include "base/string_set.h"
#include "config/run_setup.h"
#include "decode/decode_context.h"
#include "decode/run_stats.h"
#include "publish/archiver_list.h"

namespace zumbra {

class Console;
class LogWriter;
class Platform;

struct RunContext : RunSetup {
  RunContext(Platform& p, Console& c, LogWriter& l) : platform(p), console(c), log(l) {}

  Platform& platform;
  Console& console;
  LogWriter& log;
  RunStats stats;
  /// Final paths of the files placed in this run.
  StringSet decodedNames;
  /// The archiver list, loaded at start when DIZINFO is on.
  ArchiverList archivers;
  /// The reasons gathered for the exit code.
  ExitStatus exitStatus;

  /// The view of the run that the decoding works with.
  DecodeContext decodeContext() {
    return DecodeContext(platform, console, log, *this, stats, decodedNames, archivers);
  }
};

}  // namespace zumbra
