/*
 * Wraps a platform so that tests can make chosen file operations fail or run out of disk space. An
 * opened file is wrapped in a FaultFile, which asks the platform before each read, write and sync
 * whether a fault is due. An injected failure leaves its DOS code and errno in the platform, where
 * lastError and lastHostError find them. Results of the real calls go through forwarded instead.
 * Faults are counted per matching call, so the number and order of calls decide which one fails.
 */
#include "common/fault_platform.h"

#include <algorithm>
#include <cerrno>

#include "platform/dos_errors.h"

namespace zumbra::testing {

namespace {

// The DOS code the real layer gives for `error` in a call of `op`.
int dosCodeFor(FaultOp op, int error, const std::string& hostPath) {
  // Reads, writes and renames have a context of their own for the errno mapping, and sync and
  // close count as writes. Open, create and delete leave the switch for the mapping with the
  // default context.
  switch (op) {
    case FaultOp::kRead:
      return dosErrorFromErrno(error, IoContext::kRead);
    case FaultOp::kWrite:
    case FaultOp::kSync:
    case FaultOp::kClose:
      return dosErrorFromErrno(error, IoContext::kWrite);
    case FaultOp::kRename:
      return dosErrorFor(error, hostPath, IoContext::kRename);
    case FaultOp::kOpen:
    case FaultOp::kCreate:
    case FaultOp::kDelete:
      break;
  }
  return dosErrorFor(error, hostPath);
}

// An open file whose writes, syncs and close go through the faults of its
// platform. As in the real layer, a failed write or sync fails the close too.
class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> file, FaultPlatform& platform, std::string hostPath)
      : file_(std::move(file)), platform_(platform), hostPath_(std::move(hostPath)) {}

  using File::write;
  long read(void* buffer, std::size_t size) override {
    // An injected failure returns before the real read, so the buffer and the file position stay
    // as they were.
    if (platform_.shouldFail(FaultOp::kRead, hostPath_)) return -1;
    long got = file_->read(buffer, size);
    return platform_.forwarded(got, got >= 0);
  }
  bool write(const void* data, std::size_t size) override {
    // Only the first write is noted, so a file written in many pieces appears once; the note comes
    // before the fault check and covers a failed attempt too.
    if (!wrote_) platform_.note(FaultOp::kWrite, hostPath_);
    wrote_ = true;
    std::size_t keep = 0;
    bool fails = platform_.shouldFail(FaultOp::kWrite, hostPath_, &keep);
    // Asked only when no fault is due, so a write that already failed does not use up room.
    if (!fails) fails = platform_.diskFull(hostPath_, size, keep);
    if (fails) {
      // Stores the part that still fitted, as a disk that fills up midway would. With keep 10 and
      // a write of 4 bytes, 4 are stored. The result is ignored because the write is reported as
      // failed either way.
      if (keep > 0) {
        [[maybe_unused]] bool stored = file_->write(data, std::min(keep, size));
      }
      return failedWith(platform_.lastHostError());
    }
    return platform_.forwarded(file_->write(data, size));
  }
  bool seek(std::uint64_t offset) override { return platform_.forwarded(file_->seek(offset)); }
  std::int64_t size() override {
    std::int64_t bytes = file_->size();
    return platform_.forwarded(bytes, bytes >= 0);
  }
  bool truncate(std::uint64_t length) override {
    return platform_.forwarded(file_->truncate(length));
  }
  bool sync() override {
    platform_.note(FaultOp::kSync, hostPath_);
    if (platform_.shouldFail(FaultOp::kSync, hostPath_)) {
      return failedWith(platform_.lastHostError());
    }
    return platform_.forwarded(file_->sync());
  }
  bool close() override {
    // A repeated close goes straight to the real file: it is neither noted nor counted against a
    // fault again.
    if (closed_) return platform_.forwarded(file_->close());
    closed_ = true;
    platform_.note(FaultOp::kClose, hostPath_);
    // The real file is closed before the fault is looked at, so its handle is released even when
    // the close is reported as failed.
    bool ok = file_->close();
    bool faulted = platform_.shouldFail(FaultOp::kClose, hostPath_);
    // The first failed write or sync is what the close reports.
    if (error_ != 0) {
      // Replaces what a close fault has just reported, so the caller sees the errno of the earlier
      // write or sync.
      return platform_.reportFailure(dosErrorFromErrno(error_, IoContext::kWrite), error_);
    }
    if (faulted) return false;
    return platform_.forwarded(ok);
  }

 private:
  bool failedWith(int error) {
    if (error_ == 0) error_ = error;
    return false;
  }

  std::unique_ptr<File> file_;
  // Held by reference, so the platform must outlive the files it has opened.
  FaultPlatform& platform_;
  std::string hostPath_;
  bool wrote_ = false;
  bool closed_ = false;
  int error_ = 0;  // errno of the first failed write or sync
};

}  // namespace

// The part may stand anywhere in a touched path; an empty part matches any path touched by that
// operation.
bool FaultPlatform::touchedPath(FaultOp op, std::string_view part) const {
  return std::any_of(touched.begin(), touched.end(), [&](const Touch& t) {
    return t.op == op && t.path.find(part) != std::string::npos;
  });
}

std::vector<std::string> FaultPlatform::touchedPaths(FaultOp op) const {
  std::vector<std::string> paths;
  for (const Touch& t : touched) {
    if (t.op == op) paths.push_back(t.path);
  }
  return paths;
}

// Finds the fault to inject for one call on the paths a and b; an empty fault path fits every
// call, and nth 0 fails each match. The loop goes on after a hit so that the other faults count
// this call too: with nth 1 and nth 2 on the same path, the first call fails by one and the second
// by the other. The pointer leads into faults_ and is good only while that list is unchanged.
const Fault* FaultPlatform::due(FaultOp op, const std::string& a, const std::string& b) {
  const Fault* first = nullptr;
  for (Pending& pending : faults_) {
    const Fault& f = pending.fault;
    if (f.op != op) continue;
    if (!f.path.empty() && a.find(f.path) == std::string::npos &&
        b.find(f.path) == std::string::npos) {
      continue;
    }
    ++pending.seen;
    if (!first && (f.nth == 0 || pending.seen == f.nth)) first = &f;
  }
  return first;
}

// Counts the call even when it does not fail, so it must be asked once per operation. keep is
// written only on a hit; otherwise the caller's value stays.
bool FaultPlatform::shouldFail(FaultOp op, const std::string& hostPath, std::size_t* keep) {
  const Fault* f = due(op, hostPath, {});
  if (!f) return false;
  if (keep) *keep = f->keep;
  ++injected_;
  reportFailure(dosCodeFor(op, f->error, hostPath), f->error);
  return true;
}

// Charges a write to every room whose path fits, limited by the smallest. With 100 and 40 bytes
// left, a write of 60 takes 40 from both, leaves 60 and 0, sets fits to 40 and fails with ENOSPC.
// A write that exactly fills the room succeeds.
bool FaultPlatform::diskFull(const std::string& hostPath, std::size_t size, std::size_t& fits) {
  std::optional<std::uint64_t> left;
  for (const Room& room : rooms_) {
    if (hostPath.find(room.path) == std::string::npos) continue;
    left = std::min(left.value_or(room.bytes), room.bytes);
  }
  if (!left) return false;
  // No more than the smallest room is taken, so the unsigned subtraction below cannot wrap in any
  // of them.
  const std::uint64_t taken = std::min<std::uint64_t>(*left, size);
  for (Room& room : rooms_) {
    if (hostPath.find(room.path) != std::string::npos) room.bytes -= taken;
  }
  if (size <= *left) return false;
  fits = static_cast<std::size_t>(taken);
  ++injected_;
  reportFailure(dosCodeFor(FaultOp::kWrite, ENOSPC, hostPath), ENOSPC);
  return true;
}

// The result is false throughout, so a failing method can return this call directly.
bool FaultPlatform::reportFailure(int dosError, int hostError) {
  failed_ = true;
  dosError_ = dosError;
  hostError_ = hostError;
  return false;
}

std::unique_ptr<File> FaultPlatform::open(std::string_view path, OpenMode mode) {
  std::string host = PlatformWrapper::hostPath(path);
  // Both read modes count as kOpen and the others as kCreate, so a fault on one kind leaves the
  // other alone.
  const bool reading = mode == OpenMode::kRead || mode == OpenMode::kReadRegular;
  const FaultOp op = reading ? FaultOp::kOpen : FaultOp::kCreate;
  note(op, host);
  // Checked before the real open, so a failed create neither makes nor empties a file.
  if (shouldFail(op, host)) return nullptr;
  std::unique_ptr<File> file = PlatformWrapper::open(path, mode);
  if (!file) return forwarded(nullptr, false);
  return std::make_unique<FaultFile>(std::move(file), *this, host);
}

bool FaultPlatform::renameFaulted(std::string_view from, std::string_view to) {
  std::string a = PlatformWrapper::hostPath(from);
  std::string b = PlatformWrapper::hostPath(to);
  note(FaultOp::kRename, a);
  note(FaultOp::kRename, b);
  // Both names go into one lookup, so a rename counts once even if the fault path fits source and
  // target; two lookups would advance nth twice.
  const Fault* f = due(FaultOp::kRename, a, b);
  if (!f) return false;
  ++injected_;
  reportFailure(dosCodeFor(FaultOp::kRename, f->error, a), f->error);
  return true;
}

bool FaultPlatform::rename(std::string_view from, std::string_view to) {
  if (renameFaulted(from, to)) return false;
  return forwarded(PlatformWrapper::rename(from, to));
}

// Shares kRename with rename, so both advance the same fault counters.
bool FaultPlatform::replace(std::string_view from, std::string_view to) {
  if (renameFaulted(from, to)) return false;
  return forwarded(PlatformWrapper::replace(from, to));
}

bool FaultPlatform::removeFile(std::string_view path) {
  std::string host = PlatformWrapper::hostPath(path);
  note(FaultOp::kDelete, host);
  if (shouldFail(FaultOp::kDelete, host)) return false;
  return forwarded(PlatformWrapper::removeFile(path));
}

// Directory and file system syncs share kSync with the sync of an open file, so an nth fault
// without a path counts them together.
bool FaultPlatform::syncDirectory(std::string_view path) {
  std::string host = PlatformWrapper::hostPath(path);
  note(FaultOp::kSync, host);
  if (shouldFail(FaultOp::kSync, host)) return false;
  return forwarded(PlatformWrapper::syncDirectory(path));
}

bool FaultPlatform::syncFileSystem(std::string_view path) {
  std::string host = PlatformWrapper::hostPath(path);
  note(FaultOp::kSync, host);
  if (shouldFail(FaultOp::kSync, host)) return false;
  return forwarded(PlatformWrapper::syncFileSystem(path));
}

bool FaultPlatform::freeSpace(std::string_view path, std::uint64_t& bytes) {
  // A set figure answers for every path and is independent of the rooms that diskFull charges.
  if (freeSpaceBytes) {
    bytes = *freeSpaceBytes;
    return true;
  }
  return forwarded(PlatformWrapper::freeSpace(path, bytes));
}

int FaultPlatform::lastError() {
  return failed_ ? dosError_ : PlatformWrapper::lastError();
}

int FaultPlatform::lastHostError() {
  return failed_ ? hostError_ : PlatformWrapper::lastHostError();
}

std::string FaultPlatform::hostPath(std::string_view p) {
  std::string host = PlatformWrapper::hostPath(p);
  // An empty result is a failure only if a name was given. The flag is worked out before the move,
  // which may leave the string empty.
  const bool ok = !host.empty() || p.empty();
  return forwarded(std::move(host), ok);
}

bool FaultPlatform::stat(std::string_view p, FileInfo& i) {
  return forwarded(PlatformWrapper::stat(p, i));
}

std::vector<DirEntry> FaultPlatform::findFiles(std::string_view p, std::uint8_t m) {
  std::vector<DirEntry> found = PlatformWrapper::findFiles(p, m);
  // An empty list is passed on as a failure, also when the search simply matched nothing.
  const bool ok = !found.empty();
  return forwarded(std::move(found), ok);
}

bool FaultPlatform::getAttributes(std::string_view p, std::uint8_t& a) {
  return forwarded(PlatformWrapper::getAttributes(p, a));
}

bool FaultPlatform::setAttributes(std::string_view p, std::uint8_t a) {
  return forwarded(PlatformWrapper::setAttributes(p, a));
}

bool FaultPlatform::getFileTime(std::string_view p, std::uint32_t& t) {
  return forwarded(PlatformWrapper::getFileTime(p, t));
}

bool FaultPlatform::setFileTime(std::string_view p, std::uint32_t t) {
  return forwarded(PlatformWrapper::setFileTime(p, t));
}

bool FaultPlatform::makeDirectory(std::string_view p) {
  return forwarded(PlatformWrapper::makeDirectory(p));
}

bool FaultPlatform::removeDirectory(std::string_view p) {
  return forwarded(PlatformWrapper::removeDirectory(p));
}

std::string FaultPlatform::makeTemporaryDirectory(std::string_view p) {
  std::string made = PlatformWrapper::makeTemporaryDirectory(p);
  const bool ok = !made.empty();
  return forwarded(std::move(made), ok);
}

std::string FaultPlatform::findProgram(std::string_view n) {
  std::string found = PlatformWrapper::findProgram(n);
  // As in hostPath, an empty name that finds nothing does not count as a failure.
  const bool ok = !found.empty() || n.empty();
  return forwarded(std::move(found), ok);
}

}  // namespace zumbra::testing
