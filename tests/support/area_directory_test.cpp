// Directory names made from area tags, and their creation on first use.
#include "support/area_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/temp_dir.h"
#include "decode/recording_context.h"

namespace zumbra {
namespace {

using testing::fileExists;
using testing::RealHostContextTest;

TEST(AreaDirectoryName, BuildsEightThreeNamesFromTheWordsOfTheTag) {
  struct Case {
    const char* tag;
    const char* name;
  };
  const Case cases[] = {
      {"RU.FIDO.NEWS", "RUFIDNEW"},                 // 3 words, 3 letters each
      {"FIDONEWSRUSSIAN", "FIDONEWS.RUS"},          // one word: 11 letters, "." after 8
      {"A.B.C.D", "ABCD"},                          // words shorter than their share
      {"A.B.C.D.E.F.G.H.I.J.K.L", "ABCDEFGH.IJK"},  // 12 words: one letter of 11
      {"ru.fido.news", "RUFIDNEW"},                 // upper-cased
      {"RU..FIDO", "RUFIDO"},                       // a run of dots is one separator
      {".RU.FIDO.", "RUFIDO"},
      {"SU.GENERAL", "SUGENER"},  // 2 words, 5 letters each
      {"", "NOAREA"},
      {"...", "NOAREA"},
      // Characters that could name another directory or act as wildcards
      // never reach the name.
      {"../../ETC", "ETC"},
      {"A/B\\C:D.E", "ABCDE"},
      {"*.?", "NOAREA"},
      {"RU FIDO.NEWS", "RUFIDNEW.S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(areaDirectoryName(c.tag), c.name) << c.tag;
  }
}

class AreaDirectoryTest : public RealHostContextTest {};

TEST_F(AreaDirectoryTest, CreatesTheDirectoryOnceWithItsScreenAndLogLines) {
  openLog(1);
  // The prefix keeps the spelling written; only the name from the tag is
  // upper case.
  std::string base = path("Auto/");
  std::string directory;
  std::string reason;
  ASSERT_TRUE(areaDirectory(platform, console, log, base, "ru.fido.news", directory, reason));
  EXPECT_EQ(directory, base + "RUFIDNEW/");
  EXPECT_TRUE(std::filesystem::is_directory(path("Auto/RUFIDNEW")));
  EXPECT_EQ(screen(),
            "\xFE Autocreated area: ru.fido.news\r\n"
            "\xFE Created dir: " +
                base + "RUFIDNEW\r\n");
  ASSERT_FALSE(platform.writes.empty());
  EXPECT_EQ(platform.writes.front().second & 0x0F, 11);

  // The second file of the area finds the directory: nothing is shown.
  clearScreen();
  std::string again;
  ASSERT_TRUE(areaDirectory(platform, console, log, base, "RU.FIDO.NEWS", again, reason));
  EXPECT_EQ(again, directory);
  EXPECT_EQ(screen(), "");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"+ A/C: 'ru.fido.news', " + base + "RUFIDNEW"}));
}

TEST_F(AreaDirectoryTest, ATooLongPathGivesNothingAndCreatesNothing) {
  std::string base = path(std::string(250 - path("").size(), 'D') + "/");
  std::string directory;
  std::string reason;
  EXPECT_FALSE(areaDirectory(platform, console, log, base, "RU.FIDO.NEWS", directory, reason));
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(fileExists(base));
  EXPECT_EQ(screen(), "");
}

TEST_F(AreaDirectoryTest, ADirectoryThatCannotBeMadeIsNeitherShownNorLogged) {
  openLog(1);
  // A plain file where the prefix directory should be.
  testing::writeFile(path("block"), "x");
  std::string directory;
  std::string reason;
  EXPECT_FALSE(areaDirectory(platform, console, log, path("block/"), "RU.FIDO", directory, reason));
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(screen(), "\xFE Autocreated area: RU.FIDO\r\n");
  EXPECT_TRUE(logLines().empty());
}

}  // namespace
}  // namespace zumbra
