// Directory searches: order, wildcards and attribute masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "platform/posix_platform.h"
#include "platform/scoped_env.h"

namespace zumbra {
namespace {

using testing::makeDirs;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Runs findFiles against a small directory reached as drive B: and checks which entries come back,
// in what order, and with what size, time and attributes. The fixture fills the directory before
// each test, and some tests then add attributes, links or further files. names() reduces a result
// to its names so that a whole list, order included, is compared at once. An empty result is
// explained by lastError(), which is read straight after the call because the next one can change
// it.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const DirEntry& e : entries) out.push_back(e.name);
  return out;
}

class FindTest : public ::testing::Test {
 protected:
  // Each file holds its own name as text, so sizes follow from the names. A.J01 and a.j01 must
  // exist side by side, which needs a case-sensitive file system under the temporary directory.
  FindTest() : drive_("ZUMBRA_DRIVE_B", dir_ / "base") {
    makeDirs(dir_ / "base/dir.j01");
    makeDirs(dir_ / "base/Sub");
    for (const char* name : {"b.j01", "A.J01", "a.j01", "C.TXT", "LongFileName.J01", "noext"}) {
      writeFile(dir_ / "base/" + name, name);
    }
  }

  // Must stay declared before drive_, whose initializer uses it: members are built in declaration
  // order.
  TempDir dir_;
  ScopedEnv drive_;
  PosixPlatform platform_{"zumbra"};
};

TEST_F(FindTest, EntriesComeInByteOrderMatchedUpperCased) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    // 0x10 lets directories in and 0x20 alone leaves them out. Plain files come with either value,
    // as the last row shows.
    std::uint8_t mask;
    Names expected;
  };
  // Byte order puts capitals first: "A" (0x41), "L" (0x4C), then "a" (0x61). "*." takes names
  // without an extension; Sub would fit as well, but 0x20 keeps directories out.
  const Case cases[] = {
      {"B:\\*.J01", 0x20, {"A.J01", "LongFileName.J01", "a.j01", "b.j01"}},
      {"b:\\*.j01", 0x20, {"A.J01", "LongFileName.J01", "a.j01", "b.j01"}},
      {"B:\\*.J01", 0x30, {"A.J01", "LongFileName.J01", "a.j01", "b.j01", "dir.j01"}},
      {"B:\\A.J01", 0x20, {"A.J01", "a.j01"}},
      {"B:\\?.*", 0x20, {"A.J01", "C.TXT", "a.j01", "b.j01"}},
      {"B:\\*.", 0x20, {"noext"}},
      // Long names are cut to 8.3 at their last ".".
      {"B:\\LONGFILE.J01", 0x20, {"LongFileName.J01"}},
      {"B:*.TXT", 0x20, {"C.TXT"}},
      {"B:\\*.*",
       0x10,
       {"A.J01", "C.TXT", "LongFileName.J01", "Sub", "a.j01", "b.j01", "dir.j01", "noext"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pattern);
    EXPECT_EQ(names(platform_.findFiles(k.pattern, k.mask)), k.expected);
  }
}

TEST_F(FindTest, EntriesCarrySizeTimeAndAttributes) {
  // DOS times count seconds in steps of two, so the even 30 is held exactly.
  ASSERT_TRUE(platform_.setFileTime("B:\\C.TXT", packDosTime({2001, 7, 15, 13, 45, 30})));
  std::vector<DirEntry> found = platform_.findFiles("B:\\C.TXT", 0x20);
  ASSERT_EQ(found.size(), 1u);
  // The content is the text "C.TXT", five bytes.
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].dosTime, packDosTime({2001, 7, 15, 13, 45, 30}));
  EXPECT_EQ(found[0].attributes, attr::kArchive);
  found = platform_.findFiles("B:\\SUB", 0x10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes, attr::kDirectory);
}

TEST_F(FindTest, HiddenAndSystemFilesNeedTheirMaskBits) {
  // Both spellings of this name exist, and the exact one is preferred, so a.j01 keeps its
  // attributes and stays in the lists below.
  ASSERT_TRUE(platform_.setAttributes("B:\\A.J01", attr::kHidden | attr::kArchive));
  ASSERT_TRUE(platform_.setAttributes("B:\\b.j01", attr::kSystem));
  // Each mask adds one bit to the one before: 0x22 is 0x20 with hidden (0x02), and 0x26 also has
  // system (0x04). An entry comes only when its hidden and system bits are all in the mask.
  EXPECT_EQ(names(platform_.findFiles("B:\\*.J01", 0x20)),
            (std::vector<std::string>{"LongFileName.J01", "a.j01"}));
  EXPECT_EQ(names(platform_.findFiles("B:\\*.J01", 0x22)),
            (std::vector<std::string>{"A.J01", "LongFileName.J01", "a.j01"}));
  EXPECT_EQ(names(platform_.findFiles("B:\\*.J01", 0x26)),
            (std::vector<std::string>{"A.J01", "LongFileName.J01", "a.j01", "b.j01"}));
  // stat and open still see a hidden file.
  FileInfo info;
  ASSERT_TRUE(platform_.stat("B:\\A.J01", info));
  std::uint8_t attributes = 0;
  ASSERT_TRUE(platform_.getAttributes("B:\\A.J01", attributes));
  EXPECT_EQ(attributes, attr::kHidden | attr::kArchive);
  EXPECT_NE(platform_.open("B:\\A.J01", OpenMode::kRead), nullptr);
}

TEST_F(FindTest, NamesBeginningWithADotAreHidden) {
  // Split at the last dot, ".zumbra-X" and ".X.J01" would match these masks.
  for (const char* name : {".zumbra-0123456789ab", ".X.J01", ".zumbra.lock"}) {
    writeFile(dir_ / "base/" + name, "");
  }
  makeDirs(dir_ / "base/.zumbra-abcdef");
  for (const char* pattern : {"B:\\*.*", "B:\\*.J*", "B:\\*"}) {
    SCOPED_TRACE(pattern);
    // 0x30 admits directories but not hidden entries, so .zumbra-abcdef has to be left out for its
    // dot alone.
    for (const std::string& name : names(platform_.findFiles(pattern, 0x30))) {
      EXPECT_NE(name.front(), '.') << name;
    }
  }
  std::vector<DirEntry> hidden = platform_.findFiles("B:\\*.J01", 0x22);
  ASSERT_FALSE(hidden.empty());
  // "." (0x2E) sorts before any letter, so the dot name leads the list.
  EXPECT_EQ(hidden.front().name, ".X.J01");
  EXPECT_EQ(hidden.front().attributes, attr::kHidden | attr::kArchive);
}

TEST_F(FindTest, OnlyOrdinaryFilesAndDirectoriesAreFound) {
  ASSERT_EQ(::mkfifo((dir_ / "base/pipe.j01").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("missing-target", (dir_ / "base/dangling.j01").c_str()), 0);
  // The relative target is resolved from the link's own directory, so this link reaches C.TXT and
  // is listed as an ordinary file under its own name.
  ASSERT_EQ(::symlink("C.TXT", (dir_ / "base/link.j01").c_str()), 0);
  std::vector<std::string> found = names(platform_.findFiles("B:\\*.J01", 0x30));
  EXPECT_EQ(found, (std::vector<std::string>{"A.J01", "LongFileName.J01", "a.j01", "b.j01",
                                             "dir.j01", "link.j01"}));
  // "." and ".." never come.
  for (const std::string& name : names(platform_.findFiles("B:\\*.*", 0x30))) {
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
  // A FIFO cannot be opened as a file either (it would block).
  EXPECT_EQ(platform_.open("B:\\PIPE.J01", OpenMode::kRead), nullptr);
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
}

TEST_F(FindTest, EmptyResultsTellWhy) {
  EXPECT_TRUE(platform_.findFiles("B:\\*.ZIP", 0x20).empty());
  EXPECT_EQ(platform_.lastError(), dos::kNoMoreFiles);
  EXPECT_TRUE(platform_.findFiles("B:\\MISSING\\*.*", 0x20).empty());
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
  // A file used as a directory gives the same code as a missing directory.
  EXPECT_TRUE(platform_.findFiles("B:\\C.TXT\\*.*", 0x20).empty());
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
  ScopedEnv unset("ZUMBRA_DRIVE_Q", std::nullopt);
  EXPECT_TRUE(platform_.findFiles("Q:\\*.*", 0x20).empty());
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
}

TEST_F(FindTest, SearchesTheCurrentDirectoryWithoutADirectoryPart) {
  testing::ScopedCurrentDirectory here(dir_ / "base");
  EXPECT_EQ(names(platform_.findFiles("*.TXT", 0x20)), (std::vector<std::string>{"C.TXT"}));
}

TEST_F(FindTest, AListingRenewsTheCacheForLaterLookups) {
  // A name that is not there keeps the spelling asked for. This lookup also loads the listing that
  // the file written next makes stale.
  EXPECT_EQ(platform_.hostPath("B:\\NEW.J01"), dir_ / "base/NEW.J01");
  writeFile(dir_ / "base/new.j01", "arrived");
  EXPECT_EQ(names(platform_.findFiles("B:\\NEW.J01", 0x20)), (std::vector<std::string>{"new.j01"}));
  EXPECT_EQ(platform_.hostPath("B:\\NEW.J01"), dir_ / "base/new.j01");
}

}  // namespace
}  // namespace zumbra
