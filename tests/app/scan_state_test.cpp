#include "app/scan_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/temp_dir.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ScanStateTest, RecordsSurviveASaveAndALoad) {
  TempDir dir;
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra-scan");
  const std::string path = dir / "zumbra-scan.state";
  ScanState state;
  state.load(*platform, path);  // missing: empty
  EXPECT_EQ(state.size(), 0u);
  state.record({2591, 0x2F123A1D, 0x5D994716, false, "/in/a b.pkt"});
  state.record({100, 0xDEADBEEF, 1, true, "/in/c.pkt"});
  ASSERT_TRUE(state.save(*platform, path));
  EXPECT_EQ(readFile(path),
            "2591 2F123A1D 5D994716 - /in/a b.pkt\r\n100 DEADBEEF 00000001 D /in/c.pkt\r\n");

  ScanState again;
  again.load(*platform, path);
  EXPECT_NE(again.byName("/in/a b.pkt", 2591, 0x5D994716), nullptr);
  // Another size or time under the name is another packet...
  EXPECT_EQ(again.byName("/in/a b.pkt", 2592, 0x5D994716), nullptr);
  EXPECT_EQ(again.byName("/in/a b.pkt", 2591, 0x5D994718), nullptr);
  // ... and a copy under another name is known by its size and CRC.
  const PacketRecord* copy = again.bySum(100, 0xDEADBEEF);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name, "/in/c.pkt");
  EXPECT_TRUE(copy->damaged);  // never deleted
  EXPECT_FALSE(again.byName("/in/a b.pkt", 2591, 0x5D994716)->damaged);
  again.keepOnly({"/in/c.pkt"});
  EXPECT_EQ(again.size(), 1u);
  // A name that would break its line is not written: that packet is read
  // again by the next scan, which adds nothing twice.
  again.record({5, 5, 5, false, "/in/x\ny.pkt"});
  ASSERT_TRUE(again.save(*platform, path));
  EXPECT_EQ(readFile(path), "100 DEADBEEF 00000001 D /in/c.pkt\r\n");
}

TEST(ScanStateTest, LinesOfAnotherFormAreLeftOut) {
  TempDir dir;
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra-scan");
  const std::string path = dir / "zumbra-scan.state";
  writeFile(path,
            "12 0000000A 00000001 /in/good.pkt\r\n"
            "garbage\r\n"
            "-5 0000000A 00000001 /in/negative.pkt\r\n"
            "12 0000000a 00000001 /in/lower.pkt\r\n"
            "12 0000000A 0001 /in/short.pkt\r\n"
            "12 0000000A 00000001\r\n"
            "13 0000000B 00000002 /in/last.pkt");
  ScanState state;
  state.load(*platform, path);
  EXPECT_EQ(state.size(), 2u);
  EXPECT_NE(state.byName("/in/good.pkt", 12, 1), nullptr);
  EXPECT_NE(state.byName("/in/last.pkt", 13, 2), nullptr);
}

}  // namespace
}  // namespace zumbra
