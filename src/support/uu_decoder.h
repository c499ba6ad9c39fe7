// The internal UUE decoder: turns the section files of one encoded file
// into the decoded file, checking it against the BSD checksum and size of
// the "sum -r ... entire ..." trailer or, without one, the end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/uu_expectation.h"
#include "support/uue_names.h"

namespace zumbra {

class Console;
class File;
class LogWriter;
class Platform;
class PieceWorker;

/// The state of one decode; cleared when a decode starts, carried across
/// all section files of the encoded file.
struct DecodeState {
  std::uint16_t fileSum = 0;           ///< BSD checksum of all decoded bytes
  std::uint32_t fileSize = 0;          ///< decoded bytes (modulo 2^32)
  std::uint16_t expectedFileSum = 0;   ///< from the last " entire " line
  std::uint32_t expectedFileSize = 0;  ///< from the same line
  bool fileOk = false;                 ///< the decode is good so far
  /// What the lines read so far say the decoded file must be.
  ExpectationScan expectation;
};

/// What one section file holds against its own "sum -r/size S/N section
/// (from ... to ...)" line. The line gives the BSD sum and the size of the
/// section's encoded lines as they were posted, each with a line feed:
/// from the "begin" line or the first data line to the last data line or
/// the "end" line, the blank lines that mail may add left out.
struct SectionSum {
  std::uint16_t sum = 0;   ///< BSD sum of the section's encoded lines as read
  std::uint32_t size = 0;  ///< their bytes (modulo 2^32)
  bool lineSeen = false;   ///< the section has a "sum -r ... section" line
  std::uint16_t expectedSum = 0;
  std::uint32_t expectedSize = 0;
  /// True when the section has its line and holds what the line says.
  bool matches() const { return lineSeen && sum == expectedSum && size == expectedSize; }
};

/// Where the decode of a first section file starts: at the first header or
/// begin line of the file itself, when there is one (see `findOwnCode`).
struct DecodeStart {
  std::string_view fileName;
  OwnCodeSearch ownCode;
};

/// The BSD `sum -r` checksum: per byte, rotate right by one bit, add the
/// byte, modulo 65536.
std::uint16_t bsdSumAdd(std::uint16_t sum, const void* data, std::size_t size);

/// The buffered output of a decode. Keeps the count, the CRC-32 and, from
/// `startSum` on, the BSD checksum of every byte handed to it, and
/// remembers whether any write to the file failed (the bytes after a failed
/// write are counted but not written). A full buffer of a large file has
/// its BSD sum taken by a second thread, and its CRC taken and is written by
/// a third, while the next buffer is filled: the decode waits for neither.
class DecodeOutput {
 public:
  /// `file` must stay open while the output is used; nullptr discards.
  explicit DecodeOutput(File* file, std::size_t bufferSize = 512 * 1024);
  ~DecodeOutput();
  DecodeOutput(const DecodeOutput&) = delete;
  DecodeOutput& operator=(const DecodeOutput&) = delete;

  /// The bytes that fit without writing out the buffer.
  std::size_t room() const { return end_ - used_; }
  /// Room for at least `size` bytes (at most 64) at the returned pointer;
  /// writes out the buffer first when it is too full.
  unsigned char* reserve(std::size_t size) {
    if (end_ - used_ < size) drainFull();
    return buffer_ + used_;
  }
  /// The first `size` bytes at the last `reserve` are output.
  void commit(std::size_t size) { used_ += size; }
  /// Writes the buffer to the file; false when any write has failed.
  [[nodiscard]] bool flush();
  /// True when a write to the file has failed.
  bool failed() const { return failed_; }
  /// Bytes handed to the output so far (written or buffered).
  std::uint64_t bytes() const { return total_ + used_; }
  /// CRC-32 of those bytes; flushes first.
  std::uint32_t crc();
  /// The BSD checksum starts at `start` with the next byte output.
  void startSum(std::uint16_t start);
  /// The BSD checksum from `startSum` up to the last byte output.
  std::uint16_t sum();

 private:
  void drain();
  void drainFull();
  void settle();
  // The checksums of the bytes from `sumFrom_` (the BSD sum) and from the
  // start (the CRC) of the current buffer up to `used_`.
  void checksumHere();

  File* file_;
  std::size_t end_;
  std::unique_ptr<unsigned char[]> buffers_[2];
  unsigned char* buffer_;  // the one being filled
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
  std::uint32_t reg_ = 0xFFFFFFFFu;
  std::uint16_t sum_ = 0;
  std::size_t sumFrom_ = 0;  // the first byte of the buffer not summed yet
  bool summing_ = false;
  bool failed_ = false;
  // Threads for full buffers of a large file, started by the first one:
  // one takes the BSD sum (`sum_` is its to update while `sumPending_`),
  // the other takes the CRC (`reg_`, while `writePending_`) and writes the
  // buffer (`writing_`) when the file can be written without reporting
  // from there (`unreported_`); else the first takes the CRC as well.
  struct Piece {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
  };
  std::unique_ptr<PieceWorker> summer_;
  std::unique_ptr<PieceWorker> writer_;
  bool sumPending_ = false;
  bool writePending_ = false;
  bool unreported_ = true;
  Piece writing_;
  long written_ = 0;
};

/// Reads one section file and appends its decoded bytes to `out`, updating
/// `state`. False (and nothing read) when the file cannot be opened or is
/// not a regular file.
[[nodiscard]] bool decodeSectionFile(Platform& platform, std::string_view path, DecodeOutput& out,
                                     DecodeState& state);
/// The same on an open section file, read from its current position; with
/// `start`, the lines before the file's own code are passed over unread.
/// With `section`, every line is taken one by one and the section's own
/// lines are summed there, as far as its own sum line (see `SectionSum`).
void decodeSectionStream(File& input, DecodeOutput& out, DecodeState& state,
                         const DecodeStart* start = nullptr, SectionSum* section = nullptr);

/// The ways of decoding a full data line and of taking the BSD checksum,
/// for tests and benchmarks.
namespace uuimpl {
/// The 15 groups of a line of at least 61 characters (`line` at the count
/// character) into 45 bytes at `out`, which has room for 64: up to four
/// bytes behind the 45 may be overwritten.
void fullLinePortable(const unsigned char* line, unsigned char* out);
/// True when the CPU has SSSE3.
bool haveSsse3();
/// The same sixteen characters at a time; the portable form without SSSE3.
void fullLineSsse3(const unsigned char* line, unsigned char* out);
/// `bsdSumAdd` one byte after the other.
std::uint16_t bsdSumSerial(std::uint16_t sum, const void* data, std::size_t size);
/// True when the CPU has AVX2.
bool haveAvx2();
/// `bsdSumAdd` 32 bytes at a time with AVX2; the serial form without it.
std::uint16_t bsdSumAvx2(std::uint16_t sum, const void* data, std::size_t size);
}  // namespace uuimpl

/// Why a decode failed when the encoded data is not to blame: no other
/// decoder could do better on the same files and disk.
enum class DecodeFault {
  kNone,         ///< decoded, or refused on the data (sums, size, end marker, a missing section)
  kNotRegular,   ///< a section file is no regular file (a device, a FIFO)
  kEnvironment,  ///< a section could not be opened or read, the output not created or written
};

/// What `decodeInternal` reports.
struct DecodeResult {
  bool ok = false;                ///< the decoded file is good and was written in full
  std::uint32_t decodedSize = 0;  ///< size of the output file when it was closed
  std::uint32_t crc = 0;          ///< CRC-32 of the output's contents when `ok`
  std::uint16_t sum = 0;          ///< BSD sum of the output's contents when `ok`
  /// What the section files say the file must be, for the check that the
  /// driver makes of every decoder's result.
  ResultExpectation expectation;
  DecodeFault fault = DecodeFault::kNone;
  std::string faultPath;  ///< the file the fault met (a section or the output)
  std::string faultText;  ///< the system's text of its error
};

/// What `decodeInternal` decodes: one encoded file.
struct DecodeRequest {
  /// Paths of the section files 1, 2, ... in order, up to the first number
  /// the index does not list.
  std::vector<std::string> sectionPaths;
  /// Number of sections the index lists (shown as the total of the
  /// progress and of "n section(s) decoded Ok").
  std::size_t listedSections = 0;
  /// Name of the encoded file.
  std::string fileName;
  /// The bytes of the first section file when the caller holds them
  /// already (read once for the description too); null: read from disk.
  const std::string* firstSectionBytes = nullptr;
};

/// Decodes the section files of `request` into `outputPath`, showing the
/// progress on `console` and logging to `log`. Nothing of the first
/// section file before the file's own header or begin line (named by
/// `request.fileName`) is decoded: a message may quote other code, or hold
/// a line that looks like a data line, before it. The output is deleted when
/// the checksum, the size or the end marker fails or a write fails; after
/// a missing section file it stays as far as it was written. Section files
/// are read only when they are regular files. A section that cannot be
/// opened or read and an output that cannot be created or written end the
/// decode with `fault` set, naming the file and the system's error.
DecodeResult decodeInternal(Platform& platform, Console& console, LogWriter& log,
                            const DecodeRequest& request, std::string_view outputPath);

/// Reads the one section file at `path` (`first`: the first section of
/// `fileName`, read from the file's own code on) by the decoder's line
/// rules, without output, and says what it holds against its own sum line.
/// Only a file that failed needs this: a good decode never pays for it.
/// False when the file cannot be opened or read.
[[nodiscard]] bool checkSectionFile(Platform& platform, std::string_view path,
                                    std::string_view fileName, bool first, SectionSum& section);

}  // namespace zumbra
