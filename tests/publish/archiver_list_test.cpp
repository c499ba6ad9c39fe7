// The archiver list: the blocks and their edge cases, every error of the
// loader, the look-ups (upper-cased types) and the argument templates,
// whose values are quoted for the shell.
#include "publish/archiver_list.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/text.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "output/console.h"

namespace zumbra {
namespace {

using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeFile;

class ArchiverListTest : public ::testing::Test {
 protected:
  ArchiverListTest() : console(platform) {
    for (const char* name : {"unzip", "zip", "rezip"}) {
      writeFile(dir / name, "#!/bin/sh\nexit 0\n");
      ::chmod((dir / name).c_str(), 0755);
    }
    settings.archiverListFile = dir / "COMPRESS.LST";
  }

  // Loads `text` as the list; the fatal error's text, empty when none.
  std::string load(const std::string& text) {
    writeFile(dir / "COMPRESS.LST", text);
    list = ArchiverList{};
    platform.writes.clear();
    try {
      loadArchiverList(list, platform, console, settings);
    } catch (const FatalError& error) {
      return withoutMarks(error.what());
    }
    return {};
  }

  // A block with the programs of the fixture, its first line `head`.
  std::string block(const std::string& head, const std::string& extra = "") const {
    return head + "\r\n UNPACK " + dir / "unzip" + " -o %s\r\n PACK " + dir / "zip" +
           " -j %s %d\r\n" + extra + "END\r\n";
  }
  std::string repack() const { return " REPACK " + dir / "rezip" + " %d\r\n"; }

  TempDir dir;
  RecordingPlatform platform;
  Console console;
  Settings settings;
  ArchiverList list;
};

TEST_F(ArchiverListTest, BlocksAndTheirEdgeCases) {
  // One default block with a repacker, the block name and DEFAULT in any case.
  for (const char* head : {"ARCHIVER ZIP DEFAULT", "archiver zip default"}) {
    SCOPED_TRACE(head);
    ASSERT_EQ(load(block(head, repack())), "");
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].name, "ZIP");
    EXPECT_EQ(list.defaultIndex, 0);
    ASSERT_NE(list.defaultEntry(), nullptr);
    EXPECT_TRUE(list.repacker.defined);
    EXPECT_EQ(list.repacker.typeName, "ZIP");
    EXPECT_EQ(list.repacker.program, dir / "rezip");
    EXPECT_EQ(list.repacker.repackTemplate, "%d");
    EXPECT_EQ(platform.screen(), "Compress config: " + dir / "COMPRESS.LST" +
                                     "...\r\nArchiver 'ZIP' is now default\r\n");
  }

  // ZIPX: the entry is ZIP, the message and the repacked extension ZIPX.
  ASSERT_EQ(load(block("ARCHIVER ZIPX DEFAULT", repack())), "");
  EXPECT_EQ(list.entries[0].name, "ZIP");
  EXPECT_EQ(list.repacker.typeName, "ZIPX");
  EXPECT_NE(platform.screen().find("Archiver 'ZIPX' is now default"), std::string::npos);

  // The unpacker's word ends at a comma too; words are joined by single
  // blanks, their case kept, and the 26th word is dropped.
  std::string words;
  for (int n = 3; n <= 26; ++n) words += "\t w" + std::to_string(n);
  ASSERT_EQ(load("ARCHIVER ARJ\r\nUNPACK " + dir / "unzip" + ",extra -X  -C\t%s\r\nPACK " +
                 dir / "zip" + words + "\r\nEND\r\n"),
            "");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].unpacker, dir / "unzip");
  EXPECT_EQ(list.entries[0].unpackTemplate, "-X -C %s");
  EXPECT_EQ(list.entries[0].packTemplate.substr(0, 6), "w3 w4 ");
  EXPECT_NE(list.entries[0].packTemplate.find(" w25"), std::string::npos);
  EXPECT_EQ(list.entries[0].packTemplate.find("w26"), std::string::npos);
  EXPECT_EQ(list.defaultIndex, -1);
  EXPECT_EQ(list.defaultEntry(), nullptr);

  // Lines of this system (%DOS%, %LINUX%) are read; other "%" lines are
  // skipped, and so is free text between blocks. A bare program name is
  // found in PATH.
  ASSERT_EQ(load("free text here\r\n%DOS% ARCHIVER ARJ\r\n%OS2% bogus line\r\n%dos% bogus\r\n"
                 "%LINUX% UNPACK sh -c %s\r\n PACK sh -c %s\r\nEND\r\n; comment\r\nmore text\r\n" +
                 block("%LINUX% ARCHIVER LZH DEFAULT")),
            "");
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].name, "ARJ");
  EXPECT_EQ(list.entries[0].unpacker.front(), '/');
  EXPECT_EQ(list.entries[1].name, "LZH");
  EXPECT_EQ(list.defaultIndex, 1);

  // Two DEFAULT blocks: the later one is the default.
  ASSERT_EQ(load(block("ARCHIVER ZIP DEFAULT") + block("ARCHIVER ARJ DEFAULT")), "");
  EXPECT_EQ(list.defaultIndex, 1);
  EXPECT_EQ(list.defaultEntry()->name, "ARJ");
}

TEST_F(ArchiverListTest, EveryErrorStopsTheRunWithItsText) {
  const std::string missing = dir / "nothere";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"ARCHIVER ZIP\r\nARCHIVER ARJ\r\n", "Previous block is not closed: ZIP"},
      {"ARCHIVER ZIP\r\nUNPACK myunzip\r\n", "empty command line for unpackermyunzip"},
      {"ARCHIVER ZIP\r\nPACK myzip\r\n", "empty command line for packermyzip"},
      {"ARCHIVER ZIP DEFAULT\r\nREPACK rezip\r\n", "empty command line for repackerrezip"},
      {"ARCHIVER ZIP\r\nUNPACK " + dir / "unzip" + " %s\r\nPACK " + missing + " %s\r\nEND\r\n",
       "Packer not found: " + missing},
      {"ARCHIVER ZIP\r\nUNPACK " + missing + " %s\r\nPACK " + dir / "zip" + " %s\r\nEND\r\n",
       "Unpacker not found: " + missing},
      {"ARCHIVER ZIP\r\nPACK " + dir / "zip" + " %s\r\nEND\r\n", "Unpacker not found: "},
      {block("ARCHIVER ZIP DEFAULT", " REPACK " + missing + " %d\r\n"),
       "Repacker not found: " + missing},
      {block("ARCHIVER ZIP DEFAULT", repack()) + block("ARCHIVER ARJ DEFAULT", repack()),
       "Repacker already defined: " + dir / "rezip"},
      {block("ARCHIVER ZIP DEFAULT") + block("ARCHIVER ARJ", repack()),
       "REPACK keyword must be in default section!"},
      {block("ARCHIVER ZIP", repack()), "REPACK keyword must be in default section!"},
      {"ARCHIVER ZIP\r\nfree text here\r\n", "Unknown parameter: free at block 'ZIP'"},
      {"ARCHIVER ZIP\r\nUNPACK " + dir / "unzip" + " %s\r\n", "\"End\" expected for block ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(load(c.text), c.error);
  }
  settings.archiverListFile = missing;
  list = ArchiverList{};
  try {
    loadArchiverList(list, platform, console, settings);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(withoutMarks(error.what()), "Not found: " + missing);
  }
}

TEST_F(ArchiverListTest, WithoutDizInfoTheFileIsNeverOpenedAndNothingIsFound) {
  settings.dizInfo = false;
  settings.archiverListFile = dir / "nothere";
  loadArchiverList(list, platform, console, settings);
  EXPECT_FALSE(list.created);
  EXPECT_EQ(platform.screen(), "");
  EXPECT_FALSE(findArchiver(list, "FOO", "ZIP", false).found());
  EXPECT_FALSE(isKnownArchiveType(list, "ZIP"));
  EXPECT_EQ(list.defaultEntry(), nullptr);
  EXPECT_FALSE(list.repacker.defined);
}

TEST_F(ArchiverListTest, TypesAreComparedUpperCasedAndTheToolsKeepTheirCase) {
  ASSERT_EQ(load(block("ARCHIVER ZIP") + "ARCHIVER ARJ\r\nUNPACK " + dir / "zip" +
                 " x -y %S %D %Z\r\nPACK " + dir / "unzip" + " a -e %s %d\r\nEND\r\n"),
            "");
  ArchiverTool unpacker = findArchiver(list, "in-yan", "zip", false);
  EXPECT_EQ(unpacker.program, dir / "unzip");
  EXPECT_EQ(unpacker.argumentTemplate, "-o %s");
  ArchiverTool packer = findArchiver(list, "TOOL", "Arj", true);
  EXPECT_EQ(packer.program, dir / "unzip");
  EXPECT_EQ(packer.argumentTemplate, "a -e %s %d");
  EXPECT_FALSE(findArchiver(list, "TOOL", "LZH", true).found());
  EXPECT_TRUE(isKnownArchiveType(list, "zip"));
  EXPECT_TRUE(isKnownArchiveType(list, "ARJ"));
  EXPECT_FALSE(isKnownArchiveType(list, "EXE"));
}

TEST(ArchiverTemplates, ValuesAreQuotedWordsAndMacrosExpand) {
  struct Case {
    const char* pattern;
    std::string expected;
  };
  const std::vector<std::string> one = {"/tmp/a b/FOO.UD"};
  const Case cases[] = {
      {"-a %s %d", "-a '/srv/a;b.zip' '/tmp/a b/FOO.UD'"},
      {"-a %S %D", "-a '/srv/a;b.zip' '/tmp/a b/FOO.UD'"},
      {"100%% %q %z", "100%  FILE_ID.DIZ"},
      {"-o%d x%", "-o'/tmp/a b/FOO.UD' x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(expandArchiverCommand(c.pattern, "/srv/a;b.zip", one), c.expected);
  }
  // Names to add are words of their own, each quoted; a quote in a name
  // stays inside its word.
  EXPECT_EQ(expandArchiverCommand("%s %d", "$(id).arj", {"/t/it's.exe", "/t/x.ud"}),
            "'$(id).arj' '/t/it'\\''s.exe' '/t/x.ud'");
  EXPECT_EQ(expandRepackCommand("--to %D %% %s%", "/t/a b.arj"), "--to '/t/a b.arj' % ");
}

}  // namespace
}  // namespace zumbra
