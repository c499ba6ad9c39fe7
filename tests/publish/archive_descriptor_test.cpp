// The descriptor into the archive with the real archivers (skipped when
// zip, unzip or arj are not installed; scripts/deps.sh installs them):
// added to an archive of its type, packed with a file of no listed type
// into a new archive of the default archiver, the area's type with and
// without "+", the names inside, and packers that fail.
#include "publish/archive_descriptor.h"

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "common/fault_platform.h"
#include "publish/archiver_list.h"

namespace zumbra {
namespace {

using testing::ArchiveTest;
using testing::fileExists;
using testing::readFile;
using testing::writeFile;

class ArchiveDescriptorTest : public ArchiveTest {
 protected:
  void SetUp() override {
    zip = systemProgram("zip");
    unzip = systemProgram("unzip");
    arj = systemProgram("arj");
    if (zip.empty() || unzip.empty()) GTEST_SKIP() << "zip and unzip are not installed";
    descriptor = dir / "tmp/TOOL.UD";
    writeFile(descriptor, "TOOL.EXE (tool.exe)\r\n\r\nThe tool.\r\n");
  }

  void listZip(bool isDefault = true) {
    addArchiver("ZIP", unzip, "-o -j -qq -C %s %z -d %d", zip, "-j -q %s %d", isDefault);
  }
  void listArj() { addArchiver("ARJ", arj, "e -y %s %d %z", arj, "a -e -y %s %d"); }

  // The names in the ZIP archive `path`, one a line.
  std::string members(const std::string& path) {
    return output(unzip + " -Z1 " + shellQuote(path) + " 2>/dev/null");
  }

  // A ZIP archive in the temporary directory holding one text file.
  std::string makeZip(const std::string& name) {
    writeFile(dir / "README.TXT", "read me\r\n");
    std::string path = dir / ("tmp/" + name);
    output(zip + " -j -q " + shellQuote(path) + " " + shellQuote(dir / "README.TXT"));
    return path;
  }

  DescriptorResult add(const std::string& file, ArchiveWish wish = {}, bool repacked = false) {
    ArchiveContext c = context();
    DescriptorResult result = addDescriptorToArchive(c, file, descriptor, repacked, wish);
    wishAfter = wish;
    return result;
  }

  std::string zip, unzip, arj;
  std::string descriptor;
  ArchiveWish wishAfter;
};

TEST_F(ArchiveDescriptorTest, TheDescriptorIsAddedToAnArchiveOfItsType) {
  listZip();
  // A name from mail keeps its case: "in-yan.zip" is a ZIP.
  std::string archive = makeZip("in-yan.zip");
  DescriptorResult result = add(archive);
  EXPECT_EQ(result.path, archive);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(members(archive), "README.TXT\nTOOL.UD\n");
  EXPECT_EQ(screen(), "Adding descriptor to archive (ZIP)...Ok\r\n");
  std::vector<std::string> logged = logLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "+ ADD(ZIP): " + archive);
  // Nothing but the archive and the descriptor is left.
  EXPECT_TRUE(fileExists(descriptor));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(ArchiveDescriptorTest, AFileOfNoListedTypeIsPackedByTheDefaultArchiver) {
  listZip();
  std::string exe = dir / "tmp/TOOL.EXE";
  writeFile(exe, "MZ program");
  DescriptorResult result = add(exe);
  EXPECT_EQ(result.path, dir / "tmp/TOOL.ZIP");
  EXPECT_TRUE(result.changed);
  EXPECT_FALSE(fileExists(exe));
  EXPECT_EQ(members(result.path), "TOOL.EXE\nTOOL.UD\n");
  EXPECT_EQ(screen(), "Creating new archive (ZIP)...Ok\r\n");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"+ CR&MOV(ZIP): " + dir / "tmp/TOOL.ZIP"}));

  // Without a default archiver nothing is added.
  archivers.defaultIndex = -1;
  writeFile(exe, "MZ program");
  platform.writes.clear();
  result = add(exe);
  EXPECT_EQ(result.path, exe);
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(readFile(exe), "MZ program");
  EXPECT_EQ(screen(), "");
}

TEST_F(ArchiveDescriptorTest, TheAreasTypeWithAndWithoutPlus) {
  if (arj.empty()) GTEST_SKIP() << "arj is not installed";
  listZip(false);
  listArj();
  writeFile(dir / "README.TXT", "read me\r\n");
  std::string archive = dir / "tmp/TOOL.ARJ";
  output(arj + " a -e -y " + shellQuote(archive) + " " + shellQuote(dir / "README.TXT") +
         " >/dev/null");
  ASSERT_TRUE(fileExists(archive));
  std::string before = readFile(archive);

  // $A ZIP: an archive of a known type keeps its type and gets the
  // descriptor; the area's type is dropped for the rest of the file.
  DescriptorResult result = add(archive, {"ZIP", false, ""});
  EXPECT_EQ(result.path, archive);
  EXPECT_TRUE(wishAfter.archiveType.empty());
  std::string listed = output(arj + " l " + shellQuote(archive));
  EXPECT_NE(listed.find("TOOL.UD"), std::string::npos) << listed;
  EXPECT_NE(readFile(archive), before);

  // $A ZIP+: a new ZIP holding the ARJ and the descriptor.
  result = add(archive, {"ZIP", true, ""});
  EXPECT_EQ(result.path, dir / "tmp/TOOL.ZIP");
  EXPECT_EQ(wishAfter.archiveType, "ZIP");
  EXPECT_EQ(members(result.path), "TOOL.ARJ\nTOOL.UD\n");
  EXPECT_FALSE(fileExists(archive));
}

TEST_F(ArchiveDescriptorTest, TheDescriptorsNameInsideTheArchive) {
  listZip();
  struct Case {
    const char* wanted;
    const char* inside;
  };
  const Case cases[] = {{"*.DIZ", "tool.DIZ"}, {"FILE_ID.DIZ", "FILE_ID.DIZ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::string archive = makeZip("tool.zip");
    DescriptorResult result = add(archive, {"", false, c.wanted});
    EXPECT_EQ(result.path, archive);
    EXPECT_EQ(members(archive), std::string("README.TXT\n") + c.inside + "\n");
    // The copy goes afterwards.
    EXPECT_FALSE(fileExists(dir / ("tmp/" + std::string(c.inside))));
    std::filesystem::remove(archive);
  }
  // A name that would be the archive itself never replaces it.
  std::string archive = makeZip("tool.zip");
  DescriptorResult result = add(archive, {"", false, "*.ZIP"});
  EXPECT_EQ(members(result.path), "README.TXT\nTOOL.UD\n");
}

TEST_F(ArchiveDescriptorTest, APackerThatFailsLeavesTheFileAsItWas) {
  // Writes half an archive, then fails.
  std::string broken = script("broken", "printf 'PK half' > \"$1\"; exit 1");
  addArchiver("ZIP", unzip, "%s", broken, "%s %d", true);
  std::string exe = dir / "tmp/TOOL.EXE";
  writeFile(exe, "MZ program");
  DescriptorResult result = add(exe);
  EXPECT_EQ(result.path, exe);
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(readFile(exe), "MZ program");
  EXPECT_FALSE(fileExists(dir / "tmp/TOOL.ZIP"));  // the partial output went
  EXPECT_EQ(screen(), "Creating new archive (ZIP)...Error creating archive!\r\n");

  // An update that fails leaves the archive byte-identical.
  writeFile(dir / "tmp/TOOL.ZIP", "PK the archive");
  platform.writes.clear();
  result = add(dir / "tmp/TOOL.ZIP");
  EXPECT_EQ(result.path, dir / "tmp/TOOL.ZIP");
  EXPECT_EQ(readFile(dir / "tmp/TOOL.ZIP"), "PK the archive");
  EXPECT_EQ(screen(), "Adding descriptor to archive (ZIP)...Error updating archive!\r\n");

  // A packer that exits with 0 and changes nothing has not updated it.
  archivers.entries[0].packer = script("idle", "exit 0");
  platform.writes.clear();
  result = add(dir / "tmp/TOOL.ZIP");
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(screen(), "Adding descriptor to archive (ZIP)...Error updating archive!\r\n");
  std::vector<std::string> logged = logLines();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "! Error creating archive"), logged.end());
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "! Error updating archive"), 2);
}

// The update's copy on a full disk, the copy's sync and the replace of the
// archive failing: the archive is byte-identical and nothing is left.
TEST_F(ArchiveDescriptorTest, AnUpdateThatCannotBeWrittenLeavesTheArchive) {
  listZip();
  std::string archive = makeZip("TOOL.ZIP");
  const std::string before = testing::readFile(archive);
  const testing::Fault faults[] = {
      {testing::FaultOp::kWrite, ".zumbra-", 1, ENOSPC},
      {testing::FaultOp::kSync, ".zumbra-", 1, EIO},
      {testing::FaultOp::kRename, "TOOL.ZIP", 0, EIO},
  };
  for (const testing::Fault& fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault.op));
    testing::FaultPlatform faulty(platform);
    faulty.fail(fault);
    ArchiveContext c{faulty, console, log, settings, archivers, false};
    ArchiveWish wish;
    platform.writes.clear();
    DescriptorResult result = addDescriptorToArchive(c, archive, descriptor, false, wish);
    EXPECT_GT(faulty.injected(), 0);
    EXPECT_EQ(result.path, archive);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(testing::readFile(archive), before);
    EXPECT_EQ(screen(), "Adding descriptor to archive (ZIP)...Error updating archive!\r\n");
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
      (void)entry;
      ++left;
    }
    EXPECT_EQ(left, 2u);  // the archive and the descriptor
  }
}

TEST_F(ArchiveDescriptorTest, ANewArchiveThatIsTheFileItselfIsUpdated) {
  // Only a default ZIP entry, and a decoded "tool.ZIP": the new archive's
  // name is the file itself, which is updated and never deleted.
  listZip();
  archivers.entries[0].name = "ZIP";
  std::string archive = makeZip("tool.ZIP");
  ArchiveWish wish{"ZIP", true, ""};
  DescriptorResult result = add(archive, wish);
  ASSERT_TRUE(fileExists(archive));
  EXPECT_EQ(members(result.path), "README.TXT\nTOOL.UD\n");
}

}  // namespace
}  // namespace zumbra
