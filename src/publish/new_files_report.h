// The new-files report: one entry per decoded file, under a heading for
// each run of files of one echo area, with its size and description; cut
// into parts of about 45 lines, each a report file (`FileReport`,
// "STAT%04x.ST" in the report directory) or a netmail message to the
// operator (`MessageReport`, in the netmail directory).
//
// The part in progress is a hidden file of its own in that directory
// (".zumbra-stat-" or ".zumbra-msg-" and a random part, locked by the run,
// matched by no mask of a tosser or mail processor). Each entry goes into
// it in one write; once the part is complete it is renamed to its numbered
// name without replacing. A part without entries is removed. A part that a
// dead run left (killed, or stopped by a fatal error) is completed and put
// in place by the next report made in that directory, so the entries of a
// killed run are reported once all the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publish/published_file.h"
#include "publish/stored_message.h"

namespace zumbra {

class Console;
class File;
class LogWriter;
class Platform;

/// Every 0x8D (CP866 En) becomes "H" and every 0x93 (CP866 U) "Y".
std::string replaceLookalikes(std::string_view text);

/// The tear line that ends every part.
inline constexpr std::string_view kReportTearLine = "--- VORLANX v1.5/DPMI";

/// The entry lines past which a part ends.
inline constexpr int kReportPartLines = 45;

/// One decoded file for the report.
struct ReportEntry {
  std::string fileName;  ///< as the index names it
  std::string areaTag;   ///< as the index names it
  std::int64_t size = 0;
  /// The description lines (the FILE_ID.DIZ lines, or those that came with
  /// the file).
  std::vector<std::string> lines;
  /// Completing a file an earlier run placed: an entry line of the same
  /// text in a part that run left is that run's, and is not written again.
  bool resuming = false;
};

/// What the two kinds share.
class NewFilesReport {
 public:
  /// Leaves the part in progress as it is, for the next run: only `finish`
  /// completes the report.
  virtual ~NewFilesReport();
  NewFilesReport(const NewFilesReport&) = delete;
  NewFilesReport& operator=(const NewFilesReport&) = delete;

  /// Appends `text` (En as "H") and CR LF to what goes into the part next.
  virtual void writeReportLine(std::string_view text);
  /// The entry of one file, in one write; ends the part after it when it
  /// is full. False, with nothing of it in the part, when it could not be
  /// written (logged and shown).
  [[nodiscard]] virtual bool addFile(const ReportEntry& entry);
  /// The closing lines and the last part; the report is done.
  virtual void finish();

  /// True once a part or an entry could not be written.
  bool writeFailed() const { return writeFailed_; }

 protected:
  /// `kind` begins the hidden names of the parts in progress.
  NewFilesReport(Platform& platform, Console& console, LogWriter& log, std::string directory,
                 std::string kind);

  /// Puts a complete part file in place under the next free name.
  virtual Published placePart(const std::string& path) = 0;
  /// The text a part file begins with, before the part header.
  virtual std::string partHead() = 0;

  /// Puts the parts dead runs left in place (or removes those without
  /// entries); called once by the constructors of the kinds.
  void recoverParts();
  /// Begins a new part: its file, its head and the part header.
  void openPart();
  /// Puts the part in place when it holds entries; removes it otherwise.
  /// Its lock goes with it.
  void closePart();

  Platform& platform_;
  Console& console_;
  LogWriter& log_;
  const std::string directory_;

 private:
  /// Writes what waits in `pending_` to the part file; false (the file cut
  /// back, nothing pending) when it could not be written.
  bool flush();
  void failed(const std::string& failure);
  void dropPart();

  const std::string kind_;
  std::string partPath_;
  std::unique_ptr<File> partFile_;
  std::uint64_t partSize_ = 0;
  bool partHasEntries_ = false;
  /// Text waiting to go into the part.
  std::string pending_;
  /// Entry lines in the part.
  int lineCount_ = 0;
  /// The area tag of the last heading, cut to 70.
  std::string lastArea_;
  bool writeFailed_ = false;
  /// The text of the parts of dead runs put in place by this report.
  std::string recovered_;
};

/// Report files STAT0000.ST, STAT0001.ST, ... in the report directory.
class FileReport : public NewFilesReport {
 public:
  FileReport(Platform& platform, Console& console, LogWriter& log, std::string directory);

 protected:
  Published placePart(const std::string& path) override;
  std::string partHead() override { return {}; }

 private:
  std::uint32_t counter_ = 0;
};

/// Netmail messages from "vorlanx poster" to "SysOp" at the own address.
class MessageReport : public NewFilesReport {
 public:
  MessageReport(Platform& platform, Console& console, LogWriter& log, std::string directory,
                std::string_view address);

 protected:
  Published placePart(const std::string& path) override;
  std::string partHead() override;

 private:
  MessageHead head_;
  MsgIdSerials serials_;
};

/// The report of POSTSTAT `mode` (`kPostFile`, `kPostMsg`), the parts dead
/// runs left put in place and its first part begun; null for `kPostNo`.
std::unique_ptr<NewFilesReport> makeReport(std::uint8_t mode, Platform& platform, Console& console,
                                           LogWriter& log, const std::string& directory,
                                           const std::string& address);

}  // namespace zumbra
