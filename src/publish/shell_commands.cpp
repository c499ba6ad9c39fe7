#include "publish/shell_commands.h"

#include "base/text.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "publish/archive_context.h"
#include "publish/archiver_list.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

// Size of an ordinary file, 0 when there is none.
std::uint64_t fileSize(Platform& platform, std::string_view path) {
  FileInfo info;
  if (!platform.stat(path, info) || info.isDirectory) return 0;
  return info.size;
}

}  // namespace

namespace {

// A private directory made in `parent` and locked; empty when it could not
// be made or locked (then nothing is left of it).
std::string makeLockedDirectory(Platform& platform, std::string_view parent,
                                std::unique_ptr<FileLock>& lock) {
  std::string path = platform.makeTemporaryDirectory(platform.hostPath(parent));
  if (path.empty()) return path;
  lock = platform.lock(path, LockTarget::kExisting);
  if (!lock) {
    platform.removeTree(path);
    path.clear();
  }
  return path;
}

}  // namespace

ArchiveWorkspace::~ArchiveWorkspace() {
  drop();
}

std::string ArchiveWorkspace::acquire(Platform& platform, std::string_view parent) {
  if (inUse_) return {};
  if (path_.empty()) {
    platform_ = &platform;
    path_ = makeLockedDirectory(platform, parent, lock_);
    if (path_.empty()) return {};
  }
  inUse_ = true;
  return path_;
}

void ArchiveWorkspace::release() {
  inUse_ = false;
  // What a child left that cannot be removed (a mount, a file of another
  // owner) is never met by the next use: that one gets a new directory.
  if (!path_.empty() && !platform_->emptyDirectory(path_)) drop();
}

void ArchiveWorkspace::drop() {
  if (path_.empty()) return;
  platform_->removeTree(path_);
  path_.clear();
  lock_.reset();
}

WorkDirectory::WorkDirectory(Platform& platform, std::string_view parent, ArchiveWorkspace* shared)
    : platform_(platform) {
  if (shared) {
    path_ = shared->acquire(platform, parent);
    if (!path_.empty()) {
      shared_ = shared;
      return;
    }
  }
  path_ = makeLockedDirectory(platform, parent, lock_);
}

WorkDirectory::~WorkDirectory() {
  if (shared_) {
    shared_->release();
  } else if (!path_.empty()) {
    platform_.removeTree(path_);
  }
}

bool sameFile(Platform& platform, std::string_view a, std::string_view b) {
  FileInfo first;
  FileInfo second;
  if (platform.stat(a, first) && platform.stat(b, second) && first.inode != 0) {
    return first.device == second.device && first.inode == second.inode;
  }
  return platform.hostPath(a) == platform.hostPath(b);
}

ProgramResult runShellCommand(ArchiveContext& context, std::string_view program,
                              std::string_view arguments, std::uint64_t fileSizeLimit,
                              std::string_view workingDirectory) {
  Console& console = context.console;
  if (!context.quiet) console.setColor(color::kLightGrey);
  // The program stands first, its output redirected right after it, then
  // its arguments, as the command shell of the archiver list expects.
  std::string command = "/C " + shellQuote(program) + " >nul " + std::string(arguments);
  ProgramOptions options;
  options.quiet = context.quiet;
  options.fileSizeLimit = fileSizeLimit;
  options.workingDirectory =
      workingDirectory.empty() ? context.settings.tempPath : std::string(workingDirectory);
  ProgramResult result = context.platform.runShell(command, options);
  if (!context.quiet) console.setColor(color::kCyan);
  if (!result.started) {
    context.log.line("Can't run: " + hostText(std::string(program)) + " (" +
                         errorText(result.startError, 0) + ")",
                     logkind::kError);
  } else if (result.exitCode != 0) {
    context.log.line(hostText(std::string(program)) + " = " + numberText(result.exitCode),
                     logkind::kError);
  }
  return result;
}

bool repackArchive(ArchiveContext& context, std::string& path) {
  Platform& platform = context.platform;
  Console& console = context.console;
  const Repacker& repacker = context.archivers.repacker;
  if (context.log.full()) {
    context.log.line("Running repacker: " + hostText(repacker.program), logkind::kAction);
  }
  console.writeColored("Repacking with '" + hostText(repacker.program) + "'...", color::kCyan);
  std::string target = forceExtension(path, repacker.typeName);
  bool ok = false;
  // A target that is the file itself ("foo.zipx" and ZIPX) is never
  // deleted: the file is left as it is.
  if (!sameFile(platform, target, path)) {
    // A stale target is never taken for the repacker's result.
    if (deleteIfExists(platform, target)) {
      ProgramResult result = runShellCommand(
          context, repacker.program,
          expandRepackCommand(repacker.repackTemplate, platform.hostPath(path)), kRepackFileLimit);
      ok = succeeded(result) && fileSize(platform, target) > 0;
      // Half an archive of a repacker that failed goes with it.
      if (!ok) {
        [[maybe_unused]] bool removed = deleteIfExists(platform, target);
      }
    } else {
      context.log.line("Can't erase: " + shownPath(platform, target), logkind::kError);
    }
  }
  if (!ok) {
    console.writeColored("Error repacking archive!\r\n", color::kLightRed);
    return false;
  }
  path = target;
  console.writeColored("Ok\r\n", color::kLightGreen);
  return true;
}

}  // namespace zumbra
