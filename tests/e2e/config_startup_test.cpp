// The configuration and the start-up checks, end to end through the built
// program: each start-up message in its order, the temporary directory
// fall-backs, the decoder search on PATH, and the directory checks.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_binary.h"
#include "common/temp_dir.h"

namespace zumbra::testing {
namespace {

namespace fs = std::filesystem;

// A scratch home and working directory with the directories that a valid
// configuration names; each test writes its own configuration lines.
class ConfigStartupTest : public ::testing::Test {
 protected:
  ConfigStartupTest() {
    for (const char* dir : {"home", "files", "bad", "tmp", "dupe", "desc", "net", "envtmp"}) {
      makeDirs(root / dir);
    }
  }

  /// Lines of a configuration that passes every start-up check; relative
  /// paths are the home's.
  static std::vector<std::string> validLines() {
    return {"RESULT_PATH ../files",   "BAD_PATH ../bad",    "TEMP_PATH ../tmp", "DUPE_PATH ../dupe",
            "DECODERPARAMS %M -o %F", "LOGFILE zumbra.log", "DIZINFO NO"};
  }

  /// `lines` without the lines of `keyword`, with `extra` appended.
  static std::vector<std::string> change(std::vector<std::string> lines,
                                         const std::vector<std::string>& dropKeywords,
                                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      bool drop = false;
      for (const std::string& keyword : dropKeywords) {
        drop = drop || line.rfind(keyword + " ", 0) == 0;
      }
      if (!drop) out.push_back(line);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  void writeConfig(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    writeFile(root / "home/VORLANX.CFG", text);
  }

  RunResult run(std::vector<std::string> arguments = {"/RUN"},
                std::vector<std::pair<std::string, std::string>> env = {}) {
    RunRequest request;
    request.arguments = std::move(arguments);
    request.workingDirectory = root.path();
    request.unsetEnv = {"TEMP", "TMP", "TMPDIR", "ZUMBRA_DRIVE_X", "ZUMBRA_DRIVE_Y"};
    request.setEnv = {{"ZUMBRA_HOME", root / "home"}, {"LC_ALL", "C"}, {"LANG", "C"}};
    for (auto& entry : env) request.setEnv.push_back(std::move(entry));
    return runBinary(request);
  }

  /// The log file beside the program, whatever case its name has.
  std::string logText() {
    for (const auto& entry : fs::directory_iterator(root / "home")) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name == "ZUMBRA.LOG") return readFile(entry.path().string());
    }
    return {};
  }

  /// A fatal error as standard error shows it.
  static std::string errorLine(const std::string& message) {
    return "\n! Error: " + message + "\n";
  }

  TempDir root;
};

TEST_F(ConfigStartupTest, ValidConfigurationRuns) {
  writeConfig(validLines());
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Config: " + root.path() + "home/VORLANX.CFG...\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(ConfigStartupTest, EachStartupCheckShowsItsMessageBeforeTheLaterOnes) {
  struct Case {
    std::vector<std::string> drop;
    std::vector<std::string> add;
    std::string message;
    bool logged;  // the log is open by then
  };
  // Each case is wrong in its own way and, where a later check exists, in
  // the way of the next case too: the earlier message is the one shown.
  // No configuration reaches the TIC address check or the report address
  // check (TICMODE refuses an empty address, and POSTSTAT cannot give a
  // directory without an address); startup_checks_test covers both.
  const std::vector<Case> cases = {
      // Without any temporary directory the run works in /tmp: the next
      // check speaks.
      {{"TEMP_PATH", "RESULT_PATH"}, {}, "Result path cannot be empty!", false},
      {{"RESULT_PATH", "DECODERPARAMS"}, {}, "Result path cannot be empty!", false},
      {{"DECODERPARAMS", "BAD_PATH"},
       {"BAD_PATH ../files"},
       "You must define DecoderParams!",
       false},
      {{"BAD_PATH"},
       {"BAD_PATH ../files", "DECODERNAME nothere.exe"},
       "Bad path incorrect! Redefine it! ('" + root / "files/')",
       false},
      {{"BAD_PATH"}, {}, "Bad path incorrect! Redefine it! ('')", false},
      {{},
       {"INTERNALDECODER YES", "DECODERNAME nothere.exe", "ALTDECODERNAME nothere2"},
       "External decoder 'nothere.exe' not found!",
       false},
      {{},
       {"ALTDECODERNAME nothere2", "COPYDESCRIPTION YES ../files"},
       "External decoder 'nothere2' not found!",
       false},
      {{},
       {"COPYDESCRIPTION YES ../files", "POSTSTAT FILE"},
       "Description and Result pathes can't be the same!",
       false},
      {{"DUPE_PATH"}, {"POSTSTAT MSG"}, "You must define netmail area!", true},
      {{"DUPE_PATH"}, {"DUPECHECK IGNORE"}, "You must define dupe path!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(root / "home");
    makeDirs(root / "home");
    writeConfig(change(validLines(), c.drop, c.add));
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.err.find(errorLine(c.message)), std::string::npos) << r.err;
    const std::string log = logText();
    if (c.logged) {
      EXPECT_NE(log.find("Fatal: " + c.message), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Fatal: "), std::string::npos) << log;
    }
  }
}

TEST_F(ConfigStartupTest, ConfigurationErrorsReachTheScreenInRed) {
  writeConfig({"; first line", "", "BOGUS value"});
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find(errorLine("Unknown keyword in line (3): \"BOGUS\" !")), std::string::npos)
      << r.err;
  writeConfig({"INCLUDE missing.cfg"});
  r = run();
  EXPECT_NE(
      r.err.find(errorLine("Config include file not found: \"" + root / "home/missing.cfg\"")),
      std::string::npos)
      << r.err;
}

TEST_F(ConfigStartupTest, TemporaryDirectoryFallsBackFromTempToTmpToTmpdir) {
  const std::string missing = root / "missing";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string tried;  // the directory the run tried first
  };
  const std::vector<Case> cases = {
      {{{"TEMP", missing + "1"}, {"TMP", missing + "2"}, {"TMPDIR", missing + "3"}}, missing + "1"},
      {{{"TEMP", ""}, {"TMP", missing + "2"}, {"TMPDIR", missing + "3"}}, missing + "2"},
      {{{"TMPDIR", missing + "3"}}, missing + "3"},
  };
  writeConfig(change(validLines(), {"TEMP_PATH"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tried);
    RunResult r = run({"/RUN"}, c.env);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.err.find("Can't create a temporary directory in " + c.tried + "!"),
              std::string::npos)
        << r.err;
  }
  // A usable one: the run works in a private directory inside it and
  // removes it at the end.
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
    SCOPED_TRACE(variable);
    RunResult r = run({"/RUN"}, {{variable, root / "envtmp"}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(fs::is_empty(root / "envtmp"));
  }
}

TEST_F(ConfigStartupTest, DefaultDecoderIsFoundOnPathAsUudecode) {
  ASSERT_TRUE(fs::exists("/usr/bin/uudecode")) << "sharutils is needed";
  writeConfig(validLines());
  RunResult r = run({"/RUN"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;

  makeDirs(root / "nobin");
  r = run({"/RUN"}, {{"PATH", root / "nobin"}});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find(errorLine("External decoder 'uudecode.exe' not found!")), std::string::npos)
      << r.err;

  // Only an executable regular file counts.
  makeDirs(root / "bin");
  writeFile(root / "bin/uudecode", "#!/bin/sh\nexit 0\n");
  r = run({"/RUN"}, {{"PATH", root / "nobin:" + root / "bin"}});
  EXPECT_EQ(r.exitCode, 255) << r.out;
  fs::permissions(root / "bin/uudecode", fs::perms::owner_all);
  r = run({"/RUN"}, {{"PATH", root / "nobin:" + root / "bin"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(ConfigStartupTest, DestinationOptionIsCheckedWhileTheCommandLineIsRead) {
  // CREATEDIRS cannot help: the configuration is read afterwards.
  writeConfig(change(validLines(), {}, {"CREATEDIRS YES"}));
  RunResult r = run({"/RUN", "-Dnowhere"});
  EXPECT_EQ(r.exitCode, 255);
  // -D is the operator's: taken against the current directory.
  const std::string missing = "Path not found: " + root / "nowhere/ (No such file or directory)";
  EXPECT_NE(r.err.find(errorLine(missing)), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Config: "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(root / "nowhere"));

  r = run({"/RUN", "-Dnowhere", "-NoCheck"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;

  r = run({"/RUN", "-NoCheck", "-Dnowhere"});
  EXPECT_EQ(r.exitCode, 0) << r.out;

  r = run({"/RUN", "-Dfiles"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(ConfigStartupTest, MissingDirectoryStopsTheRunUnlessCreatedOrUnchecked) {
  // Missing, no CREATEDIRS.
  writeConfig(change(validLines(), {"RESULT_PATH"}, {"RESULT_PATH new/deep/res"}));
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find(errorLine("Path not found: " + root / "home/new/deep/res/" +
                                 " (No such file or directory)")),
            std::string::npos)
      << r.err;

  // CREATEDIRS on a later line does not help.
  writeConfig(
      change(validLines(), {"RESULT_PATH"}, {"RESULT_PATH new/deep/res", "CREATEDIRS YES"}));
  r = run();
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_FALSE(fs::exists(root / "home/new"));

  // -NoCheck lets it pass.
  r = run({"/RUN", "-NoCheck"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(fs::exists(root / "home/new"));

  // CREATEDIRS on an earlier line creates the whole chain, named as written.
  writeConfig(
      change(validLines(), {"RESULT_PATH"}, {"CREATEDIRS YES", "RESULT_PATH new/deep/res"}));
  r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\xFE Created dir: " + root / "home/new/deep/res/\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_directory(root / "home/new/deep/res"));
}

TEST_F(ConfigStartupTest, DrivePathsAreCreatedBelowTheMappedRootNeverTheDrive) {
  makeDirs(root / "xroot");
  writeConfig(change(validLines(), {"RESULT_PATH"}, {"CREATEDIRS YES", "RESULT_PATH X:\\A\\B"}));
  RunResult r = run({"/RUN"}, {{"ZUMBRA_DRIVE_X", root / "xroot"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\xFE Created dir: " + root / "xroot/A/B/\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(root / "xroot/A/B"));

  // A drive whose root is missing is not made: the directory below it
  // cannot be, which stops the run before any file is decoded for it.
  writeConfig(change(validLines(), {"RESULT_PATH"}, {"CREATEDIRS YES", "RESULT_PATH Y:\\A"}));
  r = run({"/RUN"}, {{"ZUMBRA_DRIVE_Y", root / "yroot"}});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(
      r.err.find(errorLine("Path not found: " + root / "yroot/A/ (No such file or directory)")),
      std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Created dir"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(root / "yroot"));
}

TEST_F(ConfigStartupTest, SampleConfigurationLoadsCleanly) {
  // The sample's archiver list names them (scripts/deps.sh installs them).
  for (const char* program : {"zip", "unzip", "arj", "7z"}) {
    if (std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) != 0) {
      GTEST_SKIP() << program << " is not installed";
    }
  }
  const fs::path examples = fs::path(ZUMBRA_SOURCE_DIR) / "examples";
  ASSERT_TRUE(fs::exists(examples / "home/VORLANX.CFG"));
  TempDir scratch;
  fs::copy(examples, scratch.path(), fs::copy_options::recursive);
  RunRequest request;
  request.arguments = {"/RUN"};
  request.workingDirectory = scratch.path();
  request.unsetEnv = {"TEMP", "TMP", "TMPDIR"};
  request.setEnv = {{"ZUMBRA_HOME", scratch / "home"}, {"LC_ALL", "C"}, {"LANG", "C"}};
  RunResult r = runBinary(request);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
}  // namespace zumbra::testing
