// checkPath and makePath over the in-memory host layer.
#include "config/directories.h"
#include "support/file_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "fake_platform.h"
#include "output/console.h"

namespace zumbra::testing {
namespace {

class DirectoriesTest : public ::testing::Test {
 protected:
  std::string checkError(const std::string& path, bool createDirs, bool noDirCheck = false) {
    try {
      checkPath(path, platform, console, createDirs, noDirCheck);
    } catch (const FatalError& e) {
      return e.what();
    }
    return {};
  }

  FakePlatform platform;
  Console console{platform};
};

TEST_F(DirectoriesTest, ExistingDirectoriesPass) {
  platform.addDirectory("/SITE/FILES");
  // The probe-file trick's case: a file named like any probe inside.
  platform.addFile("/SITE/FILES/ZCDZD~~~.$~%", "");
  for (const std::string path : {"FILES\\", "files", "/site/files/", "/", "\\", ".\\", ""}) {
    EXPECT_EQ(checkError(path, false), "") << path;
  }
  EXPECT_TRUE(platform.madeDirectories().empty());
}

TEST_F(DirectoriesTest, OnlyPathNotFoundMeansMissing) {
  platform.addDirectory("/SITE/LOCKED");
  platform.denyAccess("/SITE/LOCKED/INNER");
  EXPECT_EQ(checkError("LOCKED\\INNER\\", false), "");
  // A plain file where the directory should be: nothing lies below it.
  platform.addFile("/SITE/PLAIN", "x");
  EXPECT_EQ(checkError("PLAIN\\", false), "Path not found: PLAIN\\");
  // Missing last component (code 2 from the host) and missing parents (3).
  EXPECT_EQ(checkError("NEW\\", false), "Path not found: NEW\\");
  EXPECT_EQ(checkError("A\\B\\C\\", false), "Path not found: A\\B\\C\\");
}

TEST_F(DirectoriesTest, NoDirCheckSkipsEverything) {
  EXPECT_EQ(checkError("A\\B\\", false, true), "");
  EXPECT_EQ(checkError("A\\B\\", true, true), "");
  EXPECT_TRUE(platform.madeDirectories().empty());
  EXPECT_FALSE(platform.hasDirectory("/SITE/A"));
}

TEST_F(DirectoriesTest, CreateDirsMakesTheWholeChainAndSaysSo) {
  EXPECT_EQ(checkError("new\\deep\\dir\\", true), "");
  EXPECT_TRUE(platform.hasDirectory("/SITE/NEW/DEEP/DIR"));
  EXPECT_EQ(platform.madeDirectories(),
            (std::vector<std::string>{"new", "new\\deep", "new\\deep\\dir"}));
  EXPECT_EQ(platform.screen(), "\xFE Created dir: new\\deep\\dir\\\r\n");
  EXPECT_EQ(platform.screenInColor(11), platform.screen());
}

TEST_F(DirectoriesTest, MakePathCutsAtSlashesToo) {
  EXPECT_TRUE(makePath("/site/srv/fido//new/", platform, console));
  EXPECT_TRUE(platform.hasDirectory("/SITE/SRV/FIDO/NEW"));
  EXPECT_EQ(platform.madeDirectories(),
            (std::vector<std::string>{"/site", "/site\\srv", "/site\\srv\\fido",
                                      "/site\\srv\\fido\\new"}));
  platform.addDirectory("/SITE/X");
  EXPECT_TRUE(makePath("\\site\\x\\y", platform, console));
  EXPECT_EQ(platform.madeDirectories().back(), "\\site\\x\\y");
}

TEST_F(DirectoriesTest, DrivePathsCreateBelowTheMappedRootAndNeverTheDrive) {
  platform.setEnv("ZUMBRA_DRIVE_C", "/DRIVEC");
  platform.addDirectory("/DRIVEC");
  EXPECT_EQ(checkError("C:\\A\\B\\", true), "");
  EXPECT_EQ(platform.madeDirectories(), (std::vector<std::string>{"C:\\A", "C:\\A\\B"}));
  EXPECT_TRUE(platform.hasDirectory("/DRIVEC/A/B"));
  EXPECT_EQ(checkError("C:\\", false), "");
}

TEST_F(DirectoriesTest, FailedCreationIsShownAndReportedOnlyByTheResult) {
  platform.addFile("/SITE/BLOCK", "x");
  EXPECT_FALSE(makePath("BLOCK\\SUB\\", platform, console));
  EXPECT_EQ(platform.screen(), "\xFE Created dir: BLOCK\\SUB\\\r\n");
  // checkPath does not stop the run when the creation failed.
  EXPECT_EQ(checkError("BLOCK\\SUB\\", true), "");
}

}  // namespace
}  // namespace zumbra::testing
