// Moving, copying, deleting and rewriting files on the real host layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/wildcard.h"
#include "common/fault_platform.h"
#include "common/temp_dir.h"
#include "platform/posix_platform.h"
#include "support/file_utils.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Names in a host directory, sorted.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order; sorting lets the tests compare with written lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test works in a temporary directory of its own on the real host layer. Tests that need a
// failing host wrap platform_ in a FaultPlatform.
class FileUtilsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) { return dir_ / relative; }

  TempDir dir_;
  PosixPlatform platform_{"zumbra"};
};

// A second file system for moves across devices: /dev/shm is a tmpfs,
// usually another device than the temporary directory.
class OtherDevice {
 public:
  // path_ stays empty when /dev/shm is missing, lies on the same device as the given directory, or
  // refuses a new directory. The tests then see available() return false and skip, since a plain
  // rename would prove nothing about copying.
  explicit OtherDevice(const std::string& near) {
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(near.c_str(), &a) != 0 || a.st_dev == b.st_dev)
      return;
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not a
    // literal.
    std::string pattern = "/dev/shm/zumbra-test-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    path_ = pattern + "/";
  }
  ~OtherDevice() {
    // An empty path_ means nothing was created, so there is nothing to remove.
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  bool available() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  // Ends in "/" when set, so tests can append a bare file name.
  std::string path_;
};

TEST_F(FileUtilsTest, MoveRenamesOnOneFileSystem) {
  writeFile(path("a.txt"), "content");
  makeDirs(path("sub"));
  // The last argument true asks for a move that may rename; false asks for a copy that leaves the
  // source.
  EXPECT_TRUE(moveFile(platform_, path("a.txt"), path("sub/B.TXT"), true));
  EXPECT_FALSE(fileExists(path("a.txt")));
  EXPECT_EQ(readFile(path("sub/B.TXT")), "content");
}

TEST_F(FileUtilsTest, MoveOntoAnExistingFileFailsAndKeepsBoth) {
  writeFile(path("a.txt"), "new");
  writeFile(path("b.txt"), "old");
  // A move with true refuses an existing target instead of replacing it. The form with false,
  // tested further down, does replace.
  EXPECT_FALSE(moveFile(platform_, path("a.txt"), path("b.txt"), true));
  EXPECT_EQ(readFile(path("a.txt")), "new");
  EXPECT_EQ(readFile(path("b.txt")), "old");
  // Also when the names differ only in letter case, or are the same file.
  EXPECT_FALSE(moveFile(platform_, path("a.txt"), path("B.TXT"), true));
  EXPECT_FALSE(moveFile(platform_, path("a.txt"), path("a.txt"), true));
  EXPECT_EQ(readFile(path("a.txt")), "new");
  EXPECT_EQ(readFile(path("b.txt")), "old");
}

TEST_F(FileUtilsTest, MoveOfAMissingSourceFails) {
  // Both modes must fail, and neither may leave an empty target behind.
  EXPECT_FALSE(moveFile(platform_, path("missing"), path("b.txt"), true));
  EXPECT_FALSE(moveFile(platform_, path("missing"), path("b.txt"), false));
  EXPECT_FALSE(fileExists(path("b.txt")));
}

TEST_F(FileUtilsTest, MoveWithoutRenameCopiesAndKeepsTheSource) {
  writeFile(path("a.txt"), "new");
  writeFile(path("b.txt"), "old");
  EXPECT_TRUE(moveFile(platform_, path("a.txt"), path("b.txt"), false));
  EXPECT_EQ(readFile(path("a.txt")), "new");
  EXPECT_EQ(readFile(path("b.txt")), "new");
  // No temporary file stays beside the two.
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FileUtilsTest, MoveAcrossFileSystemsCopiesThenDeletesTheSource) {
  OtherDevice other(dir_.path());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  std::string content(100000, 'x');
  // Changing bytes make a shifted copy visible, which a run of one letter would hide. As 7 is odd,
  // i * 7 passes through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  writeFile(other.path() + "a.bin", content);
  // Packed DOS time: years since 1980 from bit 25, month from bit 21, day from bit 16, hours from
  // bit 11, minutes from bit 5. The low five bits count steps of two seconds and are 0 here.
  const std::uint32_t dosTime = (17u << 25) | (3u << 21) | (9u << 16) | (12u << 11) | (30u << 5);
  ASSERT_TRUE(platform_.setFileTime(other.path() + "a.bin", dosTime));

  EXPECT_TRUE(moveFile(platform_, other.path() + "a.bin", path("A.BIN"), true));
  EXPECT_FALSE(fileExists(other.path() + "a.bin"));
  EXPECT_EQ(readFile(path("A.BIN")), content);
  std::uint32_t copiedTime = 0;
  ASSERT_TRUE(platform_.getFileTime(path("A.BIN"), copiedTime));
  // A rename would keep the time by itself; a copy has to set it.
  EXPECT_EQ(copiedTime, dosTime);
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"A.BIN"}));
}

TEST_F(FileUtilsTest, MoveAcrossFileSystemsOntoAnExistingFileKeepsBoth) {
  OtherDevice other(dir_.path());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  writeFile(other.path() + "a.txt", "new");
  writeFile(path("a.txt"), "old");
  // The refusal must hold on the copying path too, where no rename onto the target would reveal
  // the existing file.
  EXPECT_FALSE(moveFile(platform_, other.path() + "a.txt", path("a.txt"), true));
  EXPECT_EQ(readFile(other.path() + "a.txt"), "new");
  EXPECT_EQ(readFile(path("a.txt")), "old");
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"a.txt"}));
}

TEST_F(FileUtilsTest, FailedCopyAcrossFileSystemsKeepsTheSourceAndLeavesNothing) {
  OtherDevice other(dir_.path());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  std::string content(50000, 'y');
  writeFile(other.path() + "a.bin", content);
  FaultPlatform full(platform_);
  // Room for 20000 of the 50000 bytes, so the copy breaks off partway and not at its start.
  full.fillUp(20000);
  EXPECT_FALSE(moveFile(full, other.path() + "a.bin", path("a.bin"), true));
  // The source may be deleted only once the copy is complete.
  EXPECT_EQ(readFile(other.path() + "a.bin"), content);
  EXPECT_TRUE(namesIn(dir_.path()).empty());
  std::vector<std::string> created = full.touchedPaths(FaultOp::kCreate);
  // Must hold before created[0] is read. A single create also shows that the destination name
  // itself was never opened for writing.
  ASSERT_EQ(created.size(), 1u);
  // The copy went to a name beside the destination that no index or
  // section mask of the system takes.
  std::string tempName = std::filesystem::path(created[0]).filename().string();
  // Lying in the destination directory, the copy is on the same file system, so it can be put in
  // place by a rename.
  EXPECT_EQ(created[0], path(tempName));
  // A scan by these masks would otherwise pick up a half-written file.
  EXPECT_FALSE(matchFileName(tempName, "*.J*")) << tempName;
  EXPECT_FALSE(matchFileName(tempName, "*.UUE")) << tempName;
}

TEST_F(FileUtilsTest, CopyKeepsContentsAttributesAndTime) {
  std::string content(40000, 'z');
  // The three extra bytes make the length 40003, so the copy ends in a partial block.
  content += "end";
  writeFile(path("a.bin"), content);
  // The low field 29 stands for 58 seconds. An odd second could not be stored in this format and
  // would not compare equal.
  const std::uint32_t dosTime =
      (20u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  ASSERT_TRUE(platform_.setFileTime(path("a.bin"), dosTime));
  ASSERT_TRUE(platform_.setAttributes(path("a.bin"), attr::kReadOnly | attr::kArchive));

  EXPECT_TRUE(copyFile(platform_, path("a.bin"), path("b.bin")));
  EXPECT_EQ(readFile(path("b.bin")), content);
  std::uint32_t copiedTime = 0;
  std::uint8_t sourceAttributes = 0, copiedAttributes = 0;
  ASSERT_TRUE(platform_.getFileTime(path("b.bin"), copiedTime));
  ASSERT_TRUE(platform_.getAttributes(path("a.bin"), sourceAttributes));
  ASSERT_TRUE(platform_.getAttributes(path("b.bin"), copiedAttributes));
  EXPECT_EQ(copiedTime, dosTime);
  // Compared with what the host reports for the source, not with the bits set above; of those,
  // only read-only is demanded outright.
  EXPECT_EQ(copiedAttributes, sourceAttributes);
  EXPECT_TRUE(copiedAttributes & attr::kReadOnly);
}

TEST_F(FileUtilsTest, CopyOntoItselfLeavesTheFileIntact) {
  writeFile(path("a.txt"), "precious");
  // Copying a file onto itself counts as success. Opening the destination with truncation would
  // empty the source before it was read.
  EXPECT_TRUE(copyFile(platform_, path("a.txt"), path("a.txt")));
  EXPECT_TRUE(copyFile(platform_, path("a.txt"), path("A.TXT")));
  EXPECT_TRUE(copyFile(platform_, path("a.txt"), dir_.path() + "./a.txt"));
  EXPECT_EQ(readFile(path("a.txt")), "precious");
  // A second name of the same file.
  ASSERT_EQ(::link(path("a.txt").c_str(), path("b.txt").c_str()), 0);
  // A hard link cannot be recognised from the paths, which differ however they are resolved.
  EXPECT_TRUE(copyFile(platform_, path("a.txt"), path("b.txt")));
  EXPECT_EQ(readFile(path("a.txt")), "precious");
  EXPECT_EQ(readFile(path("b.txt")), "precious");
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FileUtilsTest, FailedCopyLeavesTheDestinationAsItWas) {
  writeFile(path("a.bin"), std::string(50000, 'n'));
  writeFile(path("b.bin"), "old");
  FaultPlatform full(platform_);
  full.fillUp(20000);
  // The copy stops after 20000 bytes, yet the destination still reads "old", so it cannot have
  // been written in place.
  EXPECT_FALSE(copyFile(full, path("a.bin"), path("b.bin")));
  EXPECT_EQ(readFile(path("b.bin")), "old");
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST_F(FileUtilsTest, CopyOfAMissingSourceFailsAndCreatesNothing) {
  EXPECT_FALSE(copyFile(platform_, path("missing"), path("b.bin")));
  EXPECT_TRUE(namesIn(dir_.path()).empty());
}

TEST_F(FileUtilsTest, TemporaryNamesAreFreshAndOutsideTheSystemsMasks) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::string temp;
    // The same target each time: fresh names must not depend on the caller asking for different
    // files.
    std::unique_ptr<File> file = createTemporaryBeside(platform_, path("x.j01"), temp);
    ASSERT_TRUE(file);
    file->close();
    std::string name = std::filesystem::path(temp).filename().string();
    EXPECT_FALSE(matchFileName(name, "*.J*")) << name;
    EXPECT_FALSE(matchFileName(name, "*.UUE")) << name;
    EXPECT_FALSE(matchFileName(name, "*.MSG")) << name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // std::unique finds only neighbouring duplicates, hence the sort before it; returning the end
  // means there were none.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  std::string temp;
  // Without the directory no file can be made, and the result is a null pointer.
  EXPECT_FALSE(createTemporaryBeside(platform_, path("missing/x.j01"), temp));
}

TEST_F(FileUtilsTest, ATemporaryThatCannotBeMadeTellsTheReasonOfItsCreate) {
  // Two different errors, so a fixed answer could not pass.
  for (int error : {EROFS, ENOSPC}) {
    FaultPlatform faults(platform_);
    faults.fail({FaultOp::kCreate, ".zumbra-", 1, error});
    std::string temp;
    EXPECT_FALSE(createTemporaryBeside(faults, path("x.j01"), temp));
    // The reason must still be that of the failed create, not of some call made after it.
    EXPECT_EQ(faults.lastHostError(), error);
  }
}

TEST_F(FileUtilsTest, TemporariesAreHiddenAndLockedUntilTheyGo) {
  std::string temp;
  std::unique_ptr<File> file = createTemporaryBeside(platform_, path("x.j01"), temp);
  ASSERT_TRUE(file);
  std::string name = std::filesystem::path(temp).filename().string();
  EXPECT_TRUE(isTemporaryName(name)) << name;
  EXPECT_EQ(name.size(), kTemporaryPrefix.size() + 12);
  // Closed but not yet put in place: still the run's.
  ASSERT_TRUE(file->close());
  // The lock belongs to the File object and not to its being open: after close() another lock is
  // refused, and so is removeUnlocked.
  EXPECT_FALSE(platform_.lock(temp, LockTarget::kExisting));
  EXPECT_EQ(platform_.lastError(), dos::kLockViolation);
  EXPECT_FALSE(platform_.removeUnlocked(temp));
  // Destroying the object gives up the lock, so the next attempt succeeds.
  file.reset();
  EXPECT_TRUE(platform_.lock(temp, LockTarget::kExisting));
}

TEST_F(FileUtilsTest, TheFormOfATemporaryName) {
  // The accepted endings have 12, 6 and 16 letters or digits.
  for (const char* name : {".zumbra-0123456789ab", ".zumbra-AbC123", ".zumbra-0123456789abcdef"}) {
    EXPECT_TRUE(isTemporaryName(name)) << name;
  }
  // Refused are endings of 0, 5 or 17 characters, endings with a dot or a dash in them, and names
  // without the exact prefix. A sweep relies on this test to spare the lock and mark files.
  for (const char* name : {".zumbra.lock", ".zumbra-", ".zumbra-abcde", ".zumbra-0123456789abcdef0",
                           ".zumbra-mark-FOO.J01", ".zumbra-abc.def", "zumbra-abcdef",
                           "~ZKSECT0001.UUE.KEP", "~ZMB0001.TMP", "tmp_sect.tmp"}) {
    EXPECT_FALSE(isTemporaryName(name)) << name;
  }
}

TEST_F(FileUtilsTest, ASweepRemovesWhatDeadRunsLeftAndNothingElse) {
  makeDirs(path("area"));
  auto in = [&](const std::string& name) { return path("area/" + name); };
  // The first three have the form of temporaries: one is left as a dead run would leave it, one
  // gets locked below, and one is given to another user. The others must survive by their names
  // alone.
  for (const char* name :
       {".zumbra-0123456789ab", ".zumbra-111111111111", ".zumbra-222222222222", ".zumbra.lock",
        ".zumbra-mark-FOO.J01", "~ZKSECT0001.UUE.KEP", "zumbra-abcdef", "FOO.ZIP"}) {
    writeFile(in(name), "x");
  }
  // A directory with a temporary's name goes too, with everything below it.
  makeDirs(in(".zumbra-Ab12Cd/sub"));
  writeFile(in(".zumbra-Ab12Cd/sub/DECODED.ZIP"), "x");
  // A live run holds its temporary; another user's is never ours to take.
  std::unique_ptr<FileLock> live =
      platform_.lock(in(".zumbra-111111111111"), LockTarget::kExisting);
  ASSERT_TRUE(live);
  // Only root can give a file away. For other users the third temporary remains their own and is
  // swept, so the expected list depends on this flag.
  bool root = ::getuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(in(".zumbra-222222222222").c_str(), 4242, 4242), 0);
  }
  sweepTemporaries(platform_, path("area"));
  // Written in byte order, as namesIn sorts: "-" comes before ".", so the mark file precedes the
  // lock file.
  std::vector<std::string> kept = {".zumbra-111111111111", ".zumbra-mark-FOO.J01",
                                   ".zumbra.lock",         "FOO.ZIP",
                                   "zumbra-abcdef",        "~ZKSECT0001.UUE.KEP"};
  // Position 1 keeps the order, between the locked temporary and the mark file.
  if (root) kept.insert(kept.begin() + 1, ".zumbra-222222222222");
  EXPECT_EQ(namesIn(path("area")), kept);

  // Each directory is listed once a process: later calls cost nothing.
  live.reset();
  // The lock is gone, so a fresh sweep would take the file. That it stays shows the directory is
  // remembered, and that the trailing slash does not make it a different one.
  sweepTemporaries(platform_, path("area/"));
  EXPECT_TRUE(fileExists(in(".zumbra-111111111111")));
}

TEST_F(FileUtilsTest, MakingATemporaryOrMovingIntoADirectorySweepsItFirst) {
  // Two separate directories, because a directory is swept only once in a process and the first
  // call would hide a missing sweep in the second.
  makeDirs(path("base"));
  makeDirs(path("files"));
  writeFile(path("base/.zumbra-0123456789ab"), "left by a killed run");
  writeFile(path("files/.zumbra-0123456789ab"), "left by a killed run");
  writeFile(path("new.zip"), "new");
  std::string temp;
  EXPECT_TRUE(createTemporaryBeside(platform_, path("base/x.j01"), temp));
  EXPECT_FALSE(fileExists(path("base/.zumbra-0123456789ab")));
  EXPECT_TRUE(moveFile(platform_, path("new.zip"), path("files/NEW.ZIP"), true));
  // The list also shows that the swept file is gone, not just that the new one arrived.
  EXPECT_EQ(namesIn(path("files")), std::vector<std::string>{"NEW.ZIP"});
}

TEST_F(FileUtilsTest, DeleteIfExists) {
  writeFile(path("a.txt"), "x");
  makeDirs(path("dir"));
  EXPECT_TRUE(deleteIfExists(platform_, path("a.txt")));
  EXPECT_FALSE(fileExists(path("a.txt")));
  // A file that is already gone counts as success, even when its directory is missing; false means
  // that something is still there.
  EXPECT_TRUE(deleteIfExists(platform_, path("a.txt")));
  EXPECT_TRUE(deleteIfExists(platform_, path("missing/a.txt")));
  EXPECT_FALSE(deleteIfExists(platform_, path("dir")));  // a directory is no file
  EXPECT_TRUE(fileExists(path("dir")));
}

TEST_F(FileUtilsTest, AtomicReplaceWritesANewFileOrLeavesTheOldOne) {
  writeFile(path("x.j01"), "old");
  std::vector<std::string> seenDuringWrite;
  // The writer fills a temporary file while the old one keeps its name. Its return value decides
  // whether the new file takes that name.
  EXPECT_TRUE(replaceFileAtomically(platform_, path("x.j01"), [&](File& out) {
    seenDuringWrite = namesIn(dir_.path());
    return out.write("new content");
  }));
  EXPECT_EQ(readFile(path("x.j01")), "new content");
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"x.j01"}));
  ASSERT_EQ(seenDuringWrite.size(), 2u);  // the old file and the temporary one

  // The writer gives up: old file kept, temporary file gone.
  EXPECT_FALSE(replaceFileAtomically(platform_, path("x.j01"), [](File& out) {
    // The write itself succeeds, so it is the returned false alone that stops the replacement.
    EXPECT_TRUE(out.write("partial"));
    return false;
  }));
  EXPECT_EQ(readFile(path("x.j01")), "new content");
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"x.j01"}));

  // The disk fills up: the same.
  FaultPlatform full(platform_);
  // Room for 100 of 5000 bytes: the write fails, and the writer passes that on as its result.
  full.fillUp(100);
  EXPECT_FALSE(replaceFileAtomically(full, path("x.j01"),
                                     [](File& out) { return out.write(std::string(5000, 'q')); }));
  EXPECT_EQ(readFile(path("x.j01")), "new content");
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"x.j01"}));

  // A file that did not exist yet is created.
  EXPECT_TRUE(
      replaceFileAtomically(platform_, path("y.j01"), [](File& out) { return out.write("y"); }));
  EXPECT_EQ(readFile(path("y.j01")), "y");
}

TEST_F(FileUtilsTest, RewriteKeepsWhatTheFileIsOrLeavesItAsItWas) {
  makeDirs(path("real"));
  const std::string target = path("real/LIST.TXT");
  writeFile(target, "old\r\n");
  // A mode set on purpose, so that a new file left with its default mode would be noticed.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const bool root = ::getuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  }
  ASSERT_TRUE(platform_.setAttributes(target, attr::kHidden | attr::kArchive));
  std::uint8_t attributes = 0;
  ASSERT_TRUE(platform_.getAttributes(target, attributes));
  // Not every host file system stores the hidden attribute. The checks that depend on it run only
  // if it could be read back after being set.
  const bool keepsHidden = (attributes & attr::kHidden) != 0;
  // The link lies one level above its target, so the listings of real below show where the
  // temporary file is made.
  ASSERT_EQ(::symlink("real/LIST.TXT", path("LIST.TXT").c_str()), 0);

  std::vector<std::string> seenDuringWrite;
  std::uint8_t tempAttributes = 0;
  EXPECT_TRUE(rewriteExistingFile(platform_, path("LIST.TXT"), [&](File& out) {
    seenDuringWrite = namesIn(path("real"));
    for (const std::string& name : seenDuringWrite) {
      if (name != "LIST.TXT") {
        // Read inside the writer, because the temporary file no longer has this name once the
        // rewrite is done.
        EXPECT_TRUE(platform_.getAttributes(path("real/" + name), tempAttributes));
      }
    }
    return out.write("new\r\n");
  }));
  // The temporary file lay beside the target, hidden from both kinds of
  // listing.
  ASSERT_EQ(seenDuringWrite.size(), 2u);
  // The temporary name starts with a dot and so sorts before LIST.TXT.
  EXPECT_TRUE(isTemporaryName(seenDuringWrite[0])) << seenDuringWrite[0];
  if (keepsHidden) {
    EXPECT_NE(tempAttributes & attr::kHidden, 0);
  }
  // The link is still a link, and its target holds the new text with the
  // old mode, owner and attributes.
  EXPECT_TRUE(std::filesystem::is_symlink(path("LIST.TXT")));
  EXPECT_EQ(readFile(target), "new\r\n");
  EXPECT_EQ(namesIn(path("real")), std::vector<std::string>{"LIST.TXT"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  ASSERT_TRUE(platform_.getAttributes(target, attributes));
  if (keepsHidden) {
    EXPECT_EQ(attributes, attr::kHidden | attr::kArchive);
  }

  // A writer that gives up, a full disk: the file as it was, nothing beside.
  EXPECT_FALSE(rewriteExistingFile(platform_, target, [](File& out) {
    EXPECT_TRUE(out.write("partial"));
    return false;
  }));
  FaultPlatform full(platform_);
  full.fillUp(100);
  EXPECT_FALSE(rewriteExistingFile(full, target,
                                   [](File& out) { return out.write(std::string(5000, 'q')); }));
  EXPECT_EQ(readFile(target), "new\r\n");
  EXPECT_EQ(namesIn(path("real")), std::vector<std::string>{"LIST.TXT"});

  // Nothing to rewrite: a missing file, a link that leads nowhere.
  ASSERT_EQ(::symlink("real/GONE.TXT", path("DANGLING.TXT").c_str()), 0);
  // Unlike replaceFileAtomically, this call never creates its target. Following the dangling link
  // would make real/GONE.TXT, which the listing after the loop rules out.
  for (const char* name : {"MISSING.TXT", "DANGLING.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(
        rewriteExistingFile(platform_, path(name), [](File& out) { return out.write("x"); }));
  }
  EXPECT_EQ(namesIn(path("real")), std::vector<std::string>{"LIST.TXT"});
  EXPECT_FALSE(fileExists(path("MISSING.TXT")));
}

TEST(BufferedWriterTest, GathersWritesIntoBlocks) {
  MemoryFile file;
  {
    BufferedWriter out(file, 4096);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(writeLine(out, "line " + std::to_string(i)));
    // close() writes out what is still buffered and closes the file below, so the content is
    // complete only after it.
    ASSERT_TRUE(out.close());
  }
  EXPECT_TRUE(file.closed());
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(file.content(), expected);
  // The text is 10 * 8 + 90 * 9 + 900 * 10 = 9890 bytes, so at most 9890 / 4096 + 1 = 3 writes are
  // allowed for 1000 lines.
  EXPECT_LE(file.writeCalls(), expected.size() / 4096 + 1);
}

TEST(BufferedWriterTest, AFailedWriteIsRememberedUntilClose) {
  MemoryFile file;
  // The lines come to 2000 * 12 = 24000 bytes, so the limit is passed well before the end.
  file.failWritesPast(10000);
  BufferedWriter out(file, 4096);
  bool allOk = true;
  // writeLine stands on the left of && so that it is still called after the first failure.
  for (int i = 0; i < 2000; ++i) allOk = writeLine(out, "0123456789") && allOk;
  EXPECT_FALSE(allOk);
  EXPECT_TRUE(out.failed());
  // A caller that ignores the single results still learns of the failure here.
  EXPECT_FALSE(out.close());
}

TEST(WriteLineTest, EndsWithCrLf) {
  MemoryFile file;
  EXPECT_TRUE(writeLine(file, "C:\\FILES\\FOO.ZIP"));
  // An empty line is still written, as its line end alone.
  EXPECT_TRUE(writeLine(file, ""));
  EXPECT_EQ(file.content(), "C:\\FILES\\FOO.ZIP\r\n\r\n");
}

}  // namespace
}  // namespace zumbra
