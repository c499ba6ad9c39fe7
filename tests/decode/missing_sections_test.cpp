/*
 * Checks how the gaps in an index's list of sections become text: the line for an incomplete file,
 * the ranges to request, and the list written to disk. The plain tests build an IndexRecord with
 * recordWith, hand it to missingSections and compare the strings made from the result. The fixture
 * tests fill a MissingList and write it to one path in a temporary directory, either through the
 * host platform or through a FaultPlatform around it that makes a chosen operation fail.
 */
#include "decode/missing_sections.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/index_builder.h"
#include "common/temp_dir.h"
#include "decode/index_file.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The numbers go in as given, so unordered, repeated and negative ones reach missingSections
// unchanged. All sections share one time, which keeps the number cases independent of it.
IndexRecord recordWith(const std::vector<std::int32_t>& numbers, std::int32_t total) {
  IndexRecord record;
  record.fileName = "FOO.ZIP";
  record.areaTag = "R50.FILES";
  const std::uint32_t time = testing::dosTime(1997, 3, 9, 18, 49, 0);
  for (std::int32_t n : numbers) {
    SectionEntry entry;
    entry.sectionFile = "F" + std::to_string(n) + ".UUE";
    entry.setNumber(n);
    entry.setMessageTime(time);
    record.sections.push_back(std::move(entry));
  }
  record.setTotalSections(total);
  return record;
}

TEST(MissingSections, WhatAnIncompleteIndexLacks) {
  struct Case {
    std::vector<std::int32_t> listed;
    std::int32_t total;
    std::string line;  // behind "Incomplete: FOO.ZIP (R50.FILES), missing "
    std::string ask;
  };
  // In the first row 2 is a gap and 5-6 the tail up to the total. Without a usable total the tail
  // becomes "from N on", N being one above the highest number listed: {1, 2, 5} gives 6.
  const std::vector<Case> cases = {
      {{1, 3, 4}, 6, "2, 5-6 of 6", "2, 5-6"},
      {{4, 1}, 9, "2-3, 5-9 of 9", "2-3, 5-9"},
      {{}, 3, "1-3 of 3", "1-3"},
      // No total, or a number above it: the end is unknown.
      {{1, 3}, 0, "2 of total unknown", "2, from 4 on"},
      {{1, 2, 5}, 3, "3-4 of total unknown", "3-4, from 6 on"},
      {{1, 2}, 0, "none of total unknown", "from 3 on"},
      // Every section there, one listed twice: nothing to ask for.
      {{1, 2, 2}, 2, "none of 2", ""},
      // Numbers no lookup finds are left out; the total counts by its low
      // 16 bits.
      {{1, -4, 0x10002}, 0x10003, "2-3 of 3", "2-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    IndexRecord record = recordWith(c.listed, c.total);
    MissingSections missing = missingSections(record);
    std::string text = incompleteText(record, missing);
    std::string head = "Incomplete: FOO.ZIP (R50.FILES), missing ";
    // Asserted, because the substr calls below throw when the text is shorter than the head.
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size(), text.find(", newest") - head.size()), c.line);
    EXPECT_EQ(sectionsToAskFor(missing), c.ask);
  }
}

TEST(MissingSections, TheNewestSectionGivesTheTime) {
  IndexRecord record = recordWith({1, 3}, 4);
  // The newest time is on section 1, so neither the last entry nor the highest number can stand in
  // for comparing the times.
  record.sections[0].setMessageTime(testing::dosTime(1997, 3, 10, 7, 5, 0));
  record.sections[1].setMessageTime(testing::dosTime(1997, 3, 9, 23, 59, 0));
  EXPECT_EQ(incompleteText(record, missingSections(record)),
            "Incomplete: FOO.ZIP (R50.FILES), missing 2, 4 of 4, newest section 10 Mar 1997 "
            "07:05");
  record.sections[0].setMessageTime(0);
  record.sections[1].setMessageTime(0);
  EXPECT_EQ(sectionTimeText(missingSections(record).newestTime), "unknown");
}

TEST(MissingSections, CompactLists) {
  EXPECT_EQ(compactNumberList({}), "none");
  EXPECT_EQ(compactNumberList({7}), "7");
  EXPECT_EQ(compactNumberList({1, 2}), "1-2");
  // Two neighbours already form a range, as 11-12 shows, while 2 and 9 stand alone.
  EXPECT_EQ(compactNumberList({2, 5, 6, 7, 9, 11, 12}), "2, 5-7, 9, 11-12");
}

class MissingListTest : public ::testing::Test {
 protected:
  MissingListTest() : host_(makePosixPlatform("zumbra")), faults_(*host_) {}
  std::string path() const { return dir_ / "missing.lst"; }

  TempDir dir_;
  // Must stay declared before faults_, whose initializer dereferences it; members are initialized
  // in the order of their declaration.
  std::unique_ptr<Platform> host_;
  FaultPlatform faults_;
};

TEST_F(MissingListTest, SortedByAreaInTheOrderOfTheWalk) {
  MissingList list;
  list.add("R50.FILES", "B.ZIP", "2");
  list.add("FIDO.SOFT", "C.ARJ", "1-3");
  list.add("R50.FILES", "A.ZIP", "4, from 6 on");
  // The areas are sorted, but within R50.FILES the entry B.ZIP stays before A.ZIP, since it was
  // added first.
  EXPECT_EQ(list.text(),
            "FIDO.SOFT C.ARJ sections 1-3\r\n"
            "R50.FILES B.ZIP sections 2\r\n"
            "R50.FILES A.ZIP sections 4, from 6 on\r\n");
  ASSERT_TRUE(list.write(*host_, path()));
  EXPECT_EQ(readFile(path()), list.text());
}

TEST_F(MissingListTest, AFailedWriteLeavesTheOldListWholeAndNothingHidden) {
  writeFile(path(), "OLD.AREA OLD.ZIP sections 1\r\n");
  MissingList list;
  list.add("R50.FILES", "B.ZIP", "2");
  // Each pass fails another step of the write, and the old list has to survive all four.
  for (FaultOp op : {FaultOp::kCreate, FaultOp::kWrite, FaultOp::kSync, FaultOp::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    faults_.clearFaults();
    faults_.fail({op, "", 1, ENOSPC, 0});
    EXPECT_FALSE(list.write(faults_, path()));
    EXPECT_EQ(readFile(path()), "OLD.AREA OLD.ZIP sections 1\r\n");
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      ++left;
    EXPECT_EQ(left, 1u) << "a temporary was left";
  }
  // The same object is written again, so a failed write must not use up its entries.
  faults_.clearFaults();
  ASSERT_TRUE(list.write(faults_, path()));
  EXPECT_EQ(readFile(path()), "R50.FILES B.ZIP sections 2\r\n");
}

TEST_F(MissingListTest, NothingToAskForRemovesTheListOfAnEarlierRun) {
  writeFile(path(), "OLD.AREA OLD.ZIP sections 1\r\n");
  MissingList list;
  // An empty list succeeds by removing the file, and succeeds again when there is no file to
  // remove.
  ASSERT_TRUE(list.write(*host_, path()));
  EXPECT_FALSE(fileExists(path()));
  ASSERT_TRUE(list.write(*host_, path())) << "no list is no failure";
}

}  // namespace
}  // namespace zumbra
