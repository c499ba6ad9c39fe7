// The shell runner and the repacker: hostile names reach the program
// unchanged and run nothing else, the colours while a child runs, the
// failures logged; a repack counts only with exit status 0 and an archive,
// and nothing stale or half-made is ever taken for one.
#include "publish/shell_commands.h"

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "publish/archiver_list.h"

namespace zumbra {
namespace {

using testing::ArchiveTest;
using testing::fileExists;
using testing::readFile;
using testing::writeFile;

class ShellCommandsTest : public ArchiveTest {
 protected:
  void repacker(const std::string& body) {
    archivers.created = true;
    archivers.repacker = {true, script("repack", body), "%d", "ZIP"};
  }
};

TEST_F(ShellCommandsTest, HostileNamesReachTheArchiverUnchangedAndRunNothing) {
  // Writes its arguments one a line.
  std::string program = script("my tool's", "for a do printf '%s\\n' \"$a\"; done > \"$ARGS\"");
  ::setenv("ARGS", (dir / "args").c_str(), 1);
  const std::string marker = dir / "marker";
  const std::vector<std::string> names = {
      dir / "a;rm -rf x.zip",
      dir / "$(touch " + marker + ").arj",
      dir / "`touch " + marker + "`",
      dir / "it's \"quoted\" & >nul",
      "-rf",
      "~",
  };
  ArchiveContext c = context();
  ProgramResult result = runShellCommand(
      c, program, expandArchiverCommand("x -y %s %d", names[0], {names.begin() + 1, names.end()}),
      0);
  ::unsetenv("ARGS");
  EXPECT_TRUE(succeeded(result));
  std::string expected = "x\n-y\n";
  for (const std::string& name : names) expected += name + "\n";
  EXPECT_EQ(readFile(dir / "args"), expected);
  EXPECT_FALSE(fileExists(marker));
}

TEST_F(ShellCommandsTest, ColoursAndFailuresOfAChild) {
  std::string failing = script("fail", "echo to the screen; exit 3");
  ArchiveContext c = context();
  console.writePlain("a");
  ProgramResult result = runShellCommand(c, failing, "", 0);
  console.writePlain("b");
  EXPECT_EQ(result.exitCode, 3);
  // Cyan after the child (light grey while it ran); its own output went
  // to /dev/null.
  std::string shown = platform.coloured();
  EXPECT_EQ(shown.substr(shown.size() - 6), "a<03>b") << shown;
  ProgramResult missing = runShellCommand(c, dir / "nothere", "", 0);
  EXPECT_FALSE(succeeded(missing));
  std::vector<std::string> logged = logLines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "! " + failing + " = 3");
  // The shell reports a program it cannot find with its own status.
  EXPECT_EQ(logged[1], "! " + dir / "nothere" + " = 127");
}

TEST_F(ShellCommandsTest, ACommandTheSystemRefusesIsAFailure) {
  std::string program = script("ok", "exit 0");
  ArchiveContext c = context();
  // Far beyond what one argument may hold (MAX_ARG_STRLEN).
  std::string huge(200 * 1024, 'x');
  ProgramResult result = runShellCommand(c, program, shellQuote(huge), 0);
  EXPECT_FALSE(succeeded(result));
  std::vector<std::string> logged = logLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("! Can't run: " + program + " (", 0), 0u) << logged[0];
}

TEST_F(ShellCommandsTest, RepackingCountsOnlyAnArchiveMadeWithStatusZero) {
  struct Case {
    const char* name;
    const char* body;  // $1: the file to repack
    bool ok;
    bool inputLeft;
  };
  const Case cases[] = {
      {"good", "cp \"$1\" \"${1%.*}.ZIP\"", true, true},
      {"no archive", "exit 0", false, true},
      {"status 1 with an archive", "cp \"$1\" \"${1%.*}.ZIP\"; exit 1", false, true},
      {"empty archive", ": > \"${1%.*}.ZIP\"", false, true},
      {"another name", "cp \"$1\" \"${1%.*}.RAR\"", false, true},
      {"takes its input and fails", "rm \"$1\"; exit 2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repacker(c.body);
    platform.writes.clear();
    const std::string input = dir / "tmp/TOOL.ARJ";
    writeFile(input, "ARJ data");
    // A stale target is never taken for the repacker's.
    writeFile(dir / "tmp/TOOL.ZIP", "stale");
    std::string path = input;
    ArchiveContext context = this->context();
    EXPECT_EQ(repackArchive(context, path), c.ok);
    EXPECT_EQ(screen(), std::string("Repacking with '") + dir / "repack" + "'..." +
                            (c.ok ? "Ok\r\n" : "Error repacking archive!\r\n"));
    if (c.ok) {
      EXPECT_EQ(path, dir / "tmp/TOOL.ZIP");
      EXPECT_EQ(readFile(path), "ARJ data");
    } else {
      EXPECT_EQ(path, input);
      // Whatever a failed repacker left under the name goes.
      EXPECT_FALSE(fileExists(dir / "tmp/TOOL.ZIP"));
    }
    // The source is the repacker's business.
    EXPECT_EQ(fileExists(input), c.inputLeft);
    std::filesystem::remove(dir / "tmp/TOOL.RAR");
  }
}

TEST_F(ShellCommandsTest, ATargetThatIsTheFileItselfIsNeverDeleted) {
  repacker("exit 0");
  archivers.repacker.typeName = "ZIPX";
  writeFile(dir / "tmp/tool.zipx", "data");
  std::string path = dir / "tmp/tool.zipx";
  ArchiveContext c = context();
  EXPECT_FALSE(repackArchive(c, path));
  EXPECT_EQ(readFile(dir / "tmp/tool.zipx"), "data");
}

}  // namespace
}  // namespace zumbra
