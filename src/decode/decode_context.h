// What the decoding needs of the run: the host layer, the screen and the
// log, the settings and options (only read), and the counters and the list
// of placed files it fills.
#pragma once

#include <string>

#include "base/string_set.h"
#include "config/run_setup.h"
#include "decode/run_stats.h"
#include "publish/archiver_list.h"
#include "publish/process_rules.h"

namespace zumbra {

class ArchiveWorkspace;
class Console;
class LogWriter;
class NewFilesReport;
class Platform;
class TicMaker;

struct DecodeContext {
  DecodeContext(Platform& p, Console& c, LogWriter& l, const RunSetup& setup, RunStats& s,
                StringSet& names, const ArchiverList& lists = noArchivers())
      : platform(p),
        console(c),
        log(l),
        settings(setup.settings),
        options(setup.options),
        foundDecoder(setup.foundDecoder),
        foundAltDecoder(setup.foundAltDecoder),
        stats(s),
        decodedNames(names),
        archivers(lists) {}

  /// The list of a run without archivers (DIZINFO off).
  static const ArchiverList& noArchivers() {
    static const ArchiverList none;
    return none;
  }

  Platform& platform;
  Console& console;
  LogWriter& log;
  const Settings& settings;
  const RunOptions& options;
  /// Full names under which the external decoders were found at start.
  const std::string& foundDecoder;
  const std::string& foundAltDecoder;
  RunStats& stats;
  /// Final host paths of the files placed in this run.
  StringSet& decodedNames;
  /// The process rules of the run (with the description directory of the
  /// description index); none when the run has none.
  const ProcessList* processes = nullptr;
  /// The TIC files of the run; null: none are made.
  TicMaker* tic = nullptr;
  /// The new-files report of the run; null: POSTSTAT NO.
  NewFilesReport* report = nullptr;
  /// The archiver list loaded at start; not created when DIZINFO is off.
  const ArchiverList& archivers;
  /// The one work directory of the run's archivers; null: one per use.
  ArchiveWorkspace* archiveWorkspace = nullptr;
};

}  // namespace zumbra
