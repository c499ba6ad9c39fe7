#include "support/uu_decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#define ZUMBRA_UU_SIMD 1
#endif

#include "base/text.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/line_reader.h"
#include "support/memory_file.h"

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

inline std::uint16_t serialSum(std::uint16_t sum, const unsigned char* p, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) sum = rotateAdd(sum, p[i]);
  return sum;
}

// The 6-bit value of a UUE character: (c - 32) mod 64, so the space and the
// grave accent both stand for 0.
inline unsigned sixBits(unsigned char c) {
  return (c - 32u) & 63u;
}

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

std::uint16_t bsdSumSerial(std::uint16_t sum, const void* data, std::size_t size) {
  return serialSum(sum, static_cast<const unsigned char*>(data), size);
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
  __m128i inside =
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(31)), _mm_cmplt_epi8(x, _mm_set1_epi8(97)));
  return _mm_cmpeq_epi8(inside, _mm_setzero_si128());
}

#define ZUMBRA_SSSE3_TARGET __attribute__((target("ssse3")))
#define ZUMBRA_AVX2_TARGET __attribute__((target("avx2")))

// Sixteen characters (four groups) into twelve bytes, stored as sixteen.
// Each 32-bit lane holds a, b, c, d; two multiply-adds build
// a<<18 | b<<12 | c<<6 | d and a shuffle takes its three bytes high first.
ZUMBRA_SSSE3_TARGET inline void decodeFourGroups(const unsigned char* src, unsigned char* out) {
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

bool detectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool kHaveSsse3 = detectSsse3();
const bool kHaveAvx2 = detectAvx2();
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

// --- The BSD checksum, 32 bytes at a time -----------------------------------
//
// Byte by byte the checksum is one chain of a rotate and an add, two cycles
// per byte however fast the processor is. It can be taken in parallel by
// looking at it modulo 65535 instead of 65536:
//
// - Modulo 65535, rotating a 16-bit value right by one bit is multiplying
//   it by 2^15, the inverse of 2 (2^16 is 1). So as long as no addition
//   carries out of bit 15, the sum after byte i of a block that starts at s
//   is, modulo 65535, (s + X_i) rotated right by i+1 bits, where X_i is the
//   sum of b_l * 2^((l+1) mod 16) over the bytes b_0..b_i of the block. The
//   X_i do not depend on s; a few shifts and additions give all 32 of them.
// - An addition that does carry leaves a sum below the byte just added
//   (at most 254), while the prediction, which knows nothing of the lost
//   65536, is that sum plus one: between 1 and 255. So the first carry in a
//   block shows as a predicted sum whose upper byte is zero, tested on the
//   unrotated value with a mask rotated the other way.
// - After 32 bytes the rotations have come full circle twice, so the
//   predicted end value is s + X_31 modulo 65535 itself. The only values
//   that are equal modulo 65535 are 0 and 65535, and a predicted 0 has a
//   zero upper byte as well.
//
// A block in which no predicted sum has a zero upper byte therefore had no
// carry, and its predicted end value, between 1 and 65534, is its exact
// sum. The others (about one block in fourteen of random data, most with a
// real carry) are summed byte by byte. The prefixes of sixteen blocks are
// made before the first of them is checked: checked as soon as they were
// made, each mispredicted branch of a block that needs the slow way threw
// away the prefix work of the blocks behind it, and the sum took 30 ms
// instead of 23 ms for 64 MiB.

#ifdef ZUMBRA_UU_SIMD
// A block of 32 bytes is two halves of 16; lane j of 32-bit register r of a
// half holds byte 4r+j of that half. The tables per register: the shuffle
// that spreads the bytes, the shift 2^((l+1) mod 16) of each byte and the
// mask of the upper byte of its rotated sum.
struct alignas(32) BsdTables {
  std::int8_t spread[4][32];
  std::uint32_t shift[4][8];
  std::uint32_t window[4][8];
};

constexpr std::uint32_t rotateLeft16(std::uint32_t v, unsigned k) {
  k &= 15u;
  return ((v << k) | (v >> ((16u - k) & 15u))) & 0xFFFFu;
}

constexpr BsdTables makeBsdTables() {
  BsdTables t{};
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned half = 0; half < 2; ++half)
      for (unsigned j = 0; j < 4; ++j) {
        unsigned byte = 4 * r + j;  // within the half; a half is 16 bytes
        for (unsigned k = 0; k < 4; ++k)
          t.spread[r][16 * half + 4 * j + k] =
              k == 0 ? static_cast<std::int8_t>(byte) : std::int8_t{-1};
        t.shift[r][4 * half + j] = (byte + 1) & 15u;
        t.window[r][4 * half + j] = rotateLeft16(0xFF00u, byte + 1);
      }
  return t;
}

constexpr BsdTables kBsdTables = makeBsdTables();
constexpr std::size_t kSumBlock = 32;
constexpr std::size_t kSumBlocksPerPass = 16;

ZUMBRA_AVX2_TARGET inline __m256i tableRow(const void* row) {
  return _mm256_load_si256(static_cast<const __m256i*>(row));
}

// The X_i of the block at `p` into `x` (unreduced, below 2^28); returns X_31
// modulo 65535.
ZUMBRA_AVX2_TARGET inline std::uint32_t blockPrefixes(const unsigned char* p, __m256i* x) {
  __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i carry = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    __m256i v = _mm256_shuffle_epi8(bytes, tableRow(kBsdTables.spread[r]));
    v = _mm256_sllv_epi32(v, tableRow(kBsdTables.shift[r]));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    v = _mm256_add_epi32(v, carry);
    carry = _mm256_shuffle_epi32(v, 0xFF);
    x[r] = v;
  }
  // The upper half continues from the total of the lower half.
  __m256i lowerTotal = _mm256_permute2x128_si256(carry, carry, 0x08);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) x[r] = _mm256_add_epi32(x[r], lowerTotal);
  std::uint32_t total = static_cast<std::uint32_t>(_mm256_extract_epi32(carry, 3)) +
                        static_cast<std::uint32_t>(_mm256_extract_epi32(carry, 7));
  total = (total & 0xFFFFu) + (total >> 16);
  return total >= 65535u ? total - 65535u : total;
}

// True when no predicted sum of the block starting at `s` has a zero upper
// byte. The sums are reduced modulo 65535 into 0..65534 by two folds.
ZUMBRA_AVX2_TARGET inline bool blockHasNoCarry(std::uint32_t s, const __m256i* x) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i modulus = _mm256_set1_epi32(65535);
  __m256i start = _mm256_set1_epi32(static_cast<int>(s));
  __m256i smallest = _mm256_set1_epi32(-1);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    __m256i v = _mm256_add_epi32(x[r], start);
    v = _mm256_add_epi32(_mm256_and_si256(v, low16), _mm256_srli_epi32(v, 16));
    v = _mm256_min_epu32(v, _mm256_sub_epi32(v, modulus));
    smallest = _mm256_min_epu32(smallest, _mm256_and_si256(v, tableRow(kBsdTables.window[r])));
  }
  __m256i zero = _mm256_cmpeq_epi32(smallest, _mm256_setzero_si256());
  return _mm256_testz_si256(zero, zero) != 0;
}

ZUMBRA_AVX2_TARGET std::uint16_t bsdSumBlocksAvx2(std::uint16_t sum, const unsigned char* p,
                                                  std::size_t size) {
  __m256i prefixes[kSumBlocksPerPass][4];
  std::uint32_t totals[kSumBlocksPerPass];
  std::uint32_t s = sum;
  while (size >= kSumBlock) {
    std::size_t blocks = std::min(kSumBlocksPerPass, size / kSumBlock);
    for (std::size_t k = 0; k < blocks; ++k)
      totals[k] = blockPrefixes(p + kSumBlock * k, prefixes[k]);
    for (std::size_t k = 0; k < blocks; ++k) {
      if (__builtin_expect(blockHasNoCarry(s, prefixes[k]), 1)) {
        // s + X_31 modulo 65535; it is not 0 here, so one fold suffices.
        std::uint32_t t = s + totals[k];
        s = (t & 0xFFFFu) + (t >> 16);
      } else {
        s = serialSum(static_cast<std::uint16_t>(s), p + kSumBlock * k, kSumBlock);
      }
    }
    p += kSumBlock * blocks;
    size -= kSumBlock * blocks;
  }
  return serialSum(static_cast<std::uint16_t>(s), p, size);
}
#endif

}  // namespace

std::uint16_t bsdSumAdd(std::uint16_t sum, const void* data, std::size_t size) {
  return uuimpl::bsdSumAvx2(sum, data, size);
}

namespace uuimpl {

bool haveAvx2() {
#ifdef ZUMBRA_UU_SIMD
  return kHaveAvx2;
#else
  return false;
#endif
}

std::uint16_t bsdSumAvx2(std::uint16_t sum, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#ifdef ZUMBRA_UU_SIMD
  if (kHaveAvx2 && size >= kSumBlock) return bsdSumBlocksAvx2(sum, p, size);
#endif
  return serialSum(sum, p, size);
}

}  // namespace uuimpl

namespace {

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

// The BSD checksum of a decode, kept by its output: it starts at the state's
// sum and takes every byte output from here on.
class OutputSum {
 public:
  OutputSum(std::uint16_t start, DecodeOutput& out) : out_(out) { out_.startSum(start); }

  unsigned char* reserve(std::size_t size) { return out_.reserve(size); }
  /// The sum of every byte output so far.
  std::uint16_t value() { return out_.sum(); }

 private:
  DecodeOutput& out_;
};

// A data line: the count, then groups of four characters. `line` is
// trimmed, non-empty and inside a section.
void decodeDataLine(std::string_view line, OutputSum& sum, DecodeOutput& out, std::uint32_t& size) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t n = line.size();
  if (p[0] < 33 || p[0] > 96 || !allInUueRange(p, n)) return;
  std::size_t count = sixBits(p[0]);
  if (count == 0) return;
  unsigned char* dst = sum.reserve(kMaxCount);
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
  size += static_cast<std::uint32_t>(count);
  out.commit(count);
}

// The length of the full data line at `p` with its line end (CR LF, LF or
// CR alone), or 0 when the characters there are no such line as far as the
// line end goes; `p` has at least 63 bytes. The characters themselves are
// checked by the caller.
inline std::size_t fullLineEnd(const unsigned char* p) {
  if (p[0] != 'M') return 0;
  if (p[61] == '\r') return p[62] == '\n' ? 63 : 62;
  return p[61] == '\n' ? 62 : 0;
}

// Decodes the full data lines from `p` on, at most `maxLines` of them, into
// 45 bytes each at `dst`, which has room for 8 more behind the last line.
// Returns the number of lines; `p` is left after the last one.
std::size_t decodeFullLineRunPortable(const unsigned char*& p, const unsigned char* end,
                                      unsigned char* dst, std::size_t maxLines) {
  std::size_t lines = 0;
  while (lines < maxLines && end - p >= 63) {
    std::size_t length = fullLineEnd(p);
    if (length == 0 || !allInUueRange(p + 1, 60)) break;
    uuimpl::fullLinePortable(p, dst + kBytesPerLine * lines);
    ++lines;
    p += length;
  }
  return lines;
}

#ifdef ZUMBRA_UU_SIMD
// The same, each line checked and decoded from the same four loads: adding
// 96 turns the UUE range 32..96 into the signed bytes -128..-64 (so one
// comparison finds the others) and leaves (c - 32) mod 64 in the low six
// bits.
ZUMBRA_SSSE3_TARGET std::size_t decodeFullLineRunSsse3(const unsigned char*& p,
                                                       const unsigned char* end, unsigned char* dst,
                                                       std::size_t maxLines) {
  const __m128i shift = _mm_set1_epi8(96);
  const __m128i highest = _mm_set1_epi8(-64);
  const __m128i sixBits = _mm_set1_epi8(63);
  const __m128i pairs = _mm_set1_epi32(0x01400140);
  const __m128i quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t lines = 0;
  while (lines < maxLines && end - p >= 63) {
    std::size_t length = fullLineEnd(p);
    if (length == 0) break;
    // Groups 0-3, 4-7, 8-11 and, overlapping, 11-14.
    __m128i g0 = _mm_add_epi8(load16(p + 1), shift);
    __m128i g1 = _mm_add_epi8(load16(p + 17), shift);
    __m128i g2 = _mm_add_epi8(load16(p + 33), shift);
    __m128i g3 = _mm_add_epi8(load16(p + 45), shift);
    __m128i bad =
        _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi8(g0, highest), _mm_cmpgt_epi8(g1, highest)),
                     _mm_or_si128(_mm_cmpgt_epi8(g2, highest), _mm_cmpgt_epi8(g3, highest)));
    if (_mm_movemask_epi8(bad) != 0) break;
    unsigned char* out = dst + kBytesPerLine * lines;
    const int at[4] = {0, 12, 24, 33};
    const __m128i groups[4] = {g0, g1, g2, g3};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      __m128i x = _mm_and_si128(groups[k], sixBits);
      x = _mm_madd_epi16(_mm_maddubs_epi16(x, pairs), quads);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at[k]), _mm_shuffle_epi8(x, order));
    }
    ++lines;
    p += length;
  }
  return lines;
}

// The same with AVX2: eight groups per register, the lanes' twelve bytes
// each joined by a permutation, so that a line takes two loads and two
// stores (the second overlapping the first by three bytes, the last
// reaching 8 bytes past the line's 45).
ZUMBRA_AVX2_TARGET std::size_t decodeFullLineRunAvx2(const unsigned char*& p,
                                                     const unsigned char* end, unsigned char* dst,
                                                     std::size_t maxLines) {
  const __m256i shift = _mm256_set1_epi8(96);
  const __m256i highest = _mm256_set1_epi8(-64);
  const __m256i sixBits = _mm256_set1_epi8(63);
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t lines = 0;
  while (lines < maxLines && end - p >= 63) {
    std::size_t length = fullLineEnd(p);
    if (length == 0) break;
    // Groups 0-7 and, overlapping, 7-14.
    __m256i first =
        _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), shift);
    __m256i second =
        _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 29)), shift);
    __m256i bad =
        _mm256_or_si256(_mm256_cmpgt_epi8(first, highest), _mm256_cmpgt_epi8(second, highest));
    if (_mm256_movemask_epi8(bad) != 0) break;
    unsigned char* out = dst + kBytesPerLine * lines;
    const int at[2] = {0, 21};
    const __m256i groups[2] = {first, second};
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      __m256i x = _mm256_and_si256(groups[k], sixBits);
      x = _mm256_madd_epi16(_mm256_maddubs_epi16(x, pairs), quads);
      x = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, order), join);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at[k]), x);
    }
    ++lines;
    p += length;
  }
  return lines;
}
#endif

// The full data lines at the start of `text`, read inside a section: an
// "M", 60 characters of the UUE range and a line end each, which is all
// but a few lines of a large file. Such a line passes tests A to G
// untouched and decodes to 45 bytes whatever blanks trimming would take
// from its end (they stand for 0 like the padding), so it is decoded here
// without being split off, trimmed and tested. Returns the bytes taken,
// ending at a line end; stops at the first other line and where fewer than
// 63 bytes are left (a CR at the end could still be followed by an LF).
std::size_t decodeFullLines(std::string_view text, OutputSum& sum, DecodeOutput& out,
                            std::uint32_t& size) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* p = begin;
  const unsigned char* end = begin + text.size();
  for (;;) {
    unsigned char* dst = sum.reserve(kMaxCount);
    // The last line's stores reach up to 8 bytes past its 45.
    std::size_t maxLines = (out.room() - (kMaxCount - kBytesPerLine)) / kBytesPerLine;
    std::size_t lines;
#ifdef ZUMBRA_UU_SIMD
    if (kHaveAvx2)
      lines = decodeFullLineRunAvx2(p, end, dst, maxLines);
    else if (kHaveSsse3)
      lines = decodeFullLineRunSsse3(p, end, dst, maxLines);
    else
#endif
      lines = decodeFullLineRunPortable(p, end, dst, maxLines);
    out.commit(kBytesPerLine * lines);
    size += static_cast<std::uint32_t>(kBytesPerLine * lines);
    if (lines < maxLines) break;
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace

DecodeOutput::DecodeOutput(File* file, std::size_t bufferSize)
    : file_(file), end_(std::max<std::size_t>(bufferSize, 2 * kMaxCount)) {
  buffers_[0].reset(new unsigned char[end_]);
  buffer_ = buffers_[0].get();
}

// A thread that runs one task at a time for the thread that decodes: the
// checksums of a full buffer, or its write, while the next one is filled.
// A full buffer comes every few hundred microseconds, and waking a thread
// that sleeps costs about as much on a virtual machine: so the worker
// waits for its next task, and the decoding thread for a task's end, a
// short while awake before either sleeps.
class PieceWorker {
 public:
  PieceWorker() : thread_([this] { loop(); }) {}
  ~PieceWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      quitting_.store(true, std::memory_order_relaxed);
    }
    wake_.notify_one();
    thread_.join();  // after the task in hand
  }
  PieceWorker(const PieceWorker&) = delete;
  PieceWorker& operator=(const PieceWorker&) = delete;

  void start(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    busy_.store(true, std::memory_order_release);
    if (workerAsleep_) wake_.notify_one();
  }
  /// Returns once the task has run; what it wrote is then the caller's.
  void wait() {
    if (awhile([this] { return !busy_.load(std::memory_order_acquire); })) return;
    std::unique_lock<std::mutex> lock(mutex_);
    callerAsleep_ = true;
    done_.wait(lock, [this] { return !busy_.load(std::memory_order_acquire); });
    callerAsleep_ = false;
  }

 private:
  // True once `ready` holds, trying for a while without sleeping.
  template <typename Ready>
  static bool awhile(Ready ready) {
    constexpr auto kAwake = std::chrono::microseconds(300);
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (unsigned round = 0;; ++round) {
      if (ready()) return true;
      if ((round & 63) == 0 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }

  void loop() {
    for (;;) {
      awhile([this] {
        return busy_.load(std::memory_order_acquire) || quitting_.load(std::memory_order_relaxed);
      });
      std::unique_lock<std::mutex> lock(mutex_);
      workerAsleep_ = true;
      wake_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) || quit_; });
      workerAsleep_ = false;
      if (!busy_.load(std::memory_order_acquire)) return;
      std::function<void()> task = std::move(task_);
      lock.unlock();
      task();
      lock.lock();
      busy_.store(false, std::memory_order_release);
      if (callerAsleep_) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> task_;
  // A task is given and not yet done; set and cleared under the mutex,
  // read without it while awake.
  std::atomic<bool> busy_{false};
  std::atomic<bool> quitting_{false};
  bool quit_ = false;
  bool workerAsleep_ = false;
  bool callerAsleep_ = false;
  std::thread thread_;  // last: started once the members above exist
};

DecodeOutput::~DecodeOutput() {
  settle();
}

void DecodeOutput::settle() {
  if (sumPending_) {
    summer_->wait();
    sumPending_ = false;
  }
  if (writePending_) {
    writer_->wait();
    writePending_ = false;
    if (written_ < 0) {
      // This file is written in this thread only.
      unreported_ = false;
      written_ = 0;
    }
    const auto done = static_cast<std::size_t>(written_);
    // The rest goes by the reporting write, which names the failure (or
    // finds the disk has room again).
    if (done < writing_.size && !file_->write(writing_.data + done, writing_.size - done)) {
      failed_ = true;
    }
  }
}

void DecodeOutput::checksumHere() {
  settle();
  reg_ = crc32Update(reg_, buffer_, used_);
  if (summing_) sum_ = bsdSumAdd(sum_, buffer_ + sumFrom_, used_ - sumFrom_);
  sumFrom_ = used_;
}

void DecodeOutput::startSum(std::uint16_t start) {
  settle();
  summing_ = true;
  sum_ = start;
  sumFrom_ = used_;
}

std::uint16_t DecodeOutput::sum() {
  settle();
  if (summing_) {
    sum_ = bsdSumAdd(sum_, buffer_ + sumFrom_, used_ - sumFrom_);
    sumFrom_ = used_;
  }
  return sum_;
}

void DecodeOutput::drainFull() {
  // Below this a thread's hand-over costs more than the work it takes.
  constexpr std::size_t kParallel = 128 * 1024;
  if (used_ < kParallel) {
    drain();
    return;
  }
  // The other buffer is free, and the file written up to here, once the
  // last piece is done.
  settle();
  if (!summer_) summer_ = std::make_unique<PieceWorker>();
  if (!buffers_[1]) buffers_[1].reset(new unsigned char[end_]);
  const unsigned char* data = buffer_;
  const std::size_t size = used_, from = sumFrom_;
  // The write thread takes the CRC on the way, the other one the BSD sum:
  // the two take about as long.
  const bool threadWrites = !failed_ && file_ && unreported_;
  summer_->start([this, data, size, from, threadWrites] {
    if (!threadWrites) reg_ = crc32Update(reg_, data, size);
    if (summing_) sum_ = bsdSumAdd(sum_, data + from, size - from);
  });
  sumPending_ = true;
  if (threadWrites) {
    if (!writer_) writer_ = std::make_unique<PieceWorker>();
    writing_ = {data, size};
    writer_->start([this] {
      reg_ = crc32Update(reg_, writing_.data, writing_.size);
      written_ = file_->writeUnreported(writing_.data, writing_.size);
    });
    writePending_ = true;
  } else if (!failed_ && file_ && !file_->write(data, size)) {
    // The checksums only read the bytes being written.
    failed_ = true;
  }
  total_ += used_;
  used_ = 0;
  sumFrom_ = 0;
  buffer_ = buffer_ == buffers_[0].get() ? buffers_[1].get() : buffers_[0].get();
}

void DecodeOutput::drain() {
  checksumHere();
  if (used_ == 0) return;
  if (!failed_ && file_ && !file_->write(buffer_, used_)) failed_ = true;
  total_ += used_;
  used_ = 0;
  sumFrom_ = 0;
}

bool DecodeOutput::flush() {
  drain();
  return !failed_;
}

std::uint32_t DecodeOutput::crc() {
  drain();
  return ~reg_;
}

void decodeSectionStream(File& input, DecodeOutput& out, DecodeState& state,
                         const DecodeStart* start, SectionSum* section) {
  // Lines before the file's own code are passed over; after the decode of
  // this section file has ended, the rest is only looked at for the
  // expectation (a later " entire " line).
  bool beforeOwnCode = start && start->ownCode.found;
  bool ended = false;
  bool inSection = false;
  bool sectionClosed = false;
  bool endMarkerSeen = false;
  bool sumLineSeen = false;
  OutputSum sum(state.fileSum, out);
  // Kept in a register over the lines, written back at the end.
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
  // The section's own lines as posted; closed by its own sum line.
  std::uint16_t postedSum = 0;
  std::uint32_t postedSize = 0;
  bool postedClosed = false;
  auto posted = [&](std::string_view line) {
    if (!section || postedClosed) return;
    postedSum = bsdSumAdd(postedSum, line.data(), line.size());
    postedSum = bsdSumAdd(postedSum, "\n", 1);
    postedSize += static_cast<std::uint32_t>(line.size() + 1);
  };
  for (;;) {
    if (inSection && !section) {
      std::uint32_t before = size;
      reader.consume(decodeFullLines(reader.buffered(), sum, out, size));
      state.expectation.fullDataLines((size - before) / kBytesPerLine);
    }
    if (!reader.next(raw)) break;
    if (beforeOwnCode) {
      if (!startsOwnCode(raw, start->fileName, start->ownCode)) continue;
      beforeOwnCode = false;
    }
    state.expectation.line(raw);
    if (ended) continue;
    // Of a longer line only 255 characters would be kept, which is above
    // the limit as well, so the raw length decides.
    if (raw.empty() || raw.size() > kMaxLineLength) continue;
    const char* b = raw.data();
    const char* e = b + raw.size();
    while (b < e && static_cast<unsigned char>(*b) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(e[-1]) <= 32) --e;
    if (b == e) continue;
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
        if (sectionClosed) {
          ended = true;
          continue;
        }
        inSection = true;
        sumLineSeen = false;
      }
      // The begin line is the section's first, also after its header.
      if (inSection && startsWith(line, "begin ")) posted(line);
      // C: "section ".
      if (!inSection && startsWith(line, "section ")) {
        if (sectionClosed) {
          ended = true;
          continue;
        }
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
        posted(line);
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
        } else if (section && !postedClosed && line.find(" section") != std::string_view::npos) {
          // "sum -r/size S/N section ...": what this section's lines hold.
          postedClosed = true;
          std::size_t at = 0;
          std::uint32_t value = 0;
          if (nextNumber(line, at, value)) {
            section->lineSeen = true;
            section->expectedSum = static_cast<std::uint16_t>(value);
            if (nextNumber(line, at, value)) section->expectedSize = value;
          }
        }
        inSection = false;
      }
      if (!inSection) continue;
      // H, first half: the end marker.
      if (line == "`" || line == "``") {
        endMarkerSeen = true;
        posted(line);
        continue;
      }
    }
    // H: a data line.
    if (section) {
      std::uint32_t before = size;
      decodeDataLine(line, sum, out, size);
      // A line the decoder takes is one of the section's lines.
      if (size != before) posted(line);
      continue;
    }
    decodeDataLine(line, sum, out, size);
  }
  if (section) {
    section->sum = postedSum;
    section->size = postedSize;
  }
  state.fileSum = sum.value();
  state.fileSize = size;
  if (endMarkerSeen && !sumLineSeen) state.fileOk = true;
}

bool decodeSectionFile(Platform& platform, std::string_view path, DecodeOutput& out,
                       DecodeState& state) {
  std::unique_ptr<File> input = platform.open(path, OpenMode::kReadRegular);
  if (!input) return false;
  decodeSectionStream(*input, out, state);
  input->close();
  return true;
}

namespace {

// An open file whose first failing call is noted with the system's text of
// its error, before a later call of the host layer can replace it.
class WatchedFile final : public File {
 public:
  WatchedFile(File& file, Platform& platform) : file_(file), platform_(platform) {}

  using File::write;
  long read(void* buffer, std::size_t size) override {
    long got = file_.read(buffer, size);
    if (got < 0) note();
    return got;
  }
  bool write(const void* data, std::size_t size) override {
    return file_.write(data, size) || note();
  }
  // A failure here is found again, and noted, by `write` of the rest.
  long writeUnreported(const void* data, std::size_t size) override {
    return file_.writeUnreported(data, size);
  }
  bool seek(std::uint64_t offset) override { return file_.seek(offset) || note(); }
  std::int64_t size() override { return file_.size(); }
  bool truncate(std::uint64_t length) override { return file_.truncate(length) || note(); }
  bool sync() override { return file_.sync() || note(); }
  bool close() override { return file_.close() || note(); }

  bool failed() const { return failed_; }
  const std::string& errorText() const { return text_; }

 private:
  bool note() {
    if (!failed_) {
      failed_ = true;
      text_ = platform_.lastErrorText();
    }
    return false;
  }

  File& file_;
  Platform& platform_;
  bool failed_ = false;
  std::string text_;
};

// The first fault of a decode is the one reported.
void noteFault(DecodeResult& result, DecodeFault fault, std::string_view path, std::string text) {
  if (result.fault != DecodeFault::kNone) return;
  result.fault = fault;
  result.faultPath = std::string(path);
  result.faultText = std::move(text);
}

// A section file that is not there: the base is incomplete, which is no
// fault of the system.
bool isMissing(int dosError) {
  return dosError == dos::kFileNotFound || dosError == dos::kPathNotFound;
}

// Decodes the section file at `path`, which exists; false with the fault
// noted in `result` when it is no regular file or cannot be opened or read.
// In the first section file of `fileName` (`first`), where its own code
// begins is looked for first, and the decode starts there.
// The first section's bytes held in memory are searched and decoded
// without a call.
void decodeHeldSection(std::string_view bytes, std::string_view fileName, DecodeOutput& out,
                       DecodeState& state) {
  MemoryView view(bytes);
  DecodeStart start{fileName, {}};
  {
    LineReader search(view);
    start.ownCode = findOwnCode(search, fileName, OwnCodeScope::kStart);
  }
  [[maybe_unused]] bool rewound = view.seek(0);  // a view always goes back
  decodeSectionStream(view, out, state, &start);
}

// Decodes the open section file `input` at `path`; false with the fault
// noted in `result` when it cannot be read.
[[nodiscard]] bool decodeSection(Platform& platform, std::unique_ptr<File> input,
                                 const std::string& path, std::string_view fileName, bool first,
                                 DecodeOutput& out, DecodeState& state, DecodeResult& result) {
  WatchedFile watched(*input, platform);
  if (first) {
    DecodeStart start{fileName, {}};
    {
      LineReader search(watched);
      start.ownCode = findOwnCode(search, fileName, OwnCodeScope::kStart);
    }
    // A file that cannot be read again from its start is a fault below.
    if (!watched.failed() && watched.seek(0)) decodeSectionStream(watched, out, state, &start);
  } else {
    decodeSectionStream(watched, out, state);
  }
  if (watched.failed()) {
    noteFault(result, DecodeFault::kEnvironment, path, watched.errorText());
    return false;
  }
  // Closing a file that was only read loses nothing.
  [[maybe_unused]] bool closed = input->close();
  return true;
}

}  // namespace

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
                            const DecodeRequest& request, std::string_view outputPath) {
  DecodeResult result;
  DecodeState state;
  const std::size_t n = request.listedSections;
  std::unique_ptr<File> file = platform.open(outputPath, OpenMode::kWrite);
  // An output that cannot be created fails like one whose writes fail,
  // without reading the sections for nothing.
  bool written = file != nullptr;
  if (!file) noteFault(result, DecodeFault::kEnvironment, outputPath, platform.lastErrorText());
  if (file) {
    WatchedFile output(*file, platform);
    DecodeOutput out(&output);
    for (std::size_t i = 1; i <= n && i <= request.sectionPaths.size(); ++i) {
      const std::string& path = request.sectionPaths[i - 1];
      bool found = true;
      if (i == 1 && request.firstSectionBytes) {
        decodeHeldSection(*request.firstSectionBytes, request.fileName, out, state);
      } else if (std::unique_ptr<File> input = platform.open(path, OpenMode::kReadRegular)) {
        if (!decodeSection(platform, std::move(input), path, request.fileName, i == 1, out, state,
                           result)) {
          break;
        }
      } else if (isMissing(platform.lastError())) {
        found = false;
      } else {
        // A directory or device under a section's name, or a file that
        // cannot be opened: a fault of the base, not a missing section.
        bool regular = platform.lastHostError() != kHostNotRegular;
        noteFault(result, regular ? DecodeFault::kEnvironment : DecodeFault::kNotRegular, path,
                  platform.lastErrorText());
        break;
      }
      // Once the output cannot take more, the rest is not read for nothing.
      if (output.failed()) break;
      if (!found) {
        console.writeColored("File not found: " + path + "\r\n", color::kLightRed);
        log.line("File not found: " + path, logkind::kAction);
        // What was decoded so far stays for the caller; the file fails
        // anyway, so a failed write changes nothing.
        [[maybe_unused]] bool flushed = out.flush();
        std::int64_t size = file->size();
        result.decodedSize = size > 0 ? static_cast<std::uint32_t>(size) : 0;
        file->close();
        return result;
      }
      console.writeProgress("\rSection [" + numberText(static_cast<long long>(i)) + "/" +
                            numberText(static_cast<long long>(n)) + "]");
      if (i == n) break;
    }
    // The checksum counts decoded bytes; a write that failed (a full disk)
    // would leave a shorter file that still matched it.
    written = out.flush();
    std::int64_t size = file->size();
    result.decodedSize = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    result.crc = out.crc();
    result.sum = state.fileSum;
    result.expectation = state.expectation.expectation();
    if (!output.close()) written = false;
    if (static_cast<std::uint64_t>(size) != out.bytes()) written = false;
    if (!written) {
      noteFault(result, DecodeFault::kEnvironment, outputPath,
                output.failed() ? output.errorText() : platform.lastErrorText());
    }
  }
  console.writeColored("\rInternal decoder reports: ", color::kCyan);
  if (state.fileOk && written && result.fault == DecodeFault::kNone) {
    console.writeColored(numberText(static_cast<long long>(n)) + " section(s) decoded Ok\r\n",
                         color::kLightGreen);
    result.ok = true;
    return result;
  }
  platform.removeFile(outputPath);
  console.writeColored("ERROR!\r\n", color::kLightRed);
  log.line("Internal decoder error!", logkind::kError);
  result.crc = 0;
  result.sum = 0;
  return result;
}

bool checkSectionFile(Platform& platform, std::string_view path, std::string_view fileName,
                      bool first, SectionSum& section) {
  std::unique_ptr<File> input = platform.open(path, OpenMode::kReadRegular);
  if (!input) return false;
  WatchedFile watched(*input, platform);
  DecodeOutput nothing(nullptr, 64 * 1024);
  DecodeState state;
  section = SectionSum{};
  if (first) {
    DecodeStart start{fileName, {}};
    {
      LineReader search(watched);
      start.ownCode = findOwnCode(search, fileName, OwnCodeScope::kStart);
    }
    if (watched.failed() || !watched.seek(0)) return false;
    decodeSectionStream(watched, nothing, state, &start, &section);
  } else {
    decodeSectionStream(watched, nothing, state, nullptr, &section);
  }
  // Closing a file that was only read loses nothing.
  [[maybe_unused]] bool closed = input->close();
  return !watched.failed();
}

}  // namespace zumbra
