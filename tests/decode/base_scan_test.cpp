// The walks over the base: order, filter, invalid files, Escape, and the
// list of decoded files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/temp_dir.h"
#include "config/run_options.h"
#include "decode/base_scan.h"
#include "decode/index_file.h"
#include "decode/run_stats.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/posix_platform.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

using testing::logEvents;
using testing::logMark;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The screen is recorded, and Escape arrives when a test says so.
class ScanPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // As a terminal shows it: host pieces without their marks.
  void consoleWrite(std::string_view text, std::uint8_t attribute) override {
    // Keeps the low four bits, the text colour, so the tests compare with values such as 11 or 12
    // whatever the background.
    screen.push_back({withoutMarks(text), static_cast<std::uint8_t>(attribute & 0x0F)});
  }
  std::unique_ptr<File> open(std::string_view path, OpenMode mode) override {
    // Noted before the call goes on, so an attempt that fails is recorded as well.
    opened.emplace_back(path);
    return PlatformWrapper::open(path, mode);
  }
  // A key press is used up by the poll that reports it: the next poll returns false unless Escape
  // is pressed again. The count lets a test check how often a walk asks.
  bool escapeRequested() override {
    ++polls;
    bool pressed = escapePending;
    escapePending = false;
    return pressed;
  }
  struct Piece {
    std::string text;
    std::uint8_t color;
  };
  std::vector<Piece> screen;
  bool escapePending = false;
  int polls = 0;
  std::vector<std::string> opened;  ///< every path opened, in order

  std::string screenText() const {
    std::string all;
    for (const Piece& p : screen) all += p.text;
    return all;
  }
  // Looks for one piece written in a single call, with the whole text equal, line end included,
  // and the same colour.
  bool shown(std::string_view text, std::uint8_t color) const {
    return std::any_of(screen.begin(), screen.end(),
                       [&](const Piece& p) { return p.text == text && p.color == color; });
  }
};

// Stands in for the decode driver: notes what it was handed and counts the
// file as scanned, as the driver does.
class RecordingHandler : public IndexFileHandler {
 public:
  RecordingHandler(RunStats& stats, ScanPlatform& platform) : stats_(stats), platform_(platform) {}
  void decodeIndexFile(const std::string& fullName, IndexRecord* record) override {
    ++stats_.scannedIndexes;
    std::string name = fullName.substr(fullName.rfind('/') + 1);
    // A null record is how the walk reports an invalid index, so it must be tested before the area
    // tag is read.
    calls.push_back(record ? name + ":" + record->areaTag : name + ":invalid");
    // The call has just been added, so size() is its 1-based number. It's at least 1 here, which
    // is why 0 means no Escape.
    if (escapeDuring == static_cast<int>(calls.size())) platform_.escapePending = true;
  }
  std::vector<std::string> calls;
  int escapeDuring = 0;  ///< press Escape while this call (1-based) runs

 private:
  RunStats& stats_;
  ScanPlatform& platform_;
};

// The defaults describe a complete index, section 1 of 1, that the sorted walk accepts. A test
// changes just the field that it's about.
struct IndexShape {
  std::string areaTag = "AREA";
  int totalSections = 1;
  std::vector<int> sections = {1};
  std::uint8_t freezed = 0;
  std::int32_t badErrorLevel = 0;
  std::uint8_t dupe = 0;
  std::string indexName;  ///< empty: the file's own name
};

// Walks a real base directory on disk, with screen, Escape and opened paths observed through
// platform_ and the decoding replaced by handler_. Statistics, recorded calls and settings last
// for the whole test, so one that scans twice clears what it compares.
class BaseScanTest : public ::testing::Test {
 protected:
  BaseScanTest() : base_(dir_.path() + "base/") {
    testing::makeDirs(base_);
    settings_.basePath = base_;
  }

  // Builds the index in memory with the program's own storeIndex and then writes it as a file. It
  // returns void because ASSERT_TRUE can't be used in a function that returns a value.
  void writeIndex(const std::string& name, const IndexShape& shape) {
    IndexRecord r;
    r.fileName = "FILE.ZIP";
    r.areaTag = shape.areaTag;
    r.indexName = shape.indexName.empty() ? name : shape.indexName;
    r.setTotalSections(shape.totalSections);
    for (int n : shape.sections) {
      SectionEntry e;
      e.sectionFile = "S.001";
      e.setNumber(n);
      r.sections.push_back(e);
    }
    r.setFreezed(shape.freezed);
    r.setBadErrorLevel(shape.badErrorLevel);
    r.setDupe(shape.dupe);
    MemoryFile out;
    ASSERT_TRUE(storeIndex(r, out));
    writeFile(base_ + name, out.content());
  }

  void scan(std::string_view mask = "*.J*") {
    // Built anew for each walk, but it refers to the fixture's own objects, so counts and calls
    // add up over several scans.
    BaseScanContext context{platform_, console_, log_, stats_, handler_};
    scanBase(context, settings_, mask);
  }

  std::string logText() {
    // The log is closed first so that the file is complete when it's read; call this after the
    // last scan.
    log_.close();
    return readFile(dir_ / "scan.log");
  }
  void openLog(std::uint8_t level) {
    log_.open(console_, dir_ / "scan.log", level, dir_.path(), "start");
  }

  // The order of the members matters: base_ is made from dir_, platform_ wraps posix_, and the
  // console, log and handler use platform_.
  TempDir dir_;
  std::string base_;
  PosixPlatform posix_{"zumbra"};
  ScanPlatform platform_{posix_};
  Console console_{platform_};
  LogWriter log_{platform_, "banner"};
  RunStats stats_;
  RecordingHandler handler_{stats_, platform_};
  BaseScanSettings settings_;
};

using Calls = std::vector<std::string>;

TEST_F(BaseScanTest, SortedWalkOrdersByAreaTagNewestFirstWithinAnArea) {
  IndexShape b, a;
  b.areaTag = "B";
  a.areaTag = "A";
  writeIndex("1.J01", b);
  writeIndex("2.J01", a);
  writeIndex("3.J01", b);
  settings_.sortByArea = true;
  scan();
  // Each index goes in front of those of its own area: 1:B, then 2:A 1:B, then 2:A 3:B 1:B.
  EXPECT_EQ(handler_.calls, (Calls{"2.J01:A", "3.J01:B", "1.J01:B"}));
  EXPECT_TRUE(platform_.shown("\xFE Sorting indexes...\r\n", 11));
}

// Capitals come before small letters and a prefix before the longer tag. The byte 0x80 must come
// last, which holds only when bytes are compared as unsigned values.
TEST_F(BaseScanTest, SortKeyIsByteOrderWithoutCaseFolding) {
  const char* tags[] = {"ab", "AB", "A", "\x80", "ABC", "B"};
  for (int i = 0; i < 6; ++i) {
    IndexShape s;
    s.areaTag = tags[i];
    writeIndex(std::to_string(i) + ".J01", s);
  }
  settings_.sortByArea = true;
  scan();
  EXPECT_EQ(handler_.calls,
            (Calls{"2.J01:A", "1.J01:AB", "4.J01:ABC", "5.J01:B", "0.J01:ab", "3.J01:\x80"}));
}

TEST_F(BaseScanTest, SortedWalkDropsWhatTheFilterRejectsAndReportsInvalidFilesFirst) {
  // Apart from the good one, each index breaks one condition of the filter: a section missing,
  // freezed, a bad error level, a dupe, or two sections where the total is one.
  IndexShape good, incomplete, freezed, bad, dupe, tooMany;
  good.areaTag = "A";
  incomplete.totalSections = 2;
  freezed.freezed = 1;
  bad.badErrorLevel = 3;
  dupe.dupe = 1;
  tooMany.sections = {1, 1};
  writeIndex("1.J01", good);
  writeIndex("2.J01", incomplete);
  writeIndex("3.J01", freezed);
  writeIndex("4.J01", bad);
  writeIndex("5.J01", dupe);
  writeIndex("6.J01", tooMany);
  // Long enough to be read, but not a valid index. Its name sorts last, yet it's reported first,
  // since invalid files are handed over while the indexes are still being collected.
  writeFile(base_ + "7.J01", std::string("\x14\x00\x00\x00", 4) + std::string(200, '\0'));
  settings_.sortByArea = true;
  // Starts above zero to show that a walk adds to the count: 99 plus the invalid file and the good
  // one gives 101. The five filtered indexes never reach the handler.
  stats_.scannedIndexes = 99;
  scan();
  EXPECT_EQ(handler_.calls, (Calls{"7.J01:invalid", "1.J01:A"}));
  // Counted by the driver, on from the walks before: a run counts them all.
  EXPECT_EQ(stats_.scannedIndexes, 101);
}

TEST_F(BaseScanTest, DirectoryOrderWalkHandsOverEveryFileReadInFull) {
  IndexShape b, incomplete;
  b.areaTag = "B";
  // The sorted walk would drop this one. In directory order there's no such filter, and the
  // handler gets it.
  incomplete.totalSections = 2;
  writeIndex("1.J01", b);
  writeIndex("2.J01", incomplete);
  writeFile(base_ + "3.J01", "JUNK" + std::string(300, 'x'));  // wrong signature
  writeIndex("4.J01", b);
  std::string truncated = readFile(base_ + "4.J01");
  // One byte short, so reading fails and the file is passed over silently, unlike 3.J01, which can
  // be read and is reported as invalid.
  writeFile(base_ + "5.J01", truncated.substr(0, truncated.size() - 1));  // read fails
  writeFile(base_ + "6.J0", "x");                                         // too short
  writeFile(base_ + "OTHER.TXT", truncated);                              // not matched
  testing::makeDirs(base_ + "DIR.J01");                                   // a directory
  scan();
  EXPECT_EQ(handler_.calls, (Calls{"1.J01:B", "2.J01:AREA", "3.J01:invalid", "4.J01:B"}));
  EXPECT_FALSE(platform_.shown("\xFE Sorting indexes...\r\n", 11));
  EXPECT_EQ(platform_.screen.at(0).text, "\xFE Searching base at '" + base_ + "'...\r\n");
  EXPECT_EQ(platform_.screen.at(0).color, 11);
}

TEST_F(BaseScanTest, ARecordNamingAnotherIndexIsInvalidInBothWalks) {
  IndexShape other, sameIgnoringCase;
  other.indexName = "2.J01";
  // Differs from the file's name only in case, which still counts as the same index.
  sameIgnoringCase.indexName = "x.j01";
  writeIndex("1.J01", other);
  writeIndex("2.J01", IndexShape{});
  writeIndex("X.J01", sameIgnoringCase);
  scan();
  EXPECT_EQ(handler_.calls, (Calls{"1.J01:invalid", "2.J01:AREA", "X.J01:AREA"}));
  handler_.calls.clear();
  settings_.sortByArea = true;
  scan();
  // Both valid indexes have the same area, so the one found later, X.J01, comes first.
  EXPECT_EQ(handler_.calls, (Calls{"1.J01:invalid", "X.J01:AREA", "2.J01:AREA"}));
}

TEST_F(BaseScanTest, AFoundNameThatCouldLeaveTheBaseIsInvalidAndNeverOpened) {
  // On Linux a file name may hold a backslash, which the system's paths
  // read as a separator: 0\..\..\OUT.J01 would name a file beside the
  // base. ..\OUT.J01 begins with "." and is never even found.
  IndexShape outside;
  // The record names exactly the file it's stored in, so the check for a foreign name can't be
  // what rejects it; the reason is the file name itself.
  outside.indexName = "0\\..\\..\\OUT.J01";
  // The target beside the base really exists, so a walk that followed the backslashes would find
  // something to open.
  writeIndex("../OUT.J01", outside);
  writeIndex("0\\..\\..\\OUT.J01", outside);
  writeIndex("..\\OUT.J01", outside);
  writeIndex("1.J01", IndexShape{});
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "directory order");
    handler_.calls.clear();
    platform_.opened.clear();
    settings_.sortByArea = sorted;
    scan();
    EXPECT_EQ(handler_.calls, (Calls{"0\\..\\..\\OUT.J01:invalid", "1.J01:AREA"}));
    // The sorted walk reads an index again in its turn.
    std::vector<std::string> opened{base_ + "1.J01"};
    if (sorted) opened.push_back(base_ + "1.J01");
    // Compares every path opened, so even a try at opening the rejected name would fail the test.
    EXPECT_EQ(platform_.opened, opened);
  }
}

TEST_F(BaseScanTest, AnAreaGivenWalksInDirectoryOrderAndSaysSo) {
  IndexShape b, a;
  b.areaTag = "B";
  a.areaTag = "A";
  writeIndex("1.J01", b);
  writeIndex("2.J01", a);
  settings_.sortByArea = true;
  // An area given takes precedence over sorting: B stays before A below. The walk also hands over
  // both, though neither tag fits the pattern, so choosing by area isn't done here.
  settings_.onlyArea = "R50*";
  // Level 2 is needed, as the line about the forced area isn't written at level 1.
  openLog(2);
  scan();
  EXPECT_EQ(handler_.calls, (Calls{"1.J01:B", "2.J01:A"}));
  EXPECT_TRUE(platform_.shown("\xFE Decoding from area 'R50*'\r\n", 11));
  std::string log = logText();
  std::optional<char> mark = logMark(logEvents(log), "Forced area scan of 'R50*'");
  // The mark is empty when no such event is in the log, so it's checked before it's read.
  ASSERT_TRUE(mark) << log;
  EXPECT_EQ(*mark, '-');
}

TEST_F(BaseScanTest, ForcedAreaIsLoggedOnlyAtFullLevel) {
  settings_.onlyArea = "R50*";
  openLog(1);
  scan();
  EXPECT_EQ(logText().find("Forced area"), std::string::npos);
}

TEST_F(BaseScanTest, EscapeStopsTheDirectoryOrderWalkAfterTheFileInProgress) {
  for (const char* name : {"1.J01", "2.J01", "3.J01"}) writeIndex(name, IndexShape{});
  // Escape comes while the first file is being decoded. That file is finished, and the poll after
  // it ends the walk before 2.J01.
  handler_.escapeDuring = 1;
  openLog(1);
  scan();
  EXPECT_EQ(handler_.calls, (Calls{"1.J01:AREA"}));
  EXPECT_TRUE(platform_.shown("Aborted by user!\r\n", 12));
  std::string log = logText();
  std::optional<char> mark = logMark(logEvents(log), "! Aborted by user");
  ASSERT_TRUE(mark) << log;
  EXPECT_EQ(*mark, ' ');
}

TEST_F(BaseScanTest, EscapeStopsTheSortedWalk) {
  for (const char* name : {"1.J01", "2.J01", "3.J01"}) writeIndex(name, IndexShape{});
  settings_.sortByArea = true;
  handler_.escapeDuring = 2;
  scan();
  // All three share an area, so they run newest first: 3, 2, 1. Escape during the second call
  // leaves out 1.J01.
  EXPECT_EQ(handler_.calls, (Calls{"3.J01:AREA", "2.J01:AREA"}));
  EXPECT_TRUE(platform_.shown("Aborted by user!\r\n", 12));

  // Escape pressed while the indexes are sorted: nothing is decoded.
  handler_.calls.clear();
  handler_.escapeDuring = 0;
  // Pending before the walk begins, so the poll ahead of the first decode already sees it.
  platform_.escapePending = true;
  scan();
  EXPECT_TRUE(handler_.calls.empty());
}

TEST_F(BaseScanTest, WithoutEscapeEveryFileIsDecoded) {
  for (const char* name : {"1.J01", "2.J01", "3.J01"}) writeIndex(name, IndexShape{});
  scan();
  EXPECT_EQ(handler_.calls.size(), 3u);
  // In directory order there's one poll per file, after its decode.
  EXPECT_EQ(platform_.polls, 3);
  handler_.calls.clear();
  // The counter runs on over both walks, so it's reset to count the sorted one alone.
  platform_.polls = 0;
  settings_.sortByArea = true;
  scan();
  EXPECT_EQ(handler_.calls.size(), 3u);
  EXPECT_EQ(platform_.polls, 6);  // before and after each decode
  EXPECT_FALSE(platform_.shown("Aborted by user!\r\n", 12));
}

// A base directory that doesn't exist is no error in either walk: nothing is handed over or
// counted.
TEST_F(BaseScanTest, AMissingBaseGivesAnEmptyWalk) {
  settings_.basePath = base_ + "missing/";
  scan();
  settings_.sortByArea = true;
  scan();
  EXPECT_TRUE(handler_.calls.empty());
  EXPECT_EQ(stats_.scannedIndexes, 0);
}

TEST_F(BaseScanTest, ASingleIndexNameAsMask) {
  writeIndex("1.J01", IndexShape{});
  writeIndex("2.J01", IndexShape{});
  scan("2.J01");
  EXPECT_EQ(handler_.calls, (Calls{"2.J01:AREA"}));
}

TEST_F(BaseScanTest, LastDecodedListHoldsEveryNameOnceInOrder) {
  // Longer than the new list, so a remainder of the old text would show if the file were only
  // written over from its start.
  writeFile(dir_ / "last.lst", "old content that is longer than the new one\r\n");
  // The set drops the repeated name and keeps the rest sorted, so A.ZIP is written before B.ZIP
  // whatever the order given here.
  StringSet names{"C:\\FILES\\B.ZIP", "C:\\FILES\\A.ZIP", "C:\\FILES\\A.ZIP"};
  EXPECT_TRUE(writeLastDecodedList(platform_, dir_ / "last.lst", names));
  EXPECT_EQ(readFile(dir_ / "last.lst"), "C:\\FILES\\A.ZIP\r\nC:\\FILES\\B.ZIP\r\n");
  // A list that can't be written gives false rather than an exception.
  EXPECT_FALSE(writeLastDecodedList(platform_, dir_ / "missing/last.lst", names));
}

TEST_F(BaseScanTest, LastDecodedListIsReplacedWholeOrLeftAsItWas) {
  using testing::FaultOp;
  const std::string old = "C:\\FILES\\OLD.ZIP\r\n";
  StringSet names{"C:\\FILES\\A.ZIP", "C:\\FILES\\B.ZIP"};
  // The new list is written under a temporary name, synced and then renamed. A failure at any of
  // these steps must return false and leave the old list as it was.
  for (FaultOp op : {FaultOp::kWrite, FaultOp::kSync, FaultOp::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    writeFile(dir_ / "last.lst", old);
    testing::FaultPlatform faults(posix_);
    faults.fail({op, ".zumbra-", 1, ENOSPC, 5});
    EXPECT_FALSE(writeLastDecodedList(faults, dir_ / "last.lst", names));
    EXPECT_EQ(readFile(dir_ / "last.lst"), old);
    // The list's own name is never created directly; it changes only through the rename, so a
    // reader doesn't see half a list.
    EXPECT_FALSE(faults.touchedPath(FaultOp::kCreate, "last.lst"));
  }
  testing::FaultPlatform watched(posix_);
  EXPECT_TRUE(writeLastDecodedList(watched, dir_ / "last.lst", names));
  EXPECT_EQ(readFile(dir_ / "last.lst"), "C:\\FILES\\A.ZIP\r\nC:\\FILES\\B.ZIP\r\n");
  EXPECT_FALSE(watched.touchedPath(FaultOp::kCreate, "last.lst"));
  // Runs after the three failures and the success in the same directory, so it shows that no
  // temporary file is left by either.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".zumbra-")) << entry.path();
  }
}

// The list gives the order of inserting each record before all records of
// its area, for any mix of areas.
TEST(IndexListTest, OrderEqualsInsertingBeforeEqualKeys) {
  // A fixed seed gives the same sequence in every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Few tags for 2000 records give many equal keys, which is where the order is decided. The empty
  // tag and 0xFF cover both ends of the byte order.
  const char* tags[] = {"A", "B", "AB", "a", "", "\xFF", "B"};
  IndexList list;
  std::vector<std::pair<std::string, int>> reference;  // kept sorted by insertion
  for (int i = 0; i < 2000; ++i) {
    auto record = std::make_unique<IndexRecord>();
    record->areaTag = tags[random() % 7];
    // One section of one makes the record complete; otherwise insert would refuse it.
    record->setTotalSections(1);
    SectionEntry e;
    e.setNumber(1);
    record->sections.push_back(e);
    // lower_bound finds the first entry not less than the key, so inserting there puts a record
    // before all those with the same tag. Two records of area B, numbers 0 and 1, end up as 1, 0.
    auto at =
        std::lower_bound(reference.begin(), reference.end(), record->areaTag,
                         [](const auto& item, const std::string& key) { return item.first < key; });
    reference.insert(at, {record->areaTag, i});
    // The running number serves as file name, which lets the loop below compare positions even
    // among equal tags.
    ASSERT_TRUE(list.insert(std::move(record), std::to_string(i)));
  }
  const auto& items = list.items();
  ASSERT_EQ(items.size(), reference.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].fileName, std::to_string(reference[i].second)) << i;
  }
}

TEST(IndexListTest, RejectedRecordsAreNotKept) {
  IndexList list;
  auto record = std::make_unique<IndexRecord>();
  // A total of one but no section present: the record is incomplete and is refused. A null record
  // is refused in the same way, and the list stays empty.
  record->setTotalSections(1);
  EXPECT_FALSE(list.insert(std::move(record), "X"));
  EXPECT_FALSE(list.insert(nullptr, "Y"));
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace zumbra
