// Fuzz target: index files as anyone on the echomail network could write
// them. Loading must never crash, hang or grow without bound; a file read
// in full must store and load again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/index_file.h"
#include "support/memory_file.h"

namespace {

std::string store(const zumbra::IndexRecord& record) {
  zumbra::MemoryFile out;
  if (!zumbra::storeIndex(record, out)) __builtin_trap();
  return out.content();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zumbra;
  MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  IndexLoadResult load = loadIndex(file);
  if (load.status != IndexLoadStatus::kOk) {
    if (load.record) __builtin_trap();
    return 0;
  }
  IndexRecord& record = *load.record;
  isComplete(record);
  findSection(record, 1);
  std::string bytes = store(record);
  if (!load.readFailed) {
    MemoryFile again(bytes);
    IndexLoadResult second = loadIndex(again);
    if (second.status != IndexLoadStatus::kOk || second.readFailed) __builtin_trap();
    if (store(*second.record) != bytes) __builtin_trap();
  }
  IndexRecord copy = record;
  if (store(copy) != bytes) __builtin_trap();
  return 0;
}
