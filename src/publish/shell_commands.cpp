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

WorkDirectory::WorkDirectory(Platform& platform, std::string_view parent)
    : platform_(platform), path_(platform.makeTemporaryDirectory(platform.hostPath(parent))) {
  if (path_.empty()) return;
  lock_ = platform.lock(path_, LockTarget::kExisting);
  if (!lock_) {
    platform.removeTree(path_);
    path_.clear();
  }
}

WorkDirectory::~WorkDirectory() {
  if (!path_.empty()) platform_.removeTree(path_);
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
