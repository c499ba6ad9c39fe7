/*
 * Runs the program in process, from argument list to exit code, against a recording platform and a
 * temporary program directory, then looks at the screen, the error stream, the log and the files
 * left behind. The fixture builds the directories; tests that need a configuration write it before
 * the run, and it is read only when a run is really started. The order of the start-up steps is
 * the common thread: memory check, command line, configuration, log, then the remaining checks.
 * What a failure shows and logs depends on how far that order had got.
 */
#include "app/main_run.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/recording_platform.h"
#include "common/temp_dir.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::RecordingPlatform;
using testing::TempDir;

const std::string kBanner = "* VORLANX/DPMI v1.5 (c) zumbra developers Decoder part.";
// Parentheses are needed: with braces this would be a string of two characters instead of 79 equal
// ones.
const std::string kRule(79, '\xC4');

// A program directory with a working configuration: every directory
// exists, the decoder is an executable script, no dupe check.
class MainRunTest : public ::testing::Test {
 protected:
  MainRunTest() {
    for (const char* dir : {"base", "files", "bad", "tmp", "bin"}) testing::makeDirs(home / dir);
    testing::writeFile(home / "bin/uudecode", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(home / "bin/uudecode", std::filesystem::perms::owner_all);
    platform.programDir = home.path();
    // Fixes the time stamps the tests expect: 5 March 2026, 07:08:09 appears as "05/03/26", day
    // first, and "07:08:09".
    platform.clock = LocalTime{2026, 3, 5, 7, 8, 9, 4, 0};
  }

  std::string config(const std::string& extra = "", bool tempPath = true) const {
    // "/" binds tighter than "+", so each path is joined before the text is put together. `extra`
    // comes last, which lets its "DUPECHECK MOVE" take the place of the "DUPECHECK NO" before it.
    return "UUE_PATH " + home / "base" + "\r\n" + "RESULT_PATH " + home / "files" + "\r\n" +
           "BAD_PATH " + home / "bad" + "\r\n" +
           (tempPath ? "TEMP_PATH " + home / "tmp" + "\r\n" : "") + "DECODERNAME " +
           home / "bin/uudecode" + "\r\n" + "DECODERPARAMS %F\r\n" + "DUPECHECK NO\r\n" +
           "DIZINFO NO\r\n" + extra;
  }
  void writeConfig(const std::string& text) const {
    testing::writeFile(home / "VORLANX.CFG", text);
  }
  // The log file, under the name the configuration gives it.
  std::string logText() const {
    // Gives an empty text both when there is no such log and when it is empty, so a test for ""
    // does not tell the two apart.
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      if (entry.path().filename() == "zumbra.log") return readFile(entry.path().string());
    }
    return {};
  }
  int run(const std::vector<std::string>& args) { return runMain(platform, args); }

  TempDir home;
  RecordingPlatform platform;
};

TEST_F(MainRunTest, RunShowsBannerSummaryAndDone) {
  writeConfig(config());
  EXPECT_EQ(run({"/RUN"}), 0);
  std::string screen = platform.coloured();
  EXPECT_EQ(screen.rfind("<0A>" + kBanner + "\r\n<03>", 0), 0u) << screen;
  EXPECT_NE(screen.find("\xFE Log disabled."), std::string::npos) << screen;
  const std::string summary =
      "<02>" + kRule + "\r\n" +
      "Scnd: 0, Ok: 0, Bad: 0, Inc: 0, Inv: 0, TIC(s): 0, Redir: 0, DiZ: 0\r\n" + kRule + "\r\n" +
      "<03>\xFE Done.<R>\r\n";
  // Must stop the test here: with a shorter screen the subtraction below would wrap round and
  // substr would throw.
  ASSERT_GE(screen.size(), summary.size());
  EXPECT_EQ(screen.substr(screen.size() - summary.size()), summary) << screen;
  EXPECT_FALSE(testing::fileExists(home / "uu_error.log"));
}

TEST_F(MainRunTest, QuietRunShowsNothingButLogsTheSummary) {
  writeConfig(config("LOGFILE zumbra.log\r\n"));
  EXPECT_EQ(run({"/RUN", "-Quiet"}), 0);
  EXPECT_EQ(platform.screen(), "");
  std::string log = logText();
  EXPECT_EQ(
      log.rfind(
          "\r\n----------  05/03/26, " + kBanner + "\r\n" + "  07:08:09  * Decoder mode *\r\n", 0),
      0u)
      << log;
  const std::string end =
      "= 07:08:09  Scanned: 0, Decoded: 0, Bad: 0, Incomp: 0, Invalid: 0\r\n"
      "= 07:08:09  TIC(s): 0, Redir: 0, DiZ: 0\r\n"
      "----------  05/03/26, Done.\r\n";
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

TEST_F(MainRunTest, LogOpensAfterTheConfigurationWithItsName) {
  writeConfig(config("LOGFILE zumbra.log\r\n"));
  EXPECT_EQ(run({"/RUN"}), 0);
  EXPECT_NE(platform.screen().find("Logging to: " + home.path() + "zumbra.log\r\n"),
            std::string::npos)
      << platform.screen();
}

TEST_F(MainRunTest, FatalErrorBeforeTheLogShowsTheMessageOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string errors;  // the error stream, also under -Quiet
    std::string screen;
  };
  const std::string error = "\r\n! Error: Unknown parameter: -X\r\n";
  // Options act in the order given: -Quiet before -X keeps the screen empty, but after it comes
  // too late, since reading stops at -X. The error text goes to the error stream in each case, and
  // -NoColor takes away its colour mark.
  const Case cases[] = {
      {{"/RUN", "-X"}, "<0C>" + error, "<R>"},
      {{"-Quiet", "-X"}, "<0C>" + error, ""},
      {{"-X", "-Quiet"}, "<0C>" + error, "<R>"},
      {{"-NoColor", "-X"}, error, "<R>"},
  };
  writeConfig(config("LOGFILE zumbra.log\r\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " after " + c.args.front());
    RecordingPlatform screen;
    screen.programDir = home.path();
    EXPECT_EQ(runMain(screen, c.args), 255);
    EXPECT_EQ(screen.colouredErrors, c.errors);
    EXPECT_EQ(screen.coloured(), c.screen);
  }
  // The configuration names a log, yet the failure comes before it is opened.
  EXPECT_EQ(logText(), "");
}

TEST_F(MainRunTest, FatalErrorAfterTheLogIsLoggedAndClosesTheLog) {
  // DUPECHECK MOVE needs DUPE_PATH: checked after the log is open.
  writeConfig(config("LOGFILE zumbra.log\r\nDUPECHECK MOVE\r\n"));
  EXPECT_EQ(run({"/RUN"}), 255);
  std::string screen = platform.coloured();
  EXPECT_EQ(platform.colouredErrors, "<0C>\r\n! Error: You must define dupe path!\r\n");
  // "Done." is missing from the screen, while the log below closes with its own "Done." line
  // straight after the error, without the summary.
  EXPECT_EQ(screen.find("Done."), std::string::npos);
  EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
  std::string log = logText();
  const std::string end =
      "  07:08:09  * Decoder mode *\r\n"
      "! 07:08:09  Fatal: You must define dupe path!\r\n"
      "----------  05/03/26, Done.\r\n";
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

TEST_F(MainRunTest, QuietFatalErrorStillLogsItsLine) {
  writeConfig(config("LOGFILE zumbra.log\r\nDUPECHECK MOVE\r\n"));
  EXPECT_EQ(run({"/RUN", "-Quiet"}), 255);
  EXPECT_EQ(platform.screen(), "");
  EXPECT_NE(logText().find("! 07:08:09  Fatal: You must define dupe path!\r\n"), std::string::npos);
}

TEST_F(MainRunTest, HelpVersionAndMissingRun) {
  EXPECT_EQ(run({}), 255);
  EXPECT_NE(platform.screen().find("Syntax: "), std::string::npos);
  EXPECT_EQ(platform.restores, 1);
  EXPECT_EQ(run({"a.j01", "-Sort"}), 255);
  EXPECT_EQ(run({"--help"}), 0);
  RecordingPlatform version;
  EXPECT_EQ(runMain(version, {"--version"}), 0);
  EXPECT_EQ(version.screen(), "zumbra " ZUMBRA_VERSION "\r\n" + kBanner + "\r\n");
}

TEST_F(MainRunTest, ConfigurationIsReadOnlyForARun) {
  struct OpenRecorder : RecordingPlatform {
    std::vector<std::string> opened;
    std::unique_ptr<File> open(std::string_view path, OpenMode mode) override {
      // Recorded before the call is passed on, so an attempt that fails counts as well.
      opened.emplace_back(path);
      return RecordingPlatform::open(path, mode);
    }
    bool readConfiguration() const {
      for (const std::string& path : opened) {
        if (path.find("VORLANX.CFG") != std::string::npos) return true;
      }
      return false;
    }
  };
  writeConfig(config());
  // Help, version, a missing /RUN and an unknown parameter end the program before the
  // configuration; of these rows only the last is a real run.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"a.j01", "-Sort"}, false},
      {{"/RUN", "-H"}, false},
      {{"--help"}, false},
      {{"--version", "/RUN"}, false},
      {{"/RUN", "-X"}, false},
      {{"/RUN", "-Quiet"}, true},
  };
  for (const auto& [args, reads] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    OpenRecorder recorder;
    recorder.programDir = home.path();
    runMain(recorder, args);
    EXPECT_EQ(recorder.readConfiguration(), reads);
  }
}

TEST_F(MainRunTest, LowMemoryWarnsAndGoesOn) {
  writeConfig(config());
  // Enough to go on after a warning, while 100000 in the next test is not: the limit lies between
  // the two.
  platform.memory = 200000;
  EXPECT_EQ(run({"/RUN", "-Quiet"}), 0);
  // The check runs before the command line is read: -Quiet does not hide it.
  EXPECT_EQ(platform.coloured(), "<0D>Insufficient free memory space - reducing buffers...\r\n<R>");
}

TEST_F(MainRunTest, TooLittleMemoryStopsTheRunBeforeTheCommandLine) {
  platform.memory = 100000;
  // -X would stop the run with "Unknown parameter" if the command line were read, so the error
  // below proves which check comes first. No configuration is written, as none is reached.
  EXPECT_EQ(run({"/RUN", "-Quiet", "-X"}), 255);
  EXPECT_EQ(platform.coloured(), "<0D>Insufficient free memory space - reducing buffers...\r\n<R>");
  EXPECT_EQ(platform.colouredErrors, "<0C>\r\n! Error: Out of memory!\r\n\r\n");
}

TEST_F(MainRunTest, PrivateTemporaryDirectoryIsRemovedAtTheEnd) {
  struct TempRecorder : RecordingPlatform {
    std::string made;
    std::string makeTemporaryDirectory(std::string_view parent) override {
      made = RecordingPlatform::makeTemporaryDirectory(parent);
      return made;
    }
  };
  TempDir shared;
  // After a completed run and after a fatal error at the last start-up step.
  for (const std::string extra : {"", "DUPECHECK MOVE\r\n"}) {
    SCOPED_TRACE(extra);
    TempRecorder recorder;
    recorder.programDir = home.path();
    recorder.env["TEMP"] = shared.path();
    // Leaves TEMP_PATH out, so that the directory is made under the TEMP of the environment.
    writeConfig(config(extra, false));
    runMain(recorder, {"/RUN", "-Quiet"});
    // Also fails when no directory was made, since an empty text does not begin with the path;
    // without it, the next two checks could pass for nothing.
    EXPECT_EQ(recorder.made.rfind(shared.path(), 0), 0u) << recorder.made;
    EXPECT_FALSE(testing::fileExists(recorder.made));
    EXPECT_TRUE(std::filesystem::is_empty(shared.path()));
  }
}

}  // namespace
}  // namespace zumbra
