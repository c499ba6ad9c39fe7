/*
 * Reads the text of a file's sections to learn what size, and where given what BSD sum, the
 * decoded file must have, and measures a finished file for comparison. `expectedResult` feeds the
 * lines of the sections, in order, to one `ExpectationScan`, whose phase moves from before the
 * begin line to the body to after the end line. An " entire " line takes precedence over the size
 * added up from the data lines. `meetsExpectation` then compares the outcome with a size and sum
 * such as `digestFile` takes from disk.
 */
#include "support/uu_expectation.h"

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/line_reader.h"
#include "support/uu_decoder.h"
#include "support/uue_names.h"

namespace zumbra {

namespace {

constexpr std::size_t kFullLineBytes = 45;

// The cast keeps bytes from 128 up from counting as blanks where `char` is signed.
bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view trimmedEnd(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trimmed(std::string_view text) {
  text = trimmedEnd(text);
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The first run of decimal digits at or after `from`, modulo 2^32.
bool nextNumber(std::string_view text, std::size_t& from, std::uint32_t& value) {
  while (from < text.size() && (text[from] < '0' || text[from] > '9')) ++from;
  if (from >= text.size()) return false;
  std::uint32_t v = 0;
  while (from < text.size() && text[from] >= '0' && text[from] <= '9') {
    v = v * 10u + static_cast<std::uint32_t>(text[from++] - '0');
  }
  value = v;
  return true;
}

}  // namespace

bool isUueDataLine(std::string_view line, std::size_t& bytes) {
  line = trimmedEnd(line);
  bytes = 0;
  if (line.empty()) return true;
  for (char c : line) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 96) return false;
  }
  // 'M' is 77, so 77 - 32 gives 45 bytes; a backquote (96) gives 64, which the mask turns into 0,
  // the same as a space.
  std::size_t count = (static_cast<unsigned char>(line[0]) - 32u) & 63u;
  std::size_t groups = (count + 2) / 3;
  // One character beyond the groups is allowed: for 45 bytes, 15 groups make 60 characters, so up
  // to 61 may follow the count. Shorter lines pass, since trailing blanks were cut above.
  if (line.size() - 1 > 4 * groups + 1) return false;
  bytes = count;
  return true;
}

void ExpectationScan::line(std::string_view text) {
  std::string_view bare = trimmed(text);
  if (phase_ == Phase::kBeforeBegin) {
    if (beginLineName(bare)) phase_ = Phase::kBody;
    return;
  }
  if (bare.starts_with("sum -r") && bare.find(" entire ") != std::string_view::npos) {
    std::size_t at = 0;
    std::uint32_t sum = 0;
    std::uint32_t size = 0;
    // The first call leaves `at` behind the sum's digits, so the second finds the size. A later "
    // entire " line replaces the values, and one without two numbers withdraws them.
    sumGiven_ = nextNumber(bare, at, sum) && nextNumber(bare, at, size);
    sum_ = static_cast<std::uint16_t>(sum);
    size_ = size;
  }
  if (phase_ != Phase::kBody) return;
  // No data line is lost here: lower-case letters lie above 96, which `isUueDataLine` refuses.
  if (bare.starts_with("end")) {
    phase_ = Phase::kAfterEnd;
    return;
  }
  std::size_t bytes = 0;
  // Takes `text`, not `bare`: a leading space is a count character, and trimming it would make the
  // next character the count.
  if (isUueDataLine(text, bytes)) {
    declared_ += bytes;
  } else {
    allData_ = false;
  }
}

// Must add what `line` would for the same lines: 100 full lines add 4500 bytes.
void ExpectationScan::fullDataLines(std::size_t count) {
  if (phase_ == Phase::kBody) declared_ += kFullLineBytes * count;
}

ResultExpectation ExpectationScan::expectation() const {
  ResultExpectation expected;
  if (sumGiven_) {
    expected.kind = ResultExpectation::Kind::kSumAndSize;
    expected.sum = sum_;
    // Without a trailer the size holds only if the end line was reached and every body line passed
    // as data.
    expected.size = size_;
  } else if (phase_ == Phase::kAfterEnd && allData_) {
    expected.kind = ResultExpectation::Kind::kSize;
    expected.size = static_cast<std::uint32_t>(declared_);
  }
  return expected;
}

ResultExpectation expectedResult(Platform& platform, const std::vector<std::string>& paths,
                                 std::size_t listed, std::string_view fileName) {
  ExpectationScan scan;
  LineReaderOptions options;
  options.stopAtCtrlZ = true;
  std::size_t count = std::min(listed, paths.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_ptr<File> in = platform.open(paths[i], OpenMode::kRead);
    if (!in) return {};
    OwnCodeSearch ownCode;
    if (i == 0) {
      LineReader search(*in, options);
      ownCode = findOwnCode(search, fileName, OwnCodeScope::kStart);
      // The search has consumed input, so the second reader must start again from the beginning.
      if (search.failed() || !in->seek(0)) return {};
    }
    bool before = ownCode.found;
    LineReader reader(*in, options);
    std::string_view text;
    while (reader.next(text)) {
      if (before) {
        // The matching line itself goes on to the scan, which may need it as the begin line.
        if (!startsOwnCode(text, fileName, ownCode)) continue;
        before = false;
      }
      scan.line(text);
    }
    if (reader.failed()) return {};
  }
  return scan.expectation();
}

bool meetsExpectation(const ResultExpectation& expected, std::uint32_t size, std::uint16_t sum) {
  switch (expected.kind) {
    case ResultExpectation::Kind::kNone:
      return true;
    case ResultExpectation::Kind::kSumAndSize:
      return size == expected.size && sum == expected.sum;
    case ResultExpectation::Kind::kSize:
      return size == expected.size;
  }
  return false;
}

std::string expectationText(const ResultExpectation& expected) {
  switch (expected.kind) {
    case ResultExpectation::Kind::kNone:
      return "nothing";
    case ResultExpectation::Kind::kSumAndSize:
      return "sum/size " + numberText(expected.sum) + "/" + numberText(expected.size);
    case ResultExpectation::Kind::kSize:
      return "size " + numberText(expected.size);
  }
  return {};
}

FileDigest digestFile(Platform& platform, std::string_view path) {
  FileDigest digest;
  std::uint32_t reg = 0xFFFFFFFFu;
  std::uint16_t sum = 0;
  std::int64_t total =
      readFileBlocks(platform, path, [&](const unsigned char* data, std::size_t n) {
        reg = crc32Update(reg, data, n);
        sum = bsdSumAdd(sum, data, n);
      });
  if (total < 0) return digest;
  digest.ok = true;
  // Kept modulo 2^32, like the sizes it is compared with.
  digest.size = static_cast<std::uint32_t>(total);
  digest.sum = sum;
  digest.crc = ~reg;
  return digest;
}

}  // namespace zumbra
