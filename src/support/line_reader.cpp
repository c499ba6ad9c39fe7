#include "support/line_reader.h"

#include <cstring>

#include "platform/platform.h"

namespace zumbra {

LineReader::LineReader(File& file, LineReaderOptions options)
    : file_(file), options_(options) {
  if (options_.bufferSize < 256) options_.bufferSize = 256;
  buffer_.resize(options_.bufferSize);
}

LineReader::~LineReader() = default;

// Moves unread bytes to the front and reads more behind them; grows the
// buffer when a single line fills it. False when nothing more came.
bool LineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  long got = file_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (got < 0) {
    failed_ = true;
    eof_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  std::size_t old = end_;
  end_ += static_cast<std::size_t>(got);
  if (options_.stopAtCtrlZ) {
    const void* z = std::memchr(buffer_.data() + old, 0x1A, end_ - old);
    if (z) {
      end_ = static_cast<std::size_t>(static_cast<const char*>(z) - buffer_.data());
      eof_ = true;
    }
  }
  if (atStart_) {
    atStart_ = false;
    if (options_.skipByteOrderMark) {
      // Wait for three bytes (or the end) before deciding.
      while (end_ - begin_ < 3 && !eof_) {
        if (!fill()) break;
      }
      if (end_ - begin_ >= 3 && std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0)
        begin_ += 3;
    }
  }
  return true;
}

bool LineReader::next(std::string_view& line) {
  std::size_t scanFrom = begin_;
  for (;;) {
    const char* base = buffer_.data();
    const char* p = base + scanFrom;
    const char* stop = base + end_;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', stop - p));
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', (lf ? lf : stop) - p));
    const char* eol = cr ? cr : lf;
    if (eol) {
      // A CR at the end of the data may be followed by an LF not yet read.
      if (eol == cr && cr + 1 == stop && !eof_) {
        std::size_t lineStart = begin_;
        std::size_t offset = static_cast<std::size_t>(cr - base) - lineStart;
        if (fill()) {
          scanFrom = begin_ + offset;
          continue;
        }
        base = buffer_.data();
        cr = base + begin_ + offset;
        eol = cr;
        stop = base + end_;
      }
      std::size_t start = begin_;
      std::size_t length = static_cast<std::size_t>(eol - base) - start;
      std::size_t skip = 1;
      if (eol == cr && eol + 1 < stop && eol[1] == '\n') skip = 2;
      line = std::string_view(base + start, length);
      begin_ = start + length + skip;
      return true;
    }
    std::size_t scanned = end_ - begin_;
    if (!fill()) {
      if (end_ > begin_) {
        line = std::string_view(buffer_.data() + begin_, end_ - begin_);
        begin_ = end_;
        return true;
      }
      return false;
    }
    scanFrom = begin_ + scanned;
  }
}

}  // namespace zumbra
