// Moving, copying and deleting files, buffered writing of lines, the
// atomic rewrite of a file in place, hidden temporary files and the sweep
// of those dead runs left, and making directories. Nothing here
// writes to the log, and only makePath to the screen; every routine reports
// through its result (and the platform's last error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace zumbra {

class Console;

/// A write-only `File` that gathers writes in a buffer of `bufferSize`
/// bytes and passes them on in blocks. A failed write is remembered:
/// `close` and `sync` then report false.
class BufferedWriter : public File {
 public:
  /// `target` must stay open while the writer is used.
  explicit BufferedWriter(File& target, std::size_t bufferSize = 4096);
  ~BufferedWriter() override;

  long read(void* buffer, std::size_t size) override;
  bool write(const void* data, std::size_t size) override;
  using File::write;
  bool seek(std::uint64_t offset) override;
  std::int64_t size() override;
  bool truncate(std::uint64_t length) override;
  /// Passes the buffer on, then syncs the target.
  bool sync() override;
  /// Passes the buffer on and closes the target; false when any write
  /// failed.
  bool close() override;
  /// Passes the buffer on; false when any write failed so far.
  [[nodiscard]] bool flush();
  /// True once a write failed.
  bool failed() const { return failed_; }

 private:
  File& target_;
  std::string buffer_;
  std::size_t capacity_;
  bool failed_ = false;
  bool closed_ = false;
};

/// Writes `text` followed by CR LF; false when the write failed.
[[nodiscard]] bool writeLine(File& file, std::string_view text);
/// The same through a buffered writer, which remembers a failed write and
/// reports it at `close` (so the result of each line need not be looked at).
void writeBufferedLine(BufferedWriter& writer, std::string_view text);

/// Deletes the file when it exists. True unless the delete failed (a
/// missing file gives true).
[[nodiscard]] bool deleteIfExists(Platform& platform, std::string_view path);

/// Copies contents, attributes and DOS time of `from` to `to`. The copy is
/// made under a temporary name in the directory of `to`, synced, and then
/// put in place by an atomic replace, so a failed copy leaves `to` as it
/// was and never a partial file. A file copied onto itself stays intact.
[[nodiscard]] bool copyFile(Platform& platform, std::string_view from, std::string_view to);

/// Moves `from` to `to`. With `allowRename` a rename is tried first; it
/// never replaces an existing `to` (the move fails and both files stay).
/// Across file systems the file is copied to a temporary name beside `to`,
/// synced, renamed into place without replacing, and only then the source
/// is deleted. Without `allowRename` the file is copied (replacing `to`)
/// and the source stays.
[[nodiscard]] bool moveFile(Platform& platform, std::string_view from, std::string_view to,
                            bool allowRename);

/// Copies `from` (contents, attributes and DOS time) to `to` unless a file
/// of that name exists: the copy is made under a temporary name beside
/// `to`, synced, and renamed into place without replacing, so `to` is
/// never seen half-written and a file already there is never overwritten.
/// False when `to` exists (`platform.lastError()` then 5 and `to` there) or
/// any step failed; the temporary is removed then.
[[nodiscard]] bool copyFileNoReplace(Platform& platform, std::string_view from,
                                     std::string_view to);

/// Writes a file anew without ever leaving a truncated one: `writeContent`
/// fills a temporary file in the directory of `path` (through a buffer of
/// `bufferSize` bytes); when it returns true and every write, the sync and
/// the close succeed, the temporary file replaces `path` atomically.
/// Otherwise the temporary file is removed and `path` is left unchanged.
[[nodiscard]] bool replaceFileAtomically(Platform& platform, std::string_view path,
                                         const std::function<bool(File&)>& writeContent,
                                         std::size_t bufferSize = 4096);

/// The beginning of every temporary name of the system. A temporary is
/// this prefix and a random part of 6 to 16 letters and digits: a hidden
/// name, never reported by find and matched by no mask of the system.
/// Whatever has that form may be swept (`sweepTemporaries`), so other
/// hidden files of the system must take names of another form.
inline constexpr std::string_view kTemporaryPrefix = ".zumbra-";

/// True when `name` has the form of a temporary.
bool isTemporaryName(std::string_view name);

/// Creates a new, empty file with a free temporary name in the directory
/// of `nearPath` (the part up to its last path separator or drive colon)
/// and sets `tempPath`; null on failure. The file is locked until the
/// object returned is destroyed (closing it keeps the lock), so keep it
/// until the temporary has been renamed or removed: no sweep of another
/// run takes it meanwhile. The directory is swept first, once a process.
std::unique_ptr<File> createTemporaryBeside(Platform& platform, std::string_view nearPath,
                                            std::string& tempPath);

/// The same with the hidden attribute too, so that a DOS search shows the
/// file no more than a host listing does while it is written.
std::unique_ptr<File> createHiddenTemporaryBeside(Platform& platform, std::string_view nearPath,
                                                  std::string& tempPath);

/// Writes the existing file `path` anew as `replaceFileAtomically` does,
/// keeping what the file is: a symbolic link is followed and its target
/// rewritten; the content goes into a hidden temporary file beside the
/// target, which takes the target's attributes, permission bits and (where
/// the run may) owner before it replaces the target. False, and the file
/// unchanged, when any step fails.
[[nodiscard]] bool rewriteExistingFile(Platform& platform, std::string_view path,
                                       const std::function<bool(File&)>& writeContent,
                                       std::size_t bufferSize = 4096);

/// Removes the temporaries and private directories of dead runs in the
/// directory `directory`: the names of the temporary form that belong to
/// this user and whose lock can be taken without waiting (no live run, of
/// this base or another, has it). One listing; each directory is swept
/// once a process, later calls cost nothing.
void sweepTemporaries(Platform& platform, std::string_view directory);

/// True when the host layer says the directory `path` is missing: "path
/// not found", or "file not found" for a missing last component, or a plain
/// file in its place. A denied access or any other answer counts as
/// existing, so that a directory we may not look into is not created.
bool directoryMissing(const std::string& path, Platform& platform);

/// Creates `path` and every missing directory above it (never a drive),
/// the names as given. True when the directory exists afterwards, which
/// is then shown ("Created dir: " and its host path); false otherwise, with
/// `reason` telling why (the first directory that could not be made).
[[nodiscard]] bool makePath(const std::string& path, Platform& platform, Console& console,
                            std::string& reason);

/// True when the files `existing` and `fresh` have the same size and bytes;
/// false also when either cannot be read. Shows " match Ok, " or
/// "different, " in colour 10.
bool filesEqual(Platform& platform, Console& console, std::string_view existing,
                std::string_view fresh);

/// Moves `from` over `to`, which may exist: the old file is replaced by the
/// move itself (a rename, or across file systems a copy that replaces it
/// atomically, then the source is deleted), so a failed move leaves it in
/// place. False when `from` is missing or the move failed.
[[nodiscard]] bool moveReplacing(Platform& platform, std::string_view from, std::string_view to);

/// The whole content of the regular file `path`; nothing when it cannot be
/// opened or read, or holds more than `maxBytes` bytes.
std::optional<std::string> readWholeFile(Platform& platform, std::string_view path,
                                         std::size_t maxBytes);

/// True when the system paths `a` and `b` name one directory on the host:
/// the same device and inode when both exist, else the same host path.
bool sameDirectory(Platform& platform, std::string_view a, std::string_view b);

/// `sameDirectory` for the directories a run compares again and again (the
/// temporary, base and result directories against each file's
/// destination): each existing directory is looked at once, its identity
/// kept for the run under the path as written.
class DirectoryIdentities {
 public:
  bool same(Platform& platform, std::string_view a, std::string_view b);

 private:
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  bool identity(Platform& platform, std::string_view path, Identity& id);
  std::unordered_map<std::string, Identity> known_;
};

/// Forces the file at `path` and its directory entry to the disk. False
/// when the file cannot be opened or a sync fails.
[[nodiscard]] bool makeDurable(Platform& platform, std::string_view path);

}  // namespace zumbra
