// Everything the main run owns for the whole run, handed to the Parts that
// need it.
#pragma once

#include <memory>

#include "app/exit_status.h"
#include "base/string_set.h"
#include "config/run_setup.h"
#include "decode/decode_context.h"
#include "decode/run_stats.h"
#include "publish/archiver_list.h"
#include "publish/new_files_report.h"
#include "publish/process_rules.h"
#include "publish/shell_commands.h"
#include "publish/tic_file.h"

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
  /// The process rules, loaded at start and freed at the end.
  ProcessList processes;
  /// The TIC files of the run, made at start.
  std::unique_ptr<TicMaker> tic;
  /// The new-files report, created at start when POSTSTAT asks for one.
  std::unique_ptr<NewFilesReport> report;
  /// The archivers' work directory, made at their first run.
  ArchiveWorkspace archiveWorkspace;

  /// The view of the run that the decoding works with.
  DecodeContext decodeContext() {
    DecodeContext context(platform, console, log, *this, stats, decodedNames, archivers);
    context.processes = &processes;
    context.tic = tic.get();
    context.report = report.get();
    context.archiveWorkspace = &archiveWorkspace;
    return context;
  }
};

}  // namespace zumbra
