// The locks of a run on its base directories.
#include "support/run_locks.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/temp_dir.h"
#include "platform/posix_platform.h"

namespace zumbra {
namespace {

using testing::fileExists;
using testing::makeDirs;
using testing::TempDir;

TEST(RunLocksTest, OneRunPerDirectoryUntilItEnds) {
  TempDir dir;
  makeDirs(dir / "base");
  PosixPlatform platform("zumbra");
  auto first = std::make_unique<RunLocks>();
  RunLocks second;
  EXPECT_EQ(first->lockDirectory(platform, dir / "base"), RunLocks::Taken::kHeld);
  EXPECT_TRUE(fileExists(dir / "base/.zumbra.lock"));
  // The run's own lock in another spelling of the directory is no second
  // holder.
  EXPECT_EQ(first->lockDirectory(platform, dir / "BASE/"), RunLocks::Taken::kHeld);
  EXPECT_EQ(second.lockDirectory(platform, dir / "base/"), RunLocks::Taken::kBusy);
  first.reset();
  EXPECT_EQ(second.lockDirectory(platform, dir / "base"), RunLocks::Taken::kHeld);
  EXPECT_EQ(second.lockDirectory(platform, dir / "missing"), RunLocks::Taken::kFailed);
  EXPECT_EQ(platform.lastError(), dos::kPathNotFound);
}

}  // namespace
}  // namespace zumbra
