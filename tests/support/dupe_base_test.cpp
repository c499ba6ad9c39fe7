// The dupe base: the record layout byte for byte, missing and damaged bases
// with and without backup, the backup of each run, and the index answering
// as a scan of the file would.
#include "support/dupe_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal_error.h"
#include "base/text.h"
#include "common/bytes.h"
#include "common/fault_platform.h"
#include "common/temp_dir.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

using testing::fileExists;
using testing::le32;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string recordBytes(std::uint32_t size, std::uint32_t name, std::uint32_t crc) {
  return le32(size) + le32(name) + le32(crc);
}

/// Records of the form (i, 1000 + i, 2000 + i) for i in [from, to).
std::string records(std::uint32_t from, std::uint32_t to) {
  std::string s;
  for (std::uint32_t i = from; i < to; ++i) s += recordBytes(i, 1000 + i, 2000 + i);
  return s;
}

class DupeBaseTest : public ::testing::Test {
 protected:
  DupeBaseTest() : platform_(makePosixPlatform("zumbra")) {}

  std::string basePath() const { return dir_ / "vorlanx.dup"; }
  std::string backupPath() const { return dir_ / "vorlanx.dbk"; }
  std::unique_ptr<DupeBase> open() { return openDupeBase(*platform_, dir_.path()); }

  /// Writes a decoded file and checks it.
  bool check(DupeBase& base, const std::string& content, const std::string& name) {
    writeFile(dir_ / "decoded.tmp", content);
    return dupeCheck(base, *platform_, dir_ / "decoded.tmp", name);
  }

  TempDir dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(DupeBaseTest, RecordsNewFilesAndFindsDupesByContent) {
  auto base = open();
  EXPECT_FALSE(check(*base, "abc", "FOO.ZIP"));
  // The record: size, register after the name, CRC of the contents.
  EXPECT_EQ(readFile(basePath()), recordBytes(3, dupeNameValue("FOO.ZIP"), 0x352441C2u));
  EXPECT_EQ(dupeNameValue("abc"), 0xCADBBE3Du);

  EXPECT_TRUE(check(*base, "abc", "OTHER.ZIP")) << "same size and content, other name";
  EXPECT_FALSE(check(*base, "abd", "FOO.ZIP")) << "same size, other content";
  EXPECT_TRUE(check(*base, "", "EMPTY.ZIP")) << "a file of 0 bytes is a dupe";
  EXPECT_EQ(readFile(basePath()).size(), 24u) << "dupes and empty files add no record";

  // A file that cannot be read is no dupe and leaves no record.
  EXPECT_FALSE(dupeCheck(*base, *platform_, dir_ / "missing.bin", "GONE.ZIP"));
  EXPECT_EQ(readFile(basePath()).size(), 24u);

  // The known-CRC form and the two separate operations agree.
  EXPECT_TRUE(dupeCheck(*base, 3, 0x352441C2u, "X"));
  EXPECT_FALSE(base->lookup(9, 9));
  EXPECT_TRUE(base->append(9, 7, 9));
  EXPECT_TRUE(base->lookup(9, 9));
  closeDupeBase(base);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(readFile(basePath()).size(), 36u);

  // The next run finds them all from the file.
  base = open();
  EXPECT_TRUE(base->lookup(3, 0x352441C2u));
  EXPECT_TRUE(base->lookup(9, 9));
  EXPECT_TRUE(check(*base, "abd", "AGAIN.ZIP"));
}

struct DamageCase {
  const char* name;
  bool baseExists;
  std::string base;
  bool backupExists;
  std::string backup;
  std::string expected;  // the base (and its new backup) after opening
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) {
  return os << c.name;
}

TEST_F(DupeBaseTest, MissingAndDamagedBases) {
  const std::string two = records(1, 3), three = records(1, 4), four = records(10, 14);
  const std::vector<DamageCase> cases = {
      {"no base, no backup: started empty", false, "", false, "", ""},
      {"no base: the backup takes its place", false, "", true, two, two},
      {"size 0 without backup: empty", true, "", false, "", ""},
      {"size 0: the backup takes its place", true, "", true, two, two},
      {"25 bytes with a backup: the backup takes its place", true, two + "x", true, four, four},
      {"25 bytes without backup: cut to its whole records", true, two + "x", false, "", two},
      {"35 bytes without backup: the torn record is dropped", true, two + three.substr(24, 11),
       false, "", two},
      {"a sound base is kept and backed up anew", true, three, true, four, three},
      {"a damaged backup in its place is cut as well", false, "", true, two + "xyz", two},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c);
    std::filesystem::remove(basePath());
    std::filesystem::remove(backupPath());
    if (c.baseExists) writeFile(basePath(), c.base);
    if (c.backupExists) writeFile(backupPath(), c.backup);
    auto base = open();
    EXPECT_EQ(readFile(basePath()), c.expected);
    EXPECT_EQ(readFile(backupPath()), c.expected);
    EXPECT_EQ(base->distinctEntries(), c.expected.size() / 12);
    // Appends land behind the last whole record.
    EXPECT_TRUE(base->append(99, 98, 97));
    closeDupeBase(base);
    EXPECT_EQ(readFile(basePath()), c.expected + recordBytes(99, 98, 97));
  }
}

TEST_F(DupeBaseTest, RunAddsTwelveBytesPerFileAndBacksUpTheOldBase) {
  const std::string old = records(1, 6);
  writeFile(basePath(), old);
  auto base = open();
  const int n = 4;
  for (int i = 0; i < n; ++i)
    EXPECT_FALSE(check(*base, "file number " + std::to_string(i), "F" + std::to_string(i)));
  closeDupeBase(base);
  EXPECT_EQ(readFile(basePath()).size(), old.size() + 12u * n);
  EXPECT_EQ(readFile(basePath()).substr(0, old.size()), old);
  EXPECT_EQ(readFile(backupPath()), old);
}

TEST_F(DupeBaseTest, IndexAnswersAsAScanOfTheFile) {
  // Few sizes and few CRCs, so that many queries match one half only.
  std::mt19937 gen(2024);
  std::vector<DupeRecord> all;
  std::string bytes;
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
  for (int i = 0; i < 4000; ++i) {
    DupeRecord r{below(100), static_cast<std::uint32_t>(gen()), below(200)};
    if (i % 1000 == 0) r = DupeRecord{0, 5, 0};  // even the all-zero key
    all.push_back(r);
    bytes += recordBytes(r.size, r.nameValue, r.crc);
  }
  writeFile(basePath(), bytes);
  auto base = open();
  auto scan = [&](std::uint32_t size, std::uint32_t crc) {
    for (const DupeRecord& r : all)
      if (r.size == size && r.crc == crc) return true;
    return false;
  };
  std::set<std::pair<std::uint32_t, std::uint32_t>> distinct;
  for (const DupeRecord& r : all) distinct.insert({r.size, r.crc});
  EXPECT_EQ(base->distinctEntries(), distinct.size());
  for (int q = 0; q < 8000; ++q) {
    std::uint32_t size = below(110), crc = below(210);
    ASSERT_EQ(base->lookup(size, crc), scan(size, crc)) << size << " " << crc;
    if (q % 7 == 0 && !scan(size, crc)) {
      // Records added during the run are found at once (the table grows).
      ASSERT_TRUE(base->append(size, 1, crc));
      all.push_back({size, 1, crc});
    }
  }
  closeDupeBase(base);
  // And by the next run, from the file.
  base = open();
  for (std::uint32_t size = 0; size < 110; ++size)
    for (std::uint32_t crc = 0; crc < 210; ++crc)
      ASSERT_EQ(base->lookup(size, crc), scan(size, crc)) << size << " " << crc;
}

TEST(DupeBaseAppend, FailedWriteIsCutOffAndNotIndexed) {
  auto memory = std::make_unique<MemoryFile>();
  MemoryFile* file = memory.get();
  file->failWritesPast(12);
  DupeBase base(std::move(memory), 0);
  EXPECT_TRUE(base.append(1, 2, 3));
  EXPECT_FALSE(base.append(4, 5, 6));
  EXPECT_FALSE(base.lookup(4, 6));
  EXPECT_EQ(file->content(), recordBytes(1, 2, 3));
}

TEST_F(DupeBaseTest, TheBackupTakesTheOldOnesPlaceWholeOrNotAtAll) {
  const std::string old = records(1, 6);
  const std::string oldBackup = records(1, 4);
  using testing::Fault;
  using testing::FaultOp;
  struct Case {
    const char* what;
    Fault fault;
  };
  const Case cases[] = {
      {"disk full", {FaultOp::kWrite, ".zumbra-", 1, ENOSPC, 20}},
      {"sync fails", {FaultOp::kSync, ".zumbra-", 1, EIO, 0}},
      {"rename fails", {FaultOp::kRename, ".zumbra-", 1, EIO, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(basePath(), old);
    writeFile(backupPath(), oldBackup);
    testing::FaultPlatform faults(*platform_);
    faults.fail(c.fault);
    EXPECT_THROW(openDupeBase(faults, dir_.path()), FatalError);
    EXPECT_EQ(faults.injected(), 1);
    EXPECT_EQ(readFile(backupPath()), oldBackup);
    EXPECT_EQ(readFile(basePath()), old);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".zumbra-")) << entry.path();
    }
  }
  // Without a fault the backup is never opened to be written in place.
  testing::FaultPlatform watched(*platform_);
  std::unique_ptr<DupeBase> base = openDupeBase(watched, dir_.path());
  closeDupeBase(base);
  EXPECT_EQ(readFile(backupPath()), old);
  EXPECT_FALSE(watched.touchedPath(testing::FaultOp::kCreate, "vorlanx.dbk"));
  EXPECT_TRUE(watched.touchedPath(testing::FaultOp::kRename, "vorlanx.dbk"));
}

TEST_F(DupeBaseTest, UnusableBaseIsFatal) {
  // The program directory is missing; then the base's name is a directory.
  try {
    openDupeBase(*platform_, dir_ / "nowhere/");
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& e) {
    // The message names the file and the reason.
    EXPECT_EQ(withoutMarks(e.what()), "Can't work with dupebase! " + dir_ / "nowhere/vorlanx.dup" +
                                          " (No such file or directory)");
  }
  std::filesystem::create_directory(basePath());
  EXPECT_THROW(open(), FatalError);
}

}  // namespace
}  // namespace zumbra
