#include "support/uu_decoder.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#define ZUMBRA_UU_SIMD 1
#endif

#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/line_reader.h"
#include "support/text.h"

namespace zumbra {
namespace {

// Longest line the decoder looks at; longer lines (and empty ones) are
// skipped before they are trimmed.
constexpr std::size_t kMaxLineLength = 128;
// Characters of a full data line: the count and 15 groups of four.
constexpr std::size_t kFullLineLength = 61;
constexpr std::size_t kGroupsPerLine = 15;
constexpr std::size_t kBytesPerLine = 45;
// A count character stands for up to 63 bytes; room for those in one go.
constexpr std::size_t kMaxCount = 63;

inline bool startsWith(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

inline std::uint16_t rotateAdd(std::uint16_t sum, unsigned char byte) {
  sum = static_cast<std::uint16_t>((sum >> 1) | (sum << 15));
  return static_cast<std::uint16_t>(sum + byte);
}

// The 6-bit value of a UUE character: (c - 32) mod 64, so the space and the
// grave accent both stand for 0.
inline unsigned sixBits(unsigned char c) { return (c - 32u) & 63u; }

// Three bytes from four characters at `p`.
inline void decodeGroup(const unsigned char* p, unsigned char* out) {
  unsigned a = sixBits(p[0]), b = sixBits(p[1]), c = sixBits(p[2]), d = sixBits(p[3]);
  out[0] = static_cast<unsigned char>(a << 2 | b >> 4);
  out[1] = static_cast<unsigned char>(b << 4 | c >> 2);
  out[2] = static_cast<unsigned char>(c << 6 | d);
}

}  // namespace

namespace uuimpl {

void fullLinePortable(const unsigned char* p, unsigned char* out) {
  for (std::size_t g = 0; g < kGroupsPerLine; ++g) decodeGroup(p + 1 + 4 * g, out + 3 * g);
}

}  // namespace uuimpl

namespace {

#ifdef ZUMBRA_UU_SIMD
inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// True when every byte of `x` lies in 32..96 (as signed bytes, so that the
// codes from 128 up count as outside).
inline __m128i outsideUueRange(__m128i x) {
  __m128i inside = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(31)),
                                 _mm_cmplt_epi8(x, _mm_set1_epi8(97)));
  return _mm_cmpeq_epi8(inside, _mm_setzero_si128());
}

#define ZUMBRA_SSSE3_TARGET __attribute__((target("ssse3")))

// Sixteen characters (four groups) into twelve bytes, stored as sixteen.
// Each 32-bit lane holds a, b, c, d; two multiply-adds build
// a<<18 | b<<12 | c<<6 | d and a shuffle takes its three bytes high first.
ZUMBRA_SSSE3_TARGET inline void decodeFourGroups(const unsigned char* src,
                                                 unsigned char* out) {
  __m128i x = load16(src);
  x = _mm_and_si128(_mm_sub_epi8(x, _mm_set1_epi8(32)), _mm_set1_epi8(63));
  x = _mm_maddubs_epi16(x, _mm_set1_epi32(0x01400140));
  x = _mm_madd_epi16(x, _mm_set1_epi32(0x00011000));
  x = _mm_shuffle_epi8(x, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// Groups 0-3, 4-7, 8-11 and, overlapping, 11-14.
ZUMBRA_SSSE3_TARGET void decodeFullLineSsse3(const unsigned char* p, unsigned char* out) {
  decodeFourGroups(p + 1, out);
  decodeFourGroups(p + 17, out + 12);
  decodeFourGroups(p + 33, out + 24);
  decodeFourGroups(p + 45, out + 33);
}

bool detectSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

const bool kHaveSsse3 = detectSsse3();
#endif

inline void decodeFullLine(const unsigned char* p, unsigned char* out) {
#ifdef ZUMBRA_UU_SIMD
  if (kHaveSsse3) {
    decodeFullLineSsse3(p, out);
    return;
  }
#endif
  uuimpl::fullLinePortable(p, out);
}

// True when every character of the line lies in the UUE range 32..96,
// tested sixteen characters at a time without a branch per character.
inline bool allInUueRange(const unsigned char* p, std::size_t n) {
#ifdef ZUMBRA_UU_SIMD
  if (n >= 16) {
    __m128i bad = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) bad = _mm_or_si128(bad, outsideUueRange(load16(p + i)));
    if (i < n) bad = _mm_or_si128(bad, outsideUueRange(load16(p + n - 16)));
    return _mm_movemask_epi8(bad) == 0;
  }
#endif
  unsigned char bad = 0;
  for (std::size_t i = 0; i < n; ++i)
    bad |= static_cast<unsigned char>(static_cast<unsigned char>(p[i] - 32u) > 64u);
  return bad == 0;
}

// The first run of decimal digits at or after `from`; false when there is
// none. The number is kept modulo 2^32.
bool nextNumber(std::string_view line, std::size_t& from, std::uint32_t& value) {
  while (from < line.size() && (line[from] < '0' || line[from] > '9')) ++from;
  if (from >= line.size()) return false;
  std::uint32_t v = 0;
  while (from < line.size() && line[from] >= '0' && line[from] <= '9')
    v = v * 10u + static_cast<std::uint32_t>(line[from++] - '0');
  value = v;
  return true;
}

// The BSD sum of the decoded bytes, kept a line behind the decoding. The sum
// is one serial chain of a rotate and an add per byte, the slowest part of
// the decoder. Summed all at once, a line's 90 chained steps fill the
// processor's queues and everything else waits behind them; handed over in
// pieces of nine steps between the independent work of reading, checking
// and decoding the next line, the chain runs alongside that work instead.
class RunningSum {
 public:
  explicit RunningSum(std::uint16_t start) : sum_(start) {}

  /// Sums the next nine pending bytes, if there are any.
  void step() {
    if (next_ == end_) return;
    std::uint16_t s = sum_;
    const unsigned char* p = next_;
    s = rotateAdd(s, p[0]);
    s = rotateAdd(s, p[1]);
    s = rotateAdd(s, p[2]);
    s = rotateAdd(s, p[3]);
    s = rotateAdd(s, p[4]);
    s = rotateAdd(s, p[5]);
    s = rotateAdd(s, p[6]);
    s = rotateAdd(s, p[7]);
    s = rotateAdd(s, p[8]);
    sum_ = s;
    next_ = p + 9;
  }
  /// Sums every pending byte.
  void finish() {
    while (next_ != end_) step();
  }
  /// The sum of every byte added so far.
  std::uint16_t value() {
    finish();
    return sum_;
  }
  /// Adds `count` bytes at `p`, which must stay in place until they have
  /// been summed (`finish`).
  void add(const unsigned char* p, std::size_t count) {
    finish();
    if (count % 9 == 0) {
      next_ = p;
      end_ = p + count;
    } else {
      sum_ = bsdSumAdd(sum_, p, count);
    }
  }

 private:
  std::uint16_t sum_;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
};

// A data line: the count, then groups of four characters. `line` is
// trimmed, non-empty and inside a section. The bytes go straight into the
// output buffer and are summed from there.
inline void decodeDataLine(std::string_view line, DecodeOutput& out, RunningSum& sum,
                           std::uint32_t& size) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t n = line.size();
  if (p[0] < 33 || p[0] > 96 || !allInUueRange(p, n)) return;
  std::size_t count = sixBits(p[0]);
  if (count == 0) return;
  sum.step();
  // Bytes waiting for the sum must be summed before the buffer is written.
  if (!out.hasRoom(kMaxCount)) sum.finish();
  unsigned char* dst = out.reserve(kMaxCount);
  if (n >= kFullLineLength) {
    decodeFullLine(p, dst);
  } else {
    // A short line (the last of a file, or one that lost trailing blanks
    // in transit): missing characters count as blanks, that is as 0.
    unsigned char padded[kFullLineLength];
    std::memcpy(padded, p, n);
    std::memset(padded + n, ' ', kFullLineLength - n);
    decodeFullLine(padded, dst);
  }
  // Bytes beyond the 45 that one line holds are written as 0.
  if (count > kBytesPerLine) std::memset(dst + kBytesPerLine, 0, count - kBytesPerLine);
  sum.step();
  sum.add(dst, count);
  size += static_cast<std::uint32_t>(count);
  out.commit(count);
}

}  // namespace

std::uint16_t bsdSumAdd(std::uint16_t sum, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) sum = rotateAdd(sum, p[i]);
  return sum;
}

DecodeOutput::DecodeOutput(File* file, std::size_t bufferSize)
    : file_(file),
      buffer_(new unsigned char[std::max<std::size_t>(bufferSize, 2 * kMaxCount)]),
      end_(std::max<std::size_t>(bufferSize, 2 * kMaxCount)) {}

DecodeOutput::~DecodeOutput() = default;

void DecodeOutput::drain() {
  if (used_ == 0) return;
  reg_ = crc32Update(reg_, buffer_.get(), used_);
  if (!failed_ && file_ && !file_->write(buffer_.get(), used_)) failed_ = true;
  total_ += used_;
  used_ = 0;
}

bool DecodeOutput::flush() {
  drain();
  return !failed_;
}

std::uint32_t DecodeOutput::crc() {
  drain();
  return ~reg_;
}

void decodeSectionStream(File& input, DecodeOutput& out, DecodeState& state) {
  bool inSection = false;
  bool sectionClosed = false;
  bool endMarkerSeen = false;
  bool sumLineSeen = false;
  // Kept in registers over the lines, written back at the end.
  RunningSum sum(state.fileSum);
  std::uint32_t size = state.fileSize;

  LineReaderOptions options;
  options.stopAtCtrlZ = true;
  // Large blocks for large files; a small file gets a buffer its size.
  std::int64_t known = input.size();
  constexpr std::int64_t kSmallest = 4096, kLargest = 256 * 1024;
  options.bufferSize = static_cast<std::size_t>(
      known >= 0 ? std::clamp<std::int64_t>(known + 1, kSmallest, kLargest) : kLargest);
  LineReader reader(input, options);
  std::string_view raw;
  while (reader.next(raw)) {
    sum.step();
    // Of a longer line only 255 characters would be kept, which is above
    // the limit as well, so the raw length decides.
    if (raw.empty() || raw.size() > kMaxLineLength) continue;
    sum.step();
    const char* b = raw.data();
    const char* e = b + raw.size();
    while (b < e && static_cast<unsigned char>(*b) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(e[-1]) <= 32) --e;
    if (b == e) continue;
    sum.step();
    std::string_view line(b, static_cast<std::size_t>(e - b));

    // The data lines of a section take a short road: none of the tests A
    // to G applies to a line that starts with "M" inside a section, and it
    // is no end marker.
    bool dataRoad = inSection && line[0] == 'M';
    if (!dataRoad) {
      // A: a full data line starts a section.
      if (!inSection && line.size() == kFullLineLength && line[0] == 'M') {
        inSection = true;
        sumLineSeen = false;
      }
      // B: "begin ".
      if (!inSection && startsWith(line, "begin ")) {
        if (sectionClosed) break;
        inSection = true;
        sumLineSeen = false;
      }
      // C: "section ".
      if (!inSection && startsWith(line, "section ")) {
        if (sectionClosed) break;
        inSection = true;
      }
      // D: a tear line ends the section.
      if (inSection && startsWith(line, "--- ")) {
        inSection = false;
        sectionClosed = true;
      }
      // E: a character table follows; its lines lie outside any section.
      if (inSection && line == "table") {
        inSection = false;
        sectionClosed = false;
      }
      // F: "end".
      if (inSection && startsWith(line, "end")) {
        inSection = false;
        sectionClosed = true;
      }
      // G: "sum -r", with " entire " the checksum and size of the whole file.
      if (startsWith(line, "sum -r")) {
        sectionClosed = true;
        sumLineSeen = true;
        if (line.find(" entire ") != std::string_view::npos) {
          std::size_t at = 0;
          std::uint32_t value = 0;
          if (nextNumber(line, at, value)) {
            state.expectedFileSum = static_cast<std::uint16_t>(value);
            if (nextNumber(line, at, value)) state.expectedFileSize = value;
          }
          state.fileOk = state.expectedFileSum == sum.value() && state.expectedFileSize == size;
        }
        inSection = false;
      }
      if (!inSection) continue;
      // H, first half: the end marker.
      if (line == "`" || line == "``") {
        endMarkerSeen = true;
        continue;
      }
    }
    // H: a data line.
    decodeDataLine(line, out, sum, size);
  }
  state.fileSum = sum.value();
  state.fileSize = size;
  if (endMarkerSeen && !sumLineSeen) state.fileOk = true;
}

bool decodeSectionFile(Platform& platform, std::string_view path, DecodeOutput& out,
                       DecodeState& state) {
  std::unique_ptr<File> input = platform.open(path, OpenMode::kRead);
  if (!input) return false;
  decodeSectionStream(*input, out, state);
  input->close();
  return true;
}

namespace uuimpl {

bool haveSsse3() {
#ifdef ZUMBRA_UU_SIMD
  return kHaveSsse3;
#else
  return false;
#endif
}

void fullLineSsse3(const unsigned char* line, unsigned char* out) {
#ifdef ZUMBRA_UU_SIMD
  if (kHaveSsse3) {
    decodeFullLineSsse3(line, out);
    return;
  }
#endif
  fullLinePortable(line, out);
}

}  // namespace uuimpl

DecodeResult decodeInternal(Platform& platform, Console& console, LogWriter& log,
                            const IndexRecord& record, std::string_view outputPath,
                            std::string_view sectionDir) {
  DecodeResult result;
  DecodeState state;
  const std::size_t n = record.sections.size();
  std::unique_ptr<File> file = platform.open(outputPath, OpenMode::kWrite);
  // An output that cannot be created fails like one whose writes fail,
  // without reading the sections for nothing.
  bool written = file != nullptr;
  if (file) {
    DecodeOutput out(file.get());
    for (std::size_t i = 1; i <= n; ++i) {
      const SectionEntry* entry = findSection(record, static_cast<std::int32_t>(i));
      if (!entry) break;
      std::string path = cut(std::string(sectionDir) + entry->sectionFile, kStr255);
      FileInfo info;
      bool found = platform.stat(path, info) && !info.isDirectory &&
                   decodeSectionFile(platform, path, out, state);
      if (!found) {
        console.writeColored("File not found: " + path + "\r\n", color::kLightRed);
        log.line("File not found: " + path, logkind::kAction);
        // What was decoded so far stays for the caller.
        out.flush();
        std::int64_t size = file->size();
        result.decodedSize = size > 0 ? static_cast<std::uint32_t>(size) : 0;
        file->close();
        return result;
      }
      console.writePlain("\rSection [" + numberText(static_cast<long long>(i)) + "/" +
                         numberText(static_cast<long long>(n)) + "]");
      if (i == n) break;
    }
    // The checksum counts decoded bytes; a write that failed (a full disk)
    // would leave a shorter file that still matched it.
    written = out.flush();
    std::int64_t size = file->size();
    result.decodedSize = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    result.crc = out.crc();
    if (!file->close()) written = false;
    if (static_cast<std::uint64_t>(size) != out.bytes()) written = false;
  }
  console.writeColored("\rInternal decoder reports: ", color::kCyan);
  if (state.fileOk && written) {
    console.writeColored(numberText(static_cast<long long>(n)) + " section(s) decoded Ok\r\n",
                         color::kLightGreen);
    result.ok = true;
    return result;
  }
  platform.removeFile(outputPath);
  console.writeColored("ERROR!\r\n", color::kLightRed);
  log.line("Internal decoder error!", logkind::kError);
  result.crc = 0;
  return result;
}

}  // namespace zumbra
