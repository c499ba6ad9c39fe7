#include "output/log_writer.h"

#include <utility>

#include "base/fatal_error.h"
#include "base/text.h"
#include "output/console.h"
#include "platform/platform.h"

namespace zumbra {

namespace {

constexpr std::size_t kMaxLogFileName = 255;
constexpr std::string_view kLineEnd = "\r\n";

char markFor(std::uint8_t kind) {
  switch (kind) {
    case logkind::kForced:
      return '-';
    case logkind::kAction:
      return '+';
    case logkind::kDupe:
      return '$';
    case logkind::kError:
      return '!';
    case logkind::kQuery:
      return '?';
    case logkind::kResult:
      return '=';
    default:
      return ' ';
  }
}

}  // namespace

LogWriter::LogWriter(Platform& platform, std::string banner)
    : platform_(platform), banner_(std::move(banner)) {}

LogWriter::~LogWriter() {
  // Only reached without `close` when the run ends abnormally: every line
  // is in the file already, but the block gets no closing line.
  if (file_) {
    [[maybe_unused]] bool closed = file_->close();
  }
}

void LogWriter::open(Console& console, std::string_view logFile, std::uint8_t level,
                     std::string_view logDir, std::string_view firstEntry) {
  if (open_) return;
  // An empty name means no log at all, as level 0 does.
  level_ = logFile.empty() ? 0 : level;
  open_ = true;
  if (level_ == 0) {
    console.writePlain("\xFE Log disabled.\r\n");
    return;
  }
  std::string name(logFile);
  if (justPathName(name).empty()) {
    std::string dir(logDir);
    if (!dir.empty() && !isPathSeparator(dir.back())) dir += '/';
    name = dir + name;
    // A cut name would log into another file than the one configured.
    if (name.size() > kMaxLogFileName) fatalError("Path too long: " + hostText(name));
  }
  console.writePlain("Logging to: " + shownPath(platform_, name) + "\r\n");

  // A log that cannot be opened loses its lines, but says so on the error
  // stream (cron mails it); the run goes on.
  file_ = platform_.open(name, OpenMode::kAppend);
  if (!file_) {
    const std::string reason = failureReason(platform_, name);
    console.writeError("Can't open log file " + shownPath(platform_, name) + ": " + reason + "\r\n",
                       color::kLightRed);
  }
  LocalTime t = platform_.now();
  write(formatText("\r\n----------  %02d/%02d/%02d, %s\r\n", {t.day, t.month, t.year, banner_}));
  line(firstEntry, logkind::kDetail);
}

void LogWriter::line(std::string_view text, std::uint8_t kind) {
  if (!open_ || level_ == 0) return;
  LocalTime t = platform_.now();
  std::string out = formatText("%c %02d:%02d:%02d  ", {markFor(kind), t.hour, t.minute, t.second});
  // The text is cut so that the whole line, its line end included, stays
  // within 255 characters: one event never runs into the next.
  // Host pieces go into the file as their bytes.
  std::size_t room = kStr255 - out.size() - kLineEnd.size();
  out += withoutMarks(text).substr(0, room);
  out += kLineEnd;
  write(out);
}

void LogWriter::close() {
  if (!open_) return;
  open_ = false;
  if (level_ == 0) return;
  LocalTime t = platform_.now();
  write(formatText("----------  %02d/%02d/%02d, Done.\r\n", {t.day, t.month, t.year}));
  if (file_) {
    // A log that cannot be written never stops the run.
    [[maybe_unused]] bool closed = file_->close();
    file_.reset();
  }
}

void LogWriter::write(std::string_view text) {
  // A log that cannot be written never stops the run. The file is open for
  // appending and gets each line in one write, so a run that is killed
  // leaves every line it finished and none torn, whoever else appends.
  if (file_) {
    [[maybe_unused]] bool written = file_->write(text);
  }
}

}  // namespace zumbra
