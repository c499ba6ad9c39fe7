// A `File` kept in memory: lets tests and fuzz targets feed readers and
// writers without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace zumbra {

class MemoryFile : public File {
 public:
  MemoryFile() = default;
  /// A file holding `content`, positioned at its start.
  explicit MemoryFile(std::string content) : content_(std::move(content)) {}

  long read(void* buffer, std::size_t size) override;
  bool write(const void* data, std::size_t size) override;
  using File::write;
  bool seek(std::uint64_t offset) override;
  std::int64_t size() override;
  bool truncate(std::uint64_t length) override;
  bool sync() override;
  bool close() override;

  /// Everything written or given so far.
  const std::string& content() const { return content_; }
  /// Reads fail (return -1) once `offset` bytes have been read.
  void failReadsAt(std::uint64_t offset) { failReadAt_ = offset; }
  /// Writes fail once the file would grow past `limit` bytes (a full disk).
  void failWritesPast(std::uint64_t limit) { writeLimit_ = limit; }
  /// Largest single read request seen, to check buffering.
  std::size_t largestRead() const { return largestRead_; }
  /// Number of read calls made.
  std::size_t readCalls() const { return readCalls_; }
  /// Number of write calls made.
  std::size_t writeCalls() const { return writeCalls_; }
  bool closed() const { return closed_; }

 private:
  std::string content_;
  std::size_t position_ = 0;
  std::uint64_t failReadAt_ = UINT64_MAX;
  std::uint64_t writeLimit_ = UINT64_MAX;
  std::size_t largestRead_ = 0;
  std::size_t readCalls_ = 0;
  std::size_t writeCalls_ = 0;
  bool closed_ = false;
  bool writeFailed_ = false;
};

/// A read-only `File` over bytes held elsewhere (which must outlive it):
/// reading a file already in memory again costs no copy and no call.
class MemoryView final : public File {
 public:
  explicit MemoryView(std::string_view bytes) : bytes_(bytes) {}

  long read(void* buffer, std::size_t size) override;
  bool write(const void*, std::size_t) override { return false; }
  using File::write;
  bool seek(std::uint64_t offset) override;
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  bool truncate(std::uint64_t) override { return false; }
  bool sync() override { return true; }
  bool close() override { return true; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace zumbra
