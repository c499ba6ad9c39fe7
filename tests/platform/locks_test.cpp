// Locks of the host layer, the listing by prefix and the removal of what no
// live process holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "platform/posix_platform.h"

namespace zumbra {
namespace {

using testing::fileExists;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// True when another process can take an exclusive lock on `path` without
// waiting (it is released again at once).
bool freeForAnotherProcess(const std::string& path) {
  // A flock lock belongs to the open file description, so the child opens the path anew; a
  // descriptor inherited over the fork would share the parent's lock and prove nothing.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // _exit skips the exit handlers and buffered output copied from the test process. Ending the
    // child also drops its lock. Status 1 covers a path that cannot be opened as well as one that
    // is held, so a false result alone does not prove a lock.
    _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HostLocks : public ::testing::Test {
 protected:
  TempDir dir_;
  PosixPlatform platform_{"zumbra"};
};

TEST_F(HostLocks, ALockFileIsMadeAndHeldUntilReleased) {
  const std::string path = dir_ / ".zumbra.lock";
  std::unique_ptr<FileLock> held = platform_.lock(path, LockTarget::kLockFile);
  ASSERT_TRUE(held);
  EXPECT_TRUE(fileExists(path));
  // The probe's exit closes its inherited copies of the descriptors, but the lock stays until the
  // last copy, here the parent's, is closed.
  EXPECT_FALSE(freeForAnotherProcess(path));
  // A second holder, even in this process, is refused without waiting.
  EXPECT_FALSE(platform_.lock(path, LockTarget::kLockFile));
  EXPECT_EQ(platform_.lastError(), dos::kLockViolation);
  EXPECT_EQ(platform_.lastHostError(), EWOULDBLOCK);
  held.reset();
  EXPECT_TRUE(freeForAnotherProcess(path));
  // The returned object is a temporary that dies with this statement, so the lock is already free
  // again on the next line.
  EXPECT_TRUE(platform_.lock(path, LockTarget::kLockFile));
  // An existing file and a directory can be locked as they are.
  writeFile(dir_ / "data", "x");
  EXPECT_TRUE(platform_.lock(dir_ / "data", LockTarget::kExisting));
  makeDirs(dir_ / "private");
  // Kept in a variable, unlike the temporaries above, so that the second attempt meets a live
  // holder.
  std::unique_ptr<FileLock> directory = platform_.lock(dir_ / "private", LockTarget::kExisting);
  EXPECT_TRUE(directory);
  EXPECT_FALSE(platform_.lock(dir_ / "private", LockTarget::kExisting));
}

// A file made locked holds its lock from the open on, past its close,
// until the object goes; a name that exists is refused as by kCreateNew.
TEST_F(HostLocks, AFileMadeLockedKeepsItsLockPastItsClose) {
  const std::string path = dir_ / ".zumbra-fresh1";
  std::unique_ptr<File> file = platform_.open(path, OpenMode::kCreateNewLocked);
  ASSERT_TRUE(file);
  EXPECT_FALSE(freeForAnotherProcess(path));
  EXPECT_FALSE(platform_.lock(path, LockTarget::kExisting));
  EXPECT_EQ(platform_.lastError(), dos::kLockViolation);
  // Writing and closing go through the File, while the lock lasts as long as the object: only
  // file.reset() below frees the path.
  ASSERT_TRUE(file->write("text"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(path), "text");
  EXPECT_FALSE(freeForAnotherProcess(path));
  // A sweep cannot take it while it is held.
  EXPECT_FALSE(platform_.removeUnlocked(path));
  EXPECT_TRUE(fileExists(path));
  file.reset();
  EXPECT_TRUE(freeForAnotherProcess(path));

  EXPECT_FALSE(platform_.open(path, OpenMode::kCreateNewLocked));
  EXPECT_EQ(platform_.lastError(), dos::kAccessDenied);
  // The refused open must not have truncated the file.
  EXPECT_EQ(readFile(path), "text");
  EXPECT_FALSE(platform_.open(dir_ / "missing/x", OpenMode::kCreateNewLocked));
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
}

// The random parts of temporary names: drawn a block at a time, yet never
// the same in a forked child as in its parent.
TEST_F(HostLocks, RandomNumbersDifferAcrossAForkAndAlongARun) {
  std::vector<std::uint64_t> drawn;
  for (int i = 0; i < 100; ++i) drawn.push_back(platform_.randomNumber());
  // Sorting brings equal numbers together, so adjacent_find reaching the end means that all 100
  // differ.
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end());
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child starts with a copy of the parent's generator state, including numbers drawn ahead
    // but not yet handed out. Without a check for the fork, both sides would return the same next
    // number.
    std::uint64_t value = platform_.randomNumber();
    _exit(::write(pipeFds[1], &value, sizeof value) == sizeof value ? 0 : 1);
  }
  std::uint64_t parent = platform_.randomNumber();
  std::uint64_t fromChild = 0;
  // Blocks until the child has written its number, so no other synchronization is needed.
  EXPECT_EQ(::read(pipeFds[0], &fromChild, sizeof fromChild),
            static_cast<ssize_t>(sizeof fromChild));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_NE(parent, fromChild);
}

TEST_F(HostLocks, WhatCannotBeLockedSaysWhyAndMakesNothing) {
  writeFile(dir_ / "target", "kept");
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "link.lock").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "made-by-link").c_str(), (dir_ / "dangling.lock").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.lock").c_str(), 0644), 0);
  makeDirs(dir_ / "dir.lock");
  struct Case {
    const char* name;
    LockTarget target;
    int code;
  };
  // The codes tell the cases apart: nothing under the name, no directory to hold it, a link
  // refused, or something that is neither a regular file nor, with kExisting, a directory.
  const Case cases[] = {
      {"missing", LockTarget::kExisting, dos::kFileNotFound},
      {"no/such/dir/.zumbra.lock", LockTarget::kLockFile, dos::kPathNotFound},
      // A link under the lock file's name is never followed, nor made.
      {"link.lock", LockTarget::kLockFile, dos::kPathNotFound},
      {"dangling.lock", LockTarget::kLockFile, dos::kPathNotFound},
      // A FIFO never hangs the open.
      {"pipe.lock", LockTarget::kLockFile, dos::kAccessDenied},
      {"pipe.lock", LockTarget::kExisting, dos::kAccessDenied},
      {"dir.lock", LockTarget::kLockFile, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform_.lock(dir_ / c.name, c.target));
    EXPECT_EQ(platform_.lastError(), c.code);
  }
  EXPECT_FALSE(fileExists(dir_ / "missing"));
  // Following the dangling link while creating the lock file would have made its target.
  EXPECT_FALSE(fileExists(dir_ / "made-by-link"));
  EXPECT_EQ(readFile(dir_ / "target"), "kept");
}

TEST_F(HostLocks, ALockFileOnAReadOnlyFileSystemWorksOnlyWhenItExists) {
  const std::string mountPoint = dir_ / "ro";
  makeDirs(mountPoint);
  // The mount is tried only as root, and a failed mount skips the test too, since root in a
  // container may lack the right.
  if (::getuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "a tmpfs needs root";
  }
  // Has to be made before the remount, after which nothing can be created here.
  writeFile(mountPoint + "/old.lock", "");
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  // Locking needs no write access, so an existing file is enough; new.lock fails because it would
  // have to be created.
  EXPECT_TRUE(platform_.lock(mountPoint + "/old.lock", LockTarget::kLockFile));
  EXPECT_FALSE(platform_.lock(mountPoint + "/new.lock", LockTarget::kLockFile));
  EXPECT_EQ(platform_.lastError(), dos::kWriteProtected);
  ::umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(HostLocks, ListNamesTakesHiddenNamesByPrefixInOneListing) {
  for (const char* name : {".zumbra-b", ".zumbra-a", "zumbra-c", ".other", "plain"}) {
    writeFile(dir_ / name, "");
  }
  makeDirs(dir_ / ".zumbra-dir");
  std::size_t before = platform_.directoryListings();
  // The prefix is compared with its dot, so zumbra-c is left out. Directories are listed like
  // files, and the names come sorted although .zumbra-b was written first.
  EXPECT_EQ(platform_.listNames(dir_.path(), ".zumbra-"),
            (std::vector<std::string>{".zumbra-a", ".zumbra-b", ".zumbra-dir"}));
  EXPECT_EQ(platform_.directoryListings(), before + 1);
  EXPECT_TRUE(platform_.listNames(dir_ / "missing", ".zumbra-").empty());
  EXPECT_EQ(platform_.lastError(), dos::kPathNotFound);
}

TEST_F(HostLocks, RemoveUnlockedTakesOnlyWhatNoLiveHolderHas) {
  writeFile(dir_ / "free", "x");
  writeFile(dir_ / "held", "x");
  makeDirs(dir_ / "tree/sub");
  writeFile(dir_ / "tree/sub/file", "x");
  makeDirs(dir_ / "heldtree");
  writeFile(dir_ / "target", "kept");
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "link").c_str()), 0);
  // Both locks live through the whole loop; releasing either would let its row be removed.
  std::unique_ptr<FileLock> heldFile = platform_.lock(dir_ / "held", LockTarget::kExisting);
  std::unique_ptr<FileLock> heldTree = platform_.lock(dir_ / "heldtree", LockTarget::kExisting);
  ASSERT_TRUE(heldFile && heldTree);
  // Only root can give a file away. Otherwise "foreign" is never made, and its row expects
  // kFileNotFound instead of kAccessDenied.
  bool root = ::getuid() == 0;
  if (root) {
    writeFile(dir_ / "foreign", "x");
    ASSERT_EQ(::chown((dir_ / "foreign").c_str(), 4242, 4242), 0);
  }
  struct Case {
    const char* name;
    bool removed;
    // Compared only when removal is refused; the 0 in the other rows is a filler.
    int code;
  };
  const Case cases[] = {
      {"free", true, 0},
      {"tree", true, 0},
      {"held", false, dos::kLockViolation},
      {"heldtree", false, dos::kLockViolation},
      {"link", false, dos::kPathNotFound},
      {"missing", false, dos::kFileNotFound},
      {"foreign", false, root ? dos::kAccessDenied : dos::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform_.removeUnlocked(dir_ / c.name), c.removed);
    if (!c.removed) {
      EXPECT_EQ(platform_.lastError(), c.code);
    }
    // What was refused must still be there, unless it never existed: "held" gives true, "free"
    // false because it was removed, and "missing" false because of its code.
    EXPECT_EQ(fileExists(dir_ / c.name), !c.removed && c.code != dos::kFileNotFound);
  }
  // Neither refusing the link nor removing the other entries may touch the file it points to.
  EXPECT_EQ(readFile(dir_ / "target"), "kept");
  // Released, the held file goes too.
  heldFile.reset();
  EXPECT_TRUE(platform_.removeUnlocked(dir_ / "held"));
}

}  // namespace
}  // namespace zumbra
