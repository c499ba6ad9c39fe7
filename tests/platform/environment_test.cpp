// Environment services of the host layer: program directory, program
// search, memory and clock.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "base/text.h"
#include "common/temp_dir.h"
#include "platform/host_paths.h"
#include "platform/posix_platform.h"
#include "platform/scoped_env.h"

namespace zumbra {
namespace {

using testing::makeDirs;
using testing::ScopedCurrentDirectory;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// The mode is set by a chmod of its own, which the umask does not touch, so a script has exactly
// the permissions asked for.
void writeScript(const std::string& path, mode_t mode = 0755) {
  writeFile(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), mode);
}

TEST(ProgramDirectoryTest, FromHomeVariableOrArgumentZero) {
  TempDir dir;
  makeDirs(dir / "bin");
  writeScript(dir / "bin/zumbra");
  // A program name with a relative path is resolved against the current directory, so the test has
  // to know which one that is.
  ScopedCurrentDirectory here(dir.path());
  const std::string root = normalizeHostPath(dir.path());
  struct Case {
    const char* home;  // nullptr: unset
    std::string argv0;
    std::string expected;
  };
  // A home variable that is set wins over the program name and gets a final slash if it lacks one;
  // an empty one counts as not set. Without it the directory part of the name is used, with "."
  // and ".." folded away, then PATH, and at last the current directory.
  const Case cases[] = {
      {"/srv/fido", "/usr/bin/zumbra", "/srv/fido/"},
      {"/srv/fido/", "/usr/bin/zumbra", "/srv/fido/"},
      {"", "/usr/bin/zumbra", "/usr/bin/"},
      {nullptr, "/usr/local/bin/zumbra", "/usr/local/bin/"},
      {nullptr, "bin/zumbra", root + "/bin/"},
      {nullptr, "./bin/../bin/zumbra", root + "/bin/"},
      {nullptr, "/zumbra", "/"},
      {nullptr, "zumbra", root + "/bin/"},  // found on PATH
      {nullptr, "not-on-path", root + "/"},
  };
  // The slash operator of TempDir binds tighter than the plus, so this is "/nonexistent:" followed
  // by the full path of bin. The first entry must be passed over without harm.
  ScopedEnv path("PATH", "/nonexistent:" + dir / "bin");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.argv0);
    ScopedEnv home("ZUMBRA_HOME", k.home ? std::optional<std::string>(k.home) : std::nullopt);
    EXPECT_EQ(PosixPlatform(k.argv0).programDirectory(), k.expected);
  }
}

TEST(ProgramDirectoryTest, SymbolicLinksAreNotResolved) {
  TempDir dir;
  makeDirs(dir / "real");
  writeScript(dir / "real/zumbra");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  // Unset, or the variable would decide and the link would not be looked at.
  ScopedEnv home("ZUMBRA_HOME", std::nullopt);
  EXPECT_EQ(PosixPlatform(dir / "link/zumbra").programDirectory(), dir / "link/");
}

// Lays out three PATH directories and one that is not on PATH. The one named empty comes first, so
// each hit below also shows that the search goes on after a miss.
class FindProgramTest : public ::testing::Test {
 protected:
  FindProgramTest() : path_("PATH", dir_ / "empty:" + dir_ / "bin:" + dir_ / "more") {
    makeDirs(dir_ / "bin");
    makeDirs(dir_ / "more");
    makeDirs(dir_ / "empty");
    makeDirs(dir_ / "here");
    writeScript(dir_ / "bin/uudecode");
    // Lacks the execute bit, so the search has to pass it by and take the one of the same name in
    // more.
    writeScript(dir_ / "bin/notexec", 0644);
    // A directory usually has execute bits as well, so testing for those alone would take it for a
    // program.
    makeDirs(dir_ / "bin/adir");
    writeScript(dir_ / "more/notexec");  // the first executable one counts
    writeScript(dir_ / "more/Packer");
    writeScript(dir_ / "here/local.exe");
  }

  // Declared before path_, whose initial value is built from this directory.
  TempDir dir_;
  ScopedEnv path_;
  PosixPlatform platform_{"zumbra"};
};

TEST_F(FindProgramTest, BareNamesAreSearchedInPathOnlyThenWithoutDosExtension) {
  ScopedCurrentDirectory here(dir_ / "here");
  struct Case {
    const char* name;
    std::string expected;
  };
  // Letter case does not matter, and the endings .exe, .com and .bat may be dropped, so
  // "UUDecode.Com" finds uudecode. Another ending such as .zip stays part of the name and finds
  // nothing.
  const Case cases[] = {
      {"uudecode", dir_ / "bin/uudecode"},
      {"uudecode.exe", dir_ / "bin/uudecode"},
      {"UUDECODE.EXE", dir_ / "bin/uudecode"},
      {"UUDecode.Com", dir_ / "bin/uudecode"},
      {"uudecode.bat", dir_ / "bin/uudecode"},
      {"uudecode.zip", ""},
      {"notexec", dir_ / "more/notexec"},
      {"PACKER", dir_ / "more/Packer"},
      {"adir", ""},
      {"missing.exe", ""},
      // A program in the current directory is never taken for a bare name.
      {"local.exe", ""},
      {"LOCAL.EXE", ""},
      {"./local.exe", dir_ / "here/local.exe"},
      {"", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(platform_.findProgram(k.name), k.expected);
  }
  // With a directory part the name is taken as given.
  EXPECT_EQ(platform_.findProgram(dir_ / "bin/UUDECODE.EXE"), dir_ / "bin/uudecode");
  // A name with a directory is looked for in that directory alone, although uudecode does exist in
  // bin on PATH.
  EXPECT_EQ(platform_.findProgram(dir_ / "more/uudecode"), "");
}

TEST_F(FindProgramTest, PathEntriesAreNeverCaseMappedOrDriveMapped) {
  // Drive C leads to the directory that holds uudecode, so the program would be found if the entry
  // "C:" were mapped.
  ScopedEnv drive("ZUMBRA_DRIVE_C", dir_ / "bin");
  {
    // A PATH entry spelled in another case is not the directory.
    ScopedEnv path("PATH", upperCase(dir_ / "bin"));
    // A temporary path without lower case letters is the same in upper case, and then there is
    // nothing to tell apart.
    if (upperCase(dir_ / "bin") != dir_ / "bin") {
      EXPECT_EQ(platform_.findProgram("uudecode"), "");
    }
  }
  {
    ScopedEnv path("PATH", "C:");
    EXPECT_EQ(platform_.findProgram("uudecode"), "");
  }
}

TEST(EnvironmentTest, MemoryClockAndVariables) {
  PosixPlatform platform("zumbra");
  EXPECT_GT(platform.freeMemory(), 1024u * 1024u);
  LocalTime now = platform.now();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(now.hundredths, 100);
  ScopedEnv set("ZUMBRA_TEST_VALUE", "Mixed Case:/x");
  ScopedEnv unset("ZUMBRA_TEST_UNSET", std::nullopt);
  // The value comes back as it was set, even though it looks like a path with a drive. An unset
  // variable reads as an empty string.
  EXPECT_EQ(platform.getEnv("ZUMBRA_TEST_VALUE"), "Mixed Case:/x");
  EXPECT_EQ(platform.getEnv("ZUMBRA_TEST_UNSET"), "");
}

}  // namespace
}  // namespace zumbra
