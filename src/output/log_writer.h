// The log file: one dated block per run, one time-stamped line per event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zumbra {

class Console;
class File;
class Platform;

/// Line kinds and their marks in the first column.
namespace logkind {
inline constexpr std::uint8_t kDetail = 0;  ///< " "
inline constexpr std::uint8_t kForced = 1;  ///< "-"
inline constexpr std::uint8_t kAction = 2;  ///< "+"
inline constexpr std::uint8_t kDupe = 3;    ///< "$"
inline constexpr std::uint8_t kError = 4;   ///< "!"
inline constexpr std::uint8_t kQuery = 5;   ///< "?"
inline constexpr std::uint8_t kResult = 6;  ///< "="
}  // namespace logkind

/// The log writer. Before `open` and after `close` every call does nothing,
/// so it can be handed around from the start of the run. Nothing is kept
/// in memory: each line goes to the file whole, in one write.
class LogWriter {
 public:
  /// `banner` heads every block: the banner line printed at start.
  LogWriter(Platform& platform, std::string banner);
  ~LogWriter();

  /// Opens the log: completes `logFile` (a bare name lies in `logDir`, the
  /// home's log directory), tells the screen where the log goes, appends
  /// the header and logs
  /// `firstEntry` with kind 0. `level` 0 means no log. A file that cannot
  /// be opened is told of on the error stream, with the reason; the lines
  /// are then lost.
  void open(Console& console, std::string_view logFile, std::uint8_t level, std::string_view logDir,
            std::string_view firstEntry);
  /// Appends one line; nothing at level 0 or when not open.
  void line(std::string_view text, std::uint8_t kind);
  /// Writes the closing line and closes the file.
  void close();

  bool isOpen() const { return open_; }
  /// 0 no log, 1 normal, 2 full (detail lines are written by callers only
  /// when this is 2).
  std::uint8_t level() const { return level_; }
  bool full() const { return open_ && level_ == 2; }

 private:
  void write(std::string_view text);

  Platform& platform_;
  std::string banner_;
  std::unique_ptr<File> file_;
  std::uint8_t level_ = 0;
  bool open_ = false;
};

}  // namespace zumbra
