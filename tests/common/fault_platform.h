// A host layer that fails chosen calls: a wrapper over a real one (usually
// a RecordingPlatform on a temporary directory) that makes the Nth open,
// create, read, write, sync, rename or delete of a path fail with a chosen
// errno,
// can let a write store only its first bytes before it fails, fakes the free
// space, and records which files were touched. What is not faulted goes to
// the real layer, so the files on disk show the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zumbra::testing {

enum class FaultOp {
  kOpen,    ///< an open for reading
  kRead,    ///< a read from an open file
  kCreate,  ///< an open that may create or truncate (write, append, create new)
  kWrite,   ///< a write to an open file
  kSync,    ///< a file's sync or a directory's sync
  kRename,  ///< rename or replace (matched on either name)
  kDelete,  ///< removeFile
};

/// One call to fail.
struct Fault {
  FaultOp op = FaultOp::kWrite;
  /// Part of the host path that the call must name (empty: any path).
  std::string path;
  /// The Nth matching call fails (1: the first); 0: every matching call.
  int nth = 1;
  /// errno of the failure (ENOSPC, EIO, EROFS, EACCES, ...).
  int error = 0;
  /// For kWrite: bytes stored before the write fails (a torn write).
  std::size_t keep = 0;
};

/// A touched file: what was done to which host path.
struct Touch {
  FaultOp op;
  std::string path;
};

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& target) : PlatformWrapper(target) {}

  /// Adds a call to fail; several may wait at once.
  void fail(const Fault& fault) { faults_.push_back({fault, 0}); }
  /// Forgets every fault still waiting.
  void clearFaults() { faults_.clear(); }
  /// Number of calls failed so far.
  int injected() const { return injected_; }

  /// Set: what freeSpace reports for every directory.
  std::optional<std::uint64_t> freeSpaceBytes;
  /// Every open, create, write (first of a file), sync, rename and delete,
  /// faulted or not, in order.
  std::vector<Touch> touched;
  /// True when a call of `op` named a host path holding `part`.
  bool touchedPath(FaultOp op, std::string_view part) const;

  std::unique_ptr<File> open(std::string_view path, OpenMode mode) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool removeFile(std::string_view path) override;
  bool syncDirectory(std::string_view path) override;
  bool freeSpace(std::string_view path, std::uint64_t& bytes) override;
  int lastError() override;
  int lastHostError() override;

  // Calls that are never faulted but must not report an earlier fault.
  bool stat(std::string_view p, FileInfo& i) override;
  std::vector<DirEntry> findFiles(std::string_view p, std::uint8_t m) override;
  bool makeDirectory(std::string_view p) override;
  bool removeDirectory(std::string_view p) override;
  bool setAttributes(std::string_view p, std::uint8_t a) override;
  bool setFileTime(std::string_view p, std::uint32_t t) override;

  /// For the files it hands out: true, with the fault's error as the last
  /// error, when this call of `op` on `hostPath` is to fail; `keep` gets
  /// the bytes a write stores first.
  bool shouldFail(FaultOp op, const std::string& hostPath, std::size_t* keep = nullptr);
  /// Records a failure of `error` as the last error.
  bool reportFailure(int error, bool writing);
  /// A forwarded call that succeeded (`ok`) or failed; after a failure the
  /// real layer's error is the last one again. Returns `ok`.
  bool forwarded(bool ok) {
    if (!ok) failed_ = false;
    return ok;
  }
  void note(FaultOp op, std::string path) { touched.push_back({op, std::move(path)}); }

 private:
  struct Pending {
    Fault fault;
    int seen;
  };

  std::vector<Pending> faults_;
  int injected_ = 0;
  bool failed_ = false;
  int dosError_ = 0;
  int hostError_ = 0;
};

}  // namespace zumbra::testing
