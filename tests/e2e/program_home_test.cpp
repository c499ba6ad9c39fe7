// Where a run reads its configuration and keeps its state: ZUMBRA_HOME;
// a configuration beside the program; neither, the installed directories
// (under a test root that stands in for "/", so the real /etc is never
// touched).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_binary.h"
#include "common/temp_dir.h"

namespace zumbra::testing {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A scratch machine: the program linked into bin/ (links are not resolved,
// so the link's directory is the program's), a base and its areas, the
// installed directories below root/.
class ProgramHomeTest : public ::testing::Test {
 protected:
  ProgramHomeTest() {
    for (const char* d : {"bin", "base", "files", "bad", "tmp", "home", "root/etc/zumbra",
                          "root/var/lib/zumbra", "root/var/log/zumbra"}) {
      makeDirs(dir / d);
    }
    fs::create_symlink(ZUMBRA_BINARY, dir / "bin/zumbra");
  }

  // A configuration with absolute directories, a bare LOGFILE name and a
  // relative INCLUDE, which must be found beside the configuration.
  void writeConfig(const std::string& where, const std::string& name = "VORLANX.CFG") {
    writeFile(dir / where + "/" + name,
              "UUE_PATH " + dir / "base" + "\r\nRESULT_PATH " + dir / "files" + "\r\nBAD_PATH " +
                  dir / "bad" + "\r\nTEMP_PATH " + dir / "tmp" +
                  "\r\nDUPECHECK NO\r\nDECODERNAME uudecode\r\nDECODERPARAMS -o %F %S\r\n"
                  "LOGFILE zumbra.log\r\nDIZINFO NO\r\nINCLUDE extra.cfg\r\n");
    writeFile(dir / where + "/extra.cfg", "LOGGING NORM\r\n");
  }

  RunResult run(std::vector<std::string> arguments, bool withHome,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    RunRequest r;
    r.program = dir / "bin/zumbra";
    r.arguments = std::move(arguments);
    r.setEnv = {{"LC_ALL", "C"}, {"ZUMBRA_TEST_ROOT", dir / "root"}};
    if (withHome) r.setEnv.emplace_back("ZUMBRA_HOME", dir / "home");
    for (auto& e : env) r.setEnv.push_back(std::move(e));
    r.unsetEnv = {"ZUMBRA_TEST_FAULT"};
    if (!withHome) r.unsetEnv.push_back("ZUMBRA_HOME");
    r.workingDirectory = "/";
    return runBinary(r);
  }

  // The files a run keeps in its state directory, and its log.
  void expectStateIn(const std::string& state, const std::string& log) {
    EXPECT_TRUE(fileExists(dir / state + "/vorlanx.dup")) << state;
    EXPECT_TRUE(fileExists(dir / state + "/vorlanx.dbk")) << state;
    EXPECT_TRUE(fileExists(dir / log + "/zumbra.log")) << log;
  }

  TempDir dir;
};

TEST_F(ProgramHomeTest, ZumbraHomeHoldsEverything) {
  writeConfig("home");
  // Configurations beside the program and in the installed place are
  // broken: neither may be read.
  writeFile(dir / "bin/VORLANX.CFG", "NOSUCHKEYWORD\r\n");
  writeFile(dir / "root/etc/zumbra/VORLANX.CFG", "NOSUCHKEYWORD\r\n");
  RunResult r = run({"/RUN"}, true);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Config: " + dir / "home/VORLANX.CFG...")) << r.out;
  expectStateIn("home", "home");
  EXPECT_FALSE(fileExists(dir / "bin/vorlanx.dup"));
  EXPECT_TRUE(contains(run({"--help"}, true).out, "\n Home: ZUMBRA_HOME\n"));
}

TEST_F(ProgramHomeTest, AConfigurationBesideTheProgramKeepsEverythingBesideIt) {
  // Found in any letter case; the installed configuration is broken.
  writeConfig("bin", "vorlanx.cfg");
  writeFile(dir / "root/etc/zumbra/VORLANX.CFG", "NOSUCHKEYWORD\r\n");
  RunResult r = run({"/RUN"}, false);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Config: " + dir / "bin/vorlanx.cfg...")) << r.out;
  expectStateIn("bin", "bin");
  EXPECT_FALSE(fileExists(dir / "root/var/lib/zumbra/vorlanx.dup"));
  EXPECT_TRUE(contains(run({"--help"}, false).out,
                       "\n Home: the program's directory (VORLANX.CFG beside the program)\n"
                       "  configuration  " +
                           dir / "bin/VORLANX.CFG\n"));
}

TEST_F(ProgramHomeTest, WithoutEitherTheInstalledDirectoriesAreTaken) {
  writeConfig("root/etc/zumbra");
  RunResult r = run({"/RUN"}, false);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Config: " + dir / "root/etc/zumbra/VORLANX.CFG...")) << r.out;
  expectStateIn("root/var/lib/zumbra", "root/var/log/zumbra");
  EXPECT_FALSE(fileExists(dir / "bin/vorlanx.dup"));
  EXPECT_FALSE(fileExists(dir / "root/etc/zumbra/vorlanx.dup"));
  EXPECT_TRUE(contains(run({"--help"}, false).out,
                       "\n Home: installed (no ZUMBRA_HOME, no VORLANX.CFG beside the program)\n"
                       "  configuration  " +
                           dir / "root/etc/zumbra/VORLANX.CFG\n  state          " +
                           dir / "root/var/lib/zumbra/ (vorlanx.dup, uu_error.log)\n"
                                 "  log            " +
                           dir / "root/var/log/zumbra/ (a LOGFILE name without a directory)\n"));

  // The run-time error record lies with the dupe base.
  r = run({"/RUN"}, false, {{"ZUMBRA_TEST_FAULT", "throw"}});
  EXPECT_EQ(r.exitCode, 254) << r.err;
  EXPECT_TRUE(contains(readFile(dir / "root/var/lib/zumbra/uu_error.log"), "VORLANX: "));
  EXPECT_FALSE(fileExists(dir / "bin/uu_error.log"));
}

TEST_F(ProgramHomeTest, AMissingStateDirectoryIsNamedWithTheReason) {
  writeConfig("root/etc/zumbra");
  fs::remove(dir / "root/var/lib/zumbra");
  RunResult r = run({"/RUN"}, false);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(contains(r.err, "! Error: Can't work with dupebase! " +
                                  dir / "root/var/lib/zumbra/ (No such file or directory)\n"))
      << r.err;
  // Nothing was made in its place.
  EXPECT_FALSE(fileExists(dir / "root/var/lib/zumbra"));
}

}  // namespace
}  // namespace zumbra::testing
