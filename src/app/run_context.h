// Everything the main run owns for the whole run, handed to the Parts that
// need it.
#pragma once

#include "app/exit_status.h"
#include "base/string_set.h"
#include "config/run_setup.h"
#include "decode/decode_context.h"
#include "decode/run_stats.h"
#include "publish/process_rules.h"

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
  /// The reasons gathered for the exit code.
  ExitStatus exitStatus;
  /// The process rules, loaded at start and freed at the end.
  ProcessList processes;

  /// The view of the run that the decoding works with.
  DecodeContext decodeContext() {
    DecodeContext context(platform, console, log, *this, stats, decodedNames);
    context.processes = &processes;
    return context;
  }
};

}  // namespace zumbra
