#include "output/log_writer.h"

#include <gtest/gtest.h>

#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::RecordingPlatform;
using testing::TempDir;

constexpr const char* kBanner = "* VORLANX/DPMI v1.5 (c) test Decoder part.";

class LogWriterTest : public ::testing::Test {
 protected:
  LogWriterTest() {
    platform.clock.year = 2026;
    platform.clock.month = 3;
    platform.clock.day = 5;
    platform.clock.hour = 7;
    platform.clock.minute = 8;
    platform.clock.second = 9;
  }

  std::string logPath() const { return dir / "run.log"; }
  void open(std::uint8_t level = 2) {
    log.open(console, logPath(), level, dir.path(), "* Decoder mode *");
  }

  TempDir dir;
  RecordingPlatform platform;
  Console console{platform};
  LogWriter log{platform, kBanner};
};

TEST_F(LogWriterTest, BlockHasHeaderMarksTimesAndClosingLine) {
  open();
  EXPECT_EQ(platform.screen(), "Logging to: " + logPath() + "\r\n");
  for (std::uint8_t kind = 0; kind <= 7; ++kind) {
    log.line("kind " + std::to_string(kind), kind);
  }
  platform.clock.hour = 23;
  platform.clock.minute = 59;
  platform.clock.second = 58;
  log.line("late", logkind::kAction);
  platform.clock.day = 6;
  platform.clock.year = 1999;
  log.close();
  EXPECT_EQ(readFile(logPath()),
            "\r\n"
            "----------  05/03/26, * VORLANX/DPMI v1.5 (c) test Decoder part.\r\n"
            "  07:08:09  * Decoder mode *\r\n"
            "  07:08:09  kind 0\r\n"
            "- 07:08:09  kind 1\r\n"
            "+ 07:08:09  kind 2\r\n"
            "$ 07:08:09  kind 3\r\n"
            "! 07:08:09  kind 4\r\n"
            "? 07:08:09  kind 5\r\n"
            "= 07:08:09  kind 6\r\n"
            "  07:08:09  kind 7\r\n"
            "+ 23:59:58  late\r\n"
            "----------  06/03/99, Done.\r\n");
  EXPECT_FALSE(log.isOpen());
  log.line("after close", logkind::kError);
  EXPECT_EQ(readFile(logPath()).find("after close"), std::string::npos);
}

TEST_F(LogWriterTest, ExistingLogGetsTheNewBlockAppended) {
  testing::writeFile(logPath(), "old block\r\n");
  open();
  log.close();
  std::string text = readFile(logPath());
  EXPECT_EQ(text.rfind("old block\r\n\r\n----------  05/03/26, ", 0), 0u) << text;
}

TEST_F(LogWriterTest, OnlyErrorLinesAndAFullBufferReachTheFileEarly) {
  open();
  log.line("action", logkind::kAction);
  EXPECT_EQ(readFile(logPath()), "");
  log.line("broken", logkind::kError);
  std::string afterError = readFile(logPath());
  EXPECT_NE(afterError.find("! 07:08:09  broken\r\n"), std::string::npos);
  // Lines of 100 bytes: the file gets whole buffers of 1024 bytes.
  for (int i = 0; i < 11; ++i) log.line(std::string(86, 'x'), logkind::kDetail);
  EXPECT_EQ(readFile(logPath()).size(), afterError.size() + 1024);
  log.close();
  EXPECT_EQ(readFile(logPath()).size(),
            afterError.size() + 1100 + std::string("----------  05/03/26, Done.\r\n").size());
}

TEST_F(LogWriterTest, LongTextIsCutSoThatTheLineKeepsItsLineEnd) {
  open();
  log.line(std::string(241, 'a'), logkind::kAction);
  log.line(std::string(242, 'b'), logkind::kAction);
  log.line(std::string(300, 'c'), logkind::kAction);
  log.line("next", logkind::kAction);
  log.close();
  std::string text = readFile(logPath());
  std::string prefix = "+ 07:08:09  ";
  EXPECT_NE(text.find(prefix + std::string(241, 'a') + "\r\n"), std::string::npos);
  EXPECT_NE(text.find(prefix + std::string(241, 'b') + "\r\n" + prefix), std::string::npos);
  EXPECT_NE(text.find(prefix + std::string(241, 'c') + "\r\n" + prefix + "next\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find(std::string(242, 'b')), std::string::npos);
}

TEST_F(LogWriterTest, LevelsAndEmptyNameDecideWhetherThereIsALog) {
  struct Case {
    std::string file;
    std::uint8_t level;
    bool writes;
    bool full;
  };
  const Case cases[] = {
      {"run.log", 2, true, true},
      {"run.log", 1, true, false},
      {"run.log", 0, false, false},
      {"", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file '" << c.file << "' level " << int(c.level));
    TempDir home;
    RecordingPlatform screen;
    screen.clock = platform.clock;
    Console out(screen);
    LogWriter writer(screen, kBanner);
    std::string name = c.file.empty() ? "" : home / c.file;
    writer.open(out, name, c.level, home.path(), "* Decoder mode *");
    EXPECT_EQ(writer.full(), c.full);
    writer.line("event", logkind::kError);
    writer.close();
    if (c.writes) {
      EXPECT_EQ(screen.screen(), "Logging to: " + name + "\r\n");
      EXPECT_NE(readFile(name).find("! 07:08:09  event\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(screen.screen(), "\xFE Log disabled.\r\n");
      EXPECT_FALSE(testing::fileExists(home / "run.log"));
    }
  }
}

TEST_F(LogWriterTest, BareNameLiesInTheProgramDirectory) {
  TempDir home;
  log.open(console, "ZUMBRA.LOG", 2, home.path(), "* Decoder mode *");
  log.close();
  EXPECT_EQ(platform.screen(), "Logging to: " + home.path() + "ZUMBRA.LOG\r\n");
  EXPECT_NE(readFile(home / "ZUMBRA.LOG").find("Done."), std::string::npos);
}

TEST_F(LogWriterTest, LogThatCannotBeOpenedSaysWhyOnTheErrorStreamAlsoWhenQuiet) {
  std::string name = dir / "missing/run.log";
  const std::string warning =
      "<0C>Can't open log file " + name + ": No such file or directory\r\n";
  log.open(console, name, 2, dir.path(), "* Decoder mode *");
  log.line("lost", logkind::kError);
  log.close();
  EXPECT_EQ(platform.screen(), "Logging to: " + name + "\r\n");
  EXPECT_EQ(platform.colouredErrors, warning);
  EXPECT_FALSE(testing::fileExists(name));

  RecordingPlatform quietPlatform;
  Console quiet(quietPlatform);
  quiet.setQuiet(true);
  LogWriter quietLog(quietPlatform, "banner");
  quietLog.open(quiet, name, 2, dir.path(), "* Decoder mode *");
  quietLog.close();
  EXPECT_EQ(quietPlatform.screen(), "");
  EXPECT_EQ(quietPlatform.colouredErrors, warning);
}

TEST_F(LogWriterTest, QuietHidesWhereTheLogGoesButNotTheLog) {
  console.setQuiet(true);
  open();
  log.line("event", logkind::kResult);
  log.close();
  EXPECT_TRUE(platform.writes.empty());
  EXPECT_NE(readFile(logPath()).find("= 07:08:09  event\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zumbra
