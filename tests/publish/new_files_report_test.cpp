// The new-files report: headings, entries and parts as report files and as
// netmail messages, the names they take, and parts that cannot be written.
#include "publish/new_files_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

const std::string kHead = "\r\nSome new file(s) received and decoded by vorlanx:\r\n\r\n";
const std::string kEnd = "\r\n...end of report.\r\n--- VORLANX v1.5/DPMI\r\n";
const std::string kMore = "\r\n...to be continue...\r\n--- VORLANX v1.5/DPMI\r\n";

// The tag and the bar after it fill 70 columns together: "UUE.SOFT" has 8 characters and gets a
// bar of 62. A tag longer than 70 would wrap the unsigned subtraction, so tests must keep tags
// short.
std::string heading(const std::string& tag) {
  return "\r\n\r\n> \xC4\xC4 " + tag + " " + std::string(70 - tag.size(), '\xC4') + "\r\n\r\n";
}

// Runs reports over a recorded platform wrapped by a fault injector, so a test can make one file
// operation fail. The clock is set by hand because message headers and identifiers are compared
// byte for byte.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() : faults(platform), console(faults), log(faults, "zumbra test") {
    fs::create_directories(dir / "out");
    // The log lies beside out/, not in it: names() then sees report files alone, and a fault set
    // on out/ leaves the log writable.
    log.open(console, dir / "zumbra.log", kLogFull, dir.path(), "start");
    platform.clock.year = 1997;
    platform.clock.month = 3;
    platform.clock.day = 7;
    platform.clock.hour = 14;
    platform.clock.minute = 5;
    platform.clock.second = 9;
  }

  // Each call starts a separate report on the same directory, so a test can have several alive at
  // once or let one follow another.
  std::unique_ptr<NewFilesReport> report(std::uint8_t mode) {
    return makeReport(mode, faults, console, log, dir / "out/", "2:5020/1042.7");
  }

  // Sorted because directory iteration has no fixed order. Hidden temporaries are listed too, so
  // an exact match also proves that none was left.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are constructed in this order: the fault wrapper needs the platform, and the console
  // and log need the wrapper.
  testing::TempDir dir;
  testing::RecordingPlatform platform;
  testing::FaultPlatform faults;
  Console console;
  LogWriter log;
};

TEST_F(ReportTest, NoEntriesLeaveNothing) {
  for (std::uint8_t mode : {kPostFile, kPostMsg}) {
    std::unique_ptr<NewFilesReport> r = report(mode);
    r->finish();
    EXPECT_TRUE(names().empty());
  }
  EXPECT_EQ(makeReport(kPostNo, faults, console, log, dir / "out/", ""), nullptr);
}

// An area seen before gets a new heading when it comes back, as UUE.SOFT does after OTHER. The
// "Area: UUE.SOFT" description line does not reach the report, and the two CP866 Cyrillic letters
// come out as the Latin look-alikes "HY".
TEST_F(ReportTest, EntriesUnderHeadingsPerAreaChange) {
  std::unique_ptr<NewFilesReport> r = report(kPostFile);
  EXPECT_TRUE(r->addFile(
      {"FOO.ZIP", "UUE.SOFT", 1234, {"Foo \x8D\x93 tool", "more about it", "Area: UUE.SOFT"}}));
  EXPECT_TRUE(r->addFile({"BAR.ARJ", "UUE.SOFT", 5, {}}));
  // Fixed columns cut what does not fit: the name keeps its first 12 characters, the size its last
  // nine digits, so 1234567890 shows as 234567890. With the blanks between, the text starts after
  // 23 columns, the indent of continuation lines.
  EXPECT_TRUE(r->addFile({"LONGNAME12345", "OTHER", 1234567890, {"x\x01y"}}));
  // An empty first description line still leaves the name and size on a line of their own; the
  // next line keeps its own blanks after the indent.
  EXPECT_TRUE(r->addFile({"BAZ.ZIP", "UUE.SOFT", 7, {"", "   indented"}}));
  r->finish();
  ASSERT_EQ(names(), std::vector<std::string>{"STAT0000.ST"});
  EXPECT_EQ(readFile(dir / "out/STAT0000.ST"),
            kHead + heading("UUE.SOFT") + "FOO.ZIP           1234 Foo HY tool\r\n" +
                std::string(23, ' ') + "more about it\r\n" + "BAR.ARJ              5 \r\n" +
                heading("OTHER") + "LONGNAME1234 234567890 x y\r\n" + heading("UUE.SOFT") +
                "BAZ.ZIP              7 \r\n" + std::string(23, ' ') + "   indented\r\n" + kEnd);
}

TEST_F(ReportTest, PartsOfFortyFiveLines) {
  // A name already taken is passed over, so the parts start at STAT0001.ST.
  writeFile(dir / "out/STAT0000.ST", "an older report");
  std::unique_ptr<NewFilesReport> r = report(kPostFile);
  // 15 entries of three lines: 45, not more; the 16th makes 48 and ends the
  // part after it, whole.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(r->addFile({"F.ZIP", "A", i, {"one", "two", "three"}}));
  EXPECT_TRUE(r->addFile({"G.ZIP", "A", 1, {"one"}}));
  r->finish();
  EXPECT_EQ(names(), (std::vector<std::string>{"STAT0000.ST", "STAT0001.ST", "STAT0002.ST"}));
  std::string first = readFile(dir / "out/STAT0001.ST");
  EXPECT_TRUE(first.ends_with(std::string(23, ' ') + "three\r\n" + kMore));
  // Line ends of the header, the heading, 16 entries of three lines and the continuation notice:
  // 58. Only the 48 entry lines count towards the limit; with the heading's four counted, the part
  // would have ended sooner.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 3 + 4 + 48 + 3);
  // The next part opens with its header and a fresh heading, same area.
  EXPECT_EQ(readFile(dir / "out/STAT0002.ST"),
            kHead + heading("A") + "G.ZIP                1 one\r\n" + kEnd);
}

TEST_F(ReportTest, MessagesCarryHeaderAndControlLines) {
  // Upper case on purpose: 2.MSG must block the number 2 although new messages are named in lower
  // case. README.MSG has no number and must not disturb the count.
  writeFile(dir / "out/2.MSG", "taken");
  writeFile(dir / "out/README.MSG", "not a message");
  std::unique_ptr<NewFilesReport> r = report(kPostMsg);
  // An entry without a description counts as one line, so the 46th is the first to pass 45 and
  // closes the part; G.ZIP opens the next.
  for (int i = 0; i < 46; ++i) EXPECT_TRUE(r->addFile({"F.ZIP", "A", i, {}}));
  EXPECT_TRUE(r->addFile({"G.ZIP", "A", 1, {}}));
  r->finish();
  EXPECT_EQ(names(), (std::vector<std::string>{"2.MSG", "3.msg", "4.msg", "README.MSG"}));
  std::string first = readFile(dir / "out/3.msg");
  std::string second = readFile(dir / "out/4.msg");
  // Stops the test here if the message is too short, since substr(190) below would throw past the
  // end.
  ASSERT_GT(second.size(), 190u);
  EXPECT_EQ(first.substr(0, 190), second.substr(0, 190));
  // The date takes 19 characters and a closing NUL, appended as a char because a string literal
  // would end at it.
  EXPECT_EQ(first.substr(144, 20), std::string("07 Mar 97  14:05:09") + '\0');
  // Both parts begun within one second: their identifiers differ.
  const std::string control =
      "\x01INTL 2:5020/1042 2:5020/1042\r\n\x01"
      "FMPT 7\r\n\x01TOPT 7\r\n";
  // Comparing everything after the 190-byte header fixes the order: control lines first, then the
  // report text. The address in INTL drops its point, which FMPT and TOPT carry instead.
  EXPECT_EQ(second.substr(190), control + "\x01MSGID: 2:5020/1042.7 33202096\r\n" +
                                    "\x01PID: vorlanx/DPMI v1.5 internal poster\r\n" + kHead +
                                    heading("A") + "G.ZIP                1 \r\n" + kEnd);
  EXPECT_NE(first.find("\x01MSGID: 2:5020/1042.7 33202095\r\n"), std::string::npos);
  EXPECT_TRUE(first.ends_with(kMore));
  EXPECT_EQ(second.back(), '\n');
}

TEST_F(ReportTest, AnEntryThatCannotBeWrittenIsRefused) {
  faults.fail({testing::FaultOp::kWrite, dir / "out/", 2, ENOSPC, 10});
  std::unique_ptr<NewFilesReport> r = report(kPostFile);
  EXPECT_FALSE(r->addFile({"F.ZIP", "A", 1, {"torn"}}));
  EXPECT_TRUE(r->writeFailed());
  // One failure does not end the report: later entries are accepted, while writeFailed() stays a
  // matter of the caller's to ask.
  EXPECT_TRUE(r->addFile({"G.ZIP", "A", 2, {}}));
  r->finish();
  // The refused entry left nothing, not even its heading.
  EXPECT_EQ(readFile(dir / "out/STAT0000.ST"),
            kHead + heading("A") + "G.ZIP                2 \r\n" + kEnd);
  // Closed first so that the log file is complete when it is read back.
  log.close();
  std::vector<std::string> events = testing::logFileEvents(dir / "zumbra.log");
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const std::string& e) { return e.starts_with("! Can't write report: "); }),
      1);
  EXPECT_NE(platform.screen().find("Error!"), std::string::npos);
}

// A part not put in place (its rename failed, or the run ended without
// finishing the report) is completed by the next report in its directory.
TEST_F(ReportTest, APartLeftBehindIsCompletedByTheNextReport) {
  for (std::uint8_t mode : {kPostFile, kPostMsg}) {
    SCOPED_TRACE(mode);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    // The first name each mode takes in an empty directory; the rename to it is made to fail, so
    // the finished part stays under its temporary name.
    const std::string name = mode == kPostFile ? "STAT0000.ST" : "2.msg";
    faults.clearFaults();
    faults.fail({testing::FaultOp::kRename, name, 0, EIO, 0});
    {
      std::unique_ptr<NewFilesReport> r = report(mode);
      EXPECT_TRUE(r->addFile({"F.ZIP", "A", 1, {}}));
      r->finish();
      EXPECT_TRUE(r->writeFailed());
      // Killed, or stopped by a fatal error: no finish.
      std::unique_ptr<NewFilesReport> killed = report(mode);
      // Leaving the block destroys this report without finish(), which must neither place its part
      // nor delete it.
      EXPECT_TRUE(killed->addFile({"G.ZIP", "B", 2, {}}));
    }
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 2u);
    for (const std::string& n : left) EXPECT_TRUE(n.starts_with(".zumbra-")) << n;
    faults.clearFaults();
    // The next report puts both in place; completing the file of the
    // killed run, it finds the entry there and writes none of its own.
    std::unique_ptr<NewFilesReport> next = report(mode);
    // The last field marks an entry that may already stand in a part left behind. It counts as
    // added, yet no third file may appear below.
    EXPECT_TRUE(next->addFile({"G.ZIP", "B", 2, {}, true}));
    next->finish();
    std::vector<std::string> placed = names();
    ASSERT_EQ(placed.size(), 2u);
    // Joined because the test does not fix which part gets which name. The part of the killed run
    // must end with the closing lines too, though finish() was never called on it.
    std::string all = readFile(dir / "out/" + placed[0]) + readFile(dir / "out/" + placed[1]);
    EXPECT_NE(all.find(heading("A") + "F.ZIP                1 \r\n" + kEnd), std::string::npos);
    EXPECT_NE(all.find(heading("B") + "G.ZIP                2 \r\n" + kEnd), std::string::npos);
  }
}

}  // namespace
}  // namespace zumbra
