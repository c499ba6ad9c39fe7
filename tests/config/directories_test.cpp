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

// Runs checkPath and makePath against a FakePlatform and compares the error text, the directories
// created and the screen output. checkError turns a thrown FatalError into its message without
// marks, and returns an empty string when the check passes. The fixture is built anew for each
// test, but within one test the created-directory list and the screen keep growing from call to
// call.
class DirectoriesTest : public ::testing::Test {
 protected:
  std::string checkError(const std::string& path, bool createDirs, bool noDirCheck = false) {
    try {
      checkPath(path, platform, console, createDirs, noDirCheck);
    } catch (const FatalError& e) {
      return withoutMarks(e.what());
    }
    return {};
  }

  FakePlatform platform;
  // Built from platform, so it must stay declared after it: members are initialised in declaration
  // order.
  Console console{platform};
};

TEST_F(DirectoriesTest, ExistingDirectoriesPass) {
  platform.addDirectory("/SITE/FILES");
  // The probe-file trick's case: a file named like any probe inside.
  platform.addFile("/SITE/FILES/ZCDZD~~~.$~%", "");
  // Each spelling normalises to an existing directory; "" and ".\" both become /SITE.
  for (const std::string path : {"FILES\\", "files", "/site/files/", "/", "\\", ".\\", ""}) {
    EXPECT_EQ(checkError(path, false), "") << path;
  }
  EXPECT_TRUE(platform.madeDirectories().empty());
}

TEST_F(DirectoriesTest, OnlyPathNotFoundMeansMissing) {
  platform.addDirectory("/SITE/LOCKED");
  platform.denyAccess("/SITE/LOCKED/INNER");
  // The fake's stat answers access denied here, not one of the two not-found codes, so the check
  // lets the path pass.
  EXPECT_EQ(checkError("LOCKED\\INNER\\", false), "");
  // A plain file where the directory should be: nothing lies below it.
  platform.addFile("/SITE/PLAIN", "x");
  EXPECT_EQ(checkError("PLAIN\\", false), "Path not found: /SITE/PLAIN (Not a directory)");
  // Missing last component (code 2 from the host) and missing parents (3).
  EXPECT_EQ(checkError("NEW\\", false), "Path not found: /SITE/NEW (File not found)");
  EXPECT_EQ(checkError("A\\B\\C\\", false), "Path not found: /SITE/A/B/C (Path not found)");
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
  // Requests are recorded as typed, in lower case, while the message shows the host path once for
  // the whole chain.
  EXPECT_EQ(platform.madeDirectories(),
            (std::vector<std::string>{"new", "new\\deep", "new\\deep\\dir"}));
  EXPECT_EQ(platform.screen(), "\xFE Created dir: /SITE/NEW/DEEP/DIR\r\n");
  EXPECT_EQ(platform.screenInColor(11), platform.screen());
}

TEST_F(DirectoriesTest, MakePathCutsAtSlashesToo) {
  std::string reason;
  // /site already exists, so its creation is refused, yet makePath goes on and succeeds. The
  // double slash adds no request, and the parts are joined again with backslashes.
  EXPECT_TRUE(makePath("/site/srv/fido//new/", platform, console, reason));
  EXPECT_TRUE(platform.hasDirectory("/SITE/SRV/FIDO/NEW"));
  EXPECT_EQ(platform.madeDirectories(),
            (std::vector<std::string>{"/site", "/site\\srv", "/site\\srv\\fido",
                                      "/site\\srv\\fido\\new"}));
  platform.addDirectory("/SITE/X");
  EXPECT_TRUE(makePath("\\site\\x\\y", platform, console, reason));
  // Only the last entry is compared because the list still holds the requests of the first call.
  EXPECT_EQ(platform.madeDirectories().back(), "\\site\\x\\y");
}

TEST_F(DirectoriesTest, DrivePathsCreateBelowTheMappedRootAndNeverTheDrive) {
  platform.setEnv("ZUMBRA_DRIVE_C", "/DRIVEC");
  platform.addDirectory("/DRIVEC");
  EXPECT_EQ(checkError("C:\\A\\B\\", true), "");
  // The first request is C:\A; the bare drive is not asked for.
  EXPECT_EQ(platform.madeDirectories(), (std::vector<std::string>{"C:\\A", "C:\\A\\B"}));
  EXPECT_TRUE(platform.hasDirectory("/DRIVEC/A/B"));
  EXPECT_EQ(checkError("C:\\", false), "");
}

TEST_F(DirectoriesTest, FailedCreationIsNeverShownAsMadeAndStopsTheRun) {
  platform.addFile("/SITE/BLOCK", "x");
  std::string reason;
  // BLOCK is a file, so its creation is denied. A request for BLOCK\SUB would give path not found,
  // which must not replace the first reason.
  EXPECT_FALSE(makePath("BLOCK\\SUB\\", platform, console, reason));
  // The first directory that could not be made tells why.
  EXPECT_EQ(reason, "Access denied");
  EXPECT_EQ(platform.screen(), "");
  EXPECT_EQ(checkError("BLOCK\\SUB\\", true), "Path not found: /SITE/BLOCK/SUB (Access denied)");
  EXPECT_EQ(platform.screen(), "");
  // An unmapped drive names its variable.
  EXPECT_EQ(checkError("Q:\\A\\", true), "Path not found: Q:\\A\\ (ZUMBRA_DRIVE_Q is not set)");
  EXPECT_EQ(checkError("Q:\\A\\", false), "Path not found: Q:\\A\\ (ZUMBRA_DRIVE_Q is not set)");
}

}  // namespace
}  // namespace zumbra::testing
