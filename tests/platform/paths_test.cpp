// The mapping of system paths to host paths and its directory cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// A drive C: with a few directories in mixed case.
class PathsTest : public ::testing::Test {
 protected:
  PathsTest() : drive_("ZUMBRA_DRIVE_C", dir_ / "c") {
    makeDirs(dir_ / "c/Files/Sub");
    writeFile(dir_ / "c/Files/Sub/Data.Bin", "x");
    writeFile(dir_ / "c/Files/readme.txt", "lower");
    writeFile(dir_ / "c/Files/ReadMe.txt", "mixed");
  }

  std::string c(const std::string& relative) { return dir_ / ("c/" + relative); }

  TempDir dir_;
  ScopedEnv drive_;
  PosixPlatform platform_{"zumbra"};
};

TEST_F(PathsTest, MapsDrivesAndLooksUpEachComponentIgnoringCase) {
  struct Case {
    const char* system;
    std::string host;
  };
  const Case cases[] = {
      {"C:\\FILES\\SUB\\DATA.BIN", c("Files/Sub/Data.Bin")},
      {"c:/files/sub/data.bin", c("Files/Sub/Data.Bin")},
      {"C:\\Files\\Sub\\Data.Bin", c("Files/Sub/Data.Bin")},
      {"C:\\FILES\\SUB\\", c("Files/Sub/")},
      {"C:\\FILES/SUB//DATA.BIN", c("Files/Sub/Data.Bin")},
      {"C:", normalizeHostPath(dir_ / "c")},
      {"C:\\", c("")},
      {"C:FILES", c("Files")},
      // First match in byte order ("R" before "r"), unless the exact
      // spelling exists.
      {"C:\\FILES\\README.TXT", c("Files/ReadMe.txt")},
      {"C:\\FILES\\readme.txt", c("Files/readme.txt")},
      // A missing component keeps its spelling, and so does all below it.
      {"C:\\FILES\\NEW.TXT", c("Files/NEW.TXT")},
      {"C:\\NEWDIR\\Sub\\x", c("NEWDIR/Sub/x")},
      // "." and ".."; ".." never leaves the drive.
      {"C:\\FILES\\.\\SUB\\..\\README.TXT", c("Files/ReadMe.txt")},
      {"C:\\..\\..\\FILES", c("Files")},
      {"C:\\NEWDIR\\..\\FILES\\SUB", c("Files/Sub")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.system);
    EXPECT_EQ(platform_.hostPath(k.system), k.host);
  }
}

TEST_F(PathsTest, DriveWithoutVariableIsPathNotFound) {
  ScopedEnv unset("ZUMBRA_DRIVE_D", std::nullopt);
  ScopedEnv empty("ZUMBRA_DRIVE_E", "");
  for (const char* path : {"D:\\FILE.TXT", "d:", "E:\\X"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform_.hostPath(path), "");
    EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
    EXPECT_EQ(platform_.open(path, OpenMode::kWrite), nullptr);
    EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
    EXPECT_FALSE(platform_.exists(path));
  }
  // A lower-case drive letter names the same variable.
  EXPECT_EQ(platform_.hostPath("c:\\files"), c("Files"));
}

TEST_F(PathsTest, AbsoluteHostPathsWorkAlsoUpperCased) {
  std::string host = c("Files/Sub/Data.Bin");
  EXPECT_EQ(platform_.hostPath(host), host);
  EXPECT_EQ(platform_.hostPath(upperCase(host)), host);
  std::string backslashed = upperCase(host);
  for (char& ch : backslashed) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(platform_.hostPath(backslashed), host);
  EXPECT_EQ(platform_.hostPath("/"), "/");
}

TEST_F(PathsTest, RelativePathsAreTakenAgainstTheCurrentDirectory) {
  ScopedCurrentDirectory here(c("Files"));
  EXPECT_EQ(platform_.hostPath("SUB\\DATA.BIN"), c("Files/Sub/Data.Bin"));
  EXPECT_EQ(platform_.hostPath(".\\sub"), c("Files/Sub"));
  EXPECT_EQ(platform_.hostPath("..\\FILES\\README.TXT"), c("Files/ReadMe.txt"));
  EXPECT_EQ(platform_.currentDirectory(), c("Files/"));
  EXPECT_EQ(platform_.absolutePath("SUB\\DATA.BIN"), c("Files/SUB\\DATA.BIN"));
  EXPECT_EQ(platform_.absolutePath(".\\X.J01"), c("Files/X.J01"));
  EXPECT_EQ(platform_.absolutePath("C:\\X.J01"), "C:\\X.J01");
  EXPECT_EQ(platform_.absolutePath("/srv/uue/a.j01"), "/srv/uue/a.j01");
}

TEST_F(PathsTest, CyrillicNamesAreMatchedThroughTheSystemsUpperCase) {
  // CP866 lower-case "аб" is 0xA0 0xA1; upper case is 0x80 0x81.
  writeFile(c("Files/\xA0\xA1.txt"), "cyrillic");
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\\x80\x81.TXT"), c("Files/\xA0\xA1.txt"));
}

TEST_F(PathsTest, CreatedFilesAndDirectoriesKeepTheSpellingGiven) {
  auto file = platform_.open("C:\\FILES\\SUB\\NewName.Dat", OpenMode::kWrite);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->close());
  EXPECT_TRUE(std::filesystem::exists(c("Files/Sub/NewName.Dat")));
  ASSERT_TRUE(platform_.makeDirectory("C:\\FILES\\OUT"));
  EXPECT_TRUE(std::filesystem::is_directory(c("Files/OUT")));
  // Found again under any spelling.
  EXPECT_EQ(platform_.hostPath("c:\\files\\sub\\NEWNAME.DAT"), c("Files/Sub/NewName.Dat"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\out\\X"), c("Files/OUT/X"));
}

TEST_F(PathsTest, CacheStaysRightAcrossTheLayersOwnChanges) {
  // Warm the cache, then change the directory only through the layer.
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\DATA.BIN"), c("Files/Sub/Data.Bin"));
  std::size_t listings = platform_.directoryListings();

  ASSERT_TRUE(platform_.makeDirectory("C:\\FILES\\Made"));
  auto file = platform_.open("C:\\FILES\\MADE\\Inner.txt", OpenMode::kWrite);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->close());
  EXPECT_TRUE(std::filesystem::exists(c("Files/Made/Inner.txt")));

  ASSERT_TRUE(platform_.rename("C:\\FILES\\SUB\\DATA.BIN", "C:\\FILES\\SUB\\Renamed.Bin"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\RENAMED.BIN"), c("Files/Sub/Renamed.Bin"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\DATA.BIN"), c("Files/Sub/DATA.BIN"));

  ASSERT_TRUE(platform_.removeFile("C:\\FILES\\SUB\\RENAMED.BIN"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\RENAMED.BIN"), c("Files/Sub/RENAMED.BIN"));

  // A renamed directory: nothing of its old listing may stay in use.
  ASSERT_TRUE(platform_.rename("C:\\FILES\\MADE", "C:\\FILES\\Moved"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\MOVED\\INNER.TXT"), c("Files/Moved/Inner.txt"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\MADE\\INNER.TXT"), c("Files/MADE/INNER.TXT"));
  ASSERT_TRUE(platform_.removeFile("C:\\FILES\\MOVED\\INNER.TXT"));
  ASSERT_TRUE(platform_.removeDirectory("C:\\FILES\\MOVED"));
  ASSERT_TRUE(platform_.makeDirectory("C:\\FILES\\MOVED"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\MOVED\\INNER.TXT"), c("Files/MOVED/INNER.TXT"));

  // The replace of a file in place.
  writeFile(c("Files/Sub/x.tmp"), "new");  // behind the layer's back, exact name used
  ASSERT_TRUE(platform_.replace(c("Files/Sub/x.tmp"), "C:\\FILES\\README.TXT"));
  EXPECT_EQ(testing::readFile(c("Files/ReadMe.txt")), "new");
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\X.TMP"), c("Files/Sub/X.TMP"));

  // New directories are known to be empty; a renamed one is read once more.
  EXPECT_EQ(platform_.directoryListings(), listings + 1);
}

TEST_F(PathsTest, ManyOperationsInOneDirectoryListItOnce) {
  for (int i = 0; i < 200; ++i) {
    std::string name = "C:\\FILES\\SUB\\F" + std::to_string(i) + ".TXT";
    auto file = platform_.open(name, OpenMode::kWrite);
    ASSERT_NE(file, nullptr) << name;
    ASSERT_TRUE(file->close());
  }
  std::size_t listings = platform_.directoryListings();
  for (int i = 0; i < 200; ++i) {
    std::string name = "c:\\files\\sub\\f" + std::to_string(i) + ".txt";
    FileInfo info;
    ASSERT_TRUE(platform_.stat(name, info)) << name;
    ASSERT_TRUE(platform_.removeFile(name)) << name;
  }
  EXPECT_EQ(platform_.directoryListings(), listings);
}

TEST_F(PathsTest, OutsideChangesAreSeenAtOnce) {
  ASSERT_TRUE(platform_.exists("C:\\FILES\\README.TXT"));  // the directory is cached now
  std::size_t listings = platform_.directoryListings();
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\OUTSIDE.TXT"), c("Files/OUTSIDE.TXT"));
  writeFile(c("Files/Outside.txt"), "made by another program");
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\OUTSIDE.TXT"), c("Files/Outside.txt"));
  std::filesystem::remove(c("Files/ReadMe.txt"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\README.TXT"), c("Files/readme.txt"));
  std::filesystem::rename(c("Files/Sub"), c("Files/Moved"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\MOVED\\DATA.BIN"), c("Files/Moved/Data.Bin"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\DATA.BIN"), c("Files/SUB/DATA.BIN"));
  if (platform_.keepsDirectoryListings()) {
    // Only the moved directory had to be read again.
    EXPECT_EQ(platform_.directoryListings(), listings + 1);
  }
}

// Changes by another process reach each layer's cache through a signal of
// its own watches; one layer reading its events must not hide the next
// change from the other.
TEST_F(PathsTest, ChangesOfAnotherProcessAreSeenByEveryLayer) {
  PosixPlatform other("zumbra");
  for (Platform* layer : {static_cast<Platform*>(&platform_), static_cast<Platform*>(&other)}) {
    ASSERT_TRUE(layer->exists("C:\\FILES\\README.TXT"));  // the directory is cached
  }
  for (const char* name : {"First.txt", "Second.txt"}) {
    SCOPED_TRACE(name);
    const std::string upper = upperCase(name);
    ASSERT_EQ(std::system(("touch " + c("Files/" + std::string(name))).c_str()), 0);
    EXPECT_EQ(platform_.hostPath("C:\\FILES\\" + upper), c("Files/" + std::string(name)));
    EXPECT_EQ(other.hostPath("C:\\FILES\\" + upper), c("Files/" + std::string(name)));
    // A name the listing lacks is missing without a look: the listing must
    // know the new one.
    EXPECT_TRUE(other.exists("C:\\FILES\\" + upper));
    ASSERT_EQ(std::system(("rm " + c("Files/" + std::string(name))).c_str()), 0);
    EXPECT_EQ(other.hostPath("C:\\FILES\\" + upper), c("Files/" + upper));
    EXPECT_EQ(platform_.hostPath("C:\\FILES\\" + upper), c("Files/" + upper));
    EXPECT_FALSE(platform_.exists("C:\\FILES\\" + upper));
  }
}

// A directory the run claims is kept without a watch: what others changed
// before the claim is known, the layer's own changes after it are too,
// and a change of another program after it is not (nothing reads events
// for it any more).
TEST_F(PathsTest, AClaimedDirectoryKnowsItsOwnChangesWithoutAWatch) {
  if (!platform_.keepsDirectoryListings()) GTEST_SKIP() << "no inotify";
  ASSERT_TRUE(platform_.exists("C:\\FILES\\README.TXT"));  // the directory is cached
  writeFile(c("Files/Before.txt"), "made by another program");
  platform_.claimDirectory("C:\\FILES\\");
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\BEFORE.TXT"), c("Files/Before.txt"));
  std::size_t listings = platform_.directoryListings();
  auto file = platform_.open("C:\\FILES\\Own.txt", OpenMode::kCreateNew);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\OWN.TXT"), c("Files/Own.txt"));
  ASSERT_TRUE(platform_.rename("C:\\FILES\\OWN.TXT", "C:\\FILES\\Moved.txt"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\MOVED.TXT"), c("Files/Moved.txt"));
  EXPECT_FALSE(platform_.exists("C:\\FILES\\OWN.TXT"));
  writeFile(c("Files/After.txt"), "made by another program");
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\AFTER.TXT"), c("Files/AFTER.TXT"));
  EXPECT_EQ(platform_.directoryListings(), listings);
  // A directory below it is watched as before.
  ASSERT_TRUE(platform_.exists("C:\\FILES\\SUB\\DATA.BIN"));
  writeFile(c("Files/Sub/New.txt"), "made by another program");
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\SUB\\NEW.TXT"), c("Files/Sub/New.txt"));
}

TEST_F(PathsTest, OutsideChangesAreSeenOnceTheCacheIsDropped) {
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\LATE.TXT"), c("Files/LATE.TXT"));
  writeFile(c("Files/Late.txt"), "made by another program");
  platform_.forgetDirectories();
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\LATE.TXT"), c("Files/Late.txt"));
}

#if __has_include("platform/host_process.h")
// What a child program made, removed or renamed is seen at the next
// lookup through the watches' events, without reading the directory again
// (an archiver runs once per archive; dropping the cache would cost a new
// inotify instance each time).
TEST_F(PathsTest, ChangesOfAChildProgramAreSeenAfterIt) {
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\CHILD.TXT"), c("Files/CHILD.TXT"));
  ASSERT_TRUE(platform_.exists("C:\\FILES\\README.TXT"));
  std::size_t listings = platform_.directoryListings();
  ProgramResult result = platform_.runShell(
      "touch " + shellQuote(c("Files/Child.txt")) + "; rm " + shellQuote(c("Files/ReadMe.txt")) +
          "; mv " + shellQuote(c("Files/Sub")) + " " + shellQuote(c("Files/Moved")),
      ProgramOptions());
  ASSERT_TRUE(result.started);
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\CHILD.TXT"), c("Files/Child.txt"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\README.TXT"), c("Files/readme.txt"));
  EXPECT_EQ(platform_.hostPath("C:\\FILES\\MOVED\\DATA.BIN"), c("Files/Moved/Data.Bin"));
  if (platform_.keepsDirectoryListings()) {
    // Only the moved directory had to be read.
    EXPECT_EQ(platform_.directoryListings(), listings + 1);
  }
}
#endif

TEST(HostPathTest, NormalizesLexically) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/", "/"},      {"//a//b/", "/a/b"}, {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"},
      {"/../..", "/"}, {"/a/..", "/"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(normalizeHostPath(k.in), k.out);
  }
  EXPECT_EQ(splitHostPath("/a/b"), std::make_pair(std::string("/a"), std::string("b")));
  EXPECT_EQ(splitHostPath("/a"), std::make_pair(std::string("/"), std::string("a")));
}

TEST(DirectoryCacheTest, KeepsTheFirstSpellingInByteOrderAcrossChanges) {
  TempDir dir;
  const std::string d = normalizeHostPath(dir.path());
  for (const char* name : {"abc", "ABC", "Abc"}) writeFile(dir / name, name);
  DirectoryCache cache;
  if (!cache.keepsListings()) GTEST_SKIP() << "no inotify";
  EXPECT_EQ(cache.find(d, "aBC"), "ABC");
  EXPECT_EQ(cache.find(d, "Abc"), "Abc");
  std::filesystem::remove(dir / "ABC");
  cache.sync();
  EXPECT_EQ(cache.find(d, "aBC"), "Abc");
  writeFile(dir / "AbC", "");
  cache.sync();
  EXPECT_EQ(cache.find(d, "aBC"), "AbC");
  for (const char* name : {"AbC", "Abc", "abc"}) std::filesystem::remove(dir / name);
  cache.sync();
  EXPECT_EQ(cache.find(d, "ABC"), "");
  EXPECT_EQ(cache.listingsRead(), 1u);

  // Forgetting a tree keeps its neighbours.
  makeDirs(dir / "d/sub");
  makeDirs(dir / "dx");
  writeFile(dir / "d/sub/x", "");
  writeFile(dir / "dx/y", "");
  EXPECT_EQ(cache.find(d + "/d/sub", "X"), "x");
  EXPECT_EQ(cache.find(d + "/dx", "Y"), "y");
  cache.forgetTree(d + "/d");
  EXPECT_EQ(cache.find(d + "/dx", "Y"), "y");
  EXPECT_EQ(cache.listingsRead(), 3u);
  EXPECT_EQ(cache.find(d + "/d/sub", "X"), "x");
  EXPECT_EQ(cache.listingsRead(), 4u);
}

}  // namespace
}  // namespace zumbra
