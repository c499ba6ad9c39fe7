/*
 * Serves a file's bytes from memory through copies at a current position. MemoryFile owns its
 * content, can grow, and can be told to fail reads or writes at a set offset; MemoryView only
 * reads bytes it borrows. Reads return 0 at the end and move the position by what they copied.
 */
#include "support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace zumbra {

long MemoryFile::read(void* buffer, std::size_t size) {
  ++readCalls_;
  largestRead_ = std::max(largestRead_, size);
  if (closed_) return -1;
  if (position_ >= failReadAt_) return -1;
  std::size_t available = position_ < content_.size() ? content_.size() - position_ : 0;
  std::size_t n = std::min(size, available);
  // A read that would cross the failure offset is cut short there, and the next one fails: with
  // the offset at 10 and the position at 8, a request for 4 gives at most 2 bytes, then -1.
  if (failReadAt_ != UINT64_MAX) {
    n = std::min<std::uint64_t>(n, failReadAt_ - position_);
  }
  if (n > 0) std::memcpy(buffer, content_.data() + position_, n);
  position_ += n;
  return static_cast<long>(n);
}

bool MemoryFile::write(const void* data, std::size_t size) {
  ++writeCalls_;
  if (closed_) return false;
  if (position_ + size > writeLimit_) {
    // Nothing clears this flag, so sync and close report the failed write too.
    writeFailed_ = true;
    return false;
  }
  // After a seek past the end, the resize fills the gap with zero bytes.
  if (position_ + size > content_.size()) content_.resize(position_ + size);
  if (size > 0) std::memcpy(content_.data() + position_, data, size);
  position_ += size;
  return true;
}

bool MemoryFile::seek(std::uint64_t offset) {
  if (closed_) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

std::int64_t MemoryFile::size() {
  if (closed_) return -1;
  return static_cast<std::int64_t>(content_.size());
}

bool MemoryFile::truncate(std::uint64_t length) {
  if (closed_) return false;
  content_.resize(static_cast<std::size_t>(length));
  return true;
}

bool MemoryFile::sync() {
  return !closed_ && !writeFailed_;
}

bool MemoryFile::close() {
  if (closed_) return false;
  closed_ = true;
  return !writeFailed_;
}

long MemoryView::read(void* buffer, std::size_t size) {
  std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  std::size_t n = std::min(size, available);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<long>(n);
}

bool MemoryView::seek(std::uint64_t offset) {
  position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
  return true;
}

}  // namespace zumbra
