// A host layer that fails chosen calls: a wrapper over a real one (usually
// a RecordingPlatform on a temporary directory) that makes the Nth open,
// create, read, write, sync, close, rename or delete of a path fail with a chosen
// errno, can let a write store only its first bytes before it fails, lets a
// disk fill up after so many bytes, fakes the free space, and records which
// files were touched. What is not faulted goes to the real layer, so the
// files on disk show the outcome.
//
// lastError and lastHostError tell the last failed call, as the real layer
// does: an injected failure stays the last error until a forwarded call
// fails in the real layer.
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
  kOpen,    ///< an open for reading only (kRead, kReadRegular)
  kRead,    ///< a read from an open file
  kCreate,  ///< any other open: one that writes, creates or truncates
  kWrite,   ///< a write to an open file
  kSync,    ///< a file's sync or a directory's sync
  kClose,   ///< a file's close (written data lost late, as on a network disk)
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

  /// Adds a call to fail; several may wait at once, each counting the calls
  /// it matches. When several are due on one call, the first added decides.
  void fail(const Fault& fault) { faults_.push_back({fault, 0}); }
  /// A disk that fills up: writes to files whose host path holds `path`
  /// (empty: every file) store `bytes` more in all; the write that does not
  /// fit stores what still fits and fails with ENOSPC, as does every later
  /// one.
  void fillUp(std::uint64_t bytes, std::string path = {}) {
    rooms_.push_back({std::move(path), bytes});
  }
  /// Forgets every fault and every fill-up still waiting.
  void clearFaults() {
    faults_.clear();
    rooms_.clear();
  }
  /// Number of calls failed so far.
  int injected() const { return injected_; }

  /// Set: what freeSpace reports for every directory.
  std::optional<std::uint64_t> freeSpaceBytes;
  /// Every open, create, write (first of a file), sync, close, rename (both
  /// names) and delete, faulted or not, in order.
  std::vector<Touch> touched;
  /// True when a call of `op` named a host path holding `part`.
  bool touchedPath(FaultOp op, std::string_view part) const;
  /// The host paths named by calls of `op`, in order.
  std::vector<std::string> touchedPaths(FaultOp op) const;

  std::unique_ptr<File> open(std::string_view path, OpenMode mode) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool removeFile(std::string_view path) override;
  bool syncDirectory(std::string_view path) override;
  bool syncFileSystem(std::string_view path) override;
  /// Made here, at once, through `syncFileSystem` and its faults.
  std::unique_ptr<PendingSync> startFileSystemSyncs(
      const std::vector<std::string>& paths) override {
    return Platform::startFileSystemSyncs(paths);
  }
  bool freeSpace(std::string_view path, std::uint64_t& bytes) override;
  int lastError() override;
  int lastHostError() override;

  // Calls that are never faulted but may fail in the real layer.
  std::string hostPath(std::string_view p) override;
  bool stat(std::string_view p, FileInfo& i) override;
  std::vector<DirEntry> findFiles(std::string_view p, std::uint8_t m) override;
  bool getAttributes(std::string_view p, std::uint8_t& a) override;
  bool setAttributes(std::string_view p, std::uint8_t a) override;
  bool getFileTime(std::string_view p, std::uint32_t& t) override;
  bool setFileTime(std::string_view p, std::uint32_t t) override;
  bool makeDirectory(std::string_view p) override;
  bool removeDirectory(std::string_view p) override;
  std::string makeTemporaryDirectory(std::string_view p) override;
  std::string findProgram(std::string_view n) override;

  // For the files it hands out.
  /// True, with the fault's error as the last error, when this call of
  /// `op` on `hostPath` is to fail; `keep` gets the bytes a write stores
  /// first.
  bool shouldFail(FaultOp op, const std::string& hostPath, std::size_t* keep = nullptr);
  /// True, with ENOSPC as the last error, when a write of `size` bytes to
  /// `hostPath` finds a full disk; `fits` gets the bytes it still stores.
  bool diskFull(const std::string& hostPath, std::size_t size, std::size_t& fits);
  /// Records a failure as the last error; returns false.
  bool reportFailure(int dosError, int hostError);
  /// Notes a rename or replace and, when one of its names is due to fail,
  /// reports the failure and returns true.
  bool renameFaulted(std::string_view from, std::string_view to);
  /// The result of a forwarded call: when the call failed, the real layer's
  /// error is the last one again.
  template <typename T>
  T forwarded(T result, bool ok) {
    if (!ok) failed_ = false;
    return result;
  }
  bool forwarded(bool ok) { return forwarded(ok, ok); }
  void note(FaultOp op, std::string path) { touched.push_back({op, std::move(path)}); }

 private:
  struct Pending {
    Fault fault;
    int seen;
  };
  struct Room {
    std::string path;
    std::uint64_t bytes;
  };

  /// Counts the call with every fault it matches; the first that is due.
  const Fault* due(FaultOp op, const std::string& a, const std::string& b);

  std::vector<Pending> faults_;
  std::vector<Room> rooms_;
  int injected_ = 0;
  bool failed_ = false;
  int dosError_ = 0;
  int hostError_ = 0;
};

}  // namespace zumbra::testing
