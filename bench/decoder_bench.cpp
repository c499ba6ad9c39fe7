// Benchmarks of the decoding core: the internal decoder on a 64 MB single
// section file, CRC-32 of files and of memory, and the dupe base with a
// million records (opening with its backup copy, one check).
//
// Everything lives in a private directory under $TMPDIR (or /tmp), written
// once, so the runs read from and write to the page cache.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/dupe_base.h"
#include "support/memory_file.h"
#include "support/uu_decoder.h"

namespace zumbra {
namespace {

constexpr std::size_t kDecodedSize = 64u << 20;
constexpr std::size_t kDupeRecords = 1000000;

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

char uuChar(unsigned v) {
  return v == 0 ? '`' : static_cast<char>(32 + v);
}

std::string uuEncode(const std::string& bytes) {
  std::string out = "section 1 of 1 of file bench.bin\r\n\r\nbegin 644 bench.bin\r\n";
  out.reserve(bytes.size() / 45 * 63 + 100);
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    std::size_t n = std::min<std::size_t>(45, bytes.size() - i);
    out += uuChar(static_cast<unsigned>(n));
    for (std::size_t j = 0; j < n; j += 3) {
      unsigned a = static_cast<unsigned char>(bytes[i + j]);
      unsigned b = j + 1 < n ? static_cast<unsigned char>(bytes[i + j + 1]) : 0;
      unsigned c = j + 2 < n ? static_cast<unsigned char>(bytes[i + j + 2]) : 0;
      out += uuChar(a >> 2);
      out += uuChar(((a & 3) << 4) | (b >> 4));
      out += uuChar(((b & 15) << 2) | (c >> 6));
      out += uuChar(c & 63);
    }
    out += "\r\n";
  }
  // The byte-by-byte form, so that the decoder's own sum is checked
  // against it in every run.
  std::uint16_t sum = uuimpl::bsdSumSerial(0, bytes.data(), bytes.size());
  out += "`\r\nend\r\nsum -r/size " + std::to_string(sum) + "/" + std::to_string(bytes.size()) +
         " entire input file\r\n";
  return out;
}

void writeHostFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

/// The private directory and the files in it, made on first use.
struct Fixture {
  Fixture() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zumbra-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern + "/";
    platform = makePosixPlatform("zumbra");
    console = std::make_unique<Console>(*platform);
    console->setQuiet(true);
    log = std::make_unique<LogWriter>(*platform, "bench");

    decoded = randomBytes(kDecodedSize, 1);
    std::filesystem::create_directory(dir + "base");
    writeHostFile(dir + "base/BENCH.UUE", uuEncode(decoded));
    SectionEntry entry;
    entry.sectionFile = "BENCH.UUE";
    entry.setNumber(1);
    record.fileName = "BENCH.BIN";
    record.sections.push_back(entry);
    writeHostFile(dir + "crc.bin", decoded);

    // A million records; the last one stands for the file being checked.
    std::mt19937 gen(3);
    std::string records(kDupeRecords * kDupeRecordSize, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<char>(gen());
    std::filesystem::create_directory(dir + "dupe");
    writeHostFile(dir + "dupe/vorlanx.dup", records);
    const unsigned char* last =
        reinterpret_cast<const unsigned char*>(records.data()) + records.size() - 12;
    knownSize = last[0] | last[1] << 8 | last[2] << 16 | static_cast<std::uint32_t>(last[3]) << 24;
    knownCrc = last[8] | last[9] << 8 | last[10] << 16 | static_cast<std::uint32_t>(last[11]) << 24;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string dir;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Console> console;
  std::unique_ptr<LogWriter> log;
  std::string decoded;
  IndexRecord record;
  std::uint32_t knownSize = 0;
  std::uint32_t knownCrc = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The decode driver deletes the output name before each decoder, so the
// output is a new file; the other form truncates an existing one.
void BM_DecodeInternal(benchmark::State& state, bool freshOutput) {
  Fixture& f = fixture();
  const std::string output = f.dir + "out.bin";
  for (auto _ : state) {
    if (freshOutput) {
      state.PauseTiming();
      std::filesystem::remove(output);
      state.ResumeTiming();
    }
    DecodeRequest request{sectionPathsInOrder(f.record, f.dir + "base/"), f.record.sections.size(),
                          f.record.fileName};
    DecodeResult r = decodeInternal(*f.platform, *f.console, *f.log, request, output);
    if (!r.ok || r.decodedSize != kDecodedSize) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDecodedSize));
}
BENCHMARK_CAPTURE(BM_DecodeInternal, new_output_64MB, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeInternal, truncated_output_64MB, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The decoder's own work without the output file: lines read from the
// page cache, decoded, counted and summed.
void BM_DecodeWithoutOutput(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::unique_ptr<File> in = f.platform->open(f.dir + "base/BENCH.UUE", OpenMode::kRead);
    DecodeOutput out(nullptr);
    DecodeState s;
    decodeSectionStream(*in, out, s);
    if (!s.fileOk) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDecodedSize));
}
BENCHMARK(BM_DecodeWithoutOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The section checked against its own sum line, as the driver does for a
// file that failed its whole-file check: every line taken one by one, the
// section's encoded lines summed, nothing written.
void BM_CheckSection(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    SectionSum section;
    if (!checkSectionFile(*f.platform, f.dir + "base/BENCH.UUE", "BENCH.BIN", true, section)) {
      state.SkipWithError("check failed");
    }
    benchmark::DoNotOptimize(section.sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDecodedSize));
}
BENCHMARK(BM_CheckSection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The BSD checksum of the 64 MiB: one serial rotate-and-add per byte, and
// 32 bytes at a time (the form `bsdSumAdd` takes with AVX2).
using SumImplementation = std::uint16_t (*)(std::uint16_t, const void*, std::size_t);

void BM_BsdSum(benchmark::State& state, SumImplementation impl) {
  if (impl == &uuimpl::bsdSumAvx2 && !uuimpl::haveAvx2()) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  const std::string& bytes = fixture().decoded;
  for (auto _ : state) benchmark::DoNotOptimize(impl(0, bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_BsdSum, serial, &uuimpl::bsdSumSerial)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BsdSum, avx2, &uuimpl::bsdSumAvx2)->Unit(benchmark::kMillisecond);

void BM_FileCrc32(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    FileCrc c = fileCrc32(*f.platform, f.dir + "crc.bin");
    if (!c.ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(c.crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDecodedSize));
}
BENCHMARK(BM_FileCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();

// CRC-32 of 1 MB in memory by each implementation.
using CrcImplementation = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

void BM_Crc32Memory(benchmark::State& state, CrcImplementation impl) {
  if (impl == &crc32impl::carryless && !crc32impl::haveCarryless()) {
    state.SkipWithError("no carry-less multiplication on this CPU");
    return;
  }
  const std::string& bytes = fixture().decoded;
  const std::size_t n = 1u << 20;
  for (auto _ : state) benchmark::DoNotOptimize(impl(0xFFFFFFFFu, bytes.data(), n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK_CAPTURE(BM_Crc32Memory, carryless, &crc32impl::carryless);
BENCHMARK_CAPTURE(BM_Crc32Memory, slicing_by_8, &crc32impl::slicingBy8);
BENCHMARK_CAPTURE(BM_Crc32Memory, bytewise, &crc32impl::bytewise);

// Opening a base of a million records: reading it, writing the backup and
// building the index.
void BM_OpenDupeBase(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::unique_ptr<DupeBase> base = openDupeBase(*f.platform, f.dir + "dupe/");
    if (base->distinctEntries() < kDupeRecords - 10) state.SkipWithError("records lost");
    closeDupeBase(base);
  }
  state.counters["records"] = static_cast<double>(kDupeRecords);
}
BENCHMARK(BM_OpenDupeBase)->Unit(benchmark::kMillisecond)->UseRealTime();

// One check against a million records once the file's CRC is known: a
// dupe found, and a new file (its record appended to the file).
void BM_DupeCheck(benchmark::State& state, bool known) {
  Fixture& f = fixture();
  std::unique_ptr<DupeBase> base = openDupeBase(*f.platform, f.dir + "dupe/");
  std::uint32_t next = 1;
  for (auto _ : state) {
    bool dupe = known ? dupeCheck(*base, f.knownSize, f.knownCrc, "BENCH.BIN")
                      : dupeCheck(*base, 0x80000000u + next, next * 2654435761u, "BENCH.BIN");
    ++next;
    if (dupe != known) state.SkipWithError("wrong answer");
  }
  closeDupeBase(base);
  // Leave the base as it was for the other runs.
  std::filesystem::resize_file(f.dir + "dupe/vorlanx.dup", kDupeRecords * kDupeRecordSize);
}
BENCHMARK_CAPTURE(BM_DupeCheck, dupe_found, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DupeCheck, new_file_recorded, false)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zumbra

BENCHMARK_MAIN();
