/*
 * Runs freeNumberedName and cleanUpWorkFiles through a POSIX platform on real files in a temporary
 * directory. The numbering tests create files step by step and ask for a name after each step, so
 * every expectation depends on the files left by the steps before it. The search returns a name
 * and creates nothing; the tests occupy a name themselves before asking for the next one.
 */
#include "decode/decode_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

using testing::TempDir;
using testing::writeFile;

class FreeNumberedName : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  TempDir dir;
  // Takes a bare name, passes the full path and returns the bare name found. A failed search is
  // reported with the name but does not stop the test.
  std::string free(const std::string& name) {
    std::string result;
    EXPECT_TRUE(freeNumberedName(*platform, dir.path() + name, result)) << name;
    return result;
  }
};

TEST_F(FreeNumberedName, CountsInHexadecimalUntilANameIsFree) {
  EXPECT_EQ(free("NAME.ZIP"), "NAME.ZIP");
  writeFile(dir / "NAME.ZIP", "x");
  EXPECT_EQ(free("NAME.ZIP"), "NAME.000");
  // Takes 000 to 009, so a decimal counter would go on with 010 where 00A is expected.
  for (int n = 0; n < 10; ++n) writeFile(dir / ("NAME.00" + std::to_string(n)), "x");
  EXPECT_EQ(free("NAME.ZIP"), "NAME.00A");
  // Names are looked up without regard to case.
  writeFile(dir / "name.00a", "x");
  EXPECT_EQ(free("NAME.ZIP"), "NAME.00B");
  // A name without an extension gets one.
  writeFile(dir / "README", "x");
  EXPECT_EQ(free("README"), "README.000");
}

TEST_F(FreeNumberedName, HiddenFilesAndDirectoriesTakeANameToo) {
  writeFile(dir / "FOO.ZIP", "x");
  writeFile(dir / "FOO.000", "x");
  ASSERT_TRUE(platform->setAttributes(dir / "FOO.000", attr::kHidden | attr::kArchive));
  std::filesystem::create_directory(dir / "FOO.001");
  EXPECT_EQ(free("FOO.ZIP"), "FOO.002");
}

TEST_F(FreeNumberedName, FailsWhenAll4096AreTaken) {
  writeFile(dir / "FOO.ZIP", "x");
  for (int n = 0; n < kNumberedNames; ++n) {
    char name[16];
    // Three hexadecimal digits run from 000 to FFF, which is 4096 names.
    std::snprintf(name, sizeof name, "FOO.%03X", n);
    writeFile(dir / name, "x");
  }
  std::string result = "unchanged";
  EXPECT_FALSE(freeNumberedName(*platform, dir.path() + "FOO.ZIP", result));
  std::filesystem::remove(dir / "FOO.FFF");
  EXPECT_TRUE(freeNumberedName(*platform, dir.path() + "FOO.ZIP", result));
  EXPECT_EQ(result, "FOO.FFF");
}

TEST(CleanUpWorkFiles, DeletesWhatExists) {
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  TempDir dir;
  writeFile(dir / "FOO.ZIP", "x");
  // FOO.UD does not exist here and FOO.ZIP is gone by the second call, so each call also meets one
  // missing file.
  cleanUpWorkFiles(*platform, dir.path() + "FOO.ZIP", dir.path() + "FOO.UD");
  EXPECT_FALSE(testing::fileExists(dir / "FOO.ZIP"));
  writeFile(dir / "FOO.UD", "x");
  cleanUpWorkFiles(*platform, dir.path() + "FOO.ZIP", dir.path() + "FOO.UD");
  EXPECT_FALSE(testing::fileExists(dir / "FOO.UD"));
}

}  // namespace
}  // namespace zumbra
