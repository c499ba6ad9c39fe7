#include "publish/new_files_report.h"

#include "base/text.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "publish/published_file.h"
#include "publish/tic_file.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::size_t kHeadingWidth = 70;
constexpr std::uint32_t kReportNameTries = 65536;

}  // namespace

std::string replaceLookalikes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) == 0x8D) c = 'H';
    if (static_cast<unsigned char>(c) == 0x93) c = 'Y';
  }
  return out;
}

NewFilesReport::NewFilesReport(Platform& platform, Console& console, LogWriter& log)
    : platform_(platform), console_(console), log_(log) {}

NewFilesReport::~NewFilesReport() = default;

void NewFilesReport::writeReportLine(std::string_view text) {
  part_ += replaceEnWithH(text);
  part_ += "\r\n";
}

void NewFilesReport::addFile(const ReportEntry& entry) {
  ++lineCount_;
  // Texts from mail: a control byte would make a kludge line of a message.
  std::string tag = blankControls(entry.areaTag);
  if (cut(tag, kHeadingWidth) != lastArea_) {
    std::size_t rule = tag.size() < kHeadingWidth ? kHeadingWidth - tag.size() : 0;
    writeReportLine(
        replaceLookalikes("\r\n\r\n> \xC4\xC4 " + tag + " " + std::string(rule, '\xC4') + "\r\n"));
    lastArea_ = cut(tag, kHeadingWidth);
  }
  std::string first = entry.lines.empty() ? std::string() : blankControls(entry.lines.front());
  writeReportLine(replaceLookalikes(formatText(
      "%-12s %9d %s", {blankControls(entry.fileName), static_cast<long long>(entry.size), first})));
  for (std::size_t i = 1; i < entry.lines.size(); ++i) {
    std::string line = formatText("%-23s%-50s", {"", blankControls(entry.lines[i])});
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    if (line.find("Area:") != std::string::npos) continue;
    writeReportLine(replaceLookalikes(line));
    ++lineCount_;
  }
  // An entry is never split: the part ends only after a whole one.
  if (lineCount_ > kReportPartLines) {
    writeReportLine("\r\n...to be continue...");
    writeReportLine(kReportTearLine);
    closePart();
    openPart();
  }
}

void NewFilesReport::writePartHeader() {
  lastArea_.clear();
  writeReportLine("\r\nSome new file(s) received and decoded by vorlanx:\r\n");
  lineCount_ = 0;
}

void NewFilesReport::writeClosingLines() {
  writeReportLine("\r\n...end of report.");
  writeReportLine(kReportTearLine);
  lastArea_.clear();
}

void NewFilesReport::partFailed(const std::string& failure) {
  writeFailed_ = true;
  console_.writeColored("\r\nCan't write report: " + failure + "\r\nError!\r\n", color::kLightRed);
  log_.line("Can't write report: " + failure, logkind::kError);
}

FileReport::FileReport(Platform& platform, Console& console, LogWriter& log, std::string directory)
    : NewFilesReport(platform, console, log), directory_(std::move(directory)) {
  openPart();
}

void FileReport::openPart() {
  part_.clear();
  writePartHeader();
}

void FileReport::closePart() {
  if (lineCount_ > 0) {
    Published file = publishNumbered(
        platform_, directory_, part_,
        [](std::uint32_t n) { return formatText("STAT%04x.ST", {n}); }, counter_, kReportNameTries);
    if (file.ok) {
      log_.line("Report: " + shownPath(platform_, file.path), logkind::kAction);
    } else {
      partFailed(file.failure);
    }
  }
  part_.clear();
  lineCount_ = 0;
}

void FileReport::finish() {
  writeClosingLines();
  closePart();
}

MessageReport::MessageReport(Platform& platform, Console& console, LogWriter& log,
                             std::string directory, std::string_view address)
    : NewFilesReport(platform, console, log), directory_(std::move(directory)) {
  head_.fromName = "vorlanx poster";
  head_.toName = "SysOp";
  head_.subject = "New files report";
  head_.from = head_.to = messageAddress(address);
  head_.addressText = cut(address, 40);
  openPart();
}

void MessageReport::openPart() {
  LocalTime now = platform_.now();
  head_.dateText = ftsDateText(now);
  head_.serial = serials_.next(now);
  part_ = messageHeader(head_) + messageControlLines(head_);
  writePartHeader();
}

void MessageReport::closePart() {
  if (lineCount_ > 0) {
    // The number is the one free when the message goes into place.
    std::uint32_t number = nextMessageNumber(platform_, directory_);
    Published message =
        publishNumbered(platform_, directory_, part_, messageName, number, kReportNameTries);
    if (message.ok) {
      log_.line("Report: " + shownPath(platform_, message.path), logkind::kAction);
    } else {
      partFailed(message.failure);
    }
  }
  part_.clear();
  lineCount_ = 0;
}

void MessageReport::finish() {
  writeClosingLines();
  closePart();
}

std::unique_ptr<NewFilesReport> makeReport(std::uint8_t mode, Platform& platform, Console& console,
                                           LogWriter& log, const std::string& directory,
                                           const std::string& address) {
  if (mode == kPostFile) return std::make_unique<FileReport>(platform, console, log, directory);
  if (mode == kPostMsg) {
    return std::make_unique<MessageReport>(platform, console, log, directory, address);
  }
  return nullptr;
}

}  // namespace zumbra
