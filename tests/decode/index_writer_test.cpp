// The scanner's base: sections placed into index and section files, joined
// across messages and runs by the matching state kept in the index.
#include "decode/index_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/temp_dir.h"
#include "output/log_writer.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(IndexWriterNames, PostedNamesAndTheirIndexForm) {
  struct Case {
    const char* posted;
    const char* stored;
  };
  const Case cases[] = {
      {"in-yan.zip", "in-yan.zip"},
      {"longername.zip", "LONGERNA.ZIP"},
      {"a.tar.gz", "a.tar.gz"},
      {"archive.tgz2", "ARCHIVE.TGZ"},
      {"it's $x&.zip", "it's $x&.zip"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/b.zip", ""},
      {"a\\b.zip", ""},
      {"c:b.zip", ""},
      {"a\tb.zip", ""},
      {"wild*.zip", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(indexFileName(c.posted), c.stored) << c.posted;
  EXPECT_EQ(indexFileName(std::string(256, 'a')), "");
  EXPECT_EQ(indexFileName(std::string("a\0b", 3)), "");
}

TEST(IndexWriterNames, MessageDates) {
  LocalTime t;
  t.year = 1997;
  t.month = 12;
  t.day = 24;
  t.hour = 18;
  t.minute = 49;
  t.second = 20;
  EXPECT_EQ(messageDosTime("24 Dec 97  18:49:20"), packDosTime(t));
  t.second = 0;
  EXPECT_EQ(messageDosTime("Wed 24 Dec 97 18:49"), packDosTime(t));
  t.year = 2026;
  EXPECT_EQ(messageDosTime("24 Dec 26  18:49:00"), packDosTime(t));
  for (const char* bad : {"", "24 Foo 97  18:49:20", "32 Dec 97  18:49:20", "24 Dec 1997 18:49",
                          "24 Dec 97", "24 Dec 97  25:00:00"}) {
    EXPECT_EQ(messageDosTime(bad), 0u) << bad;
  }
}

class ScanBaseTest : public ::testing::Test {
 protected:
  ScanBaseTest() : base_(dir_.path() + "base/") { fs::create_directories(base_); }

  std::string temp(const std::string& content) {
    std::string path = base_ + ".zumbra-t" + std::to_string(++temps_);
    writeFile(path, content);
    return path;
  }

  static SectionOffer offer(std::int32_t number, std::int32_t total, std::uint32_t code,
                            std::uint32_t identity) {
    SectionOffer o;
    o.areaTag = "RU.PASCAL";
    o.postedName = "big.zip";
    o.fromName = "Mark";
    o.subject = "big.zip";
    o.messageDate = "24 Dec 97  18:49:20";
    o.number = number;
    o.total = total;
    o.codeCrc = code;
    o.identity = identity;
    o.messageTime = messageDosTime(o.messageDate);
    o.receipt = messageDosTime("25 Dec 97  10:00:00");
    return o;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  IndexRecord loadOnly() {
    std::vector<std::string> indexes;
    for (const std::string& n : names()) {
      if (n.size() > 4 && n.substr(n.size() - 4) == ".J01") indexes.push_back(n);
    }
    EXPECT_EQ(indexes.size(), 1u);
    std::unique_ptr<File> f = platform_->open(base_ + indexes.at(0), OpenMode::kRead);
    IndexLoadResult r = loadIndex(f.get());
    EXPECT_EQ(r.status, IndexLoadStatus::kOk);
    return *r.record;
  }

  TempDir dir_;
  std::string base_;
  std::unique_ptr<Platform> platform_ = makePosixPlatform("zumbra-scan");
  LogWriter log_{*platform_, "test"};
  int temps_ = 0;
};

TEST_F(ScanBaseTest, SectionsJoinAcrossRunsUntilComplete) {
  {
    ScanBase base(*platform_, base_);
    base.load(log_);
    PlaceResult first = base.place(offer(2, 0, 22, 100), temp("two"), CopyRule::kRename);
    EXPECT_EQ(first.placement, Placement::kNewIndex);
    EXPECT_FALSE(first.complete);
    PlaceResult second = base.place(offer(1, 0, 11, 101), temp("one"), CopyRule::kRename);
    EXPECT_EQ(second.placement, Placement::kJoined);
    std::string failed;
    ASSERT_TRUE(base.flush(failed)) << failed;
  }
  // The next run knows the file from the base alone.
  ScanBase again(*platform_, base_);
  again.load(log_);
  ASSERT_EQ(again.indexCount(), 1u);
  PlaceResult last = again.place(offer(3, 3, 33, 102), temp("three"), CopyRule::kRename);
  EXPECT_EQ(last.placement, Placement::kJoined);
  EXPECT_TRUE(last.complete);
  std::string failed;
  ASSERT_TRUE(again.flush(failed));

  IndexRecord r = loadOnly();
  EXPECT_EQ(r.fileName, "big.zip");
  EXPECT_EQ(r.areaTag, "RU.PASCAL");
  EXPECT_EQ(r.totalSections(), 3);
  // Every other status byte is 0, bar the total and the name's CRC.
  for (std::size_t i = 0; i < kStatusBlockSize; ++i) {
    if ((i >= 4 && i < 8) || (i >= kNameCrcOffset && i < kNameCrcOffset + 4)) continue;
    EXPECT_EQ(r.status[i], 0) << i;
  }
  EXPECT_TRUE(isComplete(r));
  const std::string stem = r.indexName.substr(0, 5);
  for (std::int32_t n = 1; n <= 3; ++n) {
    const SectionEntry* s = findSection(r, n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sectionFile, stem + "00" + std::to_string(n) + ".UUE");
    EXPECT_EQ(readLe32(s->block.data() + kCodeCrcOffset), static_cast<std::uint32_t>(11 * n));
    EXPECT_EQ(s->messageTime(), messageDosTime("24 Dec 97  18:49:20"));
  }
  EXPECT_EQ(readFile(base_ + stem + "003.UUE"), "three");
}

TEST_F(ScanBaseTest, CopiesOfAListedSectionUnderEachRule) {
  struct Case {
    CopyRule rule;
    Placement placement;
    std::vector<std::string> files;  // the section files after the copy
  };
  const Case cases[] = {
      {CopyRule::kRename, Placement::kDuplicate, {"001.U01", "001.UUE"}},
      {CopyRule::kOverwrite, Placement::kOverwritten, {"001.UUE"}},
      {CopyRule::kSkip, Placement::kSkippedCopy, {"001.UUE"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(base_);
    fs::create_directories(base_);
    ScanBase base(*platform_, base_);
    base.load(log_);
    PlaceResult first = base.place(offer(1, 2, 11, 100), temp("first"), CopyRule::kRename);
    ASSERT_EQ(first.placement, Placement::kNewIndex);
    // The same message again: nothing, whatever the rule.
    EXPECT_EQ(base.place(offer(1, 2, 11, 100), temp("first"), c.rule).placement, Placement::kTaken);
    PlaceResult copy = base.place(offer(1, 2, 11, 200), temp("second"), c.rule);
    EXPECT_EQ(copy.placement, c.placement);
    std::string failed;
    ASSERT_TRUE(base.flush(failed));
    const std::string stem = first.sectionFile.substr(0, 5);
    std::vector<std::string> expected;
    for (const std::string& f : c.files) expected.push_back(stem + f);
    expected.push_back(stem + ".J01");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(readFile(base_ + stem + "001.UUE"),
              c.rule == CopyRule::kOverwrite ? "second" : "first");
    IndexRecord r = loadOnly();
    EXPECT_EQ(r.sections.at(0).duplicates.size(), c.rule == CopyRule::kRename ? 1u : 0u);
  }
}

// The section files placed are made durable by the flush's first sync of
// the file system, before any index names them under its own name; the
// renamed indexes by a second one. A failed sync puts no index of its
// round in place and leaves no temporary; the next flush writes them.
TEST_F(ScanBaseTest, TheFlushSyncsBeforeAnIndexIsInPlaceAndAFailedSyncPlacesNone) {
  testing::FaultPlatform faults(*platform_);
  auto indexes = [&] {
    std::vector<std::string> found;
    for (const std::string& n : names()) {
      if (n.ends_with(".J01")) found.push_back(n);
    }
    return found;
  };
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const std::string& n : names()) {
      if (n.starts_with(".zumbra-")) found.push_back(n);
    }
    return found;
  };
  ScanBase base(faults, base_);
  base.load(log_);
  ASSERT_EQ(base.place(offer(1, 2, 11, 100), temp("one"), CopyRule::kRename).placement,
            Placement::kNewIndex);

  // The first sync fails: nothing of the round is in place.
  faults.fail({testing::FaultOp::kSync, "", 1, EIO});
  std::string failed;
  EXPECT_FALSE(base.flush(failed));
  EXPECT_EQ(fs::path(failed), fs::path(base_));
  EXPECT_TRUE(indexes().empty());
  EXPECT_TRUE(temporaries().empty()) << ::testing::PrintToString(temporaries());

  // The second sync, after the renames, fails: the index is in place, the
  // flush still says it failed (nothing may be recorded as durable).
  ASSERT_EQ(base.place(offer(2, 2, 22, 101), temp("two"), CopyRule::kRename).placement,
            Placement::kJoined);
  faults.touched.clear();
  faults.fail({testing::FaultOp::kSync, "", 2, EIO});
  EXPECT_FALSE(base.flush(failed));
  ASSERT_EQ(indexes().size(), 1u);
  EXPECT_TRUE(temporaries().empty());
  // In order: the index's temporary made, one sync, the rename, the sync;
  // nothing synced one file at a time.
  std::vector<std::string> steps;
  for (const testing::Touch& t : faults.touched) {
    if (t.op == testing::FaultOp::kSync) {
      EXPECT_EQ(fs::path(t.path), fs::path(base_)) << "a sync of " << t.path;
      steps.push_back("sync");
    } else if (t.op == testing::FaultOp::kRename && t.path.ends_with(".J01")) {
      steps.push_back("rename");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"sync", "rename", "sync"}));
  IndexRecord r = loadOnly();
  EXPECT_TRUE(isComplete(r));
  EXPECT_EQ(faults.injected(), 2);
}

// A flush of more indexes than wait for one sync writes them in rounds,
// each round synced before its renames; all of them end in place.
TEST_F(ScanBaseTest, ManyIndexesAreFlushedInRoundsOfOneSyncEach) {
  testing::FaultPlatform faults(*platform_);
  ScanBase base(faults, base_);
  base.load(log_);
  const std::size_t count = kIndexesPerSync + 6;
  for (std::size_t i = 0; i < count; ++i) {
    SectionOffer o = offer(1, 1, 11, static_cast<std::uint32_t>(100 + i));
    o.postedName = "file" + std::to_string(i) + ".zip";
    ASSERT_EQ(base.place(o, temp("one"), CopyRule::kRename).placement, Placement::kNewIndex);
  }
  std::string failed;
  ASSERT_TRUE(base.flush(failed)) << failed;
  std::size_t indexes = 0;
  for (const std::string& n : names()) {
    EXPECT_FALSE(n.starts_with(".zumbra-")) << n;
    if (n.ends_with(".J01")) ++indexes;
  }
  EXPECT_EQ(indexes, count);
  // Two rounds and the sync of the names; at most one round's temporaries
  // wait at a time.
  int syncs = 0;
  std::size_t renamedBeforeSync = 0;
  std::size_t renamed = 0;
  for (const testing::Touch& t : faults.touched) {
    if (t.op == testing::FaultOp::kSync) {
      ++syncs;
      if (syncs == 2) renamedBeforeSync = renamed;
    }
    if (t.op == testing::FaultOp::kRename && t.path.ends_with(".J01")) ++renamed;
  }
  EXPECT_EQ(syncs, 3);
  EXPECT_EQ(renamedBeforeSync, kIndexesPerSync);
  // Nothing is left to write: the next flush makes no call.
  faults.touched.clear();
  ASSERT_TRUE(base.flush(failed));
  EXPECT_TRUE(faults.touched.empty());
}

TEST_F(ScanBaseTest, OtherCodeOrAnotherSenderStartsAnotherIndex) {
  ScanBase base(*platform_, base_);
  base.load(log_);
  EXPECT_EQ(base.place(offer(1, 2, 11, 100), temp("a"), CopyRule::kRename).placement,
            Placement::kNewIndex);
  EXPECT_EQ(base.place(offer(1, 2, 99, 101), temp("b"), CopyRule::kRename).placement,
            Placement::kNewIndex);
  SectionOffer other = offer(2, 2, 22, 102);
  other.fromName = "Somebody Else";
  EXPECT_EQ(base.place(other, temp("c"), CopyRule::kRename).placement, Placement::kNewIndex);
  SectionOffer otherTotal = offer(2, 5, 22, 103);
  EXPECT_EQ(base.place(otherTotal, temp("d"), CopyRule::kRename).placement, Placement::kNewIndex);
  SectionOffer badName = offer(2, 2, 22, 104);
  badName.postedName = "../evil";
  EXPECT_EQ(base.place(badName, temp("e"), CopyRule::kRename).placement, Placement::kRefusedName);
  EXPECT_EQ(base.indexCount(), 4u);
  // A refused section leaves nothing behind, not even its temporary.
  EXPECT_FALSE(fileExists(base_ + ".zumbra-t5"));
}

TEST_F(ScanBaseTest, LeftoversOfAKilledScanGoAndOldIncompleteIndexesExpire) {
  {
    ScanBase base(*platform_, base_);
    base.load(log_);
    ASSERT_EQ(base.place(offer(1, 3, 11, 100), temp("a"), CopyRule::kRename).placement,
              Placement::kNewIndex);
    std::string failed;
    ASSERT_TRUE(base.flush(failed));
  }
  writeFile(base_ + "ZZZZZ002.UUE", "left by a killed scan");
  // An index that cannot be read whole keeps the files of its stem.
  writeFile(base_ + "YYYYY.J01", std::string("\0\0\0\x14\x05", 5));
  writeFile(base_ + "YYYYY001.UUE", "listed, perhaps, by the cut index");
  writeFile(base_ + "README.TXT", "not ours");
  writeFile(base_ + "notes002.uue", "not of our form");
  ScanBase base(*platform_, base_);
  base.load(log_);
  EXPECT_FALSE(fileExists(base_ + "ZZZZZ002.UUE"));
  EXPECT_TRUE(fileExists(base_ + "YYYYY001.UUE"));
  fs::remove(base_ + "YYYYY.J01");
  fs::remove(base_ + "YYYYY001.UUE");
  EXPECT_TRUE(fileExists(base_ + "README.TXT"));
  EXPECT_TRUE(fileExists(base_ + "notes002.uue"));
  EXPECT_EQ(base.expire(25, messageDosTime("15 Jan 98  10:00:00"), log_), 0);
  EXPECT_EQ(base.expire(25, messageDosTime("25 Jan 98  10:00:00"), log_), 1);
  EXPECT_EQ(base.indexCount(), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"README.TXT", "notes002.uue"}));
}

}  // namespace
}  // namespace zumbra
