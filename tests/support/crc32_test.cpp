// CRC-32: the table algorithm's values, every implementation against it on
// many lengths and alignments, and file CRCs against gzip's trailer.
#include "support/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

using testing::TempDir;
using testing::writeFile;

// The seed is fixed by the caller, so a failing run can be repeated with the same bytes.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& c : v) c = static_cast<unsigned char>(gen());
  return v;
}

/// The table algorithm written out from its definition, one bit at a time.
std::uint32_t bitwise(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    // Eight steps shift one byte out at the low end, and the reflected polynomial is folded in
    // when the bit that leaves is 1. The register is neither preset nor inverted here; callers do
    // both where they need a finished CRC.
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
  }
  return reg;
}

TEST(Crc32, KnownValues) {
  // crc32Update returns the raw register and crc32Of its complement: ~0xCADBBE3D is 0x352441C2,
  // the value on the next line.
  EXPECT_EQ(crc32Update(0xFFFFFFFFu, "abc"), 0xCADBBE3Du);
  EXPECT_EQ(crc32Of("abc"), 0x352441C2u);
  EXPECT_EQ(crc32Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32Of(""), 0u);
  // A run of length 0 must hand the register back untouched, even with a null pointer.
  EXPECT_EQ(crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(crc32Table()[0], 0u);
  EXPECT_EQ(crc32Table()[1], 0x77073096u);
  EXPECT_EQ(crc32Table()[255], 0x2D02EF8Du);
}

using Implementation = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

TEST(Crc32, EveryImplementationMatchesTheTableAlgorithm) {
  struct Named {
    const char* name;
    Implementation run;
  };
  std::vector<Named> implementations = {{"crc32Update", &crc32Update},
                                        {"bytewise", &crc32impl::bytewise},
                                        {"slicingBy8", &crc32impl::slicingBy8}};
  // Calling this variant on a CPU without the instructions would crash the test, so its absence is
  // only noted.
  if (crc32impl::haveCarryless())
    implementations.push_back({"carryless", &crc32impl::carryless});
  else
    std::printf("note: no carry-less multiplication on this CPU\n");

  const std::vector<unsigned char> data = randomBytes(70000, 42);
  std::mt19937 gen(7);
  std::vector<std::size_t> lengths;
  // Each short length is tried, so that every remainder left after a block loop occurs; the longer
  // ones sit at and around powers of two.
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511, 512, 513, 1023, 4095, 4096, 4097, 8191, 8192, 8193, 65536, 69000})
    lengths.push_back(n);
  for (std::size_t offset = 0; offset < 32; ++offset) {
    for (std::size_t n : lengths) {
      // The largest need is 31 + 69000 = 69031 of 70000 bytes, so nothing is skipped now; the
      // check keeps a longer length added later from reading past the end.
      if (offset + n > data.size()) continue;
      // A random start register also covers continuing from an earlier run, not just the usual
      // preset.
      auto start = static_cast<std::uint32_t>(gen());
      std::uint32_t expected = bitwise(start, data.data() + offset, n);
      for (const Named& impl : implementations) {
        ASSERT_EQ(impl.run(start, data.data() + offset, n), expected)
            << impl.name << ", length " << n << ", offset " << offset;
      }
    }
  }
}

TEST(Crc32, RunsCanBeSplitAnywhere) {
  const std::vector<unsigned char> data = randomBytes(5000, 3);
  std::uint32_t whole = crc32Update(0xFFFFFFFFu, data.data(), data.size());
  // Cuts 0 and 5000 leave one of the two runs empty.
  for (std::size_t cut : {0, 1, 15, 16, 63, 64, 65, 2500, 4999, 5000}) {
    std::uint32_t reg = crc32Update(0xFFFFFFFFu, data.data(), cut);
    EXPECT_EQ(crc32Update(reg, data.data() + cut, data.size() - cut), whole) << cut;
  }
}

bool haveGzip() {
  return std::system("command -v gzip >/dev/null 2>&1") == 0;
}

/// CRC-32 and size from the trailer of gzip's output for the file.
bool gzipCrc(const std::string& path, std::uint32_t& crc, std::uint32_t& size) {
  FILE* pipe = popen(("gzip -1 -c '" + path + "'").c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  // The gzip trailer is the last 8 bytes: CRC-32, then the size, both little-endian.
  if (out.size() < 8) return false;
  auto le = [&](std::size_t at) {
    // Without the step through unsigned char, a byte such as 0x80 could be sign-extended and set
    // all the higher bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(out[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 3])) << 24;
  };
  crc = le(out.size() - 8);
  size = le(out.size() - 4);
  return true;
}

TEST(FileCrc32, MatchesGzipOnFilesAroundBlockSizes) {
  TempDir dir;
  auto platform = makePosixPlatform("zumbra");
  for (std::size_t n : {0, 1, 8191, 8192, 8193, 262143, 262144, 262145, 1000003}) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> bytes = randomBytes(n, static_cast<unsigned>(n));
    std::string path = dir / "file.bin";
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    FileCrc got = fileCrc32(*platform, path);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.size, n);
    EXPECT_EQ(got.crc, ~bitwise(0xFFFFFFFFu, bytes.data(), bytes.size()));
    std::uint32_t crc = 0, size = 0;
    // Without gzip the comparison with bitwise above still stands.
    if (haveGzip() && gzipCrc(path, crc, size)) {
      EXPECT_EQ(got.crc, crc);
      EXPECT_EQ(got.size, size);
    }
  }
  EXPECT_FALSE(fileCrc32(*platform, dir / "missing.bin").ok);
}

}  // namespace
}  // namespace zumbra
