#include "common/fault_platform.h"

#include <algorithm>

#include "platform/dos_errors.h"

namespace zumbra::testing {

namespace {

// An open file whose writes and syncs go through the faults of its platform.
class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> file, FaultPlatform& platform, std::string hostPath)
      : file_(std::move(file)), platform_(platform), hostPath_(std::move(hostPath)) {}

  using File::write;
  long read(void* buffer, std::size_t size) override {
    if (platform_.shouldFail(FaultOp::kRead, hostPath_)) return -1;
    long n = file_->read(buffer, size);
    platform_.forwarded(n >= 0);
    return n;
  }
  bool write(const void* data, std::size_t size) override {
    if (!wrote_) platform_.note(FaultOp::kWrite, hostPath_);
    wrote_ = true;
    std::size_t keep = 0;
    if (platform_.shouldFail(FaultOp::kWrite, hostPath_, &keep)) {
      if (keep > 0) {
        [[maybe_unused]] bool stored = file_->write(data, std::min(keep, size));
      }
      failed_ = true;
      error_ = platform_.lastHostError();
      return false;
    }
    return platform_.forwarded(file_->write(data, size));
  }
  bool seek(std::uint64_t offset) override { return platform_.forwarded(file_->seek(offset)); }
  std::int64_t size() override {
    std::int64_t n = file_->size();
    platform_.forwarded(n >= 0);
    return n;
  }
  bool truncate(std::uint64_t length) override {
    return platform_.forwarded(file_->truncate(length));
  }
  bool sync() override {
    platform_.note(FaultOp::kSync, hostPath_);
    if (platform_.shouldFail(FaultOp::kSync, hostPath_)) {
      failed_ = true;
      error_ = platform_.lastHostError();
      return false;
    }
    return platform_.forwarded(file_->sync()) && !failed_;
  }
  bool close() override {
    bool ok = platform_.forwarded(file_->close());
    if (failed_) return platform_.reportFailure(error_, true);
    return ok;
  }

 private:
  std::unique_ptr<File> file_;
  FaultPlatform& platform_;
  std::string hostPath_;
  bool wrote_ = false;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

bool FaultPlatform::touchedPath(FaultOp op, std::string_view part) const {
  return std::any_of(touched.begin(), touched.end(), [&](const Touch& t) {
    return t.op == op && t.path.find(part) != std::string::npos;
  });
}

bool FaultPlatform::shouldFail(FaultOp op, const std::string& hostPath, std::size_t* keep) {
  for (Pending& pending : faults_) {
    const Fault& f = pending.fault;
    if (f.op != op) continue;
    if (!f.path.empty() && hostPath.find(f.path) == std::string::npos) continue;
    ++pending.seen;
    if (f.nth != 0 && pending.seen != f.nth) continue;
    if (keep) *keep = f.keep;
    const bool writing = op == FaultOp::kCreate || op == FaultOp::kWrite || op == FaultOp::kSync;
    reportFailure(f.error, writing);
    ++injected_;
    return true;
  }
  return false;
}

bool FaultPlatform::reportFailure(int error, bool writing) {
  failed_ = true;
  hostError_ = error;
  dosError_ = dosErrorFromErrno(error, writing ? IoContext::kWrite : IoContext::kGeneral);
  return false;
}

std::unique_ptr<File> FaultPlatform::open(std::string_view path, OpenMode mode) {
  std::string host = PlatformWrapper::hostPath(path);
  const bool reading = mode == OpenMode::kRead || mode == OpenMode::kReadRegular;
  const FaultOp op = reading ? FaultOp::kOpen : FaultOp::kCreate;
  note(op, host);
  if (shouldFail(op, host)) return nullptr;
  std::unique_ptr<File> file = PlatformWrapper::open(path, mode);
  if (!forwarded(file != nullptr)) return nullptr;
  return std::make_unique<FaultFile>(std::move(file), *this, host);
}

bool FaultPlatform::rename(std::string_view from, std::string_view to) {
  std::string a = PlatformWrapper::hostPath(from);
  std::string b = PlatformWrapper::hostPath(to);
  note(FaultOp::kRename, a);
  note(FaultOp::kRename, b);
  if (shouldFail(FaultOp::kRename, a) || shouldFail(FaultOp::kRename, b)) return false;
  return forwarded(PlatformWrapper::rename(from, to));
}

bool FaultPlatform::replace(std::string_view from, std::string_view to) {
  std::string a = PlatformWrapper::hostPath(from);
  std::string b = PlatformWrapper::hostPath(to);
  note(FaultOp::kRename, a);
  note(FaultOp::kRename, b);
  if (shouldFail(FaultOp::kRename, a) || shouldFail(FaultOp::kRename, b)) return false;
  return forwarded(PlatformWrapper::replace(from, to));
}

bool FaultPlatform::removeFile(std::string_view path) {
  std::string host = PlatformWrapper::hostPath(path);
  note(FaultOp::kDelete, host);
  if (shouldFail(FaultOp::kDelete, host)) return false;
  return forwarded(PlatformWrapper::removeFile(path));
}

bool FaultPlatform::syncDirectory(std::string_view path) {
  std::string host = PlatformWrapper::hostPath(path);
  note(FaultOp::kSync, host);
  if (shouldFail(FaultOp::kSync, host)) return false;
  return forwarded(PlatformWrapper::syncDirectory(path));
}

bool FaultPlatform::freeSpace(std::string_view path, std::uint64_t& bytes) {
  if (freeSpaceBytes) {
    bytes = *freeSpaceBytes;
    return true;
  }
  return PlatformWrapper::freeSpace(path, bytes);
}

int FaultPlatform::lastError() { return failed_ ? dosError_ : PlatformWrapper::lastError(); }

int FaultPlatform::lastHostError() {
  return failed_ ? hostError_ : PlatformWrapper::lastHostError();
}

bool FaultPlatform::stat(std::string_view p, FileInfo& i) {
  return forwarded(PlatformWrapper::stat(p, i));
}

std::vector<DirEntry> FaultPlatform::findFiles(std::string_view p, std::uint8_t m) {
  std::vector<DirEntry> found = PlatformWrapper::findFiles(p, m);
  forwarded(!found.empty());
  return found;
}

bool FaultPlatform::makeDirectory(std::string_view p) {
  return forwarded(PlatformWrapper::makeDirectory(p));
}

bool FaultPlatform::removeDirectory(std::string_view p) {
  return forwarded(PlatformWrapper::removeDirectory(p));
}

bool FaultPlatform::setAttributes(std::string_view p, std::uint8_t a) {
  return forwarded(PlatformWrapper::setAttributes(p, a));
}

bool FaultPlatform::setFileTime(std::string_view p, std::uint32_t t) {
  return forwarded(PlatformWrapper::setFileTime(p, t));
}

}  // namespace zumbra::testing
