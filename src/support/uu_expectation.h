// What the section files of an encoded file say its decoded form must be,
// and one read of a decoded file that yields what is checked against it.
//
// From the file's own begin line on, the last line beginning "sum -r" and
// holding " entire " gives the BSD sum and size of the whole file. Without
// one, a file whose lines from the begin line to its "end" line are all
// UUE data lines must have the size those lines declare. Anything else (a
// character table, XXE code) says nothing, and a decoder's exit code is all
// there is to go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Platform;

/// What a decoded file must be.
struct ResultExpectation {
  enum class Kind {
    kNone,        ///< nothing to check
    kSumAndSize,  ///< exactly `size` bytes of BSD sum `sum`
    kSize,        ///< exactly `size` bytes
  };
  Kind kind = Kind::kNone;
  std::uint16_t sum = 0;
  std::uint32_t size = 0;  ///< modulo 2^32, as the sum lines and the decoders count
};

/// True when `line` (its line end removed) is a UUE data line: a count
/// character and at most the groups it needs plus one check character,
/// every character in the UUE range 32..96. Blanks at its end may have
/// been lost in transit, so a shorter line counts too; an empty line is
/// one of no bytes. `bytes` receives the count.
bool isUueDataLine(std::string_view line, std::size_t& bytes);

/// Forms the expectation from the lines of the section files in order,
/// the first one from the file's own code on (see `startsOwnCode`).
class ExpectationScan {
 public:
  /// One line as read, its line end removed.
  void line(std::string_view text);
  /// `count` full data lines (an "M" and 60 characters of the UUE range)
  /// that were taken without being handed to `line`.
  void fullDataLines(std::size_t count);
  ResultExpectation expectation() const;

 private:
  enum class Phase { kBeforeBegin, kBody, kAfterEnd };
  Phase phase_ = Phase::kBeforeBegin;
  bool allData_ = true;
  std::uint64_t declared_ = 0;
  bool sumGiven_ = false;  ///< the last " entire " line gave a sum and a size
  std::uint16_t sum_ = 0;
  std::uint32_t size_ = 0;
};

/// The expectation from the section files `paths` (the first `listed` of
/// them) of the file `fileName`; none when one cannot be read.
ResultExpectation expectedResult(Platform& platform, const std::vector<std::string>& paths,
                                 std::size_t listed, std::string_view fileName);

/// True when a file of `size` bytes and BSD sum `sum` is what `expected`
/// says; always when it says nothing.
bool meetsExpectation(const ResultExpectation& expected, std::uint32_t size, std::uint16_t sum);

/// The expectation for messages: "sum/size 46273/1153" or "size 1153".
std::string expectationText(const ResultExpectation& expected);

/// Size, BSD sum and CRC-32 of a file, taken in one read.
struct FileDigest {
  bool ok = false;  ///< false: the file could not be opened or read
  std::uint32_t size = 0;
  std::uint16_t sum = 0;
  std::uint32_t crc = 0;
};

/// Reads the file at `path` once from start to end.
FileDigest digestFile(Platform& platform, std::string_view path);

}  // namespace zumbra
