/*
 * Drives Console through a RecordingPlatform, which notes a colour change as a hex mark such as
 * <0C> and a terminal reset as <R>, so that a test compares marks and text as one string. The
 * console holds its colour in an attribute byte, with the foreground in the low four bits, the
 * background above it and blink in the top bit. Quiet and no colour are switches on the same
 * object, set before the calls they must affect.
 */
#include "output/console.h"

#include <gtest/gtest.h>

#include "common/recording_platform.h"

namespace zumbra {
namespace {

using testing::RecordingPlatform;

// Colour 28 is 0x1C: its low four bits give 0x0C, being above 15 adds blink 0x80, and background 5
// stays as 0x50, together 0xDC.
TEST(ConsoleTest, SetColorKeepsBackgroundAndSetsBlinkAbove15) {
  struct Case {
    std::uint8_t before;
    std::uint8_t color;
    std::uint8_t after;
  };
  const Case cases[] = {
      {0x07, 3, 0x03},    // plain foreground change
      {0x5A, 12, 0x5C},   // background 5 kept
      {0xF7, 2, 0x72},    // blink of the old attribute dropped
      {0x5A, 28, 0xDC},   // 28 = blink + 12
      {0x70, 16, 0xF0},   // 16 = blink + black
      {0x07, 255, 0x8F},  // only the low four bits are the colour
      {0x3E, 0, 0x30},
  };
  RecordingPlatform platform;
  Console console(platform);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "before 0x" << std::hex << int(c.before) << " color "
                                      << std::dec << int(c.color));
    console.setAttribute(c.before);
    console.setColor(c.color);
    EXPECT_EQ(console.attribute(), c.after);
  }
}

TEST(ConsoleTest, StartAttributeComesFromThePlatform) {
  RecordingPlatform platform;
  Console console(platform);
  EXPECT_EQ(console.attribute(), 0x07);
  EXPECT_EQ(console.startupAttribute(), 0x07);
}

TEST(ConsoleTest, NoColorKeepsTheStartAttributeForEveryText) {
  RecordingPlatform platform;
  Console console(platform);
  console.setNoColor(true);
  console.setColor(12);
  console.writeColored("Error!\r\n", 12);
  console.writePlain("plain");
  EXPECT_EQ(console.attribute(), 0x07);
  // No mark may appear: the colour passed along with a text is ignored just like the one set
  // before.
  EXPECT_EQ(platform.coloured(), "Error!\r\nplain");
}

TEST(ConsoleTest, QuietWritesNothingButSetColorStillWorks) {
  RecordingPlatform platform;
  Console console(platform);
  console.setQuiet(true);
  console.writeColored("Ok\r\n", 10);
  console.writePlain("text");
  console.setColor(2);
  EXPECT_TRUE(platform.writes.empty());
  EXPECT_EQ(console.attribute(), 0x02);
  // The help screen writes whatever quiet says.
  console.writeDirect("help");
  EXPECT_EQ(platform.coloured(), "<02>help");
}

TEST(ConsoleTest, ColoredTextDoesNotChangeTheColourOfWhatFollows) {
  RecordingPlatform platform;
  Console console(platform);
  console.setAttribute(0x13);
  console.writeColored("File not found: X\r\n", 12);
  console.writePlain("next");
  EXPECT_EQ(console.attribute(), 0x13);
  // Colour 12 is laid over background 1, hence 1C, and the plain text after it needs the mark back
  // to 13.
  EXPECT_EQ(platform.coloured(), "<1C>File not found: X\r\n<13>next");
}

TEST(ConsoleTest, RestoreGoesBackToTheStartAttributeAndResetsTheTerminal) {
  RecordingPlatform platform;
  Console console(platform);
  console.setColor(2);
  console.writePlain("summary");
  console.restoreStartupAttribute();
  console.writePlain("\r\n");
  EXPECT_EQ(console.attribute(), 0x07);
  EXPECT_EQ(platform.restores, 1);
  EXPECT_EQ(platform.coloured(), "<02>summary<R>\r\n");
}

}  // namespace
}  // namespace zumbra
