// The host layer: the one door of the system to the operating system.
//
// The system's texts name files in their DOS form (upper case, backslashes,
// drive letters). Every call below takes such a path and maps it to a host
// path itself (see `hostPath`), so the code above this layer never calls
// POSIX. Tests run the real layer on temporary directories, or wrap it with
// `PlatformWrapper` to fake the clock or fail one operation.
//
// Failures are reported as false / nullptr results plus the DOS error code of
// the last failed operation (`lastError`), beside the host's own error
// (`lastHostError`) and its text (`lastErrorText`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zumbra {

/// DOS error codes of the last failed operation.
namespace dos {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInvalidAccess = 12;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kLockViolation = 33;  // another process holds the lock
inline constexpr int kReadError = 100;
inline constexpr int kWriteError = 101;  // also: disk full
inline constexpr int kWriteProtected = 150;
inline constexpr int kGeneralFailure = 162;
}  // namespace dos

/// DOS file attribute bits.
namespace attr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
}  // namespace attr

/// Local date and time of day.
struct LocalTime {
  int year = 1980;  ///< four digits
  int month = 1;    ///< 1..12
  int day = 1;      ///< 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int dayOfWeek = 0;  ///< 0 Sunday .. 6 Saturday
  int hundredths = 0;
};

/// Packs a local time into the DOS date/time word pair (date high, time low;
/// 2-second steps). Years outside 1980..2107 are clamped.
std::uint32_t packDosTime(const LocalTime& t);
/// Unpacks a DOS date/time value.
LocalTime unpackDosTime(std::uint32_t packed);

/// One entry of a directory search.
struct DirEntry {
  std::string name;  ///< the name as it is on disk
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
  std::uint32_t dosTime = 0;  ///< packed DOS date and time (local)
};

/// What `stat` tells about a path: what one stat of the host gives.
/// The attributes, which take a read of their own, come from
/// `getAttributes`.
struct FileInfo {
  bool isDirectory = false;
  /// The host's device and inode numbers; 0 when the layer cannot tell.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t dosTime = 0;
};

/// An open file. Closing happens in the destructor when `close` was not
/// called; call `close` to learn whether the last writes reached the disk.
class File {
 public:
  virtual ~File() = default;
  /// Reads up to `size` bytes; returns the count (0 at end) or -1 on error.
  [[nodiscard]] virtual long read(void* buffer, std::size_t size) = 0;
  /// Writes all `size` bytes; false on any failure (disk full included).
  [[nodiscard]] virtual bool write(const void* data, std::size_t size) = 0;
  [[nodiscard]] bool write(std::string_view text) { return write(text.data(), text.size()); }
  /// Writes like `write`, but sets no last error, so that another thread
  /// may call it while this one goes on with other calls of the host layer
  /// (none on this file until it returns). Returns the bytes written before
  /// a failure (the caller writes the rest with `write`, which reports it),
  /// or -1 when this file cannot be written so (nothing was written).
  [[nodiscard]] virtual long writeUnreported(const void* /*data*/, std::size_t /*size*/) {
    return -1;
  }
  /// Moves the position to `offset` from the start.
  [[nodiscard]] virtual bool seek(std::uint64_t offset) = 0;
  /// Current size of the file, or -1 on error.
  virtual std::int64_t size() = 0;
  /// Cuts the file at `length`.
  [[nodiscard]] virtual bool truncate(std::uint64_t length) = 0;
  /// Forces written data to the disk.
  [[nodiscard]] virtual bool sync() = 0;
  /// Closes the file; false when a write could not be completed.
  [[nodiscard]] virtual bool close() = 0;
};

enum class OpenMode {
  kRead,            ///< existing file, read only
  kWrite,           ///< created or truncated, write only
  kAppend,          ///< created when missing, writes go to the end
  kAppendExisting,  ///< existing file only, writes go to the end
  kReadWrite,       ///< existing file, read and write, position at the start
  kCreateNew,       ///< created; fails when the name exists already
  /// like `kCreateNew`, and the new file is locked (flock) through the
  /// same open for as long as the `File` lives: `close` ends the writing,
  /// the lock stays until the object goes. For temporaries, which a sweep
  /// of another process takes when it can lock them. Fails with code 33
  /// when such a sweep took the fresh file before it was locked (the name
  /// is gone or held): draw another name. Where the file system has no
  /// locks, the file comes unlocked, as no sweep can lock it either.
  kCreateNewLocked,
  /// existing regular file (after following links), read only: anything
  /// else (a device, a FIFO, a directory) fails with code 5 and the host
  /// error `kHostNotRegular`. For every file named by the configuration or
  /// by mail, which must never make a read hang or last for ever.
  kReadRegular,
  /// like `kReadRegular`, but a symbolic link under the name is refused
  /// too (the host error ELOOP): for files that a child program made from
  /// data of mail (an archive member may be a link to any local file).
  kReadRegularNoLink,
};

/// An exclusive lock on a file or directory, held by this process (on a
/// descriptor of its own, closed at exec) until the object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

/// What `Platform::lock` locks.
enum class LockTarget {
  kLockFile,  ///< a lock file: created when missing, never a link
  kExisting,  ///< an existing file or directory, never created
};

/// `Platform::lastHostError` after an open that found no regular file.
inline constexpr int kHostNotRegular = -1;

/// The text of a failure: the host's text for `hostError` (errno), "Not a
/// regular file" for `kHostNotRegular`, else a text for the DOS code.
std::string errorText(int dosError, int hostError);

/// Syncs started by `Platform::startFileSystemSyncs`; destroying it waits
/// for them too.
class PendingSync {
 public:
  virtual ~PendingSync() = default;
  /// Waits for the syncs: per path, true when everything written to its
  /// file system before the start is durable.
  virtual std::vector<bool> wait() = 0;
};

/// How a child program ended.
struct ProgramResult {
  bool started = false;  ///< false: the program could not be started
  int startError = 0;    ///< DOS error code when not started
  int exitCode = 0;      ///< exit code; 128 + signal number when killed
};

/// What asked the run to stop, besides the Escape key (which leaves no
/// trace here): several may come together.
struct StopCauses {
  bool interrupt = false;      ///< SIGINT arrived
  bool terminate = false;      ///< SIGTERM arrived
  bool consoleClosed = false;  ///< standard output went away (a closed pipe)
};

/// Options for a child program.
struct ProgramOptions {
  /// Standard output and standard error of the child go to /dev/null (the
  /// run is quiet: what a child writes there is nobody's business).
  bool quiet = false;
  /// Largest file the child may write, in bytes (RLIMIT_FSIZE; a write
  /// beyond it fails with EFBIG); 0: no limit of the run's own.
  std::uint64_t fileSizeLimit = 0;
  /// Directory the child starts in (a system path, mapped like every
  /// path); empty: the current directory of this program. One that cannot
  /// be entered is a start error with code 3.
  std::string workingDirectory;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Paths -------------------------------------------------------------
  /// Maps a system path (backslashes or slashes, optional "X:" drive,
  /// any letter case) to a host path; see docs/host-layer.md.
  virtual std::string hostPath(std::string_view path) = 0;
  /// The current directory as a host path with a trailing "/".
  virtual std::string currentDirectory() = 0;
  /// `path` made absolute against the current directory (system form kept,
  /// no case mapping); used for the index argument and list lines.
  virtual std::string absolutePath(std::string_view path) = 0;

  // --- Files ---------------------------------------------------------------
  [[nodiscard]] virtual std::unique_ptr<File> open(std::string_view path, OpenMode mode) = 0;
  /// Information about a file or directory (hidden files included).
  virtual bool stat(std::string_view path, FileInfo& info) = 0;
  /// True when `path` names an existing file or directory.
  bool exists(std::string_view path) {
    FileInfo info;
    return stat(path, info);
  }
  /// True when `path` names an existing directory.
  bool isDirectory(std::string_view path) {
    FileInfo info;
    return stat(path, info) && info.isDirectory;
  }
  /// Entries of the directory part of `pattern` whose names match its DOS
  /// wildcard (8.3 rules, compared upper-cased), in byte order of their
  /// names. `attributeMask` 0x20: ordinary files, without hidden or system
  /// ones (a name beginning with "." is hidden); adding 0x10 takes
  /// directories too ("." and ".." never come).
  /// An empty result sets lastError to 18 (no more files), 2 or 3.
  virtual std::vector<DirEntry> findFiles(std::string_view pattern, std::uint8_t attributeMask) = 0;
  [[nodiscard]] virtual bool getAttributes(std::string_view path, std::uint8_t& attributes) = 0;
  [[nodiscard]] virtual bool setAttributes(std::string_view path, std::uint8_t attributes) = 0;
  [[nodiscard]] virtual bool getFileTime(std::string_view path, std::uint32_t& dosTime) = 0;
  [[nodiscard]] virtual bool setFileTime(std::string_view path, std::uint32_t dosTime) = 0;
  /// DOS rename: fails when `to` exists (both files kept; code 5) and across
  /// file systems (code 17).
  [[nodiscard]] virtual bool rename(std::string_view from, std::string_view to) = 0;
  /// Atomic replace: renames `from` over `to` (which may exist). Both names
  /// must lie in one directory.
  [[nodiscard]] virtual bool replace(std::string_view from, std::string_view to) = 0;
  [[nodiscard]] virtual bool removeFile(std::string_view path) = 0;
  [[nodiscard]] virtual bool makeDirectory(std::string_view path) = 0;
  [[nodiscard]] virtual bool removeDirectory(std::string_view path) = 0;
  /// The host path of the file `path` once every symbolic link on the way
  /// is followed; empty (and the code of the failure) when it does not
  /// exist or a link leads nowhere.
  virtual std::string resolveLinks(std::string_view path) = 0;
  /// Gives `to` the permission bits of `from`, and its owner and group
  /// where the run may give them away. False when the bits could not be
  /// set.
  [[nodiscard]] virtual bool copyPermissions(std::string_view from, std::string_view to) = 0;
  /// Gives `to` the time of the last write of `from` exactly (to the
  /// nanosecond, where a DOS time keeps two seconds).
  [[nodiscard]] virtual bool copyFileTime(std::string_view from, std::string_view to) = 0;
  /// Makes the entries of a directory durable (fsync of the directory).
  [[nodiscard]] virtual bool syncDirectory(std::string_view path) = 0;
  /// Makes everything written to the file system that holds the file or
  /// directory `path` durable, data and names (syncfs): one sync for many
  /// files placed there.
  [[nodiscard]] virtual bool syncFileSystem(std::string_view path) = 0;
  /// `syncFileSystem` of each of `paths`, made while the caller goes on:
  /// the paths are looked up and opened here, the syncs run on another
  /// thread (one per file system), and `PendingSync::wait` gives a result
  /// per path. By default each sync is made here, at once.
  virtual std::unique_ptr<PendingSync> startFileSystemSyncs(const std::vector<std::string>& paths);
  /// Makes a private directory ".zumbra-" and six random characters inside
  /// the host directory `parent` (mkdtemp); returns its host path with a
  /// trailing "/", empty on failure.
  virtual std::string makeTemporaryDirectory(std::string_view parent) = 0;
  /// Removes a directory tree made by `makeTemporaryDirectory`.
  virtual void removeTree(std::string_view hostDirectory) = 0;
  /// Removes everything inside the host directory `hostDirectory` (one made
  /// by `makeTemporaryDirectory`), keeping the directory itself: links are
  /// removed, never followed, and nothing on another file system is
  /// touched. True when the directory is empty afterwards.
  [[nodiscard]] virtual bool emptyDirectory(std::string_view hostDirectory) = 0;
  /// Takes an exclusive lock on `path` without waiting (flock). Null when
  /// another holder has it (code 33), when it cannot be opened or created,
  /// or, for an existing file or directory, when the name no longer names
  /// what was locked (code 2: removed meanwhile).
  [[nodiscard]] virtual std::unique_ptr<FileLock> lock(std::string_view path,
                                                       LockTarget target) = 0;
  /// The names in the directory `path` that begin with `prefix`, hidden
  /// ones included, in byte order: one listing, nothing looked at per name.
  /// Empty when there are none or the directory cannot be read.
  virtual std::vector<std::string> listNames(std::string_view path, std::string_view prefix) = 0;
  /// Removes the file, or the directory with everything in it, at `path`
  /// when it belongs to the process's user, is no link, and its lock can be
  /// taken without waiting; the lock is held while it goes. False when it
  /// was left (code 33 locked, 5 another user's or not a file or directory).
  [[nodiscard]] virtual bool removeUnlocked(std::string_view path) = 0;
  /// The run holds the lock of the directory `path` and, as long as it
  /// lives, nothing but this process changes it (the run starts no
  /// program): its listing is kept without a watch from now on, so that
  /// the run's own creates and renames there raise no event to be read.
  /// Changes of other programs are then not seen. A layer that keeps no
  /// listings ignores it.
  virtual void claimDirectory(std::string_view path) { static_cast<void>(path); }
  /// DOS error code of the last failed operation.
  virtual int lastError() = 0;
  /// The host's error (errno) of the last failed operation; 0 when the
  /// failure came from no host call (a path that cannot exist, say).
  virtual int lastHostError() = 0;
  /// Text of the last failure, for messages and the log.
  std::string lastErrorText() { return errorText(lastError(), lastHostError()); }
  /// Bytes the run may still write below the directory `path` (what an
  /// unprivileged user may use). False when it cannot be told.
  [[nodiscard]] virtual bool freeSpace(std::string_view path, std::uint64_t& bytes) = 0;

  // --- Environment ---------------------------------------------------------
  /// Value of an environment variable, empty when unset.
  virtual std::string getEnv(std::string_view name) = 0;
  /// Directory of the program (or ZUMBRA_HOME), host path ending in "/".
  virtual std::string programDirectory() = 0;
  /// Bytes of memory available at start.
  virtual std::uint64_t freeMemory() = 0;
  /// Local date and time now.
  virtual LocalTime now() = 0;
  /// A number no other process or run is likely to draw (for the random
  /// part of temporary names).
  virtual std::uint64_t randomNumber() = 0;
  /// Searches a program: `name` as given, then in each directory of PATH;
  /// a name ending in .EXE/.COM/.BAT is also tried without that extension.
  /// Returns the host path of an executable regular file, empty if none.
  virtual std::string findProgram(std::string_view name) = 0;
  /// A text typed on the host (a value of the command line) in the
  /// system's code page: in a UTF-8 locale converted from UTF-8, each
  /// character CP866 lacks becoming `kSubstituteChar`; otherwise as it is.
  virtual std::string systemText(std::string_view typed) = 0;

  // --- Programs ------------------------------------------------------------
  /// Starts `program` directly with its command tail split into arguments
  /// (blanks separate, double quotes group) and waits for it.
  virtual ProgramResult runProgram(std::string_view program, std::string_view commandTail,
                                   const ProgramOptions& options) = 0;
  /// Runs `commandLine` as /bin/sh -c would and waits for it. A leading
  /// "/C " is dropped and ">nul" is written as ">/dev/null". A line of
  /// plain and single-quoted words starts its program without the shell
  /// (see `splitDirectCommand`), every other line through /bin/sh.
  virtual ProgramResult runShell(std::string_view commandLine, const ProgramOptions& options) = 0;

  // --- Console and keyboard -----------------------------------------------
  /// Writes CP866 text to standard output in the given text attribute
  /// (drawn with ANSI SGR only on a colour terminal; converted to UTF-8
  /// when the locale asks for it). Line ends are the host's: "\r\n" and
  /// "\n\r" go out as "\n", and a pipe or file gets no CR at all. Once
  /// standard output has gone away (a closed pipe), this and every later
  /// text is dropped and the next `escapeRequested` asks the run to stop.
  virtual void consoleWrite(std::string_view text, std::uint8_t attribute) = 0;
  /// Writes out the console text kept back: text for a pipe or file waits
  /// (up to 8 KB) until this call, an error message or a child program, so
  /// that a file's lines cost one write. A terminal gets each text at once.
  virtual void consoleFlush() = 0;
  /// Like `consoleWrite` for text that only a terminal shows: a counter
  /// that the next text overwrites in place. Nothing on a pipe or file.
  virtual void consoleProgress(std::string_view text, std::uint8_t attribute) = 0;
  /// Writes CP866 text to standard error with the console's line ends,
  /// drawn in `attribute` (and reset after it) only when standard error is
  /// a colour terminal. A failed write is dropped: there is nowhere left to
  /// tell of it.
  virtual void errorWrite(std::string_view text, std::uint8_t attribute) = 0;
  /// Puts the terminal back into its state at start (SGR 0 when colours
  /// were drawn).
  virtual void consoleRestore() = 0;
  /// The text attribute at start: 0x07.
  virtual std::uint8_t consoleStartAttribute() = 0;
  /// True when the Escape key was pressed or SIGINT/SIGTERM arrived since
  /// the last call; consumes the event. Never blocks.
  virtual bool escapeRequested() = 0;
  /// From now on Ctrl-C and SIGTERM become an abort request (see
  /// `escapeRequested`) and the keyboard is in its key-test mode; the
  /// terminal is put back on every way out.
  virtual void installInterruptHandlers() = 0;
  /// The stop requests of the process so far, whether `escapeRequested`
  /// has reported them or not.
  virtual StopCauses stopCauses() = 0;
};

namespace detail {
// Syncs that were made before their start returned.
class FinishedSyncs final : public PendingSync {
 public:
  explicit FinishedSyncs(std::vector<bool> results) : results_(std::move(results)) {}
  std::vector<bool> wait() override { return results_; }

 private:
  std::vector<bool> results_;
};
}  // namespace detail

inline std::unique_ptr<PendingSync> Platform::startFileSystemSyncs(
    const std::vector<std::string>& paths) {
  std::vector<bool> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) results[i] = syncFileSystem(paths[i]);
  return std::make_unique<detail::FinishedSyncs>(std::move(results));
}

/// Forwards every call to another platform; tests derive from it to
/// override just the calls they fake.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& target() { return target_; }

  std::string hostPath(std::string_view p) override { return target_.hostPath(p); }
  std::string currentDirectory() override { return target_.currentDirectory(); }
  std::string absolutePath(std::string_view p) override { return target_.absolutePath(p); }
  std::unique_ptr<File> open(std::string_view p, OpenMode m) override { return target_.open(p, m); }
  bool stat(std::string_view p, FileInfo& i) override { return target_.stat(p, i); }
  std::vector<DirEntry> findFiles(std::string_view p, std::uint8_t m) override {
    return target_.findFiles(p, m);
  }
  bool getAttributes(std::string_view p, std::uint8_t& a) override {
    return target_.getAttributes(p, a);
  }
  bool setAttributes(std::string_view p, std::uint8_t a) override {
    return target_.setAttributes(p, a);
  }
  bool getFileTime(std::string_view p, std::uint32_t& t) override {
    return target_.getFileTime(p, t);
  }
  bool setFileTime(std::string_view p, std::uint32_t t) override {
    return target_.setFileTime(p, t);
  }
  bool rename(std::string_view f, std::string_view t) override { return target_.rename(f, t); }
  bool replace(std::string_view f, std::string_view t) override { return target_.replace(f, t); }
  bool removeFile(std::string_view p) override { return target_.removeFile(p); }
  bool makeDirectory(std::string_view p) override { return target_.makeDirectory(p); }
  bool removeDirectory(std::string_view p) override { return target_.removeDirectory(p); }
  std::string resolveLinks(std::string_view p) override { return target_.resolveLinks(p); }
  bool copyPermissions(std::string_view f, std::string_view t) override {
    return target_.copyPermissions(f, t);
  }
  bool copyFileTime(std::string_view f, std::string_view t) override {
    return target_.copyFileTime(f, t);
  }
  bool syncDirectory(std::string_view p) override { return target_.syncDirectory(p); }
  bool syncFileSystem(std::string_view p) override { return target_.syncFileSystem(p); }
  std::unique_ptr<PendingSync> startFileSystemSyncs(const std::vector<std::string>& p) override {
    return target_.startFileSystemSyncs(p);
  }
  std::string makeTemporaryDirectory(std::string_view p) override {
    return target_.makeTemporaryDirectory(p);
  }
  void removeTree(std::string_view p) override { target_.removeTree(p); }
  bool emptyDirectory(std::string_view p) override { return target_.emptyDirectory(p); }
  std::unique_ptr<FileLock> lock(std::string_view p, LockTarget t) override {
    return target_.lock(p, t);
  }
  std::vector<std::string> listNames(std::string_view p, std::string_view x) override {
    return target_.listNames(p, x);
  }
  bool removeUnlocked(std::string_view p) override { return target_.removeUnlocked(p); }
  void claimDirectory(std::string_view p) override { target_.claimDirectory(p); }
  int lastError() override { return target_.lastError(); }
  int lastHostError() override { return target_.lastHostError(); }
  bool freeSpace(std::string_view p, std::uint64_t& b) override { return target_.freeSpace(p, b); }
  std::string getEnv(std::string_view n) override { return target_.getEnv(n); }
  std::string programDirectory() override { return target_.programDirectory(); }
  std::uint64_t freeMemory() override { return target_.freeMemory(); }
  LocalTime now() override { return target_.now(); }
  std::uint64_t randomNumber() override { return target_.randomNumber(); }
  std::string findProgram(std::string_view n) override { return target_.findProgram(n); }
  std::string systemText(std::string_view t) override { return target_.systemText(t); }
  ProgramResult runProgram(std::string_view p, std::string_view t,
                           const ProgramOptions& o) override {
    return target_.runProgram(p, t, o);
  }
  ProgramResult runShell(std::string_view c, const ProgramOptions& o) override {
    return target_.runShell(c, o);
  }
  void consoleWrite(std::string_view t, std::uint8_t a) override { target_.consoleWrite(t, a); }
  void consoleFlush() override { target_.consoleFlush(); }
  void consoleProgress(std::string_view t, std::uint8_t a) override {
    target_.consoleProgress(t, a);
  }
  void errorWrite(std::string_view t, std::uint8_t a) override { target_.errorWrite(t, a); }
  void consoleRestore() override { target_.consoleRestore(); }
  std::uint8_t consoleStartAttribute() override { return target_.consoleStartAttribute(); }
  bool escapeRequested() override { return target_.escapeRequested(); }
  void installInterruptHandlers() override { target_.installInterruptHandlers(); }
  StopCauses stopCauses() override { return target_.stopCauses(); }

 private:
  Platform& target_;
};

/// The environment variable that stands for the drive of `path`
/// ("ZUMBRA_DRIVE_X") when the path begins with a drive whose variable is
/// unset or empty; empty otherwise.
std::string unsetDriveVariable(Platform& platform, std::string_view path);

/// `path` for a message: the host path it maps to (a trailing separator
/// kept as "/") as a piece of host text. A path that maps to nothing (a
/// drive whose variable is unset) is shown as written.
std::string shownPath(Platform& platform, std::string_view path);

/// The reason of the last failure on `path` for a message: the variable
/// that is not set for an unmapped drive, else `lastErrorText`.
std::string failureReason(Platform& platform, std::string_view path);

/// Quotes `text` for /bin/sh so that it reaches a program as one argument,
/// unchanged.
std::string shellQuote(std::string_view text);

/// Splits a command tail into arguments as DOS C runtimes do: runs of
/// blanks separate, double quotes group words.
std::vector<std::string> splitCommandTail(std::string_view tail);

/// Creates the real host layer. `argv0` is the program's argument 0.
std::unique_ptr<Platform> makePosixPlatform(std::string_view argv0);

}  // namespace zumbra
