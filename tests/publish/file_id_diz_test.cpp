// FILE_ID.DIZ out of an archive: what is taken, what never is (a stale
// file, a link, a member too large or too long), the lines made safe, and
// the letter-run test of the DESCRIPT.ION choice. The unpacker here is a
// script that extracts "<archive>.diz" as the member; the real archivers
// are run by the end-to-end tests.
#include "publish/file_id_diz.h"

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "publish/shell_commands.h"

namespace zumbra {
namespace {

using testing::ArchiveTest;
using testing::fileExists;
using testing::writeFile;

class FileIdDizTest : public ArchiveTest {
 protected:
  FileIdDizTest() {
    // Extracts the archive's member as unzip would, and ends with the
    // status unzip gives for a warning.
    std::string unpacker = script("unpack",
                                  "[ -e \"$1.diz\" ] && cp \"$1.diz\" \"$2FILE_ID.DIZ\"\n"
                                  "[ -e \"$1.lnk\" ] && ln -s \"$(cat \"$1.lnk\")\" "
                                  "\"$2FILE_ID.DIZ\"\nexit 11");
    addArchiver("ZIP", unpacker, "%s %d", "/bin/true", "%s %d");
  }

  // An archive whose member FILE_ID.DIZ holds `diz`.
  std::string archive(const std::string& name, const std::string& diz) {
    writeFile(dir / name, "PK");
    writeFile(dir / (name + ".diz"), diz);
    return dir / name;
  }

  std::vector<std::string> lines;
};

TEST_F(FileIdDizTest, TheArchivesLinesAreTakenAndMadeSafe) {
  ArchiveContext c = context();
  std::string path = archive("in-yan.zip", "Great tool\rReplaces *.*\r\n\r\nLine\x01two\tok\r\n");
  lines = {"kept"};
  ASSERT_TRUE(getFileIdDiz(c, path, "in-yan.zip", lines));
  // A CR inside a line is no line end: it stays one line, as a blank.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"kept", "Great tool Replaces *.*", "", "Line two ok"}));
  EXPECT_EQ(screen(), "Getting FILE_ID.DIZ information...Ok\r\n");
  // The unpacker's warning status does not count against the member.
  std::vector<std::string> logged = logLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "! " + dir / "unpack" + " = 11");
  // Nothing is left in the temporary directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

TEST_F(FileIdDizTest, WhatIsNeverTaken) {
  // What a planted link would show.
  writeFile(dir / "secret", "root:x:0:0\r\n");
  struct Case {
    const char* name;
    std::string diz;  // empty: none in the archive
    bool link = false;
    const char* logged = nullptr;
  };
  std::string big(kDizSizeLimit + 1, 'x');
  std::string many;
  for (std::size_t n = 0; n <= kDizLineLimit; ++n) many += "line\r\n";
  const Case cases[] = {
      {"none.zip", ""},
      {"link.zip", "", true, "not a regular file"},
      {"big.zip", big, false, "larger than 65536 bytes"},
      {"long.zip", many, false, "more than 100 lines"},
  };
  // A stale FILE_ID.DIZ where the unpacker writes is never the archive's.
  writeFile(dir / "tmp/FILE_ID.DIZ", "stale\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.writes.clear();
    ArchiveContext context = this->context();
    std::string path = c.diz.empty() ? dir / c.name : archive(c.name, c.diz);
    if (c.diz.empty()) writeFile(path, "PK");
    if (c.link) writeFile(path + ".lnk", dir / "secret");
    lines.clear();
    EXPECT_FALSE(getFileIdDiz(context, path, c.name, lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(screen(), "Getting FILE_ID.DIZ information...DiZ info not found.\r\n");
  }
  std::vector<std::string> logged = logLines();
  for (const Case& c : cases) {
    if (!c.logged) continue;
    std::string expected = "! FILE_ID.DIZ not taken: " + dir / c.name + " (" + c.logged + ")";
    EXPECT_NE(std::find(logged.begin(), logged.end(), expected), logged.end()) << expected;
  }
  EXPECT_TRUE(fileExists(dir / "tmp/FILE_ID.DIZ"));  // the run's own, left alone

  // Exactly 100 lines are taken.
  many.resize(many.size() - 6);
  ArchiveContext c = context();
  lines.clear();
  EXPECT_TRUE(getFileIdDiz(c, archive("hundred.zip", many), "hundred.zip", lines));
  EXPECT_EQ(lines.size(), kDizLineLimit);
}

// With the run's one work directory, archive after archive: each one's
// FILE_ID.DIZ or none, never the one before's; the directory is the same
// for all, locked against a sweep while the run lives, and gone with it.
TEST_F(FileIdDizTest, TheRunsWorkDirectoryHoldsNothingOfTheArchiveBefore) {
  std::string recorder = script("record-unpack",
                                "printf '%s\\n' \"$2\" >> \"$1.where\"\n"
                                "[ -e \"$1.diz\" ] && cp \"$1.diz\" \"$2FILE_ID.DIZ\"\n"
                                "[ -e \"$1.diz\" ] && cp \"$1.diz\" \"$2file_id.diz\"\n"
                                "[ -e \"$1.diz\" ] && mkdir \"$2sub\" && ln -s / \"$2sub/root\"\n"
                                "exit 0");
  archivers.entries.clear();
  addArchiver("ZIP", recorder, "%s %d", "/bin/true", "%s %d");
  writeFile(dir / "none.zip", "PK");
  std::string where;
  {
    ArchiveWorkspace workspace;
    ArchiveContext c = context();
    c.workspace = &workspace;
    struct Step {
      std::string name;
      std::string diz;  // empty: the archive holds none
    };
    const Step steps[] = {{"first.zip", "First tool\r\n"},
                          {"none.zip", ""},
                          {"second.zip", "Second tool\r\n"},
                          {"none.zip", ""}};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      std::string path = step.diz.empty() ? dir / step.name : archive(step.name, step.diz);
      lines.clear();
      EXPECT_EQ(getFileIdDiz(c, path, step.name, lines), !step.diz.empty());
      if (!step.diz.empty()) {
        EXPECT_EQ(lines, std::vector<std::string>{step.diz.substr(0, step.diz.size() - 2)});
      }
      std::string used = testing::readFile(path + ".where");
      where = used.substr(used.rfind('\n', used.size() - 2) + 1);
      // Emptied after the archive, and never taken by a sweep meanwhile.
      std::string host = where.substr(0, where.size() - 1);
      EXPECT_TRUE(std::filesystem::is_empty(host));
      EXPECT_FALSE(platform.removeUnlocked(host));
    }
    EXPECT_EQ(testing::readFile(dir / "none.zip.where"), where + where);
    EXPECT_EQ(testing::readFile(dir / "first.zip.where"), where);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

// A work directory that cannot be emptied is given up: the next archive
// gets a new one, and one in use is never handed out twice.
TEST_F(FileIdDizTest, AWorkDirectoryThatCannotBeEmptiedIsNotUsedAgain) {
  struct NoEmptying : PlatformWrapper {
    using PlatformWrapper::PlatformWrapper;
    bool emptyDirectory(std::string_view) override { return false; }
  };
  NoEmptying failing(platform);
  ArchiveWorkspace workspace;
  std::string first;
  {
    WorkDirectory directory(failing, settings.tempPath, &workspace);
    first = directory.path();
    ASSERT_FALSE(first.empty());
    WorkDirectory nested(failing, settings.tempPath, &workspace);
    EXPECT_FALSE(nested.path().empty());
    EXPECT_NE(nested.path(), first);
  }
  EXPECT_FALSE(fileExists(first));
  WorkDirectory next(failing, settings.tempPath, &workspace);
  EXPECT_FALSE(next.path().empty());
  EXPECT_TRUE(fileExists(next.path()));
}

TEST_F(FileIdDizTest, AFileOfNoListedTypeShowsNothing) {
  ArchiveContext c = context();
  EXPECT_FALSE(getFileIdDiz(c, archive("TOOL.ARJ", "x\r\n"), "TOOL.ARJ", lines));
  EXPECT_EQ(screen(), "");
  EXPECT_TRUE(lines.empty());
}

TEST(HasLetterRun, WordsAgainstArt) {
  struct Case {
    std::string line;
    bool expected;
  };
  const Case cases[] = {
      {"The great tool of 1997", true},                 // a five-letter word
      {"The best tool of 1997", false},                 // no five in a row, ends in digits
      {"\xC9\xCD\xCD\xCD\xBB  1997  \xB3\xB3", false},  // box drawing, digits, blanks
      {"", false},
      {"v1.0 by Ivan", true},              // ends in three letters
      {"ab 12 cd 34", false},              // never three in a row
      {"abcd 12", false},                  // four, then broken before the end
      {"x 12345 abcde", true},             // five in a row
      {"\x8F\xE0\xA8\xA2\xA5\xE2", true},  // CP866 Cyrillic word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(hasLetterRun(c.line), c.expected);
  }
}

}  // namespace
}  // namespace zumbra
