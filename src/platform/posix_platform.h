// The host layer on Linux: `Platform` over POSIX calls.
//
// Files and paths are handled here (paths through `mapSystemPath` and its
// directory cache); programs, the console and the keyboard are handed on to
// host_process.h and host_terminal.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_errors.h"
#include "platform/environment.h"
#include "platform/file_attributes.h"
#include "platform/host_paths.h"
#include "platform/platform.h"

namespace zumbra {

class HostTerminal;

class PosixPlatform final : public Platform {
 public:
  struct Options {
    /// Name of the extended attribute that keeps hidden, system and
    /// archive. Tests give a name the kernel refuses to run the layer as on
    /// a file system without extended attributes.
    std::string attributeName = "user.DOSATTRIB";
    /// The environment (drive variables, PATH, ZUMBRA_HOME, ...).
    Environment environment = processEnvironment();
    /// The console terminal; null: the terminal of the process.
    HostTerminal* terminal = nullptr;
  };

  /// `argv0` is the program's argument 0 (for `programDirectory`).
  explicit PosixPlatform(std::string_view argv0) : PosixPlatform(argv0, Options()) {}
  PosixPlatform(std::string_view argv0, Options options);

  std::string hostPath(std::string_view path) override;
  std::string currentDirectory() override;
  std::string absolutePath(std::string_view path) override;

  std::unique_ptr<File> open(std::string_view path, OpenMode mode) override;
  bool stat(std::string_view path, FileInfo& info) override;
  std::vector<DirEntry> findFiles(std::string_view pattern, std::uint8_t attributeMask) override;
  bool getAttributes(std::string_view path, std::uint8_t& attributes) override;
  bool setAttributes(std::string_view path, std::uint8_t attributes) override;
  bool getFileTime(std::string_view path, std::uint32_t& dosTime) override;
  bool setFileTime(std::string_view path, std::uint32_t dosTime) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool removeFile(std::string_view path) override;
  bool makeDirectory(std::string_view path) override;
  bool removeDirectory(std::string_view path) override;
  std::string resolveLinks(std::string_view path) override;
  bool copyPermissions(std::string_view from, std::string_view to) override;
  bool copyFileTime(std::string_view from, std::string_view to) override;
  bool syncDirectory(std::string_view path) override;
  bool syncFileSystem(std::string_view path) override;
  std::unique_ptr<PendingSync> startFileSystemSyncs(const std::vector<std::string>& paths) override;
  std::string makeTemporaryDirectory(std::string_view parent) override;
  void removeTree(std::string_view hostDirectory) override;
  bool emptyDirectory(std::string_view hostDirectory) override;
  std::unique_ptr<FileLock> lock(std::string_view path, LockTarget target) override;
  std::vector<std::string> listNames(std::string_view path, std::string_view prefix) override;
  bool removeUnlocked(std::string_view path) override;
  void claimDirectory(std::string_view path) override;
  int lastError() override { return settledDosCode(*lastError_); }
  int lastHostError() override { return lastError_->host; }
  bool freeSpace(std::string_view path, std::uint64_t& bytes) override;

  std::string getEnv(std::string_view name) override;
  std::string programDirectory() override { return programDirectory_; }
  std::uint64_t freeMemory() override;
  LocalTime now() override;
  std::uint64_t randomNumber() override;
  std::string findProgram(std::string_view name) override;
  std::string systemText(std::string_view typed) override;

  ProgramResult runProgram(std::string_view program, std::string_view commandTail,
                           const ProgramOptions& options) override;
  ProgramResult runShell(std::string_view commandLine, const ProgramOptions& options) override;

  void consoleWrite(std::string_view text, std::uint8_t attribute) override;
  void consoleFlush() override;
  void consoleProgress(std::string_view text, std::uint8_t attribute) override;
  void errorWrite(std::string_view text, std::uint8_t attribute) override;
  void consoleRestore() override;
  std::uint8_t consoleStartAttribute() override;
  bool escapeRequested() override;
  void installInterruptHandlers() override;
  StopCauses stopCauses() override;

  /// Drops every cached directory listing (done after each child program;
  /// tests call it after changing a directory behind the layer's back).
  void forgetDirectories() { cache_.clear(); }
  /// Number of directories read for name lookups so far.
  std::size_t directoryListings() const { return cache_.listingsRead(); }
  /// True when directory listings are kept between lookups.
  bool keepsDirectoryListings() { return cache_.keepsListings(); }

 private:
  // Maps a system path; false (and error 3) when it cannot exist.
  bool map(std::string_view path, std::string& host);
  // A failure of the layer's own (host error 0, or `hostError`).
  bool fail(int dosCode, int hostError = 0);
  bool failErrno(int error, const std::string& host);
  // A missing `host`: code 2, or 3 when its directory is missing too.
  bool failMissing(const std::string& host, int hostError);
  // Keeps the directory cache right after the layer's own changes.
  void noteCreated(const std::string& host);
  void noteRemoved(const std::string& host);
  bool renameWith(std::string_view from, std::string_view to, bool mayReplace);
  // The rest of an open in `kCreateNewLocked`: `fd` is the file just made
  // at `host`.
  std::unique_ptr<File> lockCreated(int fd, const std::string& host);
  std::string searchProgram(std::string_view name);

  std::shared_ptr<ErrorState> lastError_;
  DirectoryCache cache_;
  AttributeStore attributes_;
  Environment environment_;
  HostTerminal& terminal_;
  std::string programDirectory_;
};

}  // namespace zumbra
