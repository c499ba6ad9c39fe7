#include "app/main_run.h"

#include <algorithm>
#include <exception>
#include <string>

#include "app/base_walk.h"
#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/log_directory.h"
#include "app/memory_check.h"
#include "app/run_context.h"
#include "base/fatal_error.h"
#include "base/text.h"
#include "config/program_home.h"
#include "config/startup_checks.h"
#include "config/startup_locks.h"
#include "output/console.h"
#include "output/error_record.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "platform/runtime_failure.h"
#include "publish/archiver_list.h"
#include "publish/new_files_report.h"
#include "publish/process_rules.h"
#include "publish/tic_file.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kFirstLogEntry = "* Decoder mode *";

// The dupe base, the walk over the base, the decoded-files list, the
// archiver list and the report come with their subsystems; each has its
// place in runWithContext below, marked in capitals.

void writeSummary(RunContext& run) {
  const RunStats& s = run.stats;
  Console& console = run.console;
  console.setColor(color::kGreen);
  if (!run.options.quiet) {
    std::string rule(79, '\xC4');
    console.writePlain(rule + "\r\n");
    console.writePlain(
        "Scnd: " + numberText(s.scannedIndexes) + ", Ok: " + numberText(s.decodedFiles) +
        ", Bad: " + numberText(s.badFiles) + ", Inc: " + numberText(s.incompleteFiles) +
        ", Inv: " + numberText(s.invalidIndexes) + ", TIC(s): " + numberText(s.ticFiles) +
        ", Redir: " + numberText(s.redirectedFiles) + ", DiZ: " + numberText(s.dizFiles) + "\r\n");
    console.writePlain(rule + "\r\n");
  }
  run.log.line("Scanned: " + numberText(s.scannedIndexes) +
                   ", Decoded: " + numberText(s.decodedFiles) + ", Bad: " + numberText(s.badFiles) +
                   ", Incomp: " + numberText(s.incompleteFiles) +
                   ", Invalid: " + numberText(s.invalidIndexes),
               logkind::kResult);
  run.log.line("TIC(s): " + numberText(s.ticFiles) + ", Redir: " + numberText(s.redirectedFiles) +
                   ", DiZ: " + numberText(s.dizFiles),
               logkind::kResult);
}

// True when a rule's $T can make a TIC file: with TICMODE NO the rules
// hatch only when an address is given.
bool rulesHatch(const Settings& s) {
  if (s.ticAddress.empty()) return false;
  auto hatches = [](const AreaRule& rule) { return rule.hatchFlag; };
  return std::any_of(s.resultRules.begin(), s.resultRules.end(), hatches) ||
         std::any_of(s.resultDirRules.begin(), s.resultDirRules.end(), hatches);
}

// The TIC maker, its template checked before any file is placed when TIC
// files can be made, and the report (step 22 of the start). What dead runs
// left half-written in the TIC, report and netmail directories goes.
void startPublishing(RunContext& run) {
  const Settings& s = run.settings;
  run.tic = std::make_unique<TicMaker>(run.platform, run.console, run.log, s,
                                       std::string(kProductBanner));
  if (s.ticMode != kTicNo || rulesHatch(s)) {
    run.tic->checkTemplate(s.ticMode == kTicHatch);
    if (!s.ticOutPath.empty()) sweepTemporaries(run.platform, s.ticOutPath);
  }
  if (s.postStat != kPostNo) {
    sweepTemporaries(run.platform, s.reportPath);
    run.report =
        makeReport(s.postStat, run.platform, run.console, run.log, s.reportPath, s.reportAddress);
  }
}

// The end of the --help screen: which home the run would take.
void writeHomeLines(Console& console, const ProgramHome& home) {
  console.setColor(color::kCyan);
  console.writeDirect(homeDescription(home));
  console.setColor(color::kLightGrey);
}

void removePrivateTemp(RunContext& run) {
  if (run.privateTempDir.empty()) return;
  run.platform.removeTree(run.privateTempDir);
  run.privateTempDir.clear();
}

// The start-up steps of the process rules, at their places among those of
// the configuration.
void setStartupHooks(RunContext& run) {
  run.hooks.takeDescriptionPath = [&run](const RunSetup& setup) {
    run.processes.descriptionPath = setup.settings.descriptionPath;
  };
  run.hooks.loadProcessList = [&run](const RunSetup& setup) {
    ProcessListSource source{run.platform, run.console, setup.home.config};
    loadProcessList(setup.settings.processFile, setup.settings.dizInfo, source, run.processes);
  };
}

// Start-up, walk, summary and shutdown; fatal errors pass through.
int runWithContext(RunContext& run, const std::vector<std::string>& arguments,
                   const std::string& testFault) {
  Platform& platform = run.platform;
  Console& console = run.console;

  ScannerBufferSizes scannerBuffers;
  checkFreeMemory(platform.freeMemory(), console, scannerBuffers);

  // Ctrl-Break does not stop the run: on the host the interrupt signals are
  // turned into an abort request by the platform (see escapeRequested).

  CommandLineAction action = parseCommandLine(arguments, run.options, console, platform);
  setRuntimeFailureScreen(run.options.noColor);
  if (action == CommandLineAction::kHelpAsked) writeHomeLines(console, run.home);
  if (action != CommandLineAction::kRun) {
    console.restoreStartupAttribute();
    return exitCodeFor(action);
  }
  // Test hook: the end-to-end tests force a run-time failure here, once
  // the screen settings of the failure record are known.
  if (!testFault.empty()) forceTestFault(testFault);

  // Cyan is the working colour of the run.
  console.setColor(color::kCyan);

  // The configuration beside the program, completed and checked; stops
  // the run before the log is open.
  setStartupHooks(run);
  run.loadLists = [&run, &platform, &console] {
    loadArchiverList(run.archivers, platform, console, run.settings);
  };
  startupReadConfiguration(run, platform, console);

  makeLogDirectory(run.settings, platform, console);
  run.log.open(console, run.settings.logFile, run.settings.logLevel, run.home.log, kFirstLogEntry);

  // The report settings, checked with the log open; the TIC maker with its
  // template and the report.
  startupAfterLog(run);
  startPublishing(run);

  // OPEN DUPE BASE: openDupeBase comes here with the dupe base.
  DecodeSession decoding(run);

  // The erase switch of the command line and the dupe path check.
  startupFinal(run);

  // WALK: scanBase over the index arguments (each in turn), else over the
  // lines of the -L list, else over the configured base with "*.J*",
  // comes here with the base scan.
  decoding.walk();

  // CLOSE: closeDupeBase and the list of decoded files come here, before
  // the summary.
  decoding.finish();
  writeSummary(run);

  // RELEASE: the archiver list is released, then the report's last part is
  // written or posted.
  releaseArchiverList(run.archivers);
  if (run.report) run.report->finish();
  console.writeColored("\xFE Done.", color::kCyan);
  console.restoreStartupAttribute();
  console.writePlain(kLineEnd);
  run.log.close();
  freeProcessList(run.processes);
  removePrivateTemp(run);
  run.exitStatus.noteStops(platform.stopCauses());
  return run.exitStatus.code();
}

void reportFatal(RunContext& run, const std::string& message) {
  Console& console = run.console;
  // On the error stream, also under -Quiet, so that cron mails it.
  console.writeError("\r\n! Error: " + message + "\r\n", color::kLightRed);
  if (!console.quiet()) console.restoreStartupAttribute();
  if (run.log.isOpen()) {
    run.log.line("Fatal: " + message, logkind::kError);
    run.log.close();
  }
  removePrivateTemp(run);
}

// Another run holds a lock the run needs at start: nothing was made or
// opened, nothing is logged; standard error tells cron why.
void reportRefused(RunContext& run, const std::string& path) {
  run.console.restoreStartupAttribute();
  run.console.writeError(anotherRunMessage(path), color::kLightRed);
}

}  // namespace

int runMain(Platform& platform, const std::vector<std::string>& arguments) {
  Console console(platform);
  LogWriter log(platform, bannerLine());
  RunContext run(platform, console, log);
  run.home = findProgramHome(platform);
  // The test hook is read once, at start.
  std::string testFault = platform.getEnv("ZUMBRA_TEST_FAULT");
  try {
    return runWithContext(run, arguments, testFault);
  } catch (const AnotherRunWorking& refused) {
    reportRefused(run, refused.path());
    run.exitStatus.note(ExitReason::kLocked);
    return run.exitStatus.code();
  } catch (const FatalError& error) {
    reportFatal(run, error.what());
    run.exitStatus.note(ExitReason::kFatal);
    return run.exitStatus.code();
  }
}

int programMain(int argc, char** argv) {
  std::unique_ptr<Platform> platform = makePosixPlatform(argc > 0 ? argv[0] : "zumbra");
  // The record lies with the dupe base, in the home's state directory.
  installRuntimeFailureRecord(findProgramHome(*platform).state + std::string(kErrorRecordFile),
                              errorRecordPrefix);
  // Ctrl-C and SIGTERM become an abort request from the first instruction
  // on, and the keyboard is in its key-test mode for the whole run.
  platform->installInterruptHandlers();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return runMain(*platform, arguments);
}

}  // namespace zumbra
