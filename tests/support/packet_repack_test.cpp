// A packet written anew in place with its cuts: byte for byte otherwise,
// its mode and time kept, and on every failure the packet as it was and
// nothing left beside it.
#include "support/packet_repack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/temp_dir.h"
#include "platform/posix_platform.h"
#include "support/crc32.h"

namespace zumbra {
namespace {

using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Sorted because a directory iterator gives its entries in no set order, while the tests compare
// the result with lists written in name order.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct timespec mtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Each test gets a directory of its own with one packet of known bytes, mode 0640 and a set time,
// so what a repack must keep can be compared with fixed values.
class PacketRepackTest : public ::testing::Test {
 protected:
  PacketRepackTest() {
    // Longer than the copier's block, so cuts fall on both sides of a
    // block's end and one runs over it.
    for (int i = 0; original_.size() < 200000; ++i) {
      original_ += "line " + std::to_string(i) + "\r";
    }
    writeFile(packet_, original_);
    ::chmod(packet_.c_str(), 0640);
    // UTIME_OMIT leaves the access time alone. The half second in the modification time would be
    // lost by a copy through a form that holds whole seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {873110941, 500000000}};
    ::utimensat(AT_FDCWD, packet_.c_str(), times, 0);
  }

  // Size and checksum describe the packet as the constructor wrote it; a repack compares them with
  // the file and refuses when they differ. Tests for refusals start from this request and spoil
  // one field.
  RepackRequest request(std::vector<PacketCut> cuts) const {
    RepackRequest r;
    r.path = packet_;
    r.cuts = std::move(cuts);
    r.size = original_.size();
    r.crc = crc32Of(original_);
    return r;
  }

  // Must stay above packet_, whose initialiser builds its path from this directory; members are
  // set up in the order of their declaration.
  TempDir dir_;
  PosixPlatform platform_{"zumbra"};
  std::string packet_ = dir_ / "0000abcd.pkt";
  std::string original_;
};

TEST_F(PacketRepackTest, OnlyTheCutBytesChangeAndTheModeAndTimeStay) {
  // Offsets count in the original packet, not in the one being written, and the cuts stand in
  // rising order without overlap. The third covers bytes 65530 to 65549 and so passes 65536.
  const std::vector<PacketCut> cuts = {
      {0, 7, "[first]"},                    // at the very start
      {100, 40, ""},                        // cut out without a text
      {65530, 20, "[over a block's end]"},  // across the copier's block
      {150000, 9000, "[long]"},
      {original_.size() - 5, 5, "[end]"},  // up to the very end
  };
  std::string expected = original_;
  // Applied from the last cut to the first, so that the offsets still to come stay true. Going
  // forwards, the cut of 40 bytes at 100 would move the text of offset 65530 to 65490.
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    expected.replace(it->offset, it->length, it->text);
  }
  RepackResult result;
  ASSERT_TRUE(repackPacket(platform_, request(cuts), result)) << result.failure;
  EXPECT_EQ(readFile(packet_), expected);
  EXPECT_EQ(result.size, expected.size());
  EXPECT_EQ(result.crc, crc32Of(expected));
  struct stat st {};
  ASSERT_EQ(::stat(packet_.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permission bits alone to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 873110941);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  // The time the repack reports must be the one the platform reads back from the finished packet,
  // in the same packed form.
  std::uint32_t dosTime = 0;
  ASSERT_TRUE(platform_.getFileTime(packet_, dosTime));
  EXPECT_EQ(result.dosTime, dosTime);
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"0000abcd.pkt"});
}

TEST_F(PacketRepackTest, TheBackupIsTheOriginalStampedWithTheTimeOfTheRepack) {
  // A backup already there under that name is replaced and does not stop the repack.
  writeFile(packet_ + ".BAK", "an older backup");
  RepackRequest r = request({{10, 10, "[cut]"}});
  r.backupPath = packetBackupPath(packet_);
  r.backupTime = packDosTime(LocalTime{2026, 12, 1, 10, 0, 0, 0, 0});
  RepackResult result;
  ASSERT_TRUE(repackPacket(platform_, r, result)) << result.failure;
  EXPECT_EQ(readFile(packet_ + ".BAK"), original_);
  std::uint32_t backupTime = 0;
  ASSERT_TRUE(platform_.getFileTime(packet_ + ".BAK", backupTime));
  EXPECT_EQ(backupTime, r.backupTime);
  // The first 10 bytes, the 5 of "[cut]" and 10 more make 25; the text after the cut goes on at
  // original offset 20, as 10 bytes from offset 10 were taken out.
  EXPECT_EQ(readFile(packet_).substr(0, 25),
            original_.substr(0, 10) + "[cut]" + original_.substr(20, 10));
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"0000abcd.pkt", "0000abcd.pkt.BAK"}));
}

TEST_F(PacketRepackTest, AFailureAnywhereLeavesThePacketAsItWas) {
  struct Case {
    const char* what;
    Fault fault;
    bool backup = false;
  };
  // The number after the path picks which matching call fails, so a 2 lets the first one through.
  // The cases marked true ask for a backup as well, which adds steps that can fail.
  const std::vector<Case> cases = {
      {"disk full in the middle", {FaultOp::kWrite, ".zumbra-", 1, ENOSPC, 1000}},
      {"the read fails", {FaultOp::kRead, "0000abcd.pkt", 2, EIO}},
      {"the sync fails", {FaultOp::kSync, ".zumbra-", 1, EIO}},
      {"the close fails", {FaultOp::kClose, ".zumbra-", 1, EIO}},
      {"the rename fails", {FaultOp::kRename, "0000abcd.pkt", 1, EXDEV}},
      {"no room for the temporary", {FaultOp::kCreate, ".zumbra-", 1, ENOSPC}},
      // The new packet's temporary comes first, the backup's copy second.
      {"no room for the backup", {FaultOp::kCreate, ".zumbra-", 2, ENOSPC}, true},
      {"the backup cannot be renamed", {FaultOp::kRename, ".BAK", 1, EIO}, true},
      {"a sync after the packet's", {FaultOp::kSync, "", 2, EIO}, true},
      {"the last sync before the rename", {FaultOp::kSync, "", 3, EIO}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new wrapper for each case, so neither faults nor call counts carry over from the case
    // before.
    FaultPlatform faults(platform_);
    faults.fail(c.fault);
    RepackRequest r = request({{10, 10, "[cut]"}, {120000, 30000, "[cut]"}});
    if (c.backup) {
      r.backupPath = packetBackupPath(packet_);
      r.backupTime = packDosTime(LocalTime{2026, 12, 1, 10, 0, 0, 0, 0});
    }
    RepackResult result;
    EXPECT_FALSE(repackPacket(faults, r, result));
    // Without this a case could pass because the repack failed for some other reason and the
    // planned fault was not reached.
    EXPECT_GT(faults.injected(), 0);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_EQ(readFile(packet_), original_);
    EXPECT_EQ(mtimeOf(packet_).tv_sec, 873110941);
    // A backup may or may not be in place, depending on how far the repack came before the fault.
    // What must not remain is a temporary with ".zumbra-" in its name.
    for (const std::string& n : namesIn(dir_.path())) {
      EXPECT_TRUE(n == "0000abcd.pkt" || n == "0000abcd.pkt.BAK") << n;
    }
    // The directory is shared by the cases, so a backup is cleared before the next one; remove
    // does not fail when there is none.
    std::filesystem::remove(packet_ + ".BAK");
  }
}

// Another program (a tosser run at the same time) takes the packet while
// the new one is written: the rename must not bring it back.
TEST_F(PacketRepackTest, APacketTakenMeanwhileIsNotBroughtBack) {
  class Taker : public PlatformWrapper {
   public:
    Taker(Platform& target, std::string packet)
        : PlatformWrapper(target), packet_(std::move(packet)) {}
    // The real time copy runs first and its result is passed on, so the repack sees nothing odd in
    // this step and goes on to find the packet gone when it wants to replace it.
    bool copyFileTime(std::string_view from, std::string_view to) override {
      const bool ok = PlatformWrapper::copyFileTime(from, to);
      std::filesystem::remove(packet_);
      return ok;
    }

   private:
    std::string packet_;
  };
  Taker taker(platform_, packet_);
  RepackResult result;
  EXPECT_FALSE(repackPacket(taker, request({{10, 10, "[cut]"}}), result));
  EXPECT_NE(result.failure.find("Gone or changed meanwhile"), std::string::npos) << result.failure;
  // Neither the packet under its old name nor a temporary: the new packet was thrown away.
  EXPECT_TRUE(namesIn(dir_.path()).empty()) << ::testing::PrintToString(namesIn(dir_.path()));
}

TEST_F(PacketRepackTest, APacketChangedSinceItWasReadOrALinkIsLeftAlone) {
  RepackResult result;
  RepackRequest changed = request({{10, 10, "[cut]"}});
  // One flipped bit in the expected checksum, with the size still right, stands for a packet whose
  // content changed.
  changed.crc ^= 1;
  EXPECT_FALSE(repackPacket(platform_, changed, result));
  EXPECT_NE(result.failure.find("Changed since it was read"), std::string::npos);
  // The cut starts 5 bytes before the end and is 10 long, so it reaches 5 bytes past the packet
  // and must be refused.
  RepackRequest beyond = request({{original_.size() - 5, 10, "[cut]"}});
  EXPECT_FALSE(repackPacket(platform_, beyond, result));
  EXPECT_EQ(readFile(packet_), original_);

  const std::string link = dir_ / "0000beef.pkt";
  ASSERT_EQ(::symlink(packet_.c_str(), link.c_str()), 0);
  RepackRequest linked = request({{10, 10, "[cut]"}});
  linked.path = link;
  EXPECT_FALSE(repackPacket(platform_, linked, result));
  EXPECT_NE(result.failure.find("A link"), std::string::npos);
  EXPECT_EQ(readFile(packet_), original_);
  // Both names are still there, so the refusal neither replaced the link nor touched the packet it
  // points to.
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"0000abcd.pkt", "0000beef.pkt"}));
}

}  // namespace
}  // namespace zumbra
