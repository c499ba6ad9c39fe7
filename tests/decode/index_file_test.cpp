// Index files: the byte layout, loading of damaged and hostile files,
// completeness, and the files of the base that an index names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include "common/bytes.h"
#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::le32;
using testing::readFile;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeFile;

// --- Byte builders for fixtures (independent of storeIndex) -----------------

std::string text(std::string_view t) {
  // A text is one length byte followed by its characters, so "FOO.ZIP" becomes 0x07 and seven
  // bytes, and an empty text is a single zero byte. One byte can hold a length of at most 255, so
  // fixtures must keep their texts within that.
  return std::string(1, static_cast<char>(t.size())) + std::string(t);
}

// The length must be given: the literal starts with a zero byte, and a string built from the bare
// pointer would end there and be empty.
const std::string kSignature("\x00\x00\x00\x14", 4);

// A 44-byte section block: number, message time, 36 reserved bytes that
// all differ, so that a shifted or dropped byte shows.
std::string sectionBlock(std::uint32_t number, std::uint32_t time, char seed) {
  // The number takes bytes 0 to 3 and the time bytes 4 to 7, so the reserved bytes start at offset
  // 8 with `seed` and end at offset 43 with `seed + 35`.
  std::string b = le32(number) + le32(time);
  for (int i = 0; i < 36; ++i) b += static_cast<char>(seed + i);
  return b;
}

// The head of an index: signature and the seven texts.
std::string head(std::string_view fileName, std::string_view indexName,
                 std::string_view areaTag = "R50.SYSOP") {
  // The order here is that of the file, not of the parameters: the area tag stands between the
  // file name and the index name. Sender, recipient, date and subject are fixed.
  return kSignature + text(fileName) + text(areaTag) + text(indexName) + text("Ivan Petrov") +
         text("All") + text("05 Mar 97  12:34:56") + text("FOO.ZIP [1/2]");
}

// A status block: totalSections and the flags at their offsets, every
// reserved byte set to a value of its own.
std::string statusBlock(std::uint32_t totalSections) {
  std::string s;
  // The values run from 0xC0 to 0xFC, so they fit in a byte without wrapping and no two are equal.
  for (int i = 0; i < 61; ++i) s += static_cast<char>(0xC0 + i);
  // Each replacement puts four bytes in place of four, which keeps the block at 61 bytes and the
  // later offsets valid.
  s.replace(4, 4, le32(totalSections));
  s.replace(8, 4, le32(0x2A6B5C3Du));  // fileTime
  s.replace(12, 4, le32(0));           // badErrorLevel
  s.replace(20, 4, le32(123456));      // fileSize
  s[24] = 0;                           // freezed
  s[26] = 1;                           // noDescription
  s[27] = 0;                           // complete
  s[45] = 0;                           // dupe
  s[46] = 0;                           // movedToDupes
  return s;
}

// The golden fixture: two sections, the second with a duplicate, an empty
// fromName, and junk after the status block.
std::string goldenFixture() {
  std::string f = kSignature + text("FOO.ZIP") + text("R50.SYSOP") + text("0000ABCD.J01") +
                  text("") + text("All") + text("05 Mar 97  12:34:56") + text("FOO.ZIP [1/2]");
  // The number of top-level sections. Each entry is then a text, a 44-byte block and a count of
  // duplicates, and those duplicates follow at once in the same form.
  f += le32(2);
  f += text("0000ABCD.001") + sectionBlock(1, 0x22334455, 'a') + le32(0);
  // The count of 1 makes the next entry a duplicate of this section. Without it the loader would
  // take 0000ABCE.002 as the start of the status block.
  f += text("0000ABCD.002") + sectionBlock(2, 0x22334466, 'A') + le32(1);
  f += text("0000ABCE.002") + sectionBlock(2, 0x22334477, '0') + le32(0);
  f += statusBlock(2);
  return f;
}
constexpr std::size_t kJunk = 5;
std::string goldenWithJunk() {
  return goldenFixture() + "JUNK!";
}

std::string stored(const IndexRecord& record) {
  MemoryFile out;
  // A function that returns a value cannot use ASSERT_TRUE, so a failed store is reported here and
  // the caller still gets whatever was written.
  EXPECT_TRUE(storeIndex(record, out));
  return out.content();
}

IndexLoadResult loadBytes(const std::string& bytes) {
  // The file lives only until the return, while callers go on using the record, so the result has
  // to hold its own data.
  MemoryFile file(bytes);
  return loadIndex(file);
}

// --- Loading and storing -----------------------------------------------------

TEST(IndexFileTest, LoadsEveryFieldOfTheGoldenFixture) {
  IndexLoadResult load = loadBytes(goldenWithJunk());
  // This has to stop the test on failure, since the next lines dereference the optional record.
  ASSERT_EQ(load.status, IndexLoadStatus::kOk);
  EXPECT_FALSE(load.readFailed);
  const IndexRecord& r = *load.record;
  EXPECT_EQ(r.fileName, "FOO.ZIP");
  EXPECT_EQ(r.areaTag, "R50.SYSOP");
  EXPECT_EQ(r.indexName, "0000ABCD.J01");
  EXPECT_EQ(r.fromName, "");
  EXPECT_EQ(r.toName, "All");
  EXPECT_EQ(r.messageDate, "05 Mar 97  12:34:56");
  EXPECT_EQ(r.subject, "FOO.ZIP [1/2]");
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[0].sectionFile, "0000ABCD.001");
  EXPECT_EQ(r.sections[0].number(), 1);
  EXPECT_EQ(r.sections[0].messageTime(), 0x22334455u);
  // Offset 8 is the first reserved byte and offset 43 the last, so a block shifted by even one
  // byte fails here. The last value is 97 + 35 = 132, which matches only when the block holds
  // unsigned bytes.
  EXPECT_EQ(r.sections[0].block[8], 'a');
  EXPECT_EQ(r.sections[0].block[43], 'a' + 35);
  EXPECT_TRUE(r.sections[0].duplicates.empty());
  EXPECT_EQ(r.sections[1].number(), 2);
  ASSERT_EQ(r.sections[1].duplicates.size(), 1u);
  EXPECT_EQ(r.sections[1].duplicates[0].sectionFile, "0000ABCE.002");
  EXPECT_EQ(r.sections[1].duplicates[0].messageTime(), 0x22334477u);
  EXPECT_EQ(r.totalSections(), 2);
  EXPECT_EQ(r.fileTime(), 0x2A6B5C3Du);
  EXPECT_EQ(r.badErrorLevel(), 0);
  EXPECT_EQ(r.fileSize(), 123456);
  EXPECT_EQ(r.freezed(), 0);
  EXPECT_EQ(r.noDescription(), 1);
  EXPECT_EQ(r.complete(), 0);
  EXPECT_EQ(r.dupe(), 0);
  EXPECT_EQ(r.movedToDupes(), 0);
  // The first and last bytes of the block have no accessor of their own. Checking both shows that
  // all 61 bytes were taken from the right place, with the junk left out.
  EXPECT_EQ(r.status[0], 0xC0);
  EXPECT_EQ(r.status[60], 0xC0 + 60);
}

TEST(IndexFileTest, RoundTripReproducesEveryByteUpToTheStatusBlock) {
  IndexLoadResult load = loadBytes(goldenWithJunk());
  ASSERT_TRUE(load.record);
  EXPECT_EQ(stored(*load.record), goldenFixture());  // the junk is dropped
}

TEST(IndexFileTest, StatusFieldsWriteTheirOwnBytes) {
  IndexLoadResult load = loadBytes(goldenFixture());
  ASSERT_TRUE(load.record);
  IndexRecord& r = *load.record;
  r.setComplete(1);
  r.setDupe(1);
  r.setMovedToDupes(1);
  r.setBadErrorLevel(3);
  // A negative size is stored in two's complement, so -2 must appear in the file as 0xFFFFFFFE.
  r.setFileSize(-2);
  std::string expected = goldenFixture();
  // The fixture without junk ends with the 61-byte status block, so the block's start is counted
  // back from the end. Only the bytes set above are patched, and a setter that touched a
  // neighbouring byte would make the comparison fail.
  std::size_t status = expected.size() - 61;
  expected[status + 27] = 1;
  expected[status + 45] = 1;
  expected[status + 46] = 1;
  expected.replace(status + 12, 4, le32(3));
  expected.replace(status + 20, 4, le32(0xFFFFFFFEu));
  EXPECT_EQ(stored(r), expected);
}

TEST(IndexFileTest, SignatureMustBeExact) {
  const std::string bodies = goldenFixture().substr(4);
  // The wrong signatures are the right one in reversed byte order, two with a single byte changed,
  // and one unrelated text. A check of only some of the four bytes would let one of them through.
  for (const std::string& signature :
       {std::string("\x14\x00\x00\x00", 4), std::string("\x00\x00\x00\x15", 4),
        std::string("\x00\x00\x01\x14", 4), std::string("JUNK")}) {
    IndexLoadResult load = loadBytes(signature + bodies);
    EXPECT_EQ(load.status, IndexLoadStatus::kBadSignature);
    EXPECT_FALSE(load.record);
    // The bytes could be read, they were just the wrong ones, so this is not a read failure. That
    // flag separates a foreign file from one that was not open or ended too early.
    EXPECT_FALSE(load.readFailed);
  }
}

TEST(IndexFileTest, AFileThatIsNotOpenGivesNoRecordAndAFailedRead) {
  // The status is the same as for a wrong signature; only `readFailed` tells the two cases apart.
  IndexLoadResult load = loadIndex(nullptr);
  EXPECT_EQ(load.status, IndexLoadStatus::kBadSignature);
  EXPECT_FALSE(load.record);
  EXPECT_TRUE(load.readFailed);
}

TEST(IndexFileTest, ReadsThroughA4096ByteBuffer) {
  std::string big = head("FOO.ZIP", "X.J01") + le32(1000);
  // Each entry takes 6 + 44 + 4 = 54 bytes. With the head, the count and the status block the file
  // has 54,143 bytes, far more than one buffer.
  for (int i = 0; i < 1000; ++i) big += text("X.001") + sectionBlock(1, 0, 'a') + le32(0);
  big += statusBlock(1);
  MemoryFile file(big);
  IndexLoadResult load = loadIndex(file);
  ASSERT_TRUE(load.record);
  EXPECT_EQ(load.record->sections.size(), 1000u);
  EXPECT_EQ(file.largestRead(), 4096u);
  // 54,143 / 4096 gives 13, so the limit is 15 calls. Fourteen full reads cover the data, which
  // leaves one for finding the end.
  EXPECT_LE(file.readCalls(), big.size() / 4096 + 2);
}

TEST(IndexFileTest, NonPositiveCountsGiveEmptyListsWrittenBackAsZero) {
  // Counts are read as signed: 0xFFFFFFFF is -1 and 0x80000000 is the lowest 32-bit value. Taken
  // as unsigned, they would make the loader read the status block as entries and run out of data.
  for (std::uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(count);
    std::string f = head("FOO.ZIP", "X.J01") + le32(count) + statusBlock(1);
    IndexLoadResult load = loadBytes(f);
    ASSERT_TRUE(load.record);
    EXPECT_FALSE(load.readFailed);
    EXPECT_TRUE(load.record->sections.empty());
    EXPECT_FALSE(isComplete(*load.record));
    // The stored count comes from the list as loaded, so a negative count is not kept and the file
    // reads back as one with no sections.
    EXPECT_EQ(stored(*load.record), head("FOO.ZIP", "X.J01") + le32(0) + statusBlock(1));

    // The same counts again, now as the number of duplicates of one section. The status block must
    // still be found directly after the count.
    std::string d = head("FOO.ZIP", "X.J01") + le32(1) + text("X.001") + sectionBlock(1, 0, 'a') +
                    le32(count) + statusBlock(1);
    load = loadBytes(d);
    ASSERT_TRUE(load.record);
    ASSERT_EQ(load.record->sections.size(), 1u);
    EXPECT_TRUE(load.record->sections[0].duplicates.empty());
    EXPECT_EQ(stored(*load.record), head("FOO.ZIP", "X.J01") + le32(1) + text("X.001") +
                                        sectionBlock(1, 0, 'a') + le32(0) + statusBlock(1));
  }
}

TEST(IndexFileTest, ThreeLevelsOfDuplicatesLoadAndStoreUnchanged) {
  std::string f = head("FOO.ZIP", "X.J01") + le32(1);
  // The tree is written depth first: each count of 1 makes the following entry a child of the one
  // before it, so C.001 belongs to B.001 and B.001 to A.001.
  f += text("A.001") + sectionBlock(1, 1, 'a') + le32(1);
  f += text("B.001") + sectionBlock(1, 2, 'b') + le32(1);
  f += text("C.001") + sectionBlock(1, 3, 'c') + le32(0);
  f += statusBlock(1);
  IndexLoadResult load = loadBytes(f);
  ASSERT_TRUE(load.record);
  const SectionEntry& a = load.record->sections.at(0);
  ASSERT_EQ(a.duplicates.size(), 1u);
  const SectionEntry& b = a.duplicates[0];
  ASSERT_EQ(b.duplicates.size(), 1u);
  const SectionEntry& c = b.duplicates[0];
  EXPECT_EQ(a.sectionFile + b.sectionFile + c.sectionFile, "A.001B.001C.001");
  EXPECT_EQ(c.messageTime(), 3u);
  EXPECT_TRUE(c.duplicates.empty());
  EXPECT_EQ(stored(*load.record), f);
}

TEST(IndexFileTest, EveryPrefixOfTheFixtureLoadsWithoutHarm) {
  const std::string full = goldenFixture();
  // The upper bound is included, so the last round loads the whole file and is the one round in
  // which no read may fail.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    IndexLoadResult load = loadBytes(full.substr(0, n));
    EXPECT_EQ(load.readFailed, n < full.size());
    // With fewer than four bytes the signature itself is cut, and there is no record to look at.
    if (n < 4) {
      EXPECT_EQ(load.status, IndexLoadStatus::kBadSignature);
      continue;
    }
    // A cut file still gives a record, even when its names were never reached. An empty name in a
    // whole file is kBadName, but a name lost to the end of the data is not, so callers have to
    // look at `readFailed` as well as the status.
    ASSERT_EQ(load.status, IndexLoadStatus::kOk);
    const IndexRecord& r = *load.record;
    EXPECT_LE(r.sections.size(), 2u);
    // Whatever was cut, the status block reads as zeros from there on, so
    // a short file is never complete.
    if (n < full.size()) {
      EXPECT_EQ(r.totalSections(), 0);
      // `isComplete` also writes its result into the record's complete flag, so it needs a record
      // that can be changed and not the const reference.
      IndexRecord copy = r;
      EXPECT_FALSE(isComplete(copy));
    }
    // An entry is listed only when it was read in full.
    for (const SectionEntry& s : r.sections) EXPECT_FALSE(s.sectionFile.empty());
  }
}

TEST(IndexFileTest, HugeCountsStopAtTheEndOfTheData) {
  // A count of 2,000,000,000 in a file of 100 bytes.
  std::string f = head("FOO.ZIP", "X.J01") + le32(2000000000u);
  f += text("X.001") + sectionBlock(1, 0, 'a') + le32(0);
  while (f.size() < 100) f += 'x';
  // The first entry would end at byte 136. Its block starts at byte 88, so the cut at 100 leaves
  // only 12 of the 44 bytes and the section is not read in full.
  f.resize(100);
  IndexLoadResult load = loadBytes(f);
  ASSERT_EQ(load.status, IndexLoadStatus::kOk);
  EXPECT_TRUE(load.readFailed);
  EXPECT_LE(load.record->sections.size(), 1u);

  // The same for duplicates.
  std::string d = head("FOO.ZIP", "X.J01") + le32(1) + text("X.001") + sectionBlock(1, 0, 'a') +
                  le32(2000000000u) + text("Y.001");
  // The data stops after the duplicate's name. The section above it was read whole and stays
  // listed, while the unfinished duplicate is dropped.
  load = loadBytes(d);
  ASSERT_EQ(load.status, IndexLoadStatus::kOk);
  EXPECT_TRUE(load.readFailed);
  ASSERT_EQ(load.record->sections.size(), 1u);
  EXPECT_TRUE(load.record->sections[0].duplicates.empty());
}

TEST(IndexFileTest, UnsafeNamesMakeTheIndexInvalid) {
  const std::string badNames[] = {
      "",
      ".",
      "..",
      "../X.J01",
      "..\\X",
      "A/B",
      "A\\B",
      "C:X",
      "/ETC",
      "A*",
      "*.*",
      "A?",
      "A<",
      "A>",
      "A|",
      "A\"B",
      "A\x01",
      "\x1F",
      "A\x7F",
      "A\tB",
      "A\r",
      "A\n",
      std::string("A\0B", 3),
      // Hidden names: the run's lock files and temporaries.
      "...",
      ".X",
      ".zumbra.lock",
      ".zumbra-0123456789ab",
  };
  // Builds a whole index around the four fields that name files: the file, its index, one section
  // and one duplicate of that section.
  auto withNames = [](const std::string& fileName, const std::string& indexName,
                      const std::string& section, const std::string& duplicate) {
    std::string f = head(fileName, indexName) + le32(1);
    f += text(section) + sectionBlock(1, 0, 'a') + le32(1);
    f += text(duplicate) + sectionBlock(1, 0, 'b') + le32(0);
    return f + statusBlock(1);
  };
  for (const std::string& bad : badNames) {
    SCOPED_TRACE("name '" + bad + "'");
    // One field at a time gets the bad name while the other three stay valid, so a refusal shows
    // that this very field is checked, down to the names of duplicates.
    for (int field = 0; field < 4; ++field) {
      SCOPED_TRACE(field);
      std::string names[4] = {"FOO.ZIP", "X.J01", "X.001", "Y.001"};
      names[field] = bad;
      IndexLoadResult load = loadBytes(withNames(names[0], names[1], names[2], names[3]));
      EXPECT_EQ(load.status, IndexLoadStatus::kBadName);
      EXPECT_FALSE(load.record);
    }
  }
  // Names that are odd but stay inside the directory.
  for (const std::string good : {"A B", "A..B", "A.", "\x80\xAF\xFF", "~1", "A.B.C"}) {
    // The same name goes into all four fields. Two dots inside a name, a dot at its end and bytes
    // from 0x80 up are accepted; a dot at the start is not.
    SCOPED_TRACE("name '" + good + "'");
    IndexLoadResult load = loadBytes(withNames(good, good, good, good));
    EXPECT_EQ(load.status, IndexLoadStatus::kOk);
  }
  // Other texts may hold anything.
  std::string f = kSignature + text("FOO.ZIP") + text("A/B:*?") + text("X.J01") + text("..") +
                  text("") + text("\x01") + text("../..") + le32(0) + statusBlock(0);
  // The area tag, sender, recipient, date and subject used here would each be refused as a name.
  // They load because the check covers only the four naming fields.
  EXPECT_EQ(loadBytes(f).status, IndexLoadStatus::kOk);
}

// Runs `body` on a thread with a stack of 1 MB: work that recursed once per
// level of a deep tree would overflow it.
void onSmallStack(void (*body)()) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The size is set through pthread attributes because std::thread has no way to choose one.
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* f) -> void* {
                  // pthread_create passes a single void pointer, so the function pointer travels
                  // through it and is cast back here. That is why `body` must be a plain function
                  // or a lambda without captures.
                  reinterpret_cast<void (*)()>(f)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  // The join keeps the test from ending while the body still runs and reports its checks.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(IndexFileTest, DeepDuplicateChainsLoadCopyStoreAndFreeWithoutRecursion) {
  onSmallStack([] {
    // A stack of 1 MB shared by 200,000 levels leaves about 5 bytes for each, less than one return
    // address on a 64-bit system, so one call per level cannot fit.
    constexpr int kDepth = 200000;
    std::string f = head("FOO.ZIP", "X.J01") + le32(1);
    f.reserve(f.size() + kDepth * 52);
    for (int i = 0; i < kDepth; ++i)
      f += text("D.001") + sectionBlock(1, 0, 'a') + le32(i + 1 < kDepth ? 1 : 0);
    f += statusBlock(1);
    IndexLoadResult load = loadBytes(f);
    ASSERT_EQ(load.status, IndexLoadStatus::kOk);
    EXPECT_FALSE(load.readFailed);
    int depth = 0;
    // The walk follows pointers in a loop, as a recursive one would overflow this stack itself. It
    // ends at the entry without duplicates, which has been counted by then.
    for (const SectionEntry* e = &load.record->sections.at(0);; e = &e->duplicates[0]) {
      ++depth;
      if (e->duplicates.empty()) break;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(stored(*load.record), f);
    {
      // The inner scope makes the copy die on the small stack too, so freeing a copied tree is
      // tested along with making one. The assignment below must also release the tree that the
      // copy already holds.
      IndexRecord copy = *load.record;
      EXPECT_EQ(stored(copy), f);
      copy = *load.record;  // copy assignment over a deep tree
    }
    // Frees the loaded tree while still on the small stack; a destructor that called itself for
    // each level would overflow here.
    load.record.reset();
  });
}

// --- Completeness and lookup -------------------------------------------------

IndexRecord withSections(std::int32_t total, const std::vector<std::int32_t>& numbers) {
  IndexRecord r;
  // The total and the listed numbers are set independently, so a case can make them disagree.
  r.setTotalSections(total);
  for (std::int32_t n : numbers) {
    SectionEntry e;
    e.setNumber(n);
    r.sections.push_back(e);
  }
  return r;
}

TEST(IndexFileTest, Completeness) {
  struct Case {
    std::int32_t total;
    std::vector<std::int32_t> numbers;
    bool complete;
  };
  const Case cases[] = {
      {3, {2, 3, 1}, true},
      {3, {1, 2, 3}, true},
      {3, {1, 2, 2}, false},     // 3 missing
      {3, {1, 2, 3, 4}, false},  // more listed than the file has
      {3, {1, 2, 3, 3}, false},
      {3, {1, 2}, false},
      {0, {}, false},
      {0, {1}, false},
      {1, {1}, true},
      {1, {}, false},
      {-1, {1}, false},
      {0x10001, {1}, true},  // low 16 bits drive the count
      {0x10000, {1}, false},
      {2, {0x10001, 2}, false},  // numbers are compared in full
      {2,
       {
           0,
           2,
       },
       false},
  };
  for (const Case& c : cases) {
    IndexRecord r = withSections(c.total, c.numbers);
    // The flag starts at 7, a value that `isComplete` does not produce. Both outcomes are then
    // seen to be written: 1 for a complete file and 0 for an incomplete one.
    r.setComplete(7);
    ::testing::Message trace;
    trace << "total " << c.total << ", sections";
    for (auto n : c.numbers) trace << " " << n;
    SCOPED_TRACE(trace);
    EXPECT_EQ(isComplete(r), c.complete);
    EXPECT_EQ(r.complete(), c.complete ? 1 : 0);
  }
}

TEST(IndexFileTest, FindSectionTakesTheFirstListedAndNoDuplicates) {
  // The list mixes near misses with real matches: 0x10001 shares its low 16 bits with 1, and -1
  // shares them with 0xFFFF. Section 2 is listed twice.
  IndexRecord r = withSections(3, {2, 0x10001, 2, 3, -1, 0xFFFF, 0});
  r.sections[0].sectionFile = "FIRST";
  r.sections[2].sectionFile = "SECOND";
  SectionEntry dup;
  // Section 1 exists only as a duplicate of section 3, so a search that went down into duplicates
  // would wrongly find it.
  dup.setNumber(1);
  r.sections[3].duplicates.push_back(dup);
  ASSERT_NE(findSection(r, 2), nullptr);
  EXPECT_EQ(findSection(r, 2)->sectionFile, "FIRST");
  EXPECT_EQ(findSection(r, 1), nullptr) << "neither a duplicate nor 0x10001 is section 1";
  EXPECT_EQ(findSection(r, 4), nullptr);
  // The result points into the record's own list and is no copy, so it is good only as long as
  // that list is not changed.
  EXPECT_EQ(findSection(r, 3), &r.sections[3]);
  // Entry 4 holds -1 and comes first, yet entry 5 is the match: listed numbers are compared in all
  // 32 bits.
  EXPECT_EQ(findSection(r, 0xFFFF), &r.sections[5]);
  // Zero can be looked up when it is listed, although a section numbered 0 does not help a file to
  // be complete.
  EXPECT_EQ(findSection(r, 0), &r.sections[6]);
  // A number with high bits set names no section, even one listed so.
  EXPECT_EQ(findSection(r, 0x10001), nullptr);
  EXPECT_EQ(findSection(r, -1), nullptr);
}

// --- Files of the base -------------------------------------------------------

class IndexFilesOnDiskTest : public ::testing::Test {
 protected:
  IndexFilesOnDiskTest() : base_(dir_.path() + "base/") { testing::makeDirs(base_); }

  // `dir_` must stay declared before `base_`: members are initialised in the order of declaration,
  // and the path of the base is built from the directory.
  TempDir dir_;
  std::string base_;
  RecordingPlatform platform_;
};

TEST_F(IndexFilesOnDiskTest, UpdateIndexStatusRewritesTheIndexAndLogs) {
  // The index on disk and the record in memory come from the same bytes, so any difference
  // afterwards is the work of the update. The path to write is formed from the base and the
  // record's `indexName`.
  writeFile(base_ + "0000ABCD.J01", goldenWithJunk());
  MemoryFile source(goldenWithJunk());
  IndexLoadResult load = loadIndex(source);
  ASSERT_TRUE(load.record);
  load.record->setDupe(1);

  Console console(platform_);
  LogWriter log(platform_, "banner");
  log.open(console, dir_ / "test.log", 2, dir_.path(), "start");
  EXPECT_TRUE(updateIndexStatus(platform_, log, base_, *load.record));
  log.close();

  std::string expected = goldenFixture();
  // The dupe flag is byte 45 of the 61-byte status block at the end. The expected file also lacks
  // the junk, since the whole index is written anew and not patched in place.
  expected[expected.size() - 61 + 45] = 1;
  EXPECT_EQ(readFile(base_ + "0000ABCD.J01"), expected);
  std::string logText = readFile(dir_ / "test.log");
  std::optional<char> mark = testing::logMark(testing::logEvents(logText), "Status updated!");
  ASSERT_TRUE(mark) << logText;
  EXPECT_EQ(*mark, '+') << logText;  // an action line
  // Nothing else is left in the base.
  std::vector<std::string> names;
  // Lists the directory to show that the update left no temporary file beside the index.
  for (const auto& e : std::filesystem::directory_iterator(base_))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"0000ABCD.J01"});
}

TEST_F(IndexFilesOnDiskTest, AFailedStatusUpdateKeepsTheOldIndexAndIsNotLogged) {
  writeFile(base_ + "0000ABCD.J01", goldenWithJunk());
  MemoryFile source(goldenWithJunk());
  IndexLoadResult load = loadIndex(source);
  ASSERT_TRUE(load.record);
  load.record->setDupe(1);
  // Only the index update goes through the failing platform. The log keeps the working one, so a
  // missing log line means that none was written, not that writing it failed.
  FaultPlatform failing{platform_};
  Console console(failing);
  LogWriter log(platform_, "banner");
  log.open(console, dir_ / "test.log", 2, dir_.path(), "start");
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "disk full" : "rename fails");
    // The disk is full, or the final rename fails.
    failing.clearFaults();
    // The two faults hit different steps: the first stops the new content from being written, the
    // second lets it be written but keeps it from taking the old name.
    if (way == 0) failing.fail({FaultOp::kWrite, "", 0, ENOSPC});
    if (way == 1) failing.fail({FaultOp::kRename, "", 0, EIO});
    EXPECT_FALSE(updateIndexStatus(failing, log, base_, *load.record));
    // The old file still ends in its junk, which proves it was left alone and not rewritten with
    // equal fields.
    EXPECT_EQ(readFile(base_ + "0000ABCD.J01"), goldenWithJunk());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(base_))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"0000ABCD.J01"}) << "no temporary file left";
  }
  log.close();
  EXPECT_EQ(readFile(dir_ / "test.log").find("Status updated!"), std::string::npos);
}

TEST_F(IndexFilesOnDiskTest, UpdateIndexStatusRefusesAnUnsafeIndexName) {
  IndexRecord r;
  // Seen from `base_`, this name leads to the parent directory `dir_`, which is where the next
  // check looks for a stray file.
  r.indexName = "../ESCAPE.J01";
  Console console(platform_);
  LogWriter log(platform_, "banner");
  EXPECT_FALSE(updateIndexStatus(platform_, log, base_, r));
  EXPECT_FALSE(fileExists(dir_ / "ESCAPE.J01"));
}

TEST_F(IndexFilesOnDiskTest, EraseDeletesTheIndexSectionsAndDirectDuplicatesOnly) {
  std::string f = head("FOO.ZIP", "X.J01") + le32(2);
  // The chain is A.001 with duplicate B.001, which has C.001 as its own duplicate. Section A.002
  // stands beside them at the top level.
  f += text("A.001") + sectionBlock(1, 0, 'a') + le32(1);
  f += text("B.001") + sectionBlock(1, 0, 'b') + le32(1);
  f += text("C.001") + sectionBlock(1, 0, 'c') + le32(0);
  f += text("A.002") + sectionBlock(2, 0, 'd') + le32(0);
  f += statusBlock(2);
  // The content does not matter, because deletion goes by the names in the record. OTHER.J01 is
  // not named there and must survive.
  for (const char* name : {"X.J01", "A.001", "B.001", "C.001", "A.002", "OTHER.J01"})
    writeFile(base_ + name, "x");
  IndexLoadResult load = loadBytes(f);
  ASSERT_TRUE(load.record);
  EXPECT_TRUE(eraseIndexFiles(platform_, base_, *load.record));
  for (const char* gone : {"X.J01", "A.001", "B.001", "A.002"})
    EXPECT_FALSE(fileExists(base_ + gone)) << gone;
  EXPECT_TRUE(fileExists(base_ + "C.001"));  // a duplicate of a duplicate stays
  EXPECT_TRUE(fileExists(base_ + "OTHER.J01"));
  // Missing files are no failure.
  EXPECT_TRUE(eraseSectionFiles(platform_, base_, *load.record));
  // A section file that cannot be deleted is reported, the others still go.
  testing::makeDirs(base_ + "A.001");
  // A.001 is now a directory, so deleting it as a file fails. A.002 comes later in the list and
  // shows whether the work goes on after that failure.
  writeFile(base_ + "A.002", "x");
  EXPECT_FALSE(eraseSectionFiles(platform_, base_, *load.record));
  EXPECT_FALSE(fileExists(base_ + "A.002"));
}

}  // namespace
}  // namespace zumbra
