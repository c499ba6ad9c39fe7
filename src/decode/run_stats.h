// The counters of the run's summary, raised by the walk and the driver.
#pragma once

#include <cstdint>

namespace zumbra {

/// The eight 16-bit counters of the summary (wrap-around not guarded).
struct RunStats {
  std::uint16_t scannedIndexes = 0;
  std::uint16_t decodedFiles = 0;
  std::uint16_t badFiles = 0;
  std::uint16_t incompleteFiles = 0;
  std::uint16_t invalidIndexes = 0;
  std::uint16_t ticFiles = 0;
  std::uint16_t redirectedFiles = 0;
  std::uint16_t dizFiles = 0;
};

}  // namespace zumbra
