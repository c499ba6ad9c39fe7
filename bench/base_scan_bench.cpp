// The sorted walk over a base of many index files, and the list that
// orders them. Both must grow as n log n, not n squared.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/text.h"
#include "config/run_options.h"
#include "decode/base_scan.h"
#include "decode/index_file.h"
#include "decode/run_stats.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/posix_platform.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

// Both overrides keep the terminal out of the measurement: text meant for the console is dropped,
// and the walk is told that no escape was pressed, so a stray key cannot cut a run short.
class QuietPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  void consoleWrite(std::string_view, std::uint8_t) override {}
  bool escapeRequested() override { return false; }
};

// Stands in for the decoder, so the time measured is the walk's own. The count lets the benchmark
// prove that no file was skipped.
class CountingHandler : public IndexFileHandler {
 public:
  void decodeIndexFile(const std::string&, IndexRecord*) override { ++files; }
  std::size_t files = 0;
};

// The record depends on i alone, so runs are comparable. For i = 100 it gives area AREA.3, index
// 00000064.J01 and sections 00000064.001 and 00000064.002; the section files are named but not
// created here.
std::unique_ptr<IndexRecord> sampleRecord(std::size_t i) {
  auto r = std::make_unique<IndexRecord>();
  r->fileName = "FILE.ZIP";
  // Records i and i + 97 share an area, so with more than 97 records the creation order is not
  // grouped by area and a sort has real work to do.
  r->areaTag = "AREA." + std::to_string(i % 97);
  r->indexName = formatText("%08x.J01", {static_cast<unsigned long>(i)});
  r->setTotalSections(2);
  for (int n = 1; n <= 2; ++n) {
    SectionEntry e;
    e.sectionFile = formatText("%08x.%03d", {static_cast<unsigned long>(i), n});
    e.setNumber(n);
    r->sections.push_back(e);
  }
  return r;
}

// A base directory with `count` complete index files in 97 areas.
class Base {
 public:
  explicit Base(std::size_t count) {
    // The count is part of the name, so bases of different sizes do not mix. The closing slash is
    // needed because index names are appended directly.
    path_ = (std::filesystem::temp_directory_path() / ("zumbra-bench-" + std::to_string(count)))
                .string() +
            "/";
    // An interrupted run may have left its directory behind; stale files would be walked as well.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    for (std::size_t i = 0; i < count; ++i) {
      std::unique_ptr<IndexRecord> r = sampleRecord(i);
      MemoryFile out;
      storeIndex(*r, out);
      std::ofstream(path_ + r->indexName, std::ios::binary) << out.content();
    }
  }
  ~Base() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_WalkSorted(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  // The base is built before the timing loop, so writing the files is not measured, and it is
  // removed when the function returns.
  Base base(count);
  PosixPlatform posix("zumbra");
  QuietPlatform platform(posix);
  Console console(platform);
  LogWriter log(platform, "bench");
  RunStats stats;
  CountingHandler handler;
  BaseScanContext context{platform, console, log, stats, handler};
  BaseScanSettings settings;
  settings.basePath = base.path();
  settings.sortByArea = true;
  for (auto _ : state) {
    // The count is compared per iteration, so it must restart at zero.
    handler.files = 0;
    walkSorted(context, settings, "*.J*");
    // A walk that lost files would look faster than it is, so the result is rejected.
    if (handler.files != count) state.SkipWithError("files lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WalkSorted)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The records are moved into the list, which leaves the vector with null pointers. A fresh set is
// therefore built per iteration, with the clock stopped.
void BM_IndexListInsert(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<IndexRecord>> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) records.push_back(sampleRecord(i));
    auto list = std::make_unique<IndexList>();
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) list->insert(std::move(records[i]), "X");
    benchmark::DoNotOptimize(list->items().data());
    state.PauseTiming();
    list.reset();  // freeing the records is not part of the measured work
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IndexListInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace zumbra

BENCHMARK_MAIN();
