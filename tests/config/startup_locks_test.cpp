// The start-up locks of the configured base and the dupe base, and the
// private temporary directory, on the real host layer.
#include "config/startup_locks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fatal_error.h"
#include "common/temp_dir.h"
#include "config/run_setup.h"
#include "platform/posix_platform.h"

namespace zumbra {
namespace {

using testing::fileExists;
using testing::makeDirs;
using testing::TempDir;
using testing::writeFile;

class StartLocksTest : public ::testing::Test {
 protected:
  StartLocksTest() {
    makeDirs(dir_ / "base");
    makeDirs(dir_ / "home");
  }

  // What takeStartLocks says for `run`: "" when it took its locks.
  std::string outcome(RunSetup& run) {
    if (run.settings.basePath.empty()) run.settings.basePath = dir_ / "base/";
    run.home.state = dir_ / "home/";
    try {
      takeStartLocks(run, platform_);
      return "";
    } catch (const AnotherRunWorking& refused) {
      return "busy " + refused.path();
    } catch (const FatalError& error) {
      return error.what();
    }
  }

  TempDir dir_;
  PosixPlatform platform_{"zumbra"};
};

TEST_F(StartLocksTest, TheConfiguredBaseAndTheDupeBaseAreOneRunsAtATime) {
  std::string base = dir_ / "base";
  std::string home = dir_ / "home";
  struct Case {
    const char* what;
    bool baseHeld;
    bool homeHeld;
    bool indexArguments;
    std::string expected;
  };
  const Case cases[] = {
      {"both free", false, false, false, ""},
      {"base held", true, false, false, "busy " + base},
      {"dupe base held", false, true, false, "busy " + home},
      // Index arguments name the bases; theirs are locked as each walk begins.
      {"index arguments", true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunLocks other;
    if (c.baseHeld) {
      ASSERT_EQ(other.lockDirectory(platform_, base), RunLocks::Taken::kHeld);
    }
    if (c.homeHeld) {
      ASSERT_EQ(other.lockDirectory(platform_, home), RunLocks::Taken::kHeld);
    }
    RunSetup run;
    if (c.indexArguments) run.options.indexArguments.push_back("/elsewhere/X.J01");
    EXPECT_EQ(outcome(run), c.expected);
    if (c.expected.empty()) {
      // Held for the run now.
      RunLocks later;
      EXPECT_EQ(later.lockDirectory(platform_, home), RunLocks::Taken::kBusy);
      if (!c.baseHeld) {
        EXPECT_EQ(later.lockDirectory(platform_, base), RunLocks::Taken::kBusy);
      }
    }
  }
}

TEST_F(StartLocksTest, ABaseWithoutRoomForItsLockFileStopsTheRun) {
  RunSetup missing;
  missing.settings.basePath = dir_ / "missing/";
  EXPECT_EQ(outcome(missing),
            "Can't write to base directory: " + dir_ / "missing" + " (No such file or directory)");
  // A base that is the program directory is locked once.
  RunSetup home;
  home.settings.basePath = dir_ / "home/";
  EXPECT_EQ(outcome(home), "");
}

TEST_F(StartLocksTest, ThePrivateDirectoryIsLockedAndDeadOnesAreSwept) {
  makeDirs(dir_ / "tmp/.zumbra-Dead01/job");
  writeFile(dir_ / "tmp/.zumbra-Dead01/job/FOO.ZIP", "left");
  makeDirs(dir_ / "tmp/.zumbra-Live01");
  std::unique_ptr<FileLock> live =
      platform_.lock(dir_ / "tmp/.zumbra-Live01", LockTarget::kExisting);
  ASSERT_TRUE(live);
  std::string made;
  {
    RunSetup run;
    made = makePrivateDirectory(run, platform_, dir_ / "tmp");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.rfind(dir_ / "tmp/.zumbra-", 0), 0u) << made;
    EXPECT_EQ(made.back(), '/');
    EXPECT_FALSE(fileExists(dir_ / "tmp/.zumbra-Dead01"));
    EXPECT_TRUE(fileExists(dir_ / "tmp/.zumbra-Live01"));
    // Held for the run: no sweep of another run takes it.
    EXPECT_FALSE(platform_.removeUnlocked(made));
    EXPECT_EQ(platform_.lastError(), dos::kLockViolation);
  }
  EXPECT_TRUE(platform_.removeUnlocked(made));
}

}  // namespace
}  // namespace zumbra
