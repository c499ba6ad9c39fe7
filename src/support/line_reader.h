// Reads text files line by line with block reads.
//
// A line ends at CR LF, at LF alone or at CR alone. Ctrl-Z (0x1A) ends the
// file when `stopAtCtrlZ` is set, and a UTF-8 byte-order mark at the very
// start is skipped when `skipByteOrderMark` is set. One reader serves the
// configuration files, list files and the section files.
#pragma once

#include <cstddef>
#include <memory>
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

  /// The bytes already read from the file and not yet returned as lines,
  /// for a caller that takes lines out of them itself (no copy, no call per
  /// line). They stop before a Ctrl-Z that ends the file; they are empty
  /// while the rest of an over-long line is being dropped.
  std::string_view buffered() const {
    if (skipping_) return {};
    return std::string_view(data_ + begin_, end_ - begin_);
  }
  /// Takes the first `size` bytes of `buffered()` as read; they must end
  /// with a line end that is complete (not a CR that an LF may follow).
  void consume(std::size_t size) { begin_ += size; }

 private:
  bool fill();
  void allocate(std::size_t size);

  File& file_;
  LineReaderOptions options_;
  std::unique_ptr<char[]> storage_;
  char* data_ = nullptr;      // the buffer inside storage_, 64-byte aligned
  std::size_t capacity_ = 0;  // bytes at data_
  std::size_t begin_ = 0;     // first unread byte at data_
  std::size_t end_ = 0;       // end of valid data at data_
  bool skipping_ = false;     // dropping the rest of an over-long line
  bool eof_ = false;
  bool failed_ = false;
  bool atStart_ = true;
};

}  // namespace zumbra
