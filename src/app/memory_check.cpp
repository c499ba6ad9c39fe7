/*
 * Compares free memory with two limits: under the higher the buffers shrink, under the lower the
 * run ends.
 */
#include "app/memory_check.h"

#include "base/fatal_error.h"
#include "output/console.h"

namespace zumbra {

void checkFreeMemory(std::uint64_t freeBytes, Console& console, ScannerBufferSizes& buffers) {
  if (freeBytes < kMemoryLow) {
    console.writeColored("Insufficient free memory space - reducing buffers...\r\n",
                         color::kLightMagenta);
    for (std::uint16_t& size : buffers.sizes) size = static_cast<std::uint16_t>(size / 4);
  }
  // Comes second, so 100000 free bytes show the warning before the fatal error.
  if (freeBytes < kMemoryMinimum) fatalError("Out of memory!\r\n");
}

}  // namespace zumbra
