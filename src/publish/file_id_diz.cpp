#include "publish/file_id_diz.h"

#include <memory>

#include "base/text.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "publish/archive_context.h"
#include "publish/archiver_list.h"
#include "publish/shell_commands.h"

namespace zumbra {

namespace {

constexpr std::string_view kDizName = "FILE_ID.DIZ";

bool isLetter(unsigned char c) {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || (c >= 128 && c <= 175) ||
         (c >= 224 && c <= 239);
}

// The text of the FILE_ID.DIZ at `path` when it may be read: a regular
// file, no link, within the size limit. Empty with `reason` set otherwise.
bool readDiz(Platform& platform, const std::string& path, std::string& text, std::string& reason) {
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegularNoLink);
  if (!file) {
    // No member of the name at all is no failure worth a line of the log;
    // a link or anything else that is no regular file is.
    int code = platform.lastError();
    if (code != 2) reason = code == 3 ? "not a regular file" : platform.lastErrorText();
    return false;
  }
  char block[8192];
  for (;;) {
    long got = file->read(block, sizeof block);
    if (got < 0) {
      reason = platform.lastErrorText();
      return false;
    }
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > kDizSizeLimit) {
      reason = "larger than " + numberText(static_cast<long long>(kDizSizeLimit)) + " bytes";
      return false;
    }
  }
  [[maybe_unused]] bool closed = file->close();  // only read
  return true;
}

// The lines of a FILE_ID.DIZ: split at LF (a CR before it dropped), up to a
// Ctrl-Z that ends a DOS text. A CR elsewhere stays inside its line.
std::vector<std::string> dizLines(std::string_view text) {
  std::size_t stop = text.find('\x1A');
  if (stop != std::string_view::npos) text = text.substr(0, stop);
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(blankControls(cut(line)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

bool hasLetterRun(std::string_view line) {
  int run = 0;
  for (char c : line) {
    run = isLetter(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run > 4) break;
  }
  return run > 2;
}

bool getFileIdDiz(ArchiveContext& context, std::string_view archivePath, std::string_view listName,
                  std::vector<std::string>& lines) {
  Platform& platform = context.platform;
  Console& console = context.console;
  std::string name = stripExtension(justFileName(listName));
  std::string extension = cut(justExtension(justFileName(listName)), 3);
  ArchiverTool unpacker = findArchiver(context.archivers, name, extension, false);
  if (!unpacker.found()) return false;
  console.writePlain("Getting FILE_ID.DIZ information...");

  // An empty directory of the run's own for each archive: nothing that was
  // there before (a stale FILE_ID.DIZ, a link planted by anybody) can be
  // taken for the archive's.
  std::vector<std::string> taken;
  std::string reason;
  {
    WorkDirectory directory(platform, context.settings.tempPath, context.workspace);
    if (directory.path().empty()) {
      reason = platform.lastErrorText();
    } else {
      std::string arguments = expandArchiverCommand(
          unpacker.argumentTemplate, platform.hostPath(archivePath), {directory.path()});
      // The unpacker's status is not looked at: unzip and arj end with a
      // warning status on archives whose FILE_ID.DIZ they extracted well.
      [[maybe_unused]] ProgramResult result =
          runShellCommand(context, unpacker.program, arguments, kUnpackFileLimit, directory.path());
      std::string text;
      if (readDiz(platform, directory.path() + std::string(kDizName), text, reason)) {
        taken = dizLines(text);
        if (taken.size() > kDizLineLimit) {
          reason = "more than " + numberText(static_cast<long long>(kDizLineLimit)) + " lines";
          taken.clear();
        }
      }
    }
  }
  console.setColor(color::kCyan);
  if (!reason.empty()) {
    context.log.line(
        "FILE_ID.DIZ not taken: " + shownPath(platform, archivePath) + " (" + reason + ")",
        logkind::kError);
  }
  if (taken.empty()) {
    console.writeColored("DiZ info not found.\r\n", color::kYellow);
    return false;
  }
  lines.insert(lines.end(), taken.begin(), taken.end());
  console.writeColored("Ok\r\n", color::kLightGreen);
  return true;
}

}  // namespace zumbra
