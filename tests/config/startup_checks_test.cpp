// The start-up steps around the configuration: completion of the settings
// and every check in its order, over the in-memory host layer.
#include "config/startup_checks.h"

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "config/run_setup.h"
#include "config/startup_steps.h"
#include "fake_platform.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra::testing {
namespace {

// Each test starts from a run that completeSettings accepts, breaks or changes a setting, runs one
// start-up step and compares the fatal message, where "" means that the step passed. The steps
// write their results back into the shared run, so a second call in the same test works on what
// the first one left. The path tests rely on the fake host resolving relative paths against /SITE,
// while /HOME/ stands for the program's own directory.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    platform.addDirectory("/SITE/TMP");
    platform.addDirectory("/SITE/FILES");
    platform.setEnv("TEMP", "/SITE/TMP");
    platform.addProgram("uudecode.exe", "/usr/bin/uudecode");
    run.home = {HomeKind::kEnvironment, "/HOME/", "/HOME/", "/HOME/"};
    Settings& s = run.settings;
    // Result and bad path must both be set and must differ, or completeSettings stops before the
    // later checks.
    s.resultPath = "FILES\\";
    s.badPath = "BAD\\";
    s.decoderParams = "%M -o %F";
  }

  // Runs a step and turns its outcome into text: "" when it returns, the message when it throws
  // FatalError. Another kind of exception isn't caught and fails the test.
  template <typename Step>
  std::string errorOf(Step step) {
    try {
      // The start-up steps take one, two or three arguments. The choice is made at compile time,
      // so the branches that wouldn't compile for a given step are dropped.
      if constexpr (std::is_invocable_v<Step, RunSetup&>) {
        step(run);
      } else if constexpr (std::is_invocable_v<Step, RunSetup&, Platform&>) {
        step(run, platform);
      } else {
        step(run, platform, console);
      }
    } catch (const FatalError& e) {
      // Messages can carry marks around text from the host; they're taken out so that the tests
      // can compare with plain strings.
      return withoutMarks(e.what());
    }
    return {};
  }

  // Must stay the first member: console and log are built from it, and members are constructed in
  // the order of their declaration.
  FakePlatform platform;
  Console console{platform};
  LogWriter log{platform, "banner"};
  RunSetup run;
};

// File names left unset are filled in with default names in the home directory.
TEST_F(StartupTest, ValidSettingsAreCompleted) {
  ASSERT_EQ(errorOf(completeSettings), "");
  const Settings& s = run.settings;
  EXPECT_EQ(s.archiverListFile, "/HOME/COMPRESS.LST");
  EXPECT_EQ(s.ticTemplate, "/HOME/TIC.TPL");
  EXPECT_EQ(s.hatchTemplate, "/HOME/HATCH.TPL");
  EXPECT_EQ(run.foundDecoder, "/usr/bin/uudecode");
  // No alternative decoder is named, so its path stays empty and that isn't an error.
  EXPECT_EQ(run.foundAltDecoder, "");
}

TEST_F(StartupTest, DecodersFoundAreKeptAsAbsolutePaths) {
  // Found through a relative PATH entry: the decoders run in another
  // directory than this program.
  platform.addProgram("uudecode.exe", "bin/uudecode");
  // Already absolute, so it's kept as found; only the relative hit above is completed with the
  // current directory, /SITE.
  platform.addProgram("uudeview", "/usr/bin/uudeview");
  run.settings.altDecoderName = "uudeview";
  ASSERT_EQ(errorOf(completeSettings), "");
  EXPECT_EQ(run.foundDecoder, "/SITE/BIN/UUDECODE");
  EXPECT_EQ(run.foundAltDecoder, "/usr/bin/uudeview");
}

// Only names left empty get the home's default. A backslash, a slash or a drive letter in a
// configured name leaves it unchanged.
TEST_F(StartupTest, NamesWithADirectoryAreKept) {
  run.settings.archiverListFile = "ARC\\X.LST";
  run.settings.ticTemplate = "/ETC/TIC.TPL";
  run.settings.hatchTemplate = "C:HATCH.TPL";
  ASSERT_EQ(errorOf(completeSettings), "");
  EXPECT_EQ(run.settings.archiverListFile, "ARC\\X.LST");
  EXPECT_EQ(run.settings.ticTemplate, "/ETC/TIC.TPL");
  EXPECT_EQ(run.settings.hatchTemplate, "C:HATCH.TPL");
}

TEST_F(StartupTest, TemporaryDirectoryFromTheEnvironmentIsAPrivateOneInside) {
  // One row sets the three variables. They're tried in the order TEMP, TMP, TMPDIR and the first
  // that isn't empty wins, so the /NOPE values after it must not matter.
  struct Case {
    std::string temp, tmp, tmpdir;
    std::string parent;  // where the private directory is made
  };
  // The second row ends in a slash, yet the private directory must follow a single one:
  // /SITE/TMP/ZUMBRA-, not /SITE/TMP//ZUMBRA-.
  const std::vector<Case> cases = {
      {"/SITE/TMP", "/NOPE", "/NOPE", "/SITE/TMP"},
      {"", "/SITE/TMP/", "/NOPE", "/SITE/TMP"},
      {"", "", "/SITE/TMP", "/SITE/TMP"},
      // None set, as under cron: /tmp.
      {"", "", "", "/TMP"},
  };
  platform.addDirectory("/TMP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp + "," + c.tmp + "," + c.tmpdir);
    // The round before left its private directory here. Uncleared, it would count as a configured
    // TEMP_PATH and the environment wouldn't be looked at.
    run.settings.tempPath.clear();
    run.privateTempDir.clear();
    platform.setEnv("TEMP", c.temp);
    platform.setEnv("TMP", c.tmp);
    platform.setEnv("TMPDIR", c.tmpdir);
    ASSERT_EQ(errorOf(completeSettings), "");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the made-up name open.
    EXPECT_EQ(run.settings.tempPath.rfind(c.parent + "/ZUMBRA-", 0), 0u) << run.settings.tempPath;
    EXPECT_EQ(run.settings.tempPath.back(), '/');
    // The run remembers the directory it made, in the same spelling as the setting, including the
    // final slash.
    EXPECT_EQ(run.privateTempDir, run.settings.tempPath);
  }
}

TEST_F(StartupTest, ConfiguredTemporaryDirectoryHoldsAPrivateOne) {
  // TEMP_PATH wins over the environment, and the run works in a directory
  // of its own inside it.
  run.settings.tempPath = "TMP\\";
  // This directory exists, so a wrong preference for the environment would succeed there and show
  // up in the path below.
  platform.addDirectory("/SITE/OTHER");
  platform.setEnv("TEMP", "/SITE/OTHER");
  ASSERT_EQ(errorOf(completeSettings), "");
  EXPECT_EQ(run.settings.tempPath, "/SITE/TMP/ZUMBRA-1/");
  EXPECT_EQ(run.settings.tempParentPath, "TMP\\");
  EXPECT_EQ(run.privateTempDir, run.settings.tempPath);
  EXPECT_EQ(platform.temporaryDirectoriesMade(), 1);

  // Replaces the private directory of the first completion, so the second one starts again from a
  // configured parent, this time one that doesn't exist. The system's reason in the parentheses
  // isn't compared.
  run.settings.tempPath = "NOPE\\";
  EXPECT_EQ(
      errorOf(completeSettings).rfind("Can't create a temporary directory in /SITE/NOPE! (", 0),
      0u);
}

// Proves the order by breaking two neighbouring checks at once: the message must be that of the
// earlier one. Each fault also appears alone, which shows that its own check works. A new check
// needs a row alone and a row with each neighbour.
TEST_F(StartupTest, ChecksBeforeTheLogComeInTheirOrder) {
  using Change = std::function<void(RunSetup&, FakePlatform&)>;
  auto noTemp = [](RunSetup&, FakePlatform& p) { p.setEnv("TEMP", ""); };
  auto noResult = [](RunSetup& r, FakePlatform&) { r.settings.resultPath.clear(); };
  auto noParams = [](RunSetup& r, FakePlatform&) { r.settings.decoderParams.clear(); };
  auto badIsResult = [](RunSetup& r, FakePlatform&) { r.settings.badPath = "FILES\\"; };
  auto noBad = [](RunSetup& r, FakePlatform&) { r.settings.badPath.clear(); };
  // Turns on a TIC mode while the address it needs stays unset.
  auto noTicAddress = [](RunSetup& r, FakePlatform&) { r.settings.ticMode = kTicFake; };
  auto noDecoder = [](RunSetup& r, FakePlatform&) { r.settings.decoderName = "NONE.EXE"; };
  auto noAltDecoder = [](RunSetup& r, FakePlatform&) { r.settings.altDecoderName = "UUDEVIEW"; };
  auto descIsResult = [](RunSetup& r, FakePlatform&) { r.settings.descriptionPath = "FILES\\"; };
  // Both parts are needed: the hook is called only when a process file is named, and here the hook
  // itself raises the fatal error.
  auto badProcessList = [](RunSetup& r, FakePlatform&) {
    r.settings.processFile = "P.LST";
    r.hooks.loadProcessList = [](const RunSetup&) { fatalError("Not found: P.LST"); };
  };
  struct Case {
    std::vector<Change> changes;
    std::string message;
  };
  // No variable: /tmp, which this fake lacks.
  const std::string tempMessage = "Can't create a temporary directory in /TMP!";
  // In a pair the later check is written first. For example {noResult, noTemp} expects the
  // temporary directory's message, because that directory is made before the result path is
  // checked.
  const std::vector<Case> cases = {
      {{noTemp}, tempMessage},
      {{noResult, noTemp}, tempMessage},
      {{noResult}, "Result path cannot be empty!"},
      {{noParams, noResult}, "Result path cannot be empty!"},
      {{noParams}, "You must define DecoderParams!"},
      {{badIsResult, noParams}, "You must define DecoderParams!"},
      {{badIsResult}, "Bad path incorrect! Redefine it! ('/SITE/FILES')"},
      {{noBad}, "Bad path incorrect! Redefine it! ('')"},
      {{noTicAddress, badIsResult}, "Bad path incorrect! Redefine it! ('/SITE/FILES')"},
      {{noTicAddress}, "You must define \"TicAddress\" keyword!"},
      {{noDecoder, noTicAddress}, "You must define \"TicAddress\" keyword!"},
      {{badProcessList, noTicAddress}, "You must define \"TicAddress\" keyword!"},
      {{badProcessList}, "Not found: P.LST"},
      {{noDecoder, badProcessList}, "Not found: P.LST"},
      {{noDecoder}, "External decoder 'NONE.EXE' not found!"},
      {{noAltDecoder, noDecoder}, "External decoder 'NONE.EXE' not found!"},
      {{noAltDecoder}, "External decoder 'UUDEVIEW' not found!"},
      {{descIsResult, noAltDecoder}, "External decoder 'UUDEVIEW' not found!"},
      {{descIsResult}, "Description and Result pathes can't be the same!"},
  };
  // Every case gets its own platform and run, as completeSettings changes settings and may make
  // directories before it fails.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message + " #" + std::to_string(i));
    FakePlatform p;
    p.addDirectory("/SITE/TMP");
    p.setEnv("TEMP", "/SITE/TMP");
    p.addProgram("uudecode.exe", "/usr/bin/uudecode");
    Console c(p);
    LogWriter l(p, "banner");
    RunSetup r;
    r.home = {HomeKind::kEnvironment, "/HOME/", "/HOME/", "/HOME/"};
    r.settings.resultPath = "FILES\\";
    r.settings.badPath = "BAD\\";
    r.settings.decoderParams = "x";
    // Applied after the valid settings, so that only the faults of this case remain.
    for (const Change& change : cases[i].changes) change(r, p);
    std::string message;
    try {
      completeSettings(r, p);
    } catch (const FatalError& e) {
      message = withoutMarks(e.what());
    }
    // The temporary directory's message goes on with the system's reason.
    if (cases[i].message == tempMessage) message = message.substr(0, tempMessage.size());
    EXPECT_EQ(message, cases[i].message);
  }
}

// The description path is handed over on every completion, the process list only when processFile
// isn't empty. The recorded calls also fix their order: path first, then list.
TEST_F(StartupTest, ProcessRulesGetTheDescriptionPathAndTheirListOnlyWhenOneIsNamed) {
  std::vector<std::string> calls;
  run.settings.descriptionPath = "DESC\\";
  run.hooks.takeDescriptionPath = [&](const RunSetup& r) {
    calls.push_back("path " + r.settings.descriptionPath);
  };
  run.hooks.loadProcessList = [&](const RunSetup& r) {
    calls.push_back("list " + r.settings.processFile);
  };
  ASSERT_EQ(errorOf(completeSettings), "");
  EXPECT_EQ(calls, std::vector<std::string>{"path DESC\\"});
  // The second completion hands over the path again, so old entries would spoil the comparison.
  calls.clear();
  run.settings.processFile = "/HOME/PROCESS.LST";
  ASSERT_EQ(errorOf(completeSettings), "");
  EXPECT_EQ(calls, (std::vector<std::string>{"path DESC\\", "list /HOME/PROCESS.LST"}));
}

TEST_F(StartupTest, DecoderIsSearchedAlsoWithTheInternalDecoderAndTheAlternativeWhenSet) {
  run.settings.internalDecoder = true;
  // The internal decoder is on, yet a missing external one still stops the start.
  run.settings.decoderName = "MISSING";
  EXPECT_EQ(errorOf(completeSettings), "External decoder 'MISSING' not found!");
  run.settings.decoderName = "uudecode.exe";
  // Once an alternative is named it has to be found too, and its path is kept beside the main
  // decoder's.
  run.settings.altDecoderName = "UUDEVIEW";
  platform.addProgram("UUDEVIEW", "/usr/bin/uudeview");
  ASSERT_EQ(errorOf(completeSettings), "");
  EXPECT_EQ(run.foundAltDecoder, "/usr/bin/uudeview");
}

TEST_F(StartupTest, ReportNeedsItsAreaAndAddress) {
  // With the default postStat no report is asked for, so neither area nor address is needed.
  EXPECT_EQ(errorOf(startupAfterLog), "");
  run.settings.postStat = kPostFile;
  EXPECT_EQ(errorOf(startupAfterLog), "You must define netmail area!");
  // Adding one value at a time shows the order: the area is asked for before the address.
  run.settings.reportPath = "NET\\";
  EXPECT_EQ(errorOf(startupAfterLog), "You must define your address!");
  run.settings.reportAddress = "2:5020/1";
  EXPECT_EQ(errorOf(startupAfterLog), "");
  run.settings.postStat = kPostMsg;
  // The address stays set, so the message can only come from the missing area; posting as a
  // message needs it just as posting to a file does.
  run.settings.reportPath.clear();
  EXPECT_EQ(errorOf(startupAfterLog), "You must define netmail area!");
}

TEST_F(StartupTest, EraseSwitchOverridesAndDupePathIsRequired) {
  run.settings.dupePath = "DUPE\\";
  for (bool configured : {false, true}) {
    for (std::uint8_t sw : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
      // Set again in each round, because startupFinal overwrites it with the effective value.
      run.settings.eraseAfterDecoding = configured;
      run.options.eraseSwitch = sw;
      ASSERT_EQ(errorOf(startupFinal), "");
      // 0 leaves the configured value, 1 turns erasing on and 2 turns it off. With configured true
      // and switch 2 the result is false.
      EXPECT_EQ(run.settings.eraseAfterDecoding, sw == 0 ? configured : sw == 1)
          << configured << " " << int(sw);
    }
  }
  run.settings.dupePath.clear();
  EXPECT_EQ(errorOf(startupFinal), "You must define dupe path!");
  // Ignoring dupes still needs the dupe path; with kDupeNo it may stay empty.
  run.settings.dupeCheckMode = kDupeIgnore;
  EXPECT_EQ(errorOf(startupFinal), "You must define dupe path!");
  run.settings.dupeCheckMode = kDupeNo;
  EXPECT_EQ(errorOf(startupFinal), "");
}

TEST_F(StartupTest, ConfigurationIsReadFromBesideTheProgram) {
  platform.addFile("/HOME/VORLANX.CFG",
                   "CREATEDIRS YES\nRESULT_PATH files\nBAD_PATH bad\n"
                   "DECODERPARAMS %M -o %F\nTEMP_PATH tmp\n");
  // A decoy in the current directory: the values checked below can only come from the file in
  // /HOME.
  platform.addFile("/SITE/VORLANX.CFG", "BOGUS\n");
  ASSERT_EQ(errorOf(startupReadConfiguration), "");
  // Relative paths are the home's, not the current directory's (/SITE).
  EXPECT_EQ(run.settings.resultPath, "/HOME/files/");
  // CREATEDIRS YES in the configuration makes the missing result directory instead of stopping
  // with an error.
  EXPECT_TRUE(platform.hasDirectory("/HOME/FILES"));
  EXPECT_EQ(run.settings.tempParentPath, "/HOME/tmp/");
  EXPECT_EQ(platform.screen().rfind("Config: /HOME/VORLANX.CFG...\r\n", 0), 0u);
}

TEST_F(StartupTest, NoCheckFromTheCommandLineCoversTheConfiguration) {
  // Without CREATEDIRS a result directory that doesn't exist is fatal.
  platform.addFile("/HOME/VORLANX.CFG", "RESULT_PATH nothere\nBAD_PATH bad\nDECODERPARAMS x\n");
  EXPECT_EQ(errorOf(startupReadConfiguration), "Path not found: /HOME/NOTHERE (File not found)");
  run.options.noDirCheck = true;
  // Drops what the failed first reading left behind. The switch survives this because it's kept in
  // the options, not in the settings.
  run.settings = Settings{};
  EXPECT_EQ(errorOf(startupReadConfiguration), "");
}

}  // namespace
}  // namespace zumbra::testing
