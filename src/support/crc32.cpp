#include "support/crc32.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZUMBRA_CRC32_CARRYLESS 1
#endif

namespace zumbra {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the table of the byte-wise algorithm; tables[k][i] is the
// register after byte i followed by k zero bytes, which lets eight bytes be
// folded in one step.
constexpr Tables makeTables() {
  Tables t{};
  for (std::uint32_t k = 0; k < 256; ++k) {
    std::uint32_t r = k;
    for (int round = 0; round < 8; ++round) r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
    t[0][k] = r;
  }
  for (std::size_t s = 1; s < 8; ++s)
    for (std::size_t k = 0; k < 256; ++k) t[s][k] = (t[s - 1][k] >> 8) ^ t[0][t[s - 1][k] & 0xFFu];
  return t;
}

constexpr Tables kTables = makeTables();

inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

#ifdef ZUMBRA_CRC32_CARRYLESS
// Below this many bytes the table code is as fast as the set-up of folding.
constexpr std::size_t kCarrylessMinimum = 64;

bool detectCarryless() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

const bool kHaveCarryless = detectCarryless();

#define ZUMBRA_CARRYLESS_TARGET __attribute__((target("pclmul,sse4.1")))

ZUMBRA_CARRYLESS_TARGET inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// acc * (x^(128+32), x^(128-32)) xor next: moves a 128-bit lane 16 bytes on.
ZUMBRA_CARRYLESS_TARGET inline __m128i foldLane(__m128i acc, __m128i next, __m128i k) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds a run whose length is a multiple of 16 and at least 64 into the
// register, four 128-bit lanes at a time, then reduces the remainder to 32
// bits by Barrett reduction. The constants are powers of x modulo the
// polynomial in the bit-reflected domain: x^(4*128+32), x^(4*128-32) for
// the four-lane fold, x^(128+32), x^(128-32) for the one-lane fold, x^64,
// and the polynomial with its Barrett quotient.
ZUMBRA_CARRYLESS_TARGET std::uint32_t foldCarryless(std::uint32_t reg, const unsigned char* p,
                                                    std::size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = load(p + 0x00);
  __m128i x2 = load(p + 0x10);
  __m128i x3 = load(p + 0x20);
  __m128i x4 = load(p + 0x30);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 64;
  size -= 64;

  while (size >= 64) {
    __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
    __m128i x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
    __m128i x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(p + 0x00));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(p + 0x10));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(p + 0x20));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(p + 0x30));
    p += 64;
    size -= 64;
  }

  // Four lanes into one, then the remaining 16-byte blocks.
  x1 = foldLane(x1, x2, k3k4);
  x1 = foldLane(x1, x3, k3k4);
  x1 = foldLane(x1, x4, k3k4);
  while (size >= 16) {
    x1 = foldLane(x1, load(p), k3k4);
    p += 16;
    size -= 16;
  }

  // 128 bits to 64, then Barrett reduction to 32.
  __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), t);
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

}  // namespace

const std::array<std::uint32_t, 256>& crc32Table() {
  return kTables[0];
}

namespace crc32impl {

std::uint32_t bytewise(std::uint32_t reg, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) reg = kTables[0][(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

std::uint32_t slicingBy8(std::uint32_t reg, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size >= 8) {
    std::uint32_t one = load32(p) ^ reg;
    std::uint32_t two = load32(p + 4);
    reg = kTables[7][one & 0xFFu] ^ kTables[6][(one >> 8) & 0xFFu] ^
          kTables[5][(one >> 16) & 0xFFu] ^ kTables[4][one >> 24] ^ kTables[3][two & 0xFFu] ^
          kTables[2][(two >> 8) & 0xFFu] ^ kTables[1][(two >> 16) & 0xFFu] ^ kTables[0][two >> 24];
    p += 8;
    size -= 8;
  }
  return bytewise(reg, p, size);
}

bool haveCarryless() {
#ifdef ZUMBRA_CRC32_CARRYLESS
  return kHaveCarryless;
#else
  return false;
#endif
}

std::uint32_t carryless(std::uint32_t reg, const void* data, std::size_t size) {
#ifdef ZUMBRA_CRC32_CARRYLESS
  const auto* p = static_cast<const unsigned char*>(data);
  if (size >= kCarrylessMinimum) {
    std::size_t folded = size & ~static_cast<std::size_t>(15);
    reg = foldCarryless(reg, p, folded);
    p += folded;
    size -= folded;
  }
  return slicingBy8(reg, p, size);
#else
  return slicingBy8(reg, data, size);
#endif
}

}  // namespace crc32impl

std::uint32_t crc32Update(std::uint32_t reg, const void* data, std::size_t size) {
#ifdef ZUMBRA_CRC32_CARRYLESS
  if (kHaveCarryless && size >= kCarrylessMinimum) return crc32impl::carryless(reg, data, size);
#endif
  return crc32impl::slicingBy8(reg, data, size);
}

std::int64_t readFileBlocks(Platform& platform, std::string_view path,
                            const std::function<void(const unsigned char*, std::size_t)>& block) {
  std::unique_ptr<File> file = platform.open(path, OpenMode::kRead);
  if (!file) return -1;
  // Large blocks that still stay in the cache between the read and the use.
  constexpr std::size_t kMaxBlock = 256 * 1024;
  std::int64_t known = file->size();
  std::size_t size =
      known > 0 ? std::min<std::size_t>(static_cast<std::size_t>(known) + 1, kMaxBlock) : 8192;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  std::int64_t total = 0;
  for (;;) {
    long got = file->read(buffer.get(), size);
    if (got < 0) return -1;
    if (got == 0) break;
    block(buffer.get(), static_cast<std::size_t>(got));
    total += got;
  }
  return total;
}

FileCrc fileCrc32(Platform& platform, std::string_view path) {
  FileCrc result;
  std::uint32_t reg = 0xFFFFFFFFu;
  std::int64_t total = readFileBlocks(
      platform, path,
      [&](const unsigned char* data, std::size_t n) { reg = crc32Update(reg, data, n); });
  if (total < 0) return result;
  result.ok = true;
  result.size = static_cast<std::uint32_t>(total);
  result.crc = ~reg;
  return result;
}

}  // namespace zumbra
