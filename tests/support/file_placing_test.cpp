// Placing a decoded file: the replacing move, the durable placing,
// telling whether two paths name one directory, and comparing two files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"
#include "support/file_utils.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::readFile;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeFile;

// Each test starts with a new file in temp and an old one of the same name in area. The calls go
// through a layer that can be told to fail, so host errors can be produced at will.
class FilePlacing : public ::testing::Test {
 protected:
  FilePlacing() : faults(real) {
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "area");
    writeFile(dir / "temp/NEW.ZIP", "new contents");
    writeFile(dir / "area/NEW.ZIP", "old contents");
  }

  TempDir dir;
  RecordingPlatform real;
  // Must stay below real: members are constructed in the order of declaration, and this one is
  // built on real.
  FaultPlatform faults;
};

TEST_F(FilePlacing, MoveReplacingTakesTheOldNameOrLeavesTheOldFile) {
  struct Row {
    const char* name;
    std::vector<Fault> faults;
    bool moved;
  };
  // EXDEV is what rename reports between two file systems. Injecting it forces the copying path
  // although both directories lie on one device.
  const Fault crossing{FaultOp::kRename, "/temp/NEW.ZIP", 1, EXDEV};
  const Row rows[] = {
      {"rename", {}, true},
      // Across file systems the copy replaces the old file, then the source goes.
      {"across file systems", {crossing}, true},
      {"rename fails", {{FaultOp::kRename, "/area/NEW.ZIP", 1, EIO}}, false},
      {"copy finds no room", {crossing, {FaultOp::kWrite, "/area/", 0, ENOSPC}}, false},
      {"copy cannot be synced", {crossing, {FaultOp::kSync, "/area/", 0, EIO}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have moved the source away and replaced the target, so both are written
    // anew.
    writeFile(dir / "temp/NEW.ZIP", "new contents");
    writeFile(dir / "area/NEW.ZIP", "old contents");
    faults.clearFaults();
    for (const Fault& fault : row.faults) faults.fail(fault);
    EXPECT_EQ(moveReplacing(faults, dir / "temp/NEW.ZIP", dir / "area/NEW.ZIP"), row.moved);
    EXPECT_EQ(readFile(dir / "area/NEW.ZIP"), row.moved ? "new contents" : "old contents");
    // The source goes exactly when the move succeeded; after a failure it may be the only copy of
    // the new contents.
    EXPECT_EQ(fileExists(dir / "temp/NEW.ZIP"), !row.moved);
    // Never a temporary copy left beside the old file.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "area")) ++entries;
    // The one entry is NEW.ZIP itself.
    EXPECT_EQ(entries, 1u);
  }
  EXPECT_FALSE(moveReplacing(faults, dir / "temp/MISSING.ZIP", dir / "area/NEW.ZIP"));
}

TEST_F(FilePlacing, MakeDurableSyncsTheFileAndItsDirectory) {
  EXPECT_TRUE(makeDurable(faults, dir / "area/NEW.ZIP"));
  EXPECT_TRUE(faults.touchedPath(FaultOp::kSync, "/area/NEW.ZIP"));
  EXPECT_TRUE(faults.touchedPath(FaultOp::kSync, "/area"));
  // Both syncs count: one covers the contents, the other the directory entry that names them.
  // Failing either must make the result false.
  for (const char* path : {"/area/NEW.ZIP", "/area"}) {
    SCOPED_TRACE(path);
    faults.clearFaults();
    faults.fail({FaultOp::kSync, path, 0, EIO});
    EXPECT_FALSE(makeDurable(faults, dir / "area/NEW.ZIP"));
  }
  EXPECT_FALSE(makeDurable(faults, dir / "area/MISSING.ZIP"));
}

TEST_F(FilePlacing, SameDirectoryComparesHostPaths) {
  // Neither the trailing slash nor the letter case makes a difference, and ".." is resolved in the
  // next check.
  EXPECT_TRUE(sameDirectory(real, dir / "area/", dir / "AREA"));
  EXPECT_TRUE(sameDirectory(real, dir / "area", dir / "temp/../area/"));
  EXPECT_FALSE(sameDirectory(real, dir / "area/", dir / "temp/"));
}

TEST(FilesEqual, SizesAndContents) {
  TempDir dir;
  RecordingPlatform platform;
  Console console{platform};
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  std::string big(16384, 'x');
  std::string bigOther = big;
  // Only the last of 16384 bytes differs, so a comparison that stops after an early block would
  // wrongly report a match.
  bigOther.back() = 'y';
  const std::vector<Case> cases = {
      {"a", "a", true},
      {std::string(8192, 'q'), std::string(8192, 'q'), true},
      {big, big, true},
      {big, bigOther, false},
      {"abc", "abcd", false},
      {"", "", true},
      {std::string(200000, 'z'), std::string(200000, 'z'), true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    // Numbered names give each case its own pair; a0 is used again after the loop.
    std::string a = dir / ("a" + std::to_string(i));
    std::string b = dir / ("b" + std::to_string(i));
    writeFile(a, c.a);
    writeFile(b, c.b);
    EXPECT_EQ(filesEqual(platform, console, a, b), c.equal);
    ++i;
  }
  EXPECT_FALSE(filesEqual(platform, console, dir / "a0", dir / "missing"));
  // One verdict for each call, in order: seven cases, then the missing file, which counts as
  // different.
  EXPECT_EQ(platform.screen(),
            " match Ok,  match Ok,  match Ok, different, different,  match Ok,  match Ok, "
            "different, ");
}

}  // namespace
}  // namespace zumbra
