#include "support/line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace zumbra {

LineReader::LineReader(File& file, LineReaderOptions options) : file_(file), options_(options) {
  if (options_.maxLineLength == 0) options_.maxLineLength = 1;
  if (options_.bufferSize < 256) options_.bufferSize = 256;
  allocate(options_.bufferSize);
}

LineReader::~LineReader() = default;

// A buffer of `size` bytes holding the unread bytes of the old one at its
// start. It is aligned to 64 bytes: on some processors the kernel's copy
// out of the page cache runs several times slower when the destination
// lies 1 to 31 bytes past the source's offset within a page, which a fresh
// heap block (16 bytes past a page) meets with every file's first block.
void LineReader::allocate(std::size_t size) {
  constexpr std::size_t kAlign = 64;
  std::unique_ptr<char[]> storage(new char[size + kAlign]);
  auto address = reinterpret_cast<std::uintptr_t>(storage.get());
  char* data = storage.get() + (kAlign - address % kAlign) % kAlign;
  if (end_ > begin_) std::memcpy(data, data_ + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  storage_ = std::move(storage);
  data_ = data;
  capacity_ = size;
}

// Moves unread bytes to the front and reads more behind them; grows the
// buffer when a single line fills it. False when nothing more came.
bool LineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(data_, data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // One line fills the buffer: grow it, but never beyond the longest
    // line kept and its line end (the caller cuts longer lines).
    std::size_t limit = options_.maxLineLength + 2;
    if (capacity_ >= limit) return false;
    allocate(std::min(capacity_ * 2, limit));
  }
  long got = file_.read(data_ + end_, capacity_ - end_);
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
    const void* z = std::memchr(data_ + old, 0x1A, end_ - old);
    if (z) {
      end_ = static_cast<std::size_t>(static_cast<const char*>(z) - data_);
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
      if (end_ - begin_ >= 3 && std::memcmp(data_ + begin_, "\xEF\xBB\xBF", 3) == 0) begin_ += 3;
    }
  }
  return true;
}

bool LineReader::next(std::string_view& line) {
  std::size_t scanFrom = begin_;
  for (;;) {
    const char* base = data_;
    const char* p = base + scanFrom;
    const char* stop = base + end_;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', stop - p));
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', (lf ? lf : stop) - p));
    const char* eol = cr ? cr : lf;
    if (eol && eol == cr && cr + 1 == stop && !eof_) {
      // A CR at the end of the data may be followed by an LF not yet read.
      std::size_t offset = static_cast<std::size_t>(cr - base) - begin_;
      if (fill()) {
        scanFrom = begin_ + offset;
        continue;
      }
      base = data_;
      stop = base + end_;
      cr = base + begin_ + offset;
      // Nothing more could be read although the file goes on: the buffer
      // is full, so this is an over-long line; it is cut below.
      eol = eof_ ? cr : nullptr;
    }
    if (eol) {
      std::size_t start = begin_;
      std::size_t length = static_cast<std::size_t>(eol - base) - start;
      std::size_t skip = 1;
      if (eol == cr && eol + 1 < stop && eol[1] == '\n') skip = 2;
      begin_ = start + length + skip;
      if (skipping_) {
        // The end of an over-long line whose start was returned already.
        skipping_ = false;
        scanFrom = begin_;
        continue;
      }
      if (length > options_.maxLineLength) length = options_.maxLineLength;
      line = std::string_view(base + start, length);
      return true;
    }
    std::size_t pending = end_ - begin_;
    if (pending > options_.maxLineLength) {
      // No line end within the longest line kept: return its start (once)
      // and drop the rest of it up to its line end.
      std::size_t start = begin_;
      bool first = !skipping_;
      // Keep the last byte: it may be a CR whose LF comes next.
      begin_ = end_ - 1;
      if (data_[begin_] != '\r') begin_ = end_;
      skipping_ = true;
      if (first) {
        line = std::string_view(data_ + start, options_.maxLineLength);
        return true;
      }
      scanFrom = begin_;
      continue;
    }
    if (!fill()) {
      if (end_ > begin_) {
        std::size_t length = end_ - begin_;
        std::size_t start = begin_;
        begin_ = end_;
        if (skipping_) {
          skipping_ = false;
          return false;
        }
        if (length > options_.maxLineLength) length = options_.maxLineLength;
        line = std::string_view(data_ + start, length);
        return true;
      }
      skipping_ = false;
      return false;
    }
    scanFrom = begin_ + pending;
  }
}

}  // namespace zumbra
