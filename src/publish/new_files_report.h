// The new-files report: one entry per decoded file, under a heading for
// each run of files of one echo area, with its size and description; cut
// into parts of about 45 lines, each a report file (`FileReport`,
// "STAT%04x.ST" in the report directory) or a netmail message to the
// operator (`MessageReport`, in the netmail directory).
//
// A part is gathered in memory and written whole when it ends, through a
// hidden temporary renamed into place, so no tosser or reader ever meets a
// half-written one and a part without entries leaves nothing at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publish/stored_message.h"

namespace zumbra {

class Console;
class LogWriter;
class Platform;

/// Every 0x8D (CP866 En) becomes "H" and every 0x93 (CP866 U) "Y".
std::string replaceLookalikes(std::string_view text);

/// The tear line that ends every part.
inline constexpr std::string_view kReportTearLine = "--- VORLANX v1.5/DPMI";

/// A report entry lines past which the part ends.
inline constexpr int kReportPartLines = 45;

/// One decoded file for the report.
struct ReportEntry {
  std::string fileName;  ///< as the index names it
  std::string areaTag;   ///< as the index names it
  std::int64_t size = 0;
  /// The description lines (the FILE_ID.DIZ lines, or those that came with
  /// the file).
  std::vector<std::string> lines;
};

/// What the two kinds share.
class NewFilesReport {
 public:
  virtual ~NewFilesReport();
  NewFilesReport(const NewFilesReport&) = delete;
  NewFilesReport& operator=(const NewFilesReport&) = delete;

  /// Appends `text` (En as "H") and CR LF to the part.
  virtual void writeReportLine(std::string_view text);
  /// The entry of one file; ends the part after it when it is full.
  virtual void addFile(const ReportEntry& entry);
  /// The closing lines and the last part; the report is done.
  virtual void finish() = 0;

  /// True once a part could not be written (it was logged).
  bool writeFailed() const { return writeFailed_; }

 protected:
  NewFilesReport(Platform& platform, Console& console, LogWriter& log);

  /// Writes the part out (when it holds entries).
  virtual void closePart() = 0;
  /// Begins a new part.
  virtual void openPart() = 0;

  /// The heading of every part.
  void writePartHeader();
  /// The closing lines of the report.
  void writeClosingLines();
  /// Logs and shows a part that could not be written.
  void partFailed(const std::string& failure);

  Platform& platform_;
  Console& console_;
  LogWriter& log_;
  /// The part in progress.
  std::string part_;
  /// Entry lines in the part.
  int lineCount_ = 0;
  /// The area tag of the last heading, cut to 70.
  std::string lastArea_;
  bool writeFailed_ = false;
};

/// Report files STAT0000.ST, STAT0001.ST, ... in the report directory.
class FileReport : public NewFilesReport {
 public:
  FileReport(Platform& platform, Console& console, LogWriter& log, std::string directory);
  void finish() override;

 protected:
  void closePart() override;
  void openPart() override;

 private:
  std::string directory_;
  std::uint32_t counter_ = 0;
};

/// Netmail messages from "vorlanx poster" to "SysOp" at the own address.
class MessageReport : public NewFilesReport {
 public:
  MessageReport(Platform& platform, Console& console, LogWriter& log, std::string directory,
                std::string_view address);
  void finish() override;

 protected:
  void closePart() override;
  void openPart() override;

 private:
  std::string directory_;
  MessageHead head_;
  MsgIdSerials serials_;
};

/// The report of POSTSTAT `mode` (`kPostFile`, `kPostMsg`), its first part
/// begun; null for `kPostNo`.
std::unique_ptr<NewFilesReport> makeReport(std::uint8_t mode, Platform& platform, Console& console,
                                           LogWriter& log, const std::string& directory,
                                           const std::string& address);

}  // namespace zumbra
