// The counters of the run's summary, raised by the walk and the driver.
#pragma once

#include <cstdint>

namespace zumbra {

/// The eight counters of the summary, wide enough for any base.
struct RunStats {
  std::int64_t scannedIndexes = 0;
  std::int64_t decodedFiles = 0;
  std::int64_t badFiles = 0;
  std::int64_t incompleteFiles = 0;
  std::int64_t invalidIndexes = 0;
  std::int64_t ticFiles = 0;
  std::int64_t redirectedFiles = 0;
  std::int64_t dizFiles = 0;
};

}  // namespace zumbra
