/*
 * Checks checkFreeMemory on both sides of its two limits: from 256000 free bytes up nothing
 * happens, below that it warns and shrinks the scanner buffers, and below 153600 it throws a
 * FatalError as well.
 */
#include "app/memory_check.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "common/recording_platform.h"
#include "output/console.h"

namespace zumbra {
namespace {

TEST(MemoryCheckTest, WarningAndFatalThresholds) {
  struct Case {
    std::uint64_t freeBytes;
    bool warned;
    bool fatal;
  };
  const Case cases[] = {
      {8u << 20, false, false}, {256000, false, false}, {255999, true, false},
      {153600, true, false},    {153599, true, true},   {0, true, true},
  };
  const std::string warning = "<0D>Insufficient free memory space - reducing buffers...\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    testing::RecordingPlatform platform;
    Console console(platform);
    ScannerBufferSizes buffers;
    std::string fatal;
    try {
      checkFreeMemory(c.freeBytes, console, buffers);
    } catch (const FatalError& e) {
      fatal = e.what();
    }
    EXPECT_EQ(platform.coloured(), c.warned ? warning : "");
    EXPECT_EQ(fatal, c.fatal ? "Out of memory!\r\n" : "");
    // The cases that throw expect reduced sizes too, so the buffers must change before the
    // exception leaves checkFreeMemory; each size drops to a quarter, as 64512 to 16128.
    EXPECT_EQ(buffers.sizes[0], c.warned ? 1024 : 4096);
    EXPECT_EQ(buffers.sizes[1], c.warned ? 16128 : 64512);
    EXPECT_EQ(buffers.sizes[2], c.warned ? 16128 : 64512);
    EXPECT_EQ(console.attribute(), 0x07);
  }
}

}  // namespace
}  // namespace zumbra
