// The restartable erase of an index and its sections: through the erase
// journal, and finished by the next walk when a run stopped half way.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/index_builder.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::TestIndex;
using testing::TestSection;
using testing::writeFile;

// Runs the erase of an index and its sections on files in a temporary directory, then the walk
// that completes an erase left half done. A test sets up the base with writeIndexWith(), erases
// through faults_ so that a step can fail or its paths can be read back, calls finish() as the
// next walk, and compares names() with what should be left.
class EraseJournal : public ::testing::Test {
 protected:
  EraseJournal() : base_(dir_.path() + "base/"), faults_(platform_) {
    fs::create_directories(base_);
    // The erase stamps its journal with the clock: a moment after the
    // files of the tests were written.
    platform_.clock.year = 2099;
  }

  // An index NAME.J01 listing the given section files, written with them.
  IndexRecord writeIndexWith(const std::string& name, const std::vector<std::string>& sections) {
    TestIndex index;
    index.fileName = name + ".ZIP";
    index.indexName = name + ".J01";
    index.subject = "test";
    int number = 0;
    for (const std::string& section : sections) {
      TestSection s;
      s.file = section;
      s.number = ++number;
      index.sections.push_back(s);
      // A section that an earlier index already listed keeps its bytes and file time, so two
      // indexes can share one without making it look newer than a journal.
      if (!fileExists(base_ + section)) writeFile(base_ + section, "section " + section);
    }
    testing::writeIndex(base_ + index.indexName, index);
    // The record is parsed from the same bytes that went to disk, so it matches the index file in
    // the base.
    MemoryFile file(testing::indexBytes(index));
    IndexLoadResult load = loadIndex(file);
    EXPECT_TRUE(load.record);
    return load.record ? *load.record : IndexRecord{};
  }

  // Sorted, because directory iteration has no fixed order. Journals show up too, and their
  // leading dot sorts them before the letters.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Goes through platform_, not faults_, so a fault still set for the erase cannot hit the walk.
  // Returns the log lines after the opening one.
  std::vector<std::string> finish() {
    Console console(platform_);
    LogWriter log(platform_, "banner");
    log.open(console, dir_ / "test.log", 2, dir_.path(), "start");
    finishEraseJournals(platform_, log, base_);
    log.close();
    std::vector<std::string> events = testing::logFileEvents(dir_ / "test.log");
    if (!events.empty()) events.erase(events.begin());  // the opening line
    return events;
  }

  // Declaration order matters: base_ is built from dir_, and faults_ wraps platform_, so each must
  // come after the member it uses.
  TempDir dir_;
  std::string base_;
  RecordingPlatform platform_;
  FaultPlatform faults_;
};

// No fault is set here; faults_ only records the paths that the rename touched.
TEST_F(EraseJournal, TheIndexGoesFirstByItsJournalAndTheJournalLast) {
  IndexRecord record = writeIndexWith("AAAA0000", {"AAAA0001.UUE", "AAAA0002.UUE"});
  EXPECT_TRUE(eraseIndexFiles(faults_, base_, record));
  EXPECT_TRUE(names().empty());
  std::vector<std::string> renamed = faults_.touchedPaths(FaultOp::kRename);
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[1], base_ + ".zumbra-erase-AAAA0000.J01");
}

TEST_F(EraseJournal, AStepThatFailsLeavesWhatTheNextWalkNeeds) {
  {
    SCOPED_TRACE("index cannot be renamed: nothing is erased");
    IndexRecord record = writeIndexWith("AAAA0000", {"AAAA0001.UUE"});
    faults_.fail({FaultOp::kRename, base_ + "AAAA0000.J01", 1, EIO});
    std::string failed;
    EXPECT_FALSE(eraseIndexFiles(faults_, base_, record, &failed));
    EXPECT_EQ(failed, base_ + "AAAA0000.J01");
    EXPECT_EQ(names(), (std::vector<std::string>{"AAAA0000.J01", "AAAA0001.UUE"}));
  }
  // The first part leaves its index and section behind, and names() below must see only the BBBB
  // files.
  fs::remove_all(base_);
  fs::create_directories(base_);
  {
    SCOPED_TRACE("a section cannot be deleted: the journal stays, the next walk finishes");
    IndexRecord record = writeIndexWith("BBBB0000", {"BBBB0001.UUE", "BBBB0002.UUE"});
    faults_.clearFaults();
    faults_.fail({FaultOp::kDelete, base_ + "BBBB0001.UUE", 1, EIO});
    std::string failed;
    EXPECT_FALSE(eraseIndexFiles(faults_, base_, record, &failed));
    EXPECT_EQ(failed, base_ + "BBBB0001.UUE");
    // BBBB0002.UUE is gone although BBBB0001.UUE failed before it: one failed delete does not stop
    // the others, and the journal remains to name what is left.
    EXPECT_EQ(names(), (std::vector<std::string>{".zumbra-erase-BBBB0000.J01", "BBBB0001.UUE"}));
    std::vector<std::string> log = finish();
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"+ Erase finished: " + base_ +
                                             ".zumbra-erase-BBBB0000.J01"}));
  }
}

TEST_F(EraseJournal, TheWalkDeletesOnlySectionsNoIndexNeedsAndNoNewerOnes) {
  // A journal left by a killed run, listing four sections: one is listed by
  // a live index too, one was written after the erase began, one is gone.
  writeIndexWith("CCCC0000", {"CCCC0001.UUE", "SHARED01.UUE", "NEWER001.UUE", "GONE0001.UUE"});
  // A rename keeps the file time, so the journal carries the time at which the index was written.
  fs::rename(base_ + "CCCC0000.J01", base_ + ".zumbra-erase-CCCC0000.J01");
  fs::remove(base_ + "GONE0001.UUE");
  writeIndexWith("DDDD0000", {"SHARED01.UUE"});
  writeFile(base_ + "LOOSE001.UUE", "no journal names it");
  const auto journalTime = fs::last_write_time(base_ + ".zumbra-erase-CCCC0000.J01");
  // Explicit times, ten seconds either side of the journal's, keep the result independent of how
  // fast the files were written.
  fs::last_write_time(base_ + "NEWER001.UUE", journalTime + std::chrono::seconds(10));
  fs::last_write_time(base_ + "CCCC0001.UUE", journalTime - std::chrono::seconds(10));

  finish();
  // Of the four listed sections only CCCC0001.UUE had to be deleted. The journal goes even though
  // two of its sections stay and one was already missing.
  EXPECT_EQ(names(), (std::vector<std::string>{"DDDD0000.J01", "LOOSE001.UUE", "NEWER001.UUE",
                                               "SHARED01.UUE"}));
}

}  // namespace
}  // namespace zumbra
