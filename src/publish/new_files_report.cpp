#include "publish/new_files_report.h"

#include <optional>

#include "base/text.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "publish/tic_file.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

constexpr std::size_t kHeadingWidth = 70;
constexpr std::uint32_t kReportNameTries = 65536;
constexpr std::string_view kPartHeader =
    "\r\nSome new file(s) received and decoded by vorlanx:\r\n";
constexpr std::string_view kEndOfReport = "\r\n...end of report.";
constexpr std::string_view kToBeContinued = "\r\n...to be continue...";
// A part is a few kilobytes: anything far larger is none of ours.
constexpr std::size_t kPartMax = 1 << 20;

std::string hexName(std::uint64_t value) {
  constexpr std::size_t kDigits = 12;
  std::string text(kDigits, '0');
  for (std::size_t i = kDigits; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 0xF];
  return text;
}

// The first line of an entry: name, size and the first description line.
std::string entryLine(const ReportEntry& entry) {
  std::string first = entry.lines.empty() ? std::string() : blankControls(entry.lines.front());
  return replaceLookalikes(formatText(
      "%-12s %9d %s", {blankControls(entry.fileName), static_cast<long long>(entry.size), first}));
}

std::optional<std::string> readWhole(Platform& platform, const std::string& path) {
  return readWholeFile(platform, path, static_cast<std::size_t>(kPartMax));
}

}  // namespace

std::string replaceLookalikes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) == 0x8D) c = 'H';
    if (static_cast<unsigned char>(c) == 0x93) c = 'Y';
  }
  return out;
}

NewFilesReport::NewFilesReport(Platform& platform, Console& console, LogWriter& log,
                               std::string directory, std::string kind)
    : platform_(platform),
      console_(console),
      log_(log),
      directory_(std::move(directory)),
      kind_(std::move(kind)) {}

NewFilesReport::~NewFilesReport() = default;

void NewFilesReport::writeReportLine(std::string_view text) {
  pending_ += replaceEnWithH(text);
  pending_ += "\r\n";
}

bool NewFilesReport::addFile(const ReportEntry& entry) {
  if (entry.resuming && !recovered_.empty()) {
    // The earlier run wrote the entry and was stopped before it could note
    // it: its part, put in place at start, holds it.
    if (recovered_.find("\r\n" + entryLine(entry) + "\r\n") != std::string::npos) return true;
  }
  if (!partFile_) openPart();
  if (!partFile_) return false;
  ++lineCount_;
  // Texts from mail: a control byte would make a kludge line of a message.
  std::string tag = blankControls(entry.areaTag);
  if (cut(tag, kHeadingWidth) != lastArea_) {
    std::size_t rule = tag.size() < kHeadingWidth ? kHeadingWidth - tag.size() : 0;
    writeReportLine(
        replaceLookalikes("\r\n\r\n> \xC4\xC4 " + tag + " " + std::string(rule, '\xC4') + "\r\n"));
    lastArea_ = cut(tag, kHeadingWidth);
  }
  writeReportLine(entryLine(entry));
  for (std::size_t i = 1; i < entry.lines.size(); ++i) {
    std::string line = formatText("%-23s%-50s", {"", blankControls(entry.lines[i])});
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    if (line.find("Area:") != std::string::npos) continue;
    writeReportLine(replaceLookalikes(line));
    ++lineCount_;
  }
  // Nothing of an entry that cannot be written stays: the next entry
  // begins a new part with a fresh heading.
  if (!flush()) return false;
  partHasEntries_ = true;
  // An entry is never split: the part ends only after a whole one.
  if (lineCount_ > kReportPartLines) {
    writeReportLine(kToBeContinued);
    writeReportLine(kReportTearLine);
    // Without its closing lines the part is still whole: it goes all the
    // same, or waits for the next run.
    [[maybe_unused]] bool closed = flush();
    closePart();
    openPart();
  }
  return true;
}

void NewFilesReport::finish() {
  if (!partFile_) return;
  writeReportLine(kEndOfReport);
  writeReportLine(kReportTearLine);
  lastArea_.clear();
  // Unwritten closing lines leave the part for the next run to complete.
  if (flush() || !partHasEntries_) closePart();
}

void NewFilesReport::openPart() {
  dropPart();
  lastArea_.clear();
  lineCount_ = 0;
  partHasEntries_ = false;
  // Made under a temporary name and locked from its creation; renamed to
  // the name of a part in progress once it holds its head, so that the
  // next run never takes a part of a live run for a dead run's.
  std::string tempPath;
  std::unique_ptr<File> file = createTemporaryBeside(platform_, directory_ + kind_, tempPath);
  if (!file) {
    failed(shownPath(platform_, directory_) + " (" + failureReason(platform_, directory_) + ")");
    return;
  }
  partFile_ = std::move(file);
  partPath_ = tempPath;
  partSize_ = 0;
  pending_ = partHead();
  writeReportLine(kPartHeader);
  std::string path = directory_ + kind_ + hexName(platform_.randomNumber());
  // A head that cannot be written leaves nothing: flush removes the part.
  if (!flush()) return;
  if (!platform_.rename(tempPath, path)) {
    failed(shownPath(platform_, path) + " (" + platform_.lastErrorText() + ")");
    [[maybe_unused]] bool closed = partFile_->close();
    partFile_.reset();
    // Should this fail, the temporary is swept by the next run.
    [[maybe_unused]] bool removed = platform_.removeFile(tempPath);
    return;
  }
  partPath_ = path;
}

void NewFilesReport::closePart() {
  if (!partFile_) return;
  bool synced = partFile_->sync();
  bool closed = partFile_->close();
  if (!partHasEntries_) {
    if (!platform_.removeFile(partPath_)) {
      log_.line("Can't erase: " + shownPath(platform_, partPath_), logkind::kError);
    }
  } else if (synced && closed) {
    Published part = placePart(partPath_);
    if (part.ok) {
      log_.line("Report: " + shownPath(platform_, part.path), logkind::kAction);
    } else {
      failed(part.failure);
    }
  } else {
    failed(shownPath(platform_, partPath_) + " (" + platform_.lastErrorText() + ")");
  }
  // The lock goes with the part: a part not put in place is the next
  // run's to complete.
  partFile_.reset();
  partHasEntries_ = false;
  lineCount_ = 0;
}

void NewFilesReport::dropPart() {
  partFile_.reset();
  pending_.clear();
}

bool NewFilesReport::flush() {
  if (pending_.empty()) return true;
  std::string text;
  text.swap(pending_);
  if (partFile_->write(text)) {
    partSize_ += text.size();
    return true;
  }
  std::string reason = platform_.lastErrorText();
  // A torn write is cut back, so the part holds whole entries only. The
  // file that failed a write is written no more: a part with entries waits
  // for the next run, which completes it; the next entry begins a new one.
  [[maybe_unused]] bool cutBack = partFile_->truncate(partSize_);
  failed(shownPath(platform_, partPath_) + " (" + reason + ")");
  [[maybe_unused]] bool closed = partFile_->close();
  if (!partHasEntries_) {
    // Should this fail, the next run removes the part without entries.
    [[maybe_unused]] bool removed = platform_.removeFile(partPath_);
  }
  partFile_.reset();
  partHasEntries_ = false;
  return false;
}

void NewFilesReport::failed(const std::string& failure) {
  writeFailed_ = true;
  console_.writeColored("\r\nCan't write report: " + failure + "\r\nError!\r\n", color::kLightRed);
  log_.line("Can't write report: " + failure, logkind::kError);
}

void NewFilesReport::recoverParts() {
  for (const std::string& name : platform_.listNames(directory_, kind_)) {
    std::string path = directory_ + name;
    // A part whose lock is held is a live run's.
    std::unique_ptr<FileLock> lock = platform_.lock(path, LockTarget::kExisting);
    if (!lock) continue;
    std::optional<std::string> text = readWhole(platform_, path);
    if (!text) continue;
    std::size_t header = text->find(kPartHeader);
    bool entries = header != std::string::npos &&
                   text->size() > header + kPartHeader.size() + std::string_view("\r\n").size();
    if (!entries) {
      [[maybe_unused]] bool removed = platform_.removeFile(path);
      continue;
    }
    const std::string tearEnd = std::string(kReportTearLine) + "\r\n";
    if (!text->ends_with(tearEnd)) {
      std::string end = text->ends_with("\n") ? "" : "\r\n";
      end += std::string(kEndOfReport) + "\r\n" + tearEnd;
      std::unique_ptr<File> file = platform_.open(path, OpenMode::kAppend);
      if (!file || !file->write(end) || !file->sync() || !file->close()) {
        failed(shownPath(platform_, path) + " (" + platform_.lastErrorText() + ")");
        continue;
      }
    }
    Published part = placePart(path);
    if (part.ok) {
      recovered_ += *text;
      log_.line("Report of an earlier run: " + shownPath(platform_, part.path), logkind::kAction);
    } else {
      failed(part.failure);
    }
  }
}

FileReport::FileReport(Platform& platform, Console& console, LogWriter& log, std::string directory)
    : NewFilesReport(platform, console, log, std::move(directory), ".zumbra-stat-") {
  recoverParts();
  openPart();
}

Published FileReport::placePart(const std::string& path) {
  return placeNumbered(
      platform_, path, directory_, [](std::uint32_t n) { return formatText("STAT%04x.ST", {n}); },
      counter_, kReportNameTries);
}

MessageReport::MessageReport(Platform& platform, Console& console, LogWriter& log,
                             std::string directory, std::string_view address)
    : NewFilesReport(platform, console, log, std::move(directory), ".zumbra-msg-") {
  head_.fromName = "vorlanx poster";
  head_.toName = "SysOp";
  head_.subject = "New files report";
  head_.from = head_.to = messageAddress(address);
  head_.addressText = cut(address, 40);
  recoverParts();
  openPart();
}

std::string MessageReport::partHead() {
  LocalTime now = platform_.now();
  head_.dateText = ftsDateText(now);
  head_.serial = serials_.next(now);
  return messageHeader(head_) + messageControlLines(head_);
}

Published MessageReport::placePart(const std::string& path) {
  // The number is the one free when the message goes into place.
  std::uint32_t number = nextMessageNumber(platform_, directory_);
  return placeNumbered(platform_, path, directory_, messageName, number, kReportNameTries);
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
