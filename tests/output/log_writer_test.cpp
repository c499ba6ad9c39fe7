/*
 * Runs LogWriter against real files in a temporary directory, with a fake clock and a recorded
 * screen. A log is opened, which announces its path and writes a header and a mode line, then
 * takes lines with a kind that picks the mark in front, and is closed with a dated last line.
 * Level, file name and a failed open decide whether anything is written, and calls made without a
 * log must do nothing. The bytes are read back from disk and compared, in places while the log is
 * still open.
 */
#include "output/log_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::RecordingPlatform;
using testing::TempDir;

constexpr const char* kBanner = "* VORLANX/DPMI v1.5 (c) test Decoder part.";

// The clock stands at 5 March 2026, 07:08:09, until a test moves it. The one-digit values show
// that dates and times are padded with zeros.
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
  // Level 2 is the full log. The directory passed along only matters for a bare file name, and
  // logPath() already has one.
  void open(std::uint8_t level = 2) {
    log.open(console, logPath(), level, dir.path(), "* Decoder mode *");
  }

  TempDir dir;
  // Members are built in the order they are declared, so the platform has to stand before the
  // console and the log that are made from it.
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
  // The clock is read anew for each line and again at the close: the late line shows 23:59:58, and
  // the closing line has the day first and a two-digit year, 06/03/99.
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
  // A line after the close is dropped without an error, and it must not open the file again.
  log.line("after close", logkind::kError);
  EXPECT_EQ(readFile(logPath()).find("after close"), std::string::npos);
}

TEST_F(LogWriterTest, ExistingLogGetsTheNewBlockAppended) {
  testing::writeFile(logPath(), "old block\r\n");
  open();
  log.close();
  std::string text = readFile(logPath());
  // The block starts with an empty line of its own, which parts it from whatever the file held
  // before.
  EXPECT_EQ(text.rfind("old block\r\n\r\n----------  05/03/26, ", 0), 0u) << text;
}

// Hands out files that keep every write they get, as it came.
class WriteKeepingPlatform : public RecordingPlatform {
 public:
  // Hides the member of the same name in RecordingPlatform, which records the screen. Here it
  // holds what went to files, one entry per write call.
  std::vector<std::string> writes;

  std::unique_ptr<File> open(std::string_view path, OpenMode mode) override {
    std::unique_ptr<File> file = RecordingPlatform::open(path, mode);
    // A failed open is passed on as null, so that the writer sees the failure and not a wrapper
    // around nothing.
    if (!file) return file;
    return std::make_unique<KeepingFile>(std::move(file), writes);
  }

 private:
  // Owns the real file but only refers to the list of the platform, so the platform has to outlive
  // the files it hands out.
  class KeepingFile final : public File {
   public:
    KeepingFile(std::unique_ptr<File> file, std::vector<std::string>& writes)
        : file_(std::move(file)), writes_(writes) {}
    using File::write;
    long read(void* buffer, std::size_t size) override { return file_->read(buffer, size); }
    bool write(const void* data, std::size_t size) override {
      // Noted before the write is passed on, so the entry is there even when the real write fails.
      writes_.emplace_back(static_cast<const char*>(data), size);
      return file_->write(data, size);
    }
    bool seek(std::uint64_t offset) override { return file_->seek(offset); }
    std::int64_t size() override { return file_->size(); }
    bool truncate(std::uint64_t length) override { return file_->truncate(length); }
    bool sync() override { return file_->sync(); }
    bool close() override { return file_->close(); }

   private:
    std::unique_ptr<File> file_;
    std::vector<std::string>& writes_;
  };
};

TEST_F(LogWriterTest, EveryLineReachesTheFileWholeInOneWrite) {
  // A run that is killed keeps every line it finished, none torn.
  WriteKeepingPlatform keeping;
  keeping.clock = platform.clock;
  LogWriter writer(keeping, kBanner);
  writer.open(console, logPath(), 2, dir.path(), "* Decoder mode *");
  writer.line("action", logkind::kAction);
  // Read while the log is still open: the lines must be on disk without the help of a close.
  EXPECT_EQ(readFile(logPath()), "\r\n----------  05/03/26, " + std::string(kBanner) +
                                     "\r\n"
                                     "  07:08:09  * Decoder mode *\r\n"
                                     "+ 07:08:09  action\r\n");
  for (int i = 0; i < 11; ++i) {
    std::size_t before = readFile(logPath()).size();
    // The mark, a space, the time and two spaces make 12 characters, then come 86 of text and 2 of
    // line end, so the file grows by exactly 100.
    writer.line(std::string(86, 'x'), logkind::kDetail);
    EXPECT_EQ(readFile(logPath()).size(), before + 100);
  }
  writer.line("broken", logkind::kError);
  writer.close();
  std::string text = readFile(logPath());
  EXPECT_TRUE(text.ends_with("! 07:08:09  broken\r\n----------  05/03/26, Done.\r\n")) << text;
  // One write per line: the header (after the blank line that parts the
  // blocks), each line, the closing line.
  ASSERT_EQ(keeping.writes.size(), 16u);
  // The 16 writes are the header, the mode line, "action", the eleven long lines, "broken" and the
  // closing line.
  for (const std::string& piece : keeping.writes) {
    SCOPED_TRACE(piece);
    ASSERT_GE(piece.size(), 2u);
    EXPECT_EQ(piece.substr(piece.size() - 2), "\r\n");
    // Only the header write begins with a line end, the empty line before the block. It is taken
    // off so that one rule fits each piece.
    std::string body = piece.rfind("\r\n", 0) == 0 ? piece.substr(2) : piece;
    // The first line end found must be the last two bytes, so a write never holds two lines.
    EXPECT_EQ(body.find("\r\n"), body.size() - 2);
  }
}

// The prefix takes 12 characters and the line end 2, so 241 of text make a line of 255. Longer
// text loses its tail and not its line end, which would run two lines together.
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
  // The prefix of the following line is part of the search, which proves that the cut line ended
  // where it should.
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
  // Level 1 still writes lines but is not full. Level 0 and an empty name both mean no log, even
  // when the other value would allow one.
  const Case cases[] = {
      {"run.log", 2, true, true},
      {"run.log", 1, true, false},
      {"run.log", 0, false, false},
      {"", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file '" << c.file << "' level " << int(c.level));
    // A fresh directory per case, so that a log left by an earlier case cannot satisfy or spoil
    // the check for the file.
    TempDir home;
    RecordingPlatform screen;
    screen.clock = platform.clock;
    Console out(screen);
    LogWriter writer(screen, kBanner);
    // An empty name has to stay empty. Joined to the directory it would no longer be the case
    // under test.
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
  // The path of the directory already ends in a slash, so the name is simply put behind it, and
  // the screen shows the full path.
  EXPECT_EQ(platform.screen(), "Logging to: " + home.path() + "ZUMBRA.LOG\r\n");
  EXPECT_NE(readFile(home / "ZUMBRA.LOG").find("Done."), std::string::npos);
}

TEST_F(LogWriterTest, LogThatCannotBeOpenedSaysWhyOnTheErrorStreamAlsoWhenQuiet) {
  // The directory "missing" is never made, and opening the log must not make it either, so the
  // host answers with "No such file or directory".
  std::string name = dir / "missing/run.log";
  const std::string warning = "<0C>Can't open log file " + name + ": No such file or directory\r\n";
  log.open(console, name, 2, dir.path(), "* Decoder mode *");
  // After the failed open the writer acts as one without a log: the line is lost and the close has
  // nothing to do.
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
  // Quiet takes away the "Logging to" line but not the warning, or a run could lose its log
  // without anyone being told.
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
