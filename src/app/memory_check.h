// The memory check made at start, before the command line is read.
#pragma once

#include <cstdint>

namespace zumbra {

class Console;

/// Below this many free bytes the buffers are reduced (with a warning).
inline constexpr std::uint64_t kMemoryLow = 256000;
/// Below this many free bytes the run cannot start.
inline constexpr std::uint64_t kMemoryMinimum = 153600;

/// Buffer sizes kept for the companion scanner.
struct ScannerBufferSizes {
  std::uint16_t sizes[3] = {4096, 64512, 64512};
};

/// Checks `freeBytes`: below kMemoryLow shows the warning in colour 13 and
/// divides each size by 4; below kMemoryMinimum stops the run with
/// "Out of memory!\r\n".
void checkFreeMemory(std::uint64_t freeBytes, Console& console, ScannerBufferSizes& buffers);

}  // namespace zumbra
