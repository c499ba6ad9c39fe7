#include "config/startup_checks.h"

#include "base/fatal_error.h"
#include "base/text.h"
#include "config/config_reader.h"
#include "config/run_setup.h"
#include "config/settings.h"
#include "config/startup_locks.h"
#include "config/startup_steps.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr const char* kConfigurationFile = "VORLANX.CFG";

// The temporary directory: the configured one, else the first of TEMP, TMP
// and TMPDIR, else /tmp (cron sets none of them). The run works in a
// private directory made inside it, where the fixed names of its work files
// cannot meet anybody else's file or link, and where a decoder that writes
// under a name of its own choosing writes nothing beside the work files of
// this run. The directory named by the setting is left as it is.
void completeTempPath(RunSetup& run, Platform& platform) {
  Settings& s = run.settings;
  std::string parent = s.tempPath;
  if (parent.empty()) {
    for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
      parent = platform.getEnv(variable);
      if (!parent.empty()) break;
    }
  }
  if (parent.empty()) parent = "/tmp";
  const std::string own =
      makePrivateDirectory(run, platform, platform.hostPath(addBackslash(parent)));
  if (own.empty()) {
    const std::string reason = failureReason(platform, parent);
    fatalError("Can't create a temporary directory in " + shownPath(platform, parent) + "! (" +
               reason + ")");
  }
  run.privateTempDir = own;
  s.tempParentPath = addBackslash(parent);
  s.tempPath = own;
}

// A bare file name lies in the home's configuration directory.
void inConfigDirectory(std::string& name, const std::string& configDir) {
  if (justPathName(name).empty()) name = configDir + name;
}

// The full name under which a decoder was found; stops the run when none.
// Decoders run in the private temporary directory, where a name relative to
// the current directory would name nothing, so the name is absolute.
std::string findDecoder(Platform& platform, const std::string& name) {
  std::string found = platform.findProgram(name);
  if (found.empty()) fatalError("External decoder '" + hostText(name) + "' not found!");
  if (found.front() != '/') found = platform.absolutePath(found);
  return found;
}

}  // namespace

void completeSettings(RunSetup& run, Platform& platform) {
  Settings& s = run.settings;

  // The process rules keep their own copy of descriptionPath.
  if (run.hooks.takeDescriptionPath) run.hooks.takeDescriptionPath(run);

  completeTempPath(run, platform);

  if (s.resultPath.empty()) fatalError("Result path cannot be empty!");
  if (s.decoderParams.empty()) fatalError("You must define DecoderParams!");

  inConfigDirectory(s.archiverListFile, run.home.config);
  inConfigDirectory(s.ticTemplate, run.home.config);
  inConfigDirectory(s.hatchTemplate, run.home.config);

  // One directory in any spelling ("files", "./files/", "Files" found by
  // lookup, the absolute form) is one directory.
  if (s.badPath.empty() || sameDirectory(platform, s.badPath, s.resultPath)) {
    fatalError("Bad path incorrect! Redefine it! ('" + shownPath(platform, s.badPath) + "')");
  }
  if (s.ticMode != kTicNo && s.ticAddress.empty()) {
    fatalError("You must define \"TicAddress\" keyword!");
  }

  if (!s.processFile.empty() && run.hooks.loadProcessList) run.hooks.loadProcessList(run);
  // The archiver list, loaded by the layer that knows it.
  if (run.loadLists) run.loadLists();

  // Searched in every run, also when the internal decoder is on.
  run.foundDecoder = findDecoder(platform, s.decoderName);
  if (!s.altDecoderName.empty()) run.foundAltDecoder = findDecoder(platform, s.altDecoderName);

  if (!s.descriptionPath.empty() && sameDirectory(platform, s.descriptionPath, s.resultPath)) {
    fatalError("Description and Result pathes can't be the same!");
  }
}

void startupReadConfiguration(RunSetup& run, Platform& platform, Console& console) {
  // The configuration lists and decodedNames start empty with the context.
  ConfigContext config(run.settings, platform, console, run.options.noDirCheck);
  // Relative paths are the home's: cron and systemd start programs in "/".
  config.baseDirectory = run.home.config;
  readConfiguration(run.home.config + kConfigurationFile, config);
  takeStartLocks(run, platform);
  completeSettings(run, platform);
  // What dead runs left in the temporary directory goes.
  sweepTemporaries(platform, run.settings.tempPath);
}

void startupAfterLog(RunSetup& run) {
  const Settings& s = run.settings;
  if (s.postStat == kPostNo) return;
  if (s.reportPath.empty()) fatalError("You must define netmail area!");
  if (s.reportAddress.empty()) fatalError("You must define your address!");
  // The main run creates the report right after these checks.
}

void startupFinal(RunSetup& run) {
  Settings& s = run.settings;
  if (run.options.eraseSwitch == 1) s.eraseAfterDecoding = true;
  if (run.options.eraseSwitch == 2) s.eraseAfterDecoding = false;
  if (s.dupeCheckMode != kDupeNo && s.dupePath.empty()) {
    fatalError("You must define dupe path!");
  }
}

}  // namespace zumbra
