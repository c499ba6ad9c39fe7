// The test helper that fails chosen calls of the host layer: which call it
// fails, what it leaves on disk and which error it reports afterwards.
#include "common/fault_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/posix_platform.h"

namespace zumbra {
namespace {

using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Calls go through faults_, which either fails them itself or hands them to the real platform, so
// the effects can be checked on real files. Helpers such as readFile and writeFile go past it and
// are not counted.
class FaultPlatformTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }

  /// Opens `name` for writing through the faults; fails the test when it
  /// cannot.
  std::unique_ptr<File> create(const std::string& name) {
    std::unique_ptr<File> file = faults_.open(path(name), OpenMode::kWrite);
    EXPECT_NE(file, nullptr) << name;
    return file;
  }

  // Checks both views of the last failure, the DOS code and the errno of the host. Different errno
  // values can share a DOS code, so one alone would not show which fault fired.
  void expectError(int dosError, int hostError) {
    EXPECT_EQ(faults_.lastError(), dosError);
    EXPECT_EQ(faults_.lastHostError(), hostError);
  }

  TempDir dir_;
  // Has to be declared before faults_, which is built around it.
  PosixPlatform real_{"zumbra"};
  FaultPlatform faults_{real_};
};

TEST_F(FaultPlatformTest, TheNthWriteOfAPathFailsWithItsErrno) {
  // A fault names the kind of call, the path, which matching call is to fail counted from 1, and
  // the errno to report. A further number, where given, is how many bytes of a failed write are
  // still stored.
  faults_.fail({FaultOp::kWrite, path("b.txt"), 2, ENOSPC});
  std::unique_ptr<File> a = create("a.txt");
  std::unique_ptr<File> b = create("b.txt");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->write("1"));
  EXPECT_TRUE(a->write("2"));  // another path: not counted
  EXPECT_TRUE(b->write("one"));
  EXPECT_FALSE(b->write("two"));
  expectError(dos::kWriteError, ENOSPC);
  EXPECT_EQ(faults_.lastErrorText(), std::strerror(ENOSPC));
  EXPECT_TRUE(b->write("three")) << "only the second write fails";
  EXPECT_EQ(faults_.injected(), 1);
  // The close reports the lost write, as the real layer does.
  EXPECT_TRUE(a->close());
  // The failed write is remembered by its file, so the close fails too although a later write went
  // well. The other file is not affected.
  EXPECT_FALSE(b->close());
  expectError(dos::kWriteError, ENOSPC);
  EXPECT_EQ(readFile(path("a.txt")), "12");
  // The failed write stored nothing and did not move the position, so "three" follows directly
  // after "one".
  EXPECT_EQ(readFile(path("b.txt")), "onethree");
}

TEST_F(FaultPlatformTest, ATornWriteStoresExactlyItsFirstBytes) {
  // The empty path matches writes to whatever file, and the last 3 lets "abc" out of "abcdef"
  // reach the disk before the failure.
  faults_.fail({FaultOp::kWrite, "", 1, EIO, 3});
  std::unique_ptr<File> file = create("a.txt");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->write("abcdef"));
  expectError(dos::kWriteError, EIO);
  EXPECT_FALSE(file->close());
  EXPECT_EQ(readFile(path("a.txt")), "abc");
}

// The first write makes each of the three counters 1, and only the EIO fault is due. The second
// write, to b.txt, brings the other two to 2 at once, and the one added first decides. Its rival
// is used up with it, so the third write succeeds and only two failures are counted.
TEST_F(FaultPlatformTest, FaultsCountTheirCallsEachAndTheFirstDueDecides) {
  faults_.fail({FaultOp::kWrite, path("a.txt"), 1, EIO});
  faults_.fail({FaultOp::kWrite, "", 2, ENOSPC});
  faults_.fail({FaultOp::kWrite, "", 2, EROFS});
  std::unique_ptr<File> a = create("a.txt");
  std::unique_ptr<File> b = create("b.txt");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->write("x"));
  EXPECT_EQ(faults_.lastHostError(), EIO);
  EXPECT_FALSE(b->write("x")) << "the first write counted for the other faults too";
  EXPECT_EQ(faults_.lastHostError(), ENOSPC);
  EXPECT_TRUE(b->write("x"));
  EXPECT_EQ(faults_.injected(), 2);
}

TEST_F(FaultPlatformTest, FailedCallsOfEachKindLeaveTheFilesAsTheyWere) {
  writeFile(path("a.txt"), "old");
  faults_.fail({FaultOp::kOpen, path("a.txt"), 1, EIO});
  faults_.fail({FaultOp::kCreate, path("c.txt"), 1, EROFS});
  faults_.fail({FaultOp::kRename, path("new.txt"), 1, EINVAL});
  faults_.fail({FaultOp::kDelete, path("a.txt"), 1, EACCES});
  faults_.fail({FaultOp::kSync, path("d.txt"), 1, EIO});
  faults_.fail({FaultOp::kSync, path("sub"), 1, EIO});
  faults_.fail({FaultOp::kClose, path("e.txt"), 1, EIO});

  // The DOS codes are the real layer's for these calls.
  EXPECT_EQ(faults_.open(path("a.txt"), OpenMode::kRead), nullptr);
  expectError(dos::kGeneralFailure, EIO);
  // Opening for append counts as a create here, and the failure has to come before the real call,
  // or an empty c.txt would be left behind.
  EXPECT_EQ(faults_.open(path("c.txt"), OpenMode::kAppend), nullptr);
  expectError(dos::kWriteProtected, EROFS);
  EXPECT_FALSE(fileExists(path("c.txt")));
  // The fault names the target of the rename, not its source. EINVAL has no closer DOS code here
  // and is reported as access denied.
  EXPECT_FALSE(faults_.rename(path("a.txt"), path("new.txt")));
  expectError(dos::kAccessDenied, EINVAL);
  EXPECT_FALSE(faults_.removeFile(path("a.txt")));
  expectError(dos::kAccessDenied, EACCES);
  EXPECT_EQ(readFile(path("a.txt")), "old");
  EXPECT_FALSE(fileExists(path("new.txt")));

  std::unique_ptr<File> d = create("d.txt");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->write("data"));
  EXPECT_FALSE(d->sync());
  expectError(dos::kWriteError, EIO);
  // No close fault was set for d.txt. The failure is carried over from the sync, as with a lost
  // write.
  EXPECT_FALSE(d->close()) << "a failed sync fails the close";
  testing::makeDirs(path("sub"));
  // Syncing a directory is the same kind of call as syncing a file, told apart only by the path.
  EXPECT_FALSE(faults_.syncDirectory(path("sub")));
  expectError(dos::kWriteError, EIO);

  // A failed close still closes: the data is on disk.
  std::unique_ptr<File> e = create("e.txt");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->write("kept"));
  EXPECT_TRUE(e->sync());
  // Write and sync both went well, so the failure can come only from the close fault itself.
  EXPECT_FALSE(e->close());
  expectError(dos::kWriteError, EIO);
  EXPECT_EQ(readFile(path("e.txt")), "kept");

  // Each fault was for the first call only.
  EXPECT_NE(faults_.open(path("a.txt"), OpenMode::kRead), nullptr);
  EXPECT_NE(faults_.open(path("c.txt"), OpenMode::kWrite), nullptr);
  // The file keeps its old name until now, since the first rename failed. The delete that follows
  // is of new.txt, so it also clears up.
  EXPECT_TRUE(faults_.rename(path("a.txt"), path("new.txt")));
  EXPECT_TRUE(faults_.removeFile(path("new.txt")));
  EXPECT_TRUE(faults_.syncDirectory(path("sub")));
  // One for each fault set above. The repeated calls have added none.
  EXPECT_EQ(faults_.injected(), 7);
}

TEST_F(FaultPlatformTest, OpenModesCountAsOpenOrCreate) {
  writeFile(path("a.txt"), "old");
  // With 0 instead of a number the fault has no end, so one entry covers the four modes tried
  // below.
  faults_.fail({FaultOp::kCreate, path("a.txt"), 0, EACCES});
  // The two reading modes belong to the open kind and pass the create fault by.
  EXPECT_NE(faults_.open(path("a.txt"), OpenMode::kRead), nullptr);
  EXPECT_NE(faults_.open(path("a.txt"), OpenMode::kReadRegular), nullptr);
  for (OpenMode mode :
       {OpenMode::kWrite, OpenMode::kAppend, OpenMode::kReadWrite, OpenMode::kCreateNew}) {
    EXPECT_EQ(faults_.open(path("a.txt"), mode), nullptr) << static_cast<int>(mode);
  }
  // Opening for writing would have emptied the file, so the old text proves that the real call was
  // never made.
  EXPECT_EQ(readFile(path("a.txt")), "old");
}

// A rename touches two names but moves a counter by one. If both names counted, the first rename
// would already bring the fault without a path to 2 and fail.
TEST_F(FaultPlatformTest, ARenameOrReplaceIsOneCallWhicheverNameMatches) {
  for (const char* name : {"a", "b", "c", "d"}) writeFile(path(name), name);
  faults_.fail({FaultOp::kRename, "", 2, EIO});
  faults_.fail({FaultOp::kRename, path("c"), 2, EIO});
  EXPECT_TRUE(faults_.rename(path("a"), path("a2")));
  // A replace is counted together with renames, so this is the second call for the fault without a
  // path.
  EXPECT_FALSE(faults_.replace(path("b"), path("a2")));
  EXPECT_TRUE(fileExists(path("b")));
  // "c" is named by the source of the one and the target of the other.
  EXPECT_TRUE(faults_.replace(path("c"), path("c2")));
  // The second call that names "c", this time as the target, so the other fault is due. The source
  // must stay where it was.
  EXPECT_FALSE(faults_.rename(path("d"), path("c")));
  EXPECT_EQ(readFile(path("d")), "d");
  EXPECT_EQ(faults_.injected(), 2);
}

TEST_F(FaultPlatformTest, NthZeroFailsEveryMatchingCall) {
  writeFile(path("x.txt"), "x");
  writeFile(path("y.txt"), "y");
  faults_.fail({FaultOp::kDelete, path("x.txt"), 0, EBUSY});
  // The file is still there after each failure, so the next attempt is a real one and not a delete
  // of something gone.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(faults_.removeFile(path("x.txt"))) << i;
  EXPECT_TRUE(faults_.removeFile(path("y.txt")));
  EXPECT_TRUE(fileExists(path("x.txt")));
  EXPECT_EQ(faults_.injected(), 3);
  // Without this the fault would never run out. The delete after it shows that only the fault
  // stood in the way.
  faults_.clearFaults();
  EXPECT_TRUE(faults_.removeFile(path("x.txt")));
}

TEST_F(FaultPlatformTest, ADiskFillsUpAfterItsRoom) {
  // The path is a prefix: out1 and out2 lie on the full disk and share the 10 bytes, while log
  // does not.
  faults_.fillUp(10, path("out"));
  std::unique_ptr<File> one = create("out1");
  std::unique_ptr<File> two = create("out2");
  std::unique_ptr<File> other = create("log");
  ASSERT_TRUE(one && two && other);
  EXPECT_TRUE(one->write("123456"));
  // Six bytes are used, so four of these six still fit. The write stores "abcd" and then fails,
  // like a real disk that runs full in the middle.
  EXPECT_FALSE(two->write("abcdef")) << "the room is shared by the files on the disk";
  expectError(dos::kWriteError, ENOSPC);
  // No room is left now, so even a single byte fails and out1 keeps its six.
  EXPECT_FALSE(one->write("7"));
  EXPECT_TRUE(other->write(std::string(100, 'l')));
  EXPECT_FALSE(one->close());
  EXPECT_FALSE(two->close());
  EXPECT_TRUE(other->close());
  EXPECT_EQ(readFile(path("out1")), "123456");
  EXPECT_EQ(readFile(path("out2")), "abcd");
  EXPECT_EQ(readFile(path("log")).size(), 100u);
}

TEST_F(FaultPlatformTest, TheLastErrorIsTheLastFailedCall) {
  writeFile(path("a.txt"), "a");
  // No fault is set yet, so this error comes from the real platform and is passed through.
  EXPECT_EQ(faults_.open(path("missing"), OpenMode::kRead), nullptr);
  expectError(dos::kFileNotFound, ENOENT);

  faults_.fail({FaultOp::kCreate, path("b.txt"), 1, EROFS});
  EXPECT_EQ(faults_.open(path("b.txt"), OpenMode::kWrite), nullptr);
  expectError(dos::kWriteProtected, EROFS);
  // Calls that succeed leave it, as in the real layer.
  FileInfo info;
  EXPECT_TRUE(faults_.stat(path("a.txt"), info));
  std::unique_ptr<File> a = faults_.open(path("a.txt"), OpenMode::kRead);
  ASSERT_TRUE(a);
  char byte;
  EXPECT_EQ(a->read(&byte, 1), 1);
  EXPECT_TRUE(a->close());
  // A stat, an open, a read and a close have succeeded since, and none of them may clear the error
  // or replace it.
  expectError(dos::kWriteProtected, EROFS);
  // A forwarded call that fails gives the real layer's error again.
  EXPECT_FALSE(faults_.stat(path("none/x"), info));
  // The errno is the same as for the missing file above, but here the directory does not exist,
  // which has a DOS code of its own.
  expectError(dos::kPathNotFound, ENOENT);

  // Also after a failure inside a file.
  faults_.fail({FaultOp::kWrite, path("c.txt"), 1, EIO});
  std::unique_ptr<File> c = create("c.txt");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->write("x"));
  expectError(dos::kWriteError, EIO);
  std::uint8_t attributes = 0;
  EXPECT_TRUE(faults_.getAttributes(path("a.txt"), attributes));
  // The error was raised by a file and not by the platform, and it has to last through a
  // successful call all the same.
  expectError(dos::kWriteError, EIO);
  std::uint32_t time = 0;
  EXPECT_FALSE(faults_.getFileTime(path("missing"), time));
  expectError(dos::kFileNotFound, ENOENT);
}

TEST_F(FaultPlatformTest, FreeSpaceIsFakedForEveryDirectory) {
  std::uint64_t bytes = 0;
  // As long as no number is set the question goes to the real disk.
  EXPECT_TRUE(faults_.freeSpace(dir_.path(), bytes));
  EXPECT_GT(bytes, 0u);
  faults_.freeSpaceBytes = 1234;
  for (const std::string& directory : {dir_.path(), path("missing/")}) {
    // Set back so that the answer of the round before cannot pass for this one.
    bytes = 0;
    // The faked number is given even for a directory that does not exist, where no real answer
    // could come from.
    EXPECT_TRUE(faults_.freeSpace(directory, bytes)) << directory;
    EXPECT_EQ(bytes, 1234u) << directory;
  }
}

TEST_F(FaultPlatformTest, TouchedFilesAreRecordedFaultedOrNot) {
  writeFile(path("a.txt"), "a");
  faults_.fail({FaultOp::kDelete, path("a.txt"), 1, EACCES});
  std::unique_ptr<File> in = faults_.open(path("a.txt"), OpenMode::kRead);
  std::unique_ptr<File> out = create("b.txt");
  ASSERT_TRUE(in && out);
  EXPECT_TRUE(out->write("1"));
  EXPECT_TRUE(out->write("2"));
  EXPECT_TRUE(out->sync());
  EXPECT_TRUE(out->close());
  EXPECT_TRUE(faults_.rename(path("b.txt"), path("c.txt")));
  EXPECT_FALSE(faults_.removeFile(path("a.txt")));

  // The two writes to b.txt make one entry, and the rename makes two, source before target. The
  // delete is listed although it failed. There is no close for a.txt, since that file is still
  // open at this point.
  std::vector<std::pair<FaultOp, std::string>> expected = {
      {FaultOp::kOpen, path("a.txt")},   {FaultOp::kCreate, path("b.txt")},
      {FaultOp::kWrite, path("b.txt")},  {FaultOp::kSync, path("b.txt")},
      {FaultOp::kClose, path("b.txt")},  {FaultOp::kRename, path("b.txt")},
      {FaultOp::kRename, path("c.txt")}, {FaultOp::kDelete, path("a.txt")},
  };
  std::vector<std::pair<FaultOp, std::string>> seen;
  for (const testing::Touch& t : faults_.touched) seen.emplace_back(t.op, t.path);
  EXPECT_EQ(seen, expected);
  // The file name without its directory is enough for this question, while the list below gives
  // full paths.
  EXPECT_TRUE(faults_.touchedPath(FaultOp::kRename, "c.txt"));
  EXPECT_FALSE(faults_.touchedPath(FaultOp::kDelete, "b.txt"));
  EXPECT_EQ(faults_.touchedPaths(FaultOp::kRename),
            (std::vector<std::string>{path("b.txt"), path("c.txt")}));
}

}  // namespace
}  // namespace zumbra
