// Files, attributes, renames, directories and errors of the host layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "platform/dos_errors.h"
#include "platform/file_attributes.h"
#include "platform/host_rename.h"
#include "platform/posix_platform.h"
#include "platform/scoped_env.h"

namespace zumbra {
namespace {

using testing::fileExists;
using testing::makeDirs;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Collects everything from the current position to the end. The eight bytes of "old text" take a
// round of 7, a round of 1 and a last one that returns 0. A failed read ends the loop just as the
// end does, so a failure shows up only as a text that is too short.
std::string readAll(File& file) {
  std::string out;
  char buffer[7];  // small, so reads take several rounds
  for (;;) {
    long n = file.read(buffer, sizeof buffer);
    // This test must come before the cast below: a negative count turned into std::size_t would
    // ask append for a huge length.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Takes a host path, not an F: path. An attribute with an empty value counts as present; a missing
// one and a value longer than the buffer both make getxattr return -1 and count as absent.
bool hasXattr(const std::string& path) {
  char buffer[64];
  return ::getxattr(path.c_str(), "user.DOSATTRIB", buffer, sizeof buffer) >= 0;
}

// Gives each test a new directory mapped to drive F:, with old.txt holding the 8 bytes "old text".
// The name on disk is lower case while the tests ask for OLD.TXT, so they also depend on the
// lookup that ignores case.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : drive_("ZUMBRA_DRIVE_F", dir_.path()) { writeFile(dir_ / "old.txt", "old text"); }

  // The order of these three members matters. drive_ is initialised from dir_.path(), and
  // platform_ is built once the variable is set; on the way out the directory goes last, after the
  // platform and the variable that use it.
  TempDir dir_;
  ScopedEnv drive_;
  PosixPlatform platform_{"zumbra"};
};

// The steps build on each other: LOG.TXT, made by the append step, is what the later modes open,
// so a step can't be moved or dropped alone.
TEST_F(FilesTest, OpenModes) {
  // kWrite creates and truncates.
  auto file = platform_.open("F:\\OLD.TXT", OpenMode::kWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->write("new"));
  EXPECT_TRUE(file->close());
  // Three bytes written over eight: without the truncation the file would read "new text".
  EXPECT_EQ(readFile(dir_ / "old.txt"), "new");

  // kAppend creates when missing and writes at the end.
  for (const char* part : {"one,", "two"}) {
    file = platform_.open("F:\\LOG.TXT", OpenMode::kAppend);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->write(part));
    EXPECT_TRUE(file->close());
  }
  // The second round must neither truncate nor start at offset 0, or "one," would be lost. A new
  // file takes its name on disk in the case it was asked for, here LOG.TXT.
  EXPECT_EQ(readFile(dir_ / "LOG.TXT"), "one,two");

  // kReadWrite: existing file, position at the start.
  file = platform_.open("F:\\log.txt", OpenMode::kReadWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->write("ONE"));
  // The file now holds "ONE,two", so offset 4 is the first byte after the comma. The same handle
  // goes from writing to reading here.
  EXPECT_TRUE(file->seek(4));
  EXPECT_EQ(readAll(*file), "two");
  EXPECT_EQ(file->size(), 7);
  EXPECT_TRUE(file->truncate(3));
  EXPECT_TRUE(file->sync());
  EXPECT_TRUE(file->close());
  EXPECT_EQ(readFile(dir_ / "LOG.TXT"), "ONE");

  // kCreateNew fails on an existing name and leaves the file alone.
  EXPECT_EQ(platform_.open("F:\\LOG.TXT", OpenMode::kCreateNew), nullptr);
  // An existing name is reported as access denied, the same code a refused rename or makeDirectory
  // gives.
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
  EXPECT_EQ(readFile(dir_ / "LOG.TXT"), "ONE");
  file = platform_.open("F:\\FRESH.TXT", OpenMode::kCreateNew);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->close());
  EXPECT_FALSE(file->close());  // a second close is a bad handle
  EXPECT_EQ(platform_.lastError(), dos::kInvalidHandle);

  // kRead reads everything.
  file = platform_.open("F:\\Log.Txt", OpenMode::kRead);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(*file), "ONE");
  EXPECT_FALSE(file->write("x"));
}

// The size is carried along through the file's own writes, seeks and
// truncations instead of being asked again; a read that met the end stays
// there until a seek, which then sees what another writer added.
TEST_F(FilesTest, SizeAndEndFollowTheFilesOwnChanges) {
  auto file = platform_.open("F:\\NEW.BIN", OpenMode::kWrite);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->write("abcdef"));
  EXPECT_EQ(file->size(), 6);
  // Going back to 2 and writing two bytes ends at offset 4, inside the 6 bytes there are, so the
  // size must not change; the content is then "abXYef".
  ASSERT_TRUE(file->seek(2));
  ASSERT_TRUE(file->write("XY"));
  EXPECT_EQ(file->size(), 6);
  // A seek past the end is allowed and adds nothing by itself. The one byte written at offset 9
  // makes the size 10, with the gap from 6 to 8 filled with zeros.
  ASSERT_TRUE(file->seek(9));
  ASSERT_TRUE(file->write("z"));
  EXPECT_EQ(file->size(), 10);
  ASSERT_TRUE(file->truncate(4));
  EXPECT_EQ(file->size(), 4);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(dir_ / "NEW.BIN"), "abXY");

  auto appended = platform_.open("F:\\OLD.TXT", OpenMode::kAppend);
  ASSERT_NE(appended, nullptr);
  ASSERT_TRUE(appended->write("!!"));
  // The size counts the 8 bytes that were there before the open as well as the 2 appended ones.
  EXPECT_EQ(appended->size(), 10);
  ASSERT_TRUE(appended->close());

  auto reader = platform_.open("F:\\OLD.TXT", OpenMode::kRead);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(readAll(*reader), "old text!!");
  char byte = 0;
  EXPECT_EQ(reader->read(&byte, 1), 0);
  // The reader stays open while the text is replaced by a longer one. This must go into the same
  // file, not into a new one renamed over it, or the open reader would keep seeing the old
  // content.
  writeFile(dir_ / "old.txt", "old text!! and more");
  ASSERT_TRUE(reader->seek(0));
  EXPECT_EQ(readAll(*reader), "old text!! and more");
}

// A missing last name gives file not found, while a missing or unusable parent gives path not
// found. Opening a directory is access denied, for reading as for writing.
TEST_F(FilesTest, OpenFailuresGiveTheirDosCodes) {
  struct Case {
    const char* path;
    OpenMode mode;
    int code;
  };
  makeDirs(dir_ / "sub");
  const Case cases[] = {
      {"F:\\MISSING.TXT", OpenMode::kRead, dos::kFileNotFound},
      {"F:\\MISSING.TXT", OpenMode::kReadWrite, dos::kFileNotFound},
      {"F:\\NODIR\\X.TXT", OpenMode::kRead, dos::kPathNotFound},
      {"F:\\NODIR\\X.TXT", OpenMode::kWrite, dos::kPathNotFound},
      {"F:\\OLD.TXT\\X.TXT", OpenMode::kRead, dos::kPathNotFound},  // parent is a file
      {"F:\\SUB", OpenMode::kRead, dos::kAccessDenied},
      {"F:\\SUB", OpenMode::kWrite, dos::kAccessDenied},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    // The open stands in a statement of its own so that it has surely run before lastError is
    // asked for its code.
    EXPECT_EQ(platform_.open(k.path, k.mode), nullptr);
    EXPECT_EQ(platform_.lastError(), k.code);
  }
}

// Linux answers every write to /dev/full with ENOSPC. The close has to fail as well, so a caller
// that looks only at the close still learns that data was lost.
TEST_F(FilesTest, AFullDiskFailsTheWriteAndTheClose) {
  if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto file = platform_.open("/dev/full", OpenMode::kWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->write(std::string(10000, 'x')));
  EXPECT_EQ(platform_.lastError(), dos::kWriteError);
  EXPECT_FALSE(file->close());
  EXPECT_EQ(platform_.lastError(), dos::kWriteError);
}

// Read-only is kept in the host's write permission and archive alone is the default, so those need
// no extended attribute. Hidden, system or a cleared archive bit do need it. The volume and
// directory bits are dropped when set.
TEST_F(FilesTest, AttributesRoundTrip) {
  struct Case {
    std::uint8_t set;
    std::uint8_t read;
    bool xattr;  // whether the file carries the extended attribute afterwards
  };
  // The rows run in order on one file. One that expects no extended attribute after one that had
  // it, such as the last after {0, 0, true}, also proves that a stale attribute is removed.
  const Case cases[] = {
      {attr::kArchive, attr::kArchive, false},
      {attr::kHidden | attr::kArchive, attr::kHidden | attr::kArchive, true},
      {attr::kReadOnly | attr::kHidden | attr::kSystem,
       attr::kReadOnly | attr::kHidden | attr::kSystem, true},
      {attr::kReadOnly | attr::kArchive, attr::kReadOnly | attr::kArchive, false},
      {0, 0, true},
      {attr::kArchive | attr::kVolume | attr::kDirectory, attr::kArchive, false},
  };
  std::string host = dir_ / "old.txt";
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.set));
    ASSERT_TRUE(platform_.setAttributes("F:\\OLD.TXT", k.set));
    // Starts with all bits set, a value no row expects, so a call that returned true without
    // filling it in would be noticed.
    std::uint8_t attributes = 0xFF;
    ASSERT_TRUE(platform_.getAttributes("F:\\OLD.TXT", attributes));
    EXPECT_EQ(attributes, k.read);
    EXPECT_EQ(hasXattr(host), k.xattr);
    struct stat st;
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    // Looks at the mode bits rather than trying to write, because root may write to a file without
    // the permission.
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, (k.set & attr::kReadOnly) != 0);
  }
  // The stored text is what Samba reads.
  ASSERT_TRUE(platform_.setAttributes("F:\\OLD.TXT", attr::kHidden | attr::kArchive));
  char buffer[16] = {};
  // The value comes back without a closing null, so the string is built from the returned length.
  // A failure gives an empty string and the comparison fails cleanly.
  ssize_t n = ::getxattr(host.c_str(), "user.DOSATTRIB", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "0x22");

  makeDirs(dir_ / "dir");
  std::uint8_t attributes = 0;
  ASSERT_TRUE(platform_.getAttributes("F:\\DIR", attributes));
  EXPECT_EQ(attributes, attr::kDirectory);
  // The directory bit is not passed in, yet it is read back below: it comes from what the host
  // object is, not from the stored attributes.
  ASSERT_TRUE(platform_.setAttributes("F:\\DIR", attr::kHidden));
  ASSERT_TRUE(platform_.getAttributes("F:\\DIR", attributes));
  EXPECT_EQ(attributes, attr::kDirectory | attr::kHidden);

  EXPECT_FALSE(platform_.getAttributes("F:\\NONE.TXT", attributes));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  EXPECT_FALSE(platform_.setAttributes("F:\\NONE\\X.TXT", 0));
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
}

TEST_F(FilesTest, WithoutExtendedAttributesOnlyReadOnlySurvives) {
  // The kernel refuses an unknown name space just as a file system without
  // extended attributes refuses user.DOSATTRIB (EOPNOTSUPP).
  PosixPlatform::Options options;
  options.attributeName = "zumbratest.DOSATTRIB";
  // A second platform beside the one of the fixture; F: leads to the same directory for both,
  // since the drive variable is still set.
  PosixPlatform plain("zumbra", options);
  // The call succeeds although the hidden bit can't be stored. On reading back, read-only comes
  // from the mode bits and archive from the default for a file with nothing stored.
  ASSERT_TRUE(plain.setAttributes("F:\\OLD.TXT", attr::kHidden | attr::kReadOnly));
  std::uint8_t attributes = 0;
  ASSERT_TRUE(plain.getAttributes("F:\\OLD.TXT", attributes));
  EXPECT_EQ(attributes, attr::kReadOnly | attr::kArchive);
  EXPECT_EQ(plain.findFiles("F:\\OLD.TXT", 0x20).size(), 1u);  // no longer hidden
}

TEST(AttributeTextTest, ReadsTheLeadingHexText) {
  struct Case {
    std::string text;
    int value;  // -1: not a value
  };
  // The prefix is required in either case, with at least one hex digit after it, and high bits are
  // dropped, so 0x10020 gives 0x20. The text with null bytes needs its length of 7 spelled out, or
  // the string would end at the first null.
  const Case cases[] = {
      {"0x22", 0x22},    {"0X2", 0x02}, {std::string("0x20\0\3\0", 7), 0x20},
      {"0x", -1},        {"22", -1},    {"", -1},
      {"0x10020", 0x20}, {"0xg", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto value = parseAttributeText(k.text);
    EXPECT_EQ(value ? *value : -1, k.value);
  }
  EXPECT_EQ(formatAttributeText(0x22), "0x22");
  // No padding to two digits, though the parser takes 0x02 as well.
  EXPECT_EQ(formatAttributeText(0x02), "0x2");
  EXPECT_EQ(formatAttributeText(0), "0x0");
}

// The time is packed before it is set, so packed values are compared. DOS keeps seconds halved: 6
// is stored as 3 and comes back whole, while 7 would already lose its odd second in the packing.
TEST_F(FilesTest, FileTimesRoundTripInTwoSecondSteps) {
  std::uint32_t when = packDosTime({2003, 11, 9, 8, 7, 6});
  ASSERT_TRUE(platform_.setFileTime("F:\\OLD.TXT", when));
  std::uint32_t read = 0;
  ASSERT_TRUE(platform_.getFileTime("F:\\OLD.TXT", read));
  EXPECT_EQ(read, when);
  FileInfo info;
  ASSERT_TRUE(platform_.stat("F:\\OLD.TXT", info));
  EXPECT_EQ(info.dosTime, when);
  EXPECT_EQ(info.size, 8u);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_FALSE(platform_.setFileTime("F:\\NONE.TXT", when));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
}

// A plain POSIX rename would silently replace the target. Here an existing target is refused and
// both files must keep their text.
TEST_F(FilesTest, RenameNeverReplaces) {
  writeFile(dir_ / "new.txt", "new text");
  EXPECT_FALSE(platform_.rename("F:\\OLD.TXT", "F:\\NEW.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
  EXPECT_EQ(readFile(dir_ / "old.txt"), "old text");
  EXPECT_EQ(readFile(dir_ / "new.txt"), "new text");

  ASSERT_TRUE(platform_.rename("F:\\OLD.TXT", "F:\\OTHER.TXT"));
  EXPECT_FALSE(fileExists(dir_ / "old.txt"));
  EXPECT_EQ(readFile(dir_ / "OTHER.TXT"), "old text");

  EXPECT_FALSE(platform_.rename("F:\\GONE.TXT", "F:\\X.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  // The source exists this time, so it is the missing directory of the target that decides the
  // code.
  EXPECT_FALSE(platform_.rename("F:\\OTHER.TXT", "F:\\NODIR\\X.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
}

// Calls the fallback directly with host paths. It returns the errno value itself, 0 for success,
// and leaves the platform's last error out of it.
TEST_F(FilesTest, TheFallBackRenameNeverReplacesEither) {
  writeFile(dir_ / "new.txt", "new text");
  std::string from = dir_ / "old.txt", to = dir_ / "new.txt";
  EXPECT_EQ(renameNoReplaceFallback(from.c_str(), to.c_str()), EEXIST);
  EXPECT_EQ(readFile(from), "old text");
  EXPECT_EQ(readFile(to), "new text");
  std::string free = dir_ / "free.txt";
  EXPECT_EQ(renameNoReplaceFallback(from.c_str(), free.c_str()), 0);
  EXPECT_FALSE(fileExists(from));
  EXPECT_EQ(readFile(free), "old text");
  // Directories take the check-then-rename road.
  makeDirs(dir_ / "d1");
  makeDirs(dir_ / "d2");
  std::string d1 = dir_ / "d1", d2 = dir_ / "d2", d3 = dir_ / "d3";
  // d2 is empty, and the host's own rename would let a directory replace an empty one, so EEXIST
  // here shows that the target was checked first.
  EXPECT_EQ(renameNoReplaceFallback(d1.c_str(), d2.c_str()), EEXIST);
  EXPECT_EQ(renameNoReplaceFallback(d1.c_str(), d3.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(d3));
}

TEST_F(FilesTest, RenameAcrossFileSystemsIsNotSameDevice) {
  // /dev/shm is a tmpfs on most machines; skip where it is not another device.
  struct stat here, there;
  if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system";
  }
  // The target lies outside the test's own directory, so the process id keeps runs at the same
  // time apart.
  std::string target = "/dev/shm/zumbra-rename-" + std::to_string(::getpid());
  // A path that starts with a slash is taken as a host path. The move is refused and not turned
  // into a copy: the source stays and no target appears.
  EXPECT_FALSE(platform_.rename("F:\\OLD.TXT", target));
  EXPECT_EQ(platform_.lastError(), dos::kNotSameDevice);
  EXPECT_EQ(readFile(dir_ / "old.txt"), "old text");
  EXPECT_FALSE(fileExists(target));
}

// The counterpart of rename: an existing target is meant to be overwritten, and the source name is
// gone afterwards.
TEST_F(FilesTest, ReplaceRenamesOverTheTarget) {
  writeFile(dir_ / "idx.tmp", "rewritten");
  ASSERT_TRUE(platform_.replace("F:\\IDX.TMP", "F:\\OLD.TXT"));
  EXPECT_EQ(readFile(dir_ / "old.txt"), "rewritten");
  EXPECT_FALSE(fileExists(dir_ / "idx.tmp"));
  writeFile(dir_ / "idx.tmp", "fresh");
  ASSERT_TRUE(platform_.replace("F:\\IDX.TMP", "F:\\NEW.TXT"));  // no target yet
  EXPECT_EQ(readFile(dir_ / "NEW.TXT"), "fresh");
}

TEST_F(FilesTest, DirectoriesAndRemoval) {
  ASSERT_TRUE(platform_.makeDirectory("F:\\ONE"));
  EXPECT_FALSE(platform_.makeDirectory("F:\\one"));  // the same directory
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
  EXPECT_FALSE(platform_.makeDirectory("F:\\NONE\\TWO"));
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
  writeFile(dir_ / "ONE/inside.txt", "x");
  // A directory that still holds something can't be removed, and removeFile does not take a
  // directory at all; both give access denied. The removal further down works only because
  // inside.txt has gone first.
  EXPECT_FALSE(platform_.removeDirectory("F:\\ONE"));
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
  EXPECT_FALSE(platform_.removeFile("F:\\ONE"));
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
  EXPECT_TRUE(platform_.syncDirectory("F:\\ONE"));
  EXPECT_TRUE(platform_.removeFile("F:\\ONE\\INSIDE.TXT"));
  EXPECT_FALSE(platform_.removeFile("F:\\ONE\\INSIDE.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  EXPECT_TRUE(platform_.removeDirectory("F:\\ONE"));
  EXPECT_FALSE(platform_.isDirectory("F:\\ONE"));
  EXPECT_FALSE(platform_.syncDirectory("F:\\ONE"));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
}

// Syncs that run while the caller goes on: a result per path, false for a
// path that cannot be opened; paths of one file system share one sync.
TEST_F(FilesTest, FileSystemSyncsRunOnAnotherThread) {
  writeFile(dir_ / "a.txt", "a");
  writeFile(dir_ / "b.txt", "b");
  // The missing path sits in the middle to show that the results keep the order of the paths and
  // that one failure does not stop the next.
  std::unique_ptr<PendingSync> syncs =
      platform_.startFileSystemSyncs({"F:\\A.TXT", "F:\\MISSING.TXT", "F:\\B.TXT"});
  ASSERT_TRUE(syncs);
  EXPECT_EQ(syncs->wait(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(syncs->wait(), (std::vector<bool>{true, false, true}));  // asked again
  // Destroyed without a wait: it waits by itself.
  syncs = platform_.startFileSystemSyncs({"F:\\A.TXT"});
  syncs.reset();
  // An empty list still gives an object to wait on, with no results, so a caller needs no special
  // case.
  EXPECT_TRUE(platform_.startFileSystemSyncs({})->wait().empty());
}

TEST_F(FilesTest, TemporaryDirectoriesAreRemovedWithoutFollowingLinks) {
  std::string temp = platform_.makeTemporaryDirectory(dir_.path());
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  // A hidden name: find never reports it.
  std::string name = std::filesystem::path(temp.substr(0, temp.size() - 1)).filename().string();
  EXPECT_EQ(name.rfind(".zumbra-", 0), 0u) << name;
  for (const DirEntry& entry :
       platform_.findFiles(dir_ / "*.*", attr::kArchive | attr::kDirectory)) {
    EXPECT_NE(entry.name.rfind(".zumbra-", 0), 0u) << entry.name;
  }
  makeDirs(temp + "a/b");
  writeFile(temp + "a/b/c.txt", "x");
  ASSERT_EQ(::symlink((dir_ / "old.txt").c_str(), (temp + "a/link").c_str()), 0);
  // This link leads back to the directory that holds the temporary one. If removeTree followed it,
  // old.txt would be deleted too.
  ASSERT_EQ(::symlink(dir_.path().c_str(), (temp + "dirlink").c_str()), 0);
  platform_.removeTree(temp);
  EXPECT_FALSE(fileExists(temp));
  EXPECT_EQ(readFile(dir_ / "old.txt"), "old text");

  // Failure is reported as an empty string, so a caller must test for it before adding names to
  // the result.
  EXPECT_TRUE(platform_.makeTemporaryDirectory(dir_ / "missing").empty());
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
}

// Emptied for the next archiver: everything inside goes, links removed and
// never followed, the directory itself stays and is known to be empty; a
// mount inside, or a work directory that a child turned into a link, is
// left as it is and reported.
TEST_F(FilesTest, EmptyingATemporaryDirectoryFollowsNoLinkAndCrossesNoMount) {
  std::string temp = platform_.makeTemporaryDirectory(dir_.path());
  ASSERT_FALSE(temp.empty());
  makeDirs(dir_ / "outside/inner");
  writeFile(dir_ / "outside/inner/kept.txt", "kept");
  makeDirs(temp + "a/b");
  writeFile(temp + "a/b/c.txt", "x");
  writeFile(temp + "FILE_ID.DIZ", "diz");
  ASSERT_EQ(::symlink((dir_ / "old.txt").c_str(), (temp + "a/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (temp + "dirlink").c_str()), 0);
  // Opening a FIFO for reading blocks until a writer comes, so the emptying would hang if it
  // opened each entry instead of just unlinking it.
  ASSERT_EQ(::mkfifo((temp + "fifo").c_str(), 0600), 0);
  // Without any permission an ordinary user can neither list this directory nor remove c.txt from
  // it, so the emptying has to restore the access first.
  ASSERT_EQ(::chmod((temp + "a/b").c_str(), 0), 0);  // root removes it anyway
  // As a child leaves them: seen by the host layer, so a stale listing
  // would show.
  ASSERT_EQ(platform_.runShell("exit 0", {}).exitCode, 0);
  // Asked before the emptying on purpose: it gives the layer a chance to remember the name, and
  // the same question afterwards must then be answered with false.
  EXPECT_TRUE(platform_.exists(temp + "FILE_ID.DIZ"));
  EXPECT_TRUE(platform_.emptyDirectory(temp));
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  EXPECT_FALSE(platform_.exists(temp + "FILE_ID.DIZ"));
  EXPECT_EQ(readFile(dir_ / "old.txt"), "old text");
  EXPECT_EQ(readFile(dir_ / "outside/inner/kept.txt"), "kept");
  // Empty already: nothing to do, still empty.
  EXPECT_TRUE(platform_.emptyDirectory(temp));

  // The directory itself a link: nothing behind it is touched.
  std::string linked = dir_ / "linked";
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), linked.c_str()), 0);
  // With the closing slash the host would resolve the link and see an ordinary directory, so the
  // refusal depends on looking at the name without it.
  EXPECT_FALSE(platform_.emptyDirectory(linked + "/"));
  EXPECT_EQ(readFile(dir_ / "outside/inner/kept.txt"), "kept");
  EXPECT_FALSE(platform_.emptyDirectory("/"));

  // A file system mounted inside stays, and so does what it holds.
  makeDirs(temp + "mnt");
  // The user id is tested first, so a mount is tried only as root. Either way out removes the tree
  // before the skip, which leaves the test at once.
  if (::getuid() != 0 || ::mount("tmpfs", (temp + "mnt").c_str(), "tmpfs", 0, "size=64k") != 0) {
    platform_.removeTree(temp);
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  writeFile(temp + "mnt/other.txt", "other");
  writeFile(temp + "new.txt", "new");
  // The result is false because of the mount, but the rest is still emptied: new.txt is gone
  // afterwards.
  EXPECT_FALSE(platform_.emptyDirectory(temp));
  EXPECT_EQ(readFile(temp + "mnt/other.txt"), "other");
  EXPECT_FALSE(fileExists(temp + "new.txt"));
  // Has to come before removeTree, since a directory that is a mount point can't be removed.
  ASSERT_EQ(::umount((temp + "mnt").c_str()), 0);
  platform_.removeTree(temp);
  EXPECT_FALSE(fileExists(temp));
}

TEST(DosErrorsTest, MapsErrnoInOnePlace) {
  struct Case {
    int error;
    IoContext context;
    int code;
  };
  // Some errors depend on what was being done: EIO is a read error, a write error or a general
  // failure, and EINVAL is invalid access in general but access denied for a rename.
  const Case cases[] = {
      {0, IoContext::kGeneral, dos::kOk},
      {ENOENT, IoContext::kGeneral, dos::kFileNotFound},
      {ENOTDIR, IoContext::kGeneral, dos::kPathNotFound},
      {ENAMETOOLONG, IoContext::kGeneral, dos::kPathNotFound},
      {EMFILE, IoContext::kGeneral, dos::kTooManyOpenFiles},
      {ENFILE, IoContext::kGeneral, dos::kTooManyOpenFiles},
      {EACCES, IoContext::kGeneral, dos::kAccessDenied},
      {EPERM, IoContext::kGeneral, dos::kAccessDenied},
      {EEXIST, IoContext::kRename, dos::kAccessDenied},
      {ENOTEMPTY, IoContext::kGeneral, dos::kAccessDenied},
      {EISDIR, IoContext::kGeneral, dos::kAccessDenied},
      {EBADF, IoContext::kGeneral, dos::kInvalidHandle},
      {EINVAL, IoContext::kGeneral, dos::kInvalidAccess},
      {EINVAL, IoContext::kRename, dos::kAccessDenied},
      {EXDEV, IoContext::kRename, dos::kNotSameDevice},
      {ENOSPC, IoContext::kWrite, dos::kWriteError},
      {EDQUOT, IoContext::kWrite, dos::kWriteError},
      {EIO, IoContext::kWrite, dos::kWriteError},
      {EIO, IoContext::kRead, dos::kReadError},
      {EIO, IoContext::kGeneral, dos::kGeneralFailure},
      {EROFS, IoContext::kGeneral, dos::kWriteProtected},
      {EOVERFLOW, IoContext::kGeneral, dos::kGeneralFailure},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    EXPECT_EQ(dosErrorFromErrno(k.error, k.context), k.code);
  }
}

// ENOENT alone does not say which part of the path is missing, so the parent is looked at: an
// existing directory means file not found, anything else path not found. A closing slash does not
// count as a level of its own.
TEST(DosErrorsTest, NotFoundLooksAtTheParent) {
  TempDir dir;
  writeFile(dir / "file", "x");
  EXPECT_EQ(notFoundCode(dir / "missing"), dos::kFileNotFound);
  EXPECT_EQ(notFoundCode(dir / "missing/"), dos::kFileNotFound);
  EXPECT_EQ(notFoundCode(dir / "nodir/missing"), dos::kPathNotFound);
  EXPECT_EQ(notFoundCode(dir / "file/missing"), dos::kPathNotFound);
  EXPECT_EQ(dosErrorFor(ENOENT, dir / "nodir/x"), dos::kPathNotFound);
  // Only ENOENT leads to the look at the parent. EACCES keeps its own code although nodir is
  // missing here too.
  EXPECT_EQ(dosErrorFor(EACCES, dir / "nodir/x"), dos::kAccessDenied);
}

// The regular-file open takes a regular file, also through a link, and
// nothing else; the host error and its text say why.
TEST_F(FilesTest, ReadRegularOpensOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "old.txt", dir_ / "link.txt");
  // The link names a device that never ends; a caller that read it to the end would never finish,
  // so the refusal has to come at the open.
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  makeDirs(dir_ / "sub");
  auto file = platform_.open("F:\\LINK.TXT", OpenMode::kReadRegular);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(*file), "old text");

  struct Case {
    const char* path;
    int hostError;
    const char* text;
  };
  // A directory keeps the host's own EISDIR, while a FIFO or a device, which the host would open,
  // gets the layer's kHostNotRegular with a text of its own.
  const Case cases[] = {
      {"F:\\FIFO", kHostNotRegular, "Not a regular file"},
      {"F:\\ZERO", kHostNotRegular, "Not a regular file"},
      {"F:\\SUB", EISDIR, "Is a directory"},
      {"F:\\MISSING.TXT", ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform_.open(c.path, OpenMode::kReadRegular), nullptr);
    EXPECT_EQ(platform_.lastHostError(), c.hostError);
    EXPECT_EQ(platform_.lastErrorText(), c.text);
  }
  // The plain open still reads a device.
  EXPECT_NE(platform_.open("F:\\ZERO", OpenMode::kRead), nullptr);

  // A file made from mail is read only when it is no link itself: the
  // link to a regular file is refused, the file it names is read.
  EXPECT_EQ(platform_.open("F:\\LINK.TXT", OpenMode::kReadRegularNoLink), nullptr);
  EXPECT_EQ(platform_.lastHostError(), ELOOP);
  EXPECT_EQ(platform_.open("F:\\FIFO", OpenMode::kReadRegularNoLink), nullptr);
  EXPECT_EQ(platform_.lastHostError(), kHostNotRegular);
  file = platform_.open("F:\\OLD.TXT", OpenMode::kReadRegularNoLink);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(*file), "old text");
}

TEST_F(FilesTest, LinksAreFollowedToTheirLastTarget) {
  makeDirs(dir_ / "sub");
  std::filesystem::create_symlink(dir_ / "old.txt", dir_ / "sub/first");
  // A relative target counts from the directory of the link, here sub, and not from the working
  // directory. The chain is second, first, old.txt.
  std::filesystem::create_symlink("first", dir_ / "sub/second");
  std::filesystem::create_symlink(dir_ / "gone.txt", dir_ / "dangling");
  // The temporary directory may itself be reached through a link, so the expected path must be
  // resolved in full as well.
  std::string real = std::filesystem::canonical(dir_.path()).string();
  // Looked up without regard to case, like every other path of the layer.
  EXPECT_EQ(platform_.resolveLinks("F:\\SUB\\SECOND"), real + "/old.txt");
  EXPECT_EQ(platform_.resolveLinks("F:\\OLD.TXT"), real + "/old.txt");
  for (const char* path : {"F:\\DANGLING", "F:\\MISSING.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform_.resolveLinks(path), "");
    EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  }
}

TEST_F(FilesTest, PermissionsAreCopied) {
  writeFile(dir_ / "new.txt", "new");
  // The mode includes the set-group-ID bit, so copying only the nine ordinary permission bits
  // would not be enough.
  ASSERT_EQ(::chmod((dir_ / "old.txt").c_str(), 02750), 0);
  ASSERT_EQ(::chmod((dir_ / "new.txt").c_str(), 0600), 0);
  EXPECT_TRUE(platform_.copyPermissions("F:\\OLD.TXT", "F:\\NEW.TXT"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.txt").c_str(), &st), 0);
  // The mask drops the file type bits that stat puts into the same field.
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_FALSE(platform_.copyPermissions("F:\\MISSING.TXT", "F:\\NEW.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  EXPECT_FALSE(platform_.copyPermissions("F:\\OLD.TXT", "F:\\MISSING.TXT"));
}

TEST_F(FilesTest, TheTimeOfTheLastWriteIsCopiedToTheNanosecond) {
  writeFile(dir_ / "new.txt", "new");
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the time of the
  // last write. A copy by way of the DOS time would lose the nanoseconds and turn second 873110941
  // into 873110940.
  struct timespec times[2] = {{0, UTIME_OMIT}, {873110941, 123456789}};  // an odd second
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "old.txt").c_str(), times, 0), 0);
  EXPECT_TRUE(platform_.copyFileTime("F:\\OLD.TXT", "F:\\NEW.TXT"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 873110941);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_FALSE(platform_.copyFileTime("F:\\MISSING.TXT", "F:\\NEW.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  EXPECT_FALSE(platform_.copyFileTime("F:\\OLD.TXT", "F:\\MISSING.TXT"));
}

TEST_F(FilesTest, HostErrorOfAFailedCallAndOfTheLayersOwnRefusal) {
  EXPECT_FALSE(platform_.removeFile("F:\\MISSING.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kFileNotFound);
  EXPECT_EQ(platform_.lastHostError(), ENOENT);
  // An unmapped drive fails in the layer itself: no host error, the DOS text.
  EXPECT_FALSE(platform_.removeFile("Q:\\X.TXT"));
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
  EXPECT_EQ(platform_.lastHostError(), 0);
  EXPECT_EQ(platform_.lastErrorText(), "Path not found");
  // A host error, when there is one, gives the text and takes precedence over the DOS code; the
  // DOS text is used when the host error is 0.
  EXPECT_EQ(errorText(dos::kWriteError, ENOSPC), "No space left on device");
  // A rename that fails keeps the host's error, in both of its forms.
  EXPECT_FALSE(platform_.replace("F:\\MISSING.TXT", "F:\\X.TXT"));
  EXPECT_EQ(platform_.lastHostError(), ENOENT);
  makeDirs(dir_ / "full");
  writeFile(dir_ / "full/inside.txt", "x");
  // A file can't replace a directory, whether or not that directory is empty.
  EXPECT_FALSE(platform_.replace("F:\\OLD.TXT", "F:\\FULL"));
  EXPECT_EQ(platform_.lastHostError(), EISDIR);
  EXPECT_EQ(platform_.lastErrorText(), std::strerror(EISDIR));
  EXPECT_FALSE(platform_.rename("F:\\OLD.TXT", "F:\\FULL"));
  // Only some host error is asked for, not a certain one, since refusing an existing target and
  // refusing a directory have different numbers.
  EXPECT_NE(platform_.lastHostError(), 0);
}

TEST_F(FilesTest, FreeSpaceIsWhatAnOrdinaryUserMayWrite) {
  std::uint64_t bytes = 0;
  ASSERT_TRUE(platform_.freeSpace("F:\\", bytes));
  struct statvfs fs;
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &fs), 0);
  // The file system is shared with whatever else runs: allow some change.
  const std::uint64_t expected = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  // The tolerance is 64 MiB, 67108864 bytes, in either direction.
  EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
  EXPECT_FALSE(platform_.freeSpace("Q:\\", bytes));
}

}  // namespace
}  // namespace zumbra
