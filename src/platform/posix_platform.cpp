#include "platform/posix_platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/text.h"
#include "base/wildcard.h"
#include "platform/cp866.h"
#include "platform/dos_errors.h"
#include "platform/dos_time.h"
#include "platform/host_rename.h"

#include "platform/host_process.h"
#include "platform/host_terminal.h"
#include "platform/runtime_failure.h"

namespace zumbra {

namespace {

// --- Open files --------------------------------------------------------------

class PosixFile final : public File {
 public:
  // `st` is what the open's fstat told; a regular file's size is carried
  // along through this descriptor's own reads, writes and truncations, so
  // that asking for it costs no second fstat.
  // `lockFd`, when not -1, is a second descriptor of the same open file
  // that holds its flock: closed only by the destructor, so that the lock
  // outlives `close` until the file is put in place.
  PosixFile(int fd, const struct stat& st, bool appends, std::shared_ptr<ErrorState> lastError,
            int lockFd = -1)
      : fd_(fd),
        lockFd_(lockFd),
        regular_(S_ISREG(st.st_mode)),
        appends_(appends),
        size_(static_cast<std::int64_t>(st.st_size)),
        lastError_(std::move(lastError)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  using File::write;

  long read(void* buffer, std::size_t size) override {
    if (fd_ < 0) return fail(EBADF, IoContext::kRead), -1;
    // A regular file read to its end stays there until a seek: the caller's
    // next read, which finds the end, needs no call of its own.
    if (atEnd_) return 0;
    // Fill the buffer as far as the file allows, so a short count always
    // means the end of the file.
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd_, out + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno, IoContext::kRead);
        return -1;
      }
      if (n == 0) {
        atEnd_ = regular_;
        break;
      }
      done += static_cast<std::size_t>(n);
      position_ += n;
      // A short count from a regular file that reached the size the open
      // saw is its end; a short count before that (a network or user space
      // file system may give one) reads on.
      if (regular_ && done < size && position_ >= size_) {
        atEnd_ = true;
        break;
      }
    }
    return static_cast<long>(done);
  }

  bool write(const void* data, std::size_t size) override {
    if (fd_ < 0) return fail(EBADF, IoContext::kWrite);
    atEnd_ = false;
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, in + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        writeError_ = errno;
        sizeKnown_ = false;
        return fail(errno, IoContext::kWrite);
      }
      if (n == 0) {  // nothing more goes in: the disk is full
        writeError_ = ENOSPC;
        sizeKnown_ = false;
        return fail(ENOSPC, IoContext::kWrite);
      }
      done += static_cast<std::size_t>(n);
      if (appends_) {
        size_ += n;
        position_ = size_;
      } else {
        position_ += n;
        size_ = std::max(size_, position_);
      }
    }
    return true;
  }

  long writeUnreported(const void* data, std::size_t size) override {
    if (fd_ < 0) return 0;
    atEnd_ = false;
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, in + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // `write` of the rest finds and reports it
      done += static_cast<std::size_t>(n);
      if (appends_) {
        size_ += n;
        position_ = size_;
      } else {
        position_ += n;
        size_ = std::max(size_, position_);
      }
    }
    return static_cast<long>(done);
  }

  bool seek(std::uint64_t offset) override {
    if (fd_ < 0) return fail(EBADF, IoContext::kGeneral);
    atEnd_ = false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      sizeKnown_ = false;
      return fail(errno, IoContext::kGeneral);
    }
    position_ = static_cast<std::int64_t>(offset);
    return true;
  }

  std::int64_t size() override {
    if (fd_ < 0) return fail(EBADF, IoContext::kGeneral), -1;
    if (regular_ && sizeKnown_) return size_;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(errno, IoContext::kGeneral), -1;
    return static_cast<std::int64_t>(st.st_size);
  }

  bool truncate(std::uint64_t length) override {
    if (fd_ < 0) return fail(EBADF, IoContext::kWrite);
    atEnd_ = false;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      sizeKnown_ = false;
      return fail(errno, IoContext::kWrite);
    }
    size_ = static_cast<std::int64_t>(length);
    return true;
  }

  bool sync() override {
    if (fd_ < 0) return fail(EBADF, IoContext::kWrite);
    if (::fsync(fd_) != 0) {
      writeError_ = errno;
      return fail(errno, IoContext::kWrite);
    }
    return true;
  }

  bool close() override {
    if (fd_ < 0) return fail(EBADF, IoContext::kGeneral);
    int rc = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux and the data is with the
    // kernel; any other error means written data may be lost.
    if (rc != 0 && errno != EINTR) {
      writeError_ = errno;
      return fail(errno, IoContext::kWrite);
    }
    if (writeError_ != 0) return fail(writeError_, IoContext::kWrite);
    return true;
  }

 private:
  bool fail(int error, IoContext context) {
    *lastError_ = {dosErrorFromErrno(error, context), error, {}};
    return false;
  }

  int fd_;
  int lockFd_;
  bool regular_;
  bool appends_;
  bool atEnd_ = false;
  bool sizeKnown_ = true;  // false once a failed call leaves the size unsure
  std::int64_t size_;
  std::int64_t position_ = 0;
  int writeError_ = 0;  // errno of the first failed write or sync
  std::shared_ptr<ErrorState> lastError_;
};

// --- Helpers -----------------------------------------------------------------

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool isExecutableFile(const std::string& host) {
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(host.c_str(), X_OK) == 0;
}

// The entries of a PATH-style list, split at ":"; an empty entry is the
// current directory, an empty (or unset) list has none.
std::vector<std::string> pathEntries(const std::string& value) {
  std::vector<std::string> entries;
  if (value.empty()) return entries;
  std::string_view list(value);
  std::size_t i = 0;
  for (;;) {
    std::size_t end = list.find(':', i);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(i, end - i);
    entries.emplace_back(entry.empty() ? "." : entry);
    if (end == list.size()) break;
    i = end + 1;
  }
  return entries;
}

bool isAbsoluteSystemPath(std::string_view path) {
  if (!path.empty() && isPathSeparator(path.front())) return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string programDirectoryFor(std::string_view argv0, const Environment& environment) {
  if (std::string home = environment("ZUMBRA_HOME"); !home.empty()) {
    return withSlash(normalizeHostPath(home));
  }
  std::string::size_type slash = argv0.rfind('/');
  if (slash != std::string_view::npos) {
    return withSlash(
        normalizeHostPath(slash == 0 ? std::string_view("/") : argv0.substr(0, slash)));
  }
  if (!argv0.empty()) {
    // Started through PATH: the shell found it in the first directory that
    // holds an executable of exactly this name.
    for (const std::string& entry : pathEntries(environment("PATH"))) {
      std::string directory = normalizeHostPath(entry);
      if (isExecutableFile(withSlash(directory) + std::string(argv0))) return withSlash(directory);
    }
  }
  return withSlash(normalizeHostPath("."));
}

// --- Locks -------------------------------------------------------------------

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

int openRetrying(const std::string& host, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(host.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// O_NONBLOCK keeps a FIFO under the name from hanging the open; O_NOCTTY
// keeps a terminal from becoming ours.
constexpr int kLockOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens what `target` locks: read and write where that is allowed (some
// network file systems lock only what is open for writing), else read only.
int openForLock(const std::string& host, LockTarget target) {
  int first = target == LockTarget::kLockFile ? O_RDWR | O_CREAT | O_NOFOLLOW : O_RDWR;
  int fd = openRetrying(host, first | kLockOpenFlags, 0666);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EISDIR)) return fd;
  int refused = errno;
  int second = target == LockTarget::kLockFile ? O_RDONLY | O_NOFOLLOW : O_RDONLY;
  fd = openRetrying(host, second | kLockOpenFlags);
  // A lock file that is missing and cannot be made: the first reason counts.
  if (fd < 0 && errno == ENOENT) errno = refused;
  return fd;
}

// Takes the lock on `fd` without waiting: 0, or the errno of the failure.
int lockDescriptor(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Removes one entry of a tree walked depth first; a failure leaves that
// entry and goes on with the rest.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
}

// Removes every entry of the directory open as `fd` (closed here), whose
// file system is `device`: a link or file is unlinked, a directory emptied
// the same way and removed. Nothing is followed, and a directory of another
// file system (a mount) is left. True when nothing was left.
bool emptyOpenDirectory(int fd, dev_t device) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN &&
        ::unlinkat(::dirfd(dir), name, 0) == 0) {
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone meanwhile is gone.
      if (errno != ENOENT) empty = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno != ENOENT) empty = false;
      continue;
    }
    int inner = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (inner < 0 || ::fstat(inner, &opened) != 0 || opened.st_dev != device ||
        opened.st_ino != st.st_ino) {
      if (inner >= 0) ::close(inner);
      empty = false;
      continue;
    }
    if (!emptyOpenDirectory(inner, device) || ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) {
      empty = false;
    }
  }
  ::closedir(dir);
  return empty;
}

}  // namespace

// --- PosixPlatform -----------------------------------------------------------

PosixPlatform::PosixPlatform(std::string_view argv0, Options options)
    : lastError_(std::make_shared<ErrorState>()),
      attributes_(std::move(options.attributeName)),
      environment_(std::move(options.environment)),
      terminal_(options.terminal ? *options.terminal : HostTerminal::instance()),
      programDirectory_(programDirectoryFor(argv0, environment_)) {}

bool PosixPlatform::fail(int dosCode, int hostError) {
  *lastError_ = {dosCode, hostError, {}};
  return false;
}

bool PosixPlatform::failErrno(int error, const std::string& host) {
  if (error == ENOENT) return failMissing(host, error);
  return fail(dosErrorFromErrno(error), error);
}

bool PosixPlatform::failMissing(const std::string& host, int hostError) {
  // 2 or 3 is told when the code is asked for (see ErrorState).
  *lastError_ = {dos::kFileNotFound, hostError, host};
  return false;
}

bool PosixPlatform::map(std::string_view path, std::string& host) {
  if (mapSystemPath(path, cache_, environment_, host)) return true;
  return fail(dos::kPathNotFound);
}

void PosixPlatform::noteCreated(const std::string& host) {
  auto [directory, name] = splitHostPath(normalizeHostPath(host));
  cache_.added(directory, name);
}

void PosixPlatform::noteRemoved(const std::string& host) {
  auto [directory, name] = splitHostPath(normalizeHostPath(host));
  cache_.removed(directory, name);
}

std::string PosixPlatform::hostPath(std::string_view path) {
  std::string host;
  map(path, host);
  return host;
}

std::string PosixPlatform::currentDirectory() {
  return withSlash(normalizeHostPath("."));
}

std::string PosixPlatform::absolutePath(std::string_view path) {
  if (isAbsoluteSystemPath(path)) return std::string(path);
  while (path.size() >= 2 && path[0] == '.' && isPathSeparator(path[1])) path.remove_prefix(2);
  if (path == ".") path = {};
  return currentDirectory() + std::string(path);
}

// --- Files -------------------------------------------------------------------

std::unique_ptr<File> PosixPlatform::open(std::string_view path, OpenMode mode) {
  std::string host;
  if (!map(path, host)) return nullptr;
  int flags = 0;
  bool creates = false;
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadRegular:
      flags = O_RDONLY;
      break;
    case OpenMode::kReadRegularNoLink:
      flags = O_RDONLY | O_NOFOLLOW;
      break;
    case OpenMode::kWrite:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      creates = true;
      break;
    case OpenMode::kAppend:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      creates = true;
      break;
    case OpenMode::kAppendExisting:
      flags = O_WRONLY | O_APPEND;
      break;
    case OpenMode::kReadWrite:
      flags = O_RDWR;
      break;
    case OpenMode::kCreateNew:
    case OpenMode::kCreateNewLocked:
      flags = O_RDWR | O_CREAT | O_EXCL;
      creates = true;
      break;
  }
  // O_NONBLOCK keeps a FIFO planted under a file's name from hanging the
  // open; only regular files and devices are used. A regular file ignores
  // the flag, so only a device is made blocking again.
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    failErrno(errno, host);
    return nullptr;
  }
  if (mode == OpenMode::kCreateNewLocked) return lockCreated(fd, host);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failErrno(errno, host);
    ::close(fd);
    return nullptr;
  }
  const bool refused = mode == OpenMode::kReadRegular || mode == OpenMode::kReadRegularNoLink
                           ? !S_ISREG(st.st_mode)
                           : S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (refused) {
    ::close(fd);
    fail(dos::kAccessDenied, S_ISDIR(st.st_mode) ? EISDIR : kHostNotRegular);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (creates) noteCreated(host);
  const bool append = mode == OpenMode::kAppend || mode == OpenMode::kAppendExisting;
  return std::make_unique<PosixFile>(fd, st, append, lastError_);
}

std::unique_ptr<File> PosixPlatform::lockCreated(int fd, const std::string& host) {
  // O_CREAT | O_EXCL made a regular file of its own: nothing to refuse.
  noteCreated(host);
  const int error = lockDescriptor(fd);
  if (error == EWOULDBLOCK) {
    // A sweep holds it, taking it for a dead run's: it goes.
    ::close(fd);
    fail(dos::kLockViolation, error);
    return nullptr;
  }
  // A sweep may have locked, removed and let go of it before the lock was
  // taken here (a sweep only removes): then it has no name left.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failErrno(errno, host);
    ::close(fd);
    return nullptr;
  }
  if (st.st_nlink == 0) {
    ::close(fd);
    fail(dos::kLockViolation, ENOENT);
    return nullptr;
  }
  // A file system without locks: no sweep can lock the file either.
  if (error != 0) return std::make_unique<PosixFile>(fd, st, false, lastError_);
  const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lockFd < 0) {
    const int dupError = errno;
    // Locked by this run: nobody else can have taken it meanwhile.
    if (::unlink(host.c_str()) == 0) noteRemoved(host);
    ::close(fd);
    failErrno(dupError, host);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, st, false, lastError_, lockFd);
}

bool PosixPlatform::stat(std::string_view path, FileInfo& info) {
  std::string host;
  if (!map(path, host)) return false;
  // A name missing from a watched listing is missing on the disk too.
  if (auto [directory, name] = splitHostPath(host); cache_.knownAbsent(directory, name)) {
    return failErrno(ENOENT, host);
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return failErrno(errno, host);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = info.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.dosTime = dosTimeFromHost(st.st_mtime);
  return true;
}

std::vector<DirEntry> PosixPlatform::findFiles(std::string_view pattern,
                                               std::uint8_t attributeMask) {
  std::vector<DirEntry> found;
  // The wildcard is what follows the last separator or the drive colon.
  std::size_t split = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (isPathSeparator(pattern[i]) || (i == 1 && pattern[i] == ':')) split = i + 1;
  }
  std::string_view directoryPart = pattern.substr(0, split);
  std::string wildcard = upperCase(pattern.substr(split));

  std::string host;
  if (!map(directoryPart.empty() ? std::string_view(".") : directoryPart, host)) return found;
  std::string directory = normalizeHostPath(host);

  // The listing is read afresh; it renews the cache for later lookups too.
  std::vector<std::string> names;
  int error = 0;
  if (!cache_.read(directory, names, error)) {
    fail(error == ENOENT || error == ENOTDIR ? dos::kPathNotFound : dosErrorFromErrno(error),
         error);
    return found;
  }
  std::string prefix = withSlash(directory);
  for (const std::string& name : names) {
    // A name beginning with "." is hidden on the host: found only with the
    // hidden bit in the mask (a long one would match "*.*" once split at
    // its last dot).
    const bool dotName = name.front() == '.';
    if (dotName && !(attributeMask & attr::kHidden)) continue;
    if (!matchFileName(upperCase(name), wildcard)) continue;
    struct stat st;
    std::string path = prefix + name;
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link
    bool isDirectory = S_ISDIR(st.st_mode);
    if (isDirectory ? !(attributeMask & attr::kDirectory) : !S_ISREG(st.st_mode)) continue;
    std::uint8_t attributes = attributes_.read(path, st);
    if (dotName) attributes |= attr::kHidden;
    if ((attributes & attr::kHidden) && !(attributeMask & attr::kHidden)) continue;
    if ((attributes & attr::kSystem) && !(attributeMask & attr::kSystem)) continue;
    DirEntry entry;
    entry.name = name;
    entry.attributes = attributes;
    entry.size = isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
    entry.dosTime = dosTimeFromHost(st.st_mtime);
    found.push_back(std::move(entry));
  }
  if (found.empty()) fail(dos::kNoMoreFiles);
  return found;
}

bool PosixPlatform::getAttributes(std::string_view path, std::uint8_t& attributes) {
  std::string host;
  if (!map(path, host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return failErrno(errno, host);
  attributes = attributes_.read(host, st);
  return true;
}

bool PosixPlatform::setAttributes(std::string_view path, std::uint8_t attributes) {
  std::string host;
  if (!map(path, host)) return false;
  if (int error = attributes_.write(host, attributes)) return failErrno(error, host);
  return true;
}

bool PosixPlatform::getFileTime(std::string_view path, std::uint32_t& dosTime) {
  std::string host;
  if (!map(path, host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return failErrno(errno, host);
  dosTime = dosTimeFromHost(st.st_mtime);
  return true;
}

bool PosixPlatform::setFileTime(std::string_view path, std::uint32_t dosTime) {
  std::string host;
  if (!map(path, host)) return false;
  std::time_t when = hostTimeFromDos(dosTime);
  if (when == static_cast<std::time_t>(-1)) return fail(dos::kInvalidAccess);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // DOS keeps only the time of the last write
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return failErrno(errno, host);
  return true;
}

bool PosixPlatform::renameWith(std::string_view from, std::string_view to, bool mayReplace) {
  std::string source, target;
  if (!map(from, source) || !map(to, target)) return false;
  int error = 0;
  if (mayReplace) {
    if (::rename(source.c_str(), target.c_str()) != 0) error = errno;
  } else {
    error = renameNoReplace(source.c_str(), target.c_str());
  }
  if (error) {
    if (error == ENOENT) {
      // Either the source is missing or the directory it should go into.
      struct stat st;
      if (::lstat(source.c_str(), &st) != 0) return failMissing(source, error);
      return fail(dos::kPathNotFound, error);
    }
    return fail(dosErrorFromErrno(error, IoContext::kRename), error);
  }
  noteRemoved(source);
  noteRemoved(target);  // a directory replaced: nothing below it stays valid
  noteCreated(target);
  return true;
}

bool PosixPlatform::rename(std::string_view from, std::string_view to) {
  return renameWith(from, to, false);
}

bool PosixPlatform::replace(std::string_view from, std::string_view to) {
  return renameWith(from, to, true);
}

bool PosixPlatform::removeFile(std::string_view path) {
  std::string host;
  if (!map(path, host)) return false;
  if (::unlink(host.c_str()) != 0) return failErrno(errno, host);
  noteRemoved(host);
  return true;
}

bool PosixPlatform::makeDirectory(std::string_view path) {
  std::string host;
  if (!map(path, host)) return false;
  if (::mkdir(host.c_str(), 0777) != 0) return failErrno(errno, host);
  noteCreated(host);
  cache_.store(normalizeHostPath(host), {});  // known to be empty
  return true;
}

bool PosixPlatform::removeDirectory(std::string_view path) {
  std::string host;
  if (!map(path, host)) return false;
  if (::rmdir(host.c_str()) != 0) return failErrno(errno, host);
  noteRemoved(host);
  return true;
}

bool PosixPlatform::freeSpace(std::string_view path, std::uint64_t& bytes) {
  std::string host;
  if (!map(path, host)) return false;
  if (host.empty()) host = ".";
  struct statvfs fs;
  if (::statvfs(host.c_str(), &fs) != 0) return failErrno(errno, host);
  bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return true;
}

std::string PosixPlatform::resolveLinks(std::string_view path) {
  std::string host;
  if (!map(path, host)) return {};
  char* resolved = ::realpath(host.c_str(), nullptr);
  if (!resolved) {
    failErrno(errno, host);
    return {};
  }
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool PosixPlatform::copyPermissions(std::string_view from, std::string_view to) {
  std::string hostFrom;
  std::string hostTo;
  if (!map(from, hostFrom) || !map(to, hostTo)) return false;
  struct stat source;
  struct stat target;
  if (::stat(hostFrom.c_str(), &source) != 0) return failErrno(errno, hostFrom);
  if (::stat(hostTo.c_str(), &target) != 0) return failErrno(errno, hostTo);
  // The owner goes first, as giving a file away clears its set-user and
  // set-group bits.
  if (source.st_uid != target.st_uid || source.st_gid != target.st_gid) {
    // Only a privileged run may give a file away; otherwise the file stays
    // the run's own, which is no failure.
    [[maybe_unused]] int given = ::chown(hostTo.c_str(), source.st_uid, source.st_gid);
  }
  if (::chmod(hostTo.c_str(), source.st_mode & 07777) != 0) return failErrno(errno, hostTo);
  return true;
}

bool PosixPlatform::copyFileTime(std::string_view from, std::string_view to) {
  std::string hostFrom;
  std::string hostTo;
  if (!map(from, hostFrom) || !map(to, hostTo)) return false;
  struct stat source;
  if (::stat(hostFrom.c_str(), &source) != 0) return failErrno(errno, hostFrom);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the time of the last read is the file's own
  times[1] = source.st_mtim;
  if (::utimensat(AT_FDCWD, hostTo.c_str(), times, 0) != 0) return failErrno(errno, hostTo);
  return true;
}

bool PosixPlatform::syncDirectory(std::string_view path) {
  std::string host;
  if (!map(path, host)) return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno(errno, host);
  int rc = ::fsync(fd);
  int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory (EINVAL); nothing is lost then.
  if (rc != 0 && error != EINVAL) return fail(dosErrorFromErrno(error, IoContext::kWrite), error);
  return true;
}

bool PosixPlatform::syncFileSystem(std::string_view path) {
  std::string host;
  if (!map(path, host)) return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failErrno(errno, host);
  int rc = ::syncfs(fd);
  int error = errno;
  ::close(fd);
  if (rc != 0) return fail(dosErrorFromErrno(error, IoContext::kWrite), error);
  return true;
}

namespace {

// syncfs of one descriptor per file system on a thread of its own; the
// descriptors were opened by the thread that started it, and are closed
// once the thread has joined.
class ThreadedSyncs final : public PendingSync {
 public:
  // `device[i]` is the index into `fds` of path i's file system, or -1
  // when the path could not be opened.
  ThreadedSyncs(std::vector<int> fds, std::vector<int> device)
      : fds_(std::move(fds)), device_(std::move(device)), synced_(fds_.size(), 0) {
    thread_ = std::thread([this] {
      // The run's signals are the thread's that handles them.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (std::size_t i = 0; i < fds_.size(); ++i) synced_[i] = ::syncfs(fds_[i]) == 0 ? 1 : 0;
    });
  }
  ~ThreadedSyncs() override { join(); }
  ThreadedSyncs(const ThreadedSyncs&) = delete;
  ThreadedSyncs& operator=(const ThreadedSyncs&) = delete;

  std::vector<bool> wait() override {
    join();
    std::vector<bool> results;
    for (int d : device_) results.push_back(d >= 0 && synced_[static_cast<std::size_t>(d)] != 0);
    return results;
  }

 private:
  void join() {
    if (!thread_.joinable()) return;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }

  std::vector<int> fds_;
  std::vector<int> device_;
  std::vector<char> synced_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PendingSync> PosixPlatform::startFileSystemSyncs(
    const std::vector<std::string>& paths) {
  std::vector<int> fds, device;
  std::vector<dev_t> devices;
  for (const std::string& path : paths) {
    std::string host;
    int fd =
        map(path, host) ? ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      device.push_back(-1);
      continue;
    }
    auto known = std::find(devices.begin(), devices.end(), st.st_dev);
    if (known != devices.end()) {
      ::close(fd);
      device.push_back(static_cast<int>(known - devices.begin()));
      continue;
    }
    devices.push_back(st.st_dev);
    fds.push_back(fd);
    device.push_back(static_cast<int>(fds.size() - 1));
  }
  return std::make_unique<ThreadedSyncs>(std::move(fds), std::move(device));
}

std::string PosixPlatform::makeTemporaryDirectory(std::string_view parent) {
  // A hidden name: find never reports it, and no mask of the system
  // matches it.
  std::string pattern = withSlash(normalizeHostPath(parent)) + ".zumbra-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    failErrno(errno, pattern);
    return {};
  }
  noteCreated(pattern);
  cache_.storeOwned(pattern, {});  // mode 0700: only this run changes it
  return withSlash(pattern);
}

void PosixPlatform::removeTree(std::string_view hostDirectory) {
  std::string directory = normalizeHostPath(hostDirectory);
  if (hostDirectory.empty() || directory == "/") return;  // never the whole disk
  // FTW_PHYS: links inside are removed, never followed; FTW_MOUNT: nothing
  // on another file system mounted below is touched.
  ::nftw(directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  noteRemoved(directory);
}

bool PosixPlatform::emptyDirectory(std::string_view hostDirectory) {
  std::string directory = normalizeHostPath(hostDirectory);
  if (hostDirectory.empty() || directory == "/") return false;  // never the whole disk
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    failErrno(errno, directory);
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool empty = emptyOpenDirectory(fd, st.st_dev);
  // Whatever lay inside is gone from the listings; an empty directory is
  // known to be empty without a look.
  cache_.forgetTree(directory);
  if (empty) cache_.storeOwned(directory, {});
  return empty;
}

std::unique_ptr<FileLock> PosixPlatform::lock(std::string_view path, LockTarget target) {
  std::string host;
  if (!map(path, host)) return nullptr;
  // A name removed between the open and the lock is opened again, a lock
  // file only: whoever removes a locked name holds its lock while doing so.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = openForLock(host, target);
    if (fd < 0) {
      failErrno(errno, host);
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      failErrno(errno, host);
      ::close(fd);
      return nullptr;
    }
    bool fits = S_ISREG(st.st_mode) || (target == LockTarget::kExisting && S_ISDIR(st.st_mode));
    if (!fits) {
      ::close(fd);
      fail(dos::kAccessDenied, kHostNotRegular);
      return nullptr;
    }
    if (int error = lockDescriptor(fd)) {
      ::close(fd);
      if (error == EWOULDBLOCK) {
        fail(dos::kLockViolation, error);
      } else {
        failErrno(error, host);
      }
      return nullptr;
    }
    struct stat now;
    if (::lstat(host.c_str(), &now) == 0 && sameFile(st, now)) {
      if (target == LockTarget::kLockFile) noteCreated(host);
      return std::make_unique<PosixFileLock>(fd);
    }
    ::close(fd);
    if (target != LockTarget::kLockFile) break;
  }
  fail(dos::kFileNotFound, ENOENT);
  return nullptr;
}

std::vector<std::string> PosixPlatform::listNames(std::string_view path, std::string_view prefix) {
  std::vector<std::string> names;
  std::string host;
  if (!map(path, host)) return names;
  int error = 0;
  if (!cache_.read(normalizeHostPath(host), names, error)) {
    fail(error == ENOENT || error == ENOTDIR ? dos::kPathNotFound : dosErrorFromErrno(error));
    return names;
  }
  std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
  if (names.empty()) fail(dos::kNoMoreFiles);
  return names;
}

bool PosixPlatform::removeUnlocked(std::string_view path) {
  std::string host;
  if (!map(path, host)) return false;
  host = normalizeHostPath(host);
  if (host == "/") return fail(dos::kAccessDenied);
  int fd = openRetrying(host, O_RDONLY | O_NOFOLLOW | kLockOpenFlags);
  if (fd < 0) return failErrno(errno, host);
  struct stat st;
  bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
              (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  if (!ours) {
    ::close(fd);
    return fail(dos::kAccessDenied);
  }
  if (int error = lockDescriptor(fd)) {
    ::close(fd);
    return error == EWOULDBLOCK ? fail(dos::kLockViolation, error) : failErrno(error, host);
  }
  // Held now: no live owner has it. It goes only when the name still leads
  // to what was locked.
  struct stat now;
  int error = ENOENT;
  if (::lstat(host.c_str(), &now) == 0 && sameFile(st, now)) {
    if (S_ISDIR(st.st_mode)) {
      removeTree(host);
      error = ::lstat(host.c_str(), &now) == 0 ? ENOTEMPTY : 0;
    } else {
      error = ::unlink(host.c_str()) == 0 ? 0 : errno;
      if (error == 0) noteRemoved(host);
    }
  }
  ::close(fd);
  return error == 0 || failErrno(error, host);
}

void PosixPlatform::claimDirectory(std::string_view path) {
  std::string host;
  if (!map(path, host)) return;
  cache_.claim(normalizeHostPath(host));
}

// --- Environment -------------------------------------------------------------

std::string PosixPlatform::getEnv(std::string_view name) {
  return environment_(name);
}

std::uint64_t PosixPlatform::freeMemory() {
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) {
      buffer[n] = '\0';
      if (const char* line = std::strstr(buffer, "MemAvailable:")) {
        unsigned long long kilobytes = std::strtoull(line + 13, nullptr, 10);
        return static_cast<std::uint64_t>(kilobytes) * 1024;
      }
    }
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

LocalTime PosixPlatform::now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return localTimeFromHost(ts.tv_sec, ts.tv_nsec);
}

namespace {

// Drawn from the kernel a block at a time: a scan names thousands of
// temporaries. A forked child drops what its parent drew, so that the two
// never draw the same numbers.
constexpr std::size_t kRandomPool = 32;
std::mutex randomMutex;
std::uint64_t randomPool[kRandomPool];
std::size_t randomLeft = 0;

void dropRandomPool() {
  randomLeft = 0;
}

}  // namespace

std::uint64_t PosixPlatform::randomNumber() {
  std::uint64_t value = 0;
  {
    static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, dropRandomPool) == 0;
    std::lock_guard<std::mutex> guard(randomMutex);
    if (randomLeft == 0 && forkHandled &&
        ::getrandom(randomPool, sizeof randomPool, GRND_NONBLOCK) ==
            static_cast<ssize_t>(sizeof randomPool)) {
      randomLeft = kRandomPool;
    }
    if (randomLeft > 0) return randomPool[--randomLeft];
  }
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  // Without the kernel's pool: the clock, the process and a counter.
  static std::atomic<std::uint64_t> counter{0};
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  value = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
          (static_cast<std::uint64_t>(::getpid()) << 16) ^
          (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return value;
}

std::string PosixPlatform::searchProgram(std::string_view name) {
  // A name with a directory is that file; a bare name is searched in PATH
  // only, never in the current directory first, where whoever may write
  // there could plant a program of that name.
  const bool hasDirectory =
      isAbsoluteSystemPath(name) || std::any_of(name.begin(), name.end(), isPathSeparator);
  if (hasDirectory) {
    std::string host;
    if (map(name, host) && isExecutableFile(host)) return host;
    return {};
  }
  // PATH entries are host paths, taken as written. A name spelled as on
  // disk (as written, or in the lower case of nearly every Linux program)
  // is found with a stat per directory; only when no directory has it so is
  // each looked up case-insensitively, which lists the directories.
  const std::vector<std::string> entries = pathEntries(environment_("PATH"));
  std::string lower(name);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (const std::string& entry : entries) {
    const std::string directory = withSlash(normalizeHostPath(entry));
    if (isExecutableFile(directory + std::string(name))) return directory + std::string(name);
    if (lower != name && isExecutableFile(directory + lower)) return directory + lower;
  }
  for (const std::string& entry : entries) {
    std::string candidate = mapBelow(normalizeHostPath(entry), name, cache_);
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::string PosixPlatform::findProgram(std::string_view name) {
  if (name.empty()) return {};
  std::string found = searchProgram(name);
  if (!found.empty()) return found;
  // DOS program names: "uudecode.exe" finds the Linux "uudecode".
  if (name.size() > 4) {
    std::string extension = upperCase(name.substr(name.size() - 4));
    if (extension == ".EXE" || extension == ".COM" || extension == ".BAT") {
      found = searchProgram(name.substr(0, name.size() - 4));
    }
  }
  if (found.empty()) fail(dos::kFileNotFound);
  return found;
}

std::string PosixPlatform::systemText(std::string_view typed) {
  return terminal_.utf8Output() ? utf8ToCp866(typed) : std::string(typed);
}

// --- Programs ----------------------------------------------------------------

ProgramResult PosixPlatform::runProgram(std::string_view program, std::string_view commandTail,
                                        const ProgramOptions& options) {
  ProgramResult result;
  std::string host;
  if (!map(program, host)) {
    result.startError = dos::kPathNotFound;
    return result;
  }
  ProgramOptions hostOptions = options;
  if (!options.workingDirectory.empty() &&
      !map(options.workingDirectory, hostOptions.workingDirectory)) {
    result.startError = dos::kPathNotFound;
    return result;
  }
  result = runHostProgram(host, splitCommandTail(commandTail), hostOptions);
  // The child may have made, renamed or removed any file: the watches saw
  // it, and the next lookup applies their events.
  cache_.childEnded();
  return result;
}

ProgramResult PosixPlatform::runShell(std::string_view commandLine, const ProgramOptions& options) {
  ProgramResult result;
  ProgramOptions hostOptions = options;
  if (!options.workingDirectory.empty() &&
      !map(options.workingDirectory, hostOptions.workingDirectory)) {
    result.startError = dos::kPathNotFound;
    return result;
  }
  result = runHostShell(translateShellCommand(commandLine), hostOptions);
  cache_.childEnded();
  return result;
}

// --- Console and keyboard ----------------------------------------------------

void PosixPlatform::consoleWrite(std::string_view text, std::uint8_t attribute) {
  // A console write that fails is a run-time input/output error; a console
  // that went away (the reader of a pipe ended) is a stop request instead.
  if (!terminal_.write(text, attribute) && !terminal_.outputClosed()) {
    runtimeFailure(dos::kWriteError);
  }
}

void PosixPlatform::consoleFlush() {
  if (!terminal_.flush() && !terminal_.outputClosed()) runtimeFailure(dos::kWriteError);
}

void PosixPlatform::consoleProgress(std::string_view text, std::uint8_t attribute) {
  if (!terminal_.writeProgress(text, attribute) && !terminal_.outputClosed()) {
    runtimeFailure(dos::kWriteError);
  }
}

void PosixPlatform::errorWrite(std::string_view text, std::uint8_t attribute) {
  terminal_.writeError(text, attribute);
}

void PosixPlatform::consoleRestore() {
  terminal_.restore();
}

std::uint8_t PosixPlatform::consoleStartAttribute() {
  return terminal_.startAttribute();
}

bool PosixPlatform::escapeRequested() {
  return terminal_.escapeRequested();
}

void PosixPlatform::installInterruptHandlers() {
  terminal_.installInterruptHandlers();
}

StopCauses PosixPlatform::stopCauses() {
  return terminal_.stopCauses();
}

Environment processEnvironment() {
  return [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
  };
}

std::unique_ptr<Platform> makePosixPlatform(std::string_view argv0) {
  return std::make_unique<PosixPlatform>(argv0);
}

}  // namespace zumbra
