// Reads text files line by line with block reads.
//
// A line ends at CR LF, at LF alone or at CR alone. Ctrl-Z (0x1A) ends the
// file when `stopAtCtrlZ` is set, and a UTF-8 byte-order mark at the very
// start is skipped when `skipByteOrderMark` is set. One reader serves the
// configuration files, list files and the section files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zumbra {

class File;

struct LineReaderOptions {
  bool stopAtCtrlZ = true;
  bool skipByteOrderMark = false;
  std::size_t bufferSize = 64 * 1024;
  /// A longer line is returned cut to this length and the rest of it, up
  /// to its line end, is dropped, so that no input can make the reader
  /// hold more than this much of one line.
  std::size_t maxLineLength = 1024 * 1024;
};

class LineReader {
 public:
  /// `file` must stay open while the reader is used.
  explicit LineReader(File& file, LineReaderOptions options = {});
  ~LineReader();

  /// The next line without its end. The view stays valid until the next
  /// call. Returns false at the end of the file or after a read error
  /// (then `failed()` is true); a last line without line end is returned.
  bool next(std::string_view& line);
  /// True when a read error ended the lines.
  bool failed() const { return failed_; }

 private:
  bool fill();

  File& file_;
  LineReaderOptions options_;
  std::string buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // end of valid data in buffer_
  bool skipping_ = false;  // dropping the rest of an over-long line
  bool eof_ = false;
  bool failed_ = false;
  bool atStart_ = true;
};

}  // namespace zumbra
