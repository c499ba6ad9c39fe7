// The description index: its layout byte for byte, the choice of its name,
// and how it is put in place (hidden temporary, rename without replacing)
// when the disk fails or another file takes the name first.
#include "publish/description_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra::testing {
namespace {

namespace fs = std::filesystem;

std::string text(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}

class DescriptionIndexTest : public ::testing::Test {
 protected:
  DescriptionIndexTest() : faults(platform), console(platform), log(platform, "zumbra test") {
    fs::create_directories(dir / "desc");
    log.open(console, dir / "ZUMBRA.LOG", 2, dir.path(), "start");
    for (std::size_t i = 0; i < entry.status.size(); ++i) {
      entry.status[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    entry.areaTag = "FIDO.FILES";
    entry.fromName = "Ivan Petrov";
    entry.toName = "All";
    entry.subject = "Great\rtool";
    entry.messageDate = "09 Mar 97  18:49:00";
    entry.fileName = "FOO.ZIP";
    entry.indexName = "FOO.J01";
    file.path = dir / "files/FOO.ZIP";
    file.descriptorPath = dir / "FOO.UD";
    file.extension = "ZIP";
    file.size = 0x01020304;
    writeFile(file.descriptorPath, "FOO.ZIP (FOO.ZIP)\r\n\r\n@ABC\r\nplain\tline\r\n");
  }

  DescriptionIndexOutcome write(DescriptionIndexWrite mode = DescriptionIndexWrite::kNew) {
    return writeDescriptionIndex(faults, log, dir / "desc/", entry, file, mode);
  }

  /// The bytes a description index named `name` must hold for the fixture.
  std::string expected(const std::string& name) const {
    std::string out(entry.status.begin(), entry.status.end());
    out[20] = '\x04';
    out[21] = '\x03';
    out[22] = '\x02';
    out[23] = '\x01';
    out += text("FIDO.FILES") + text("Ivan Petrov") + text("All") + text("Great tool") +
           text("09 Mar 97  18:49:00") + text("FOO.ZIP") + text(name) +
           text(dir / "files/FOO.ZIP") + text("ZIP");
    out += std::string(12, '\0');
    out += text("FOO.ZIP (FOO.ZIP)") + text("") +
           text(
               "\x01"
               "ABC") +
           text("plain line");
    return out;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "desc")) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> logLines() {
    log.close();
    std::vector<std::string> lines = logFileEvents(dir / "ZUMBRA.LOG");
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  TempDir dir;
  RecordingPlatform platform;
  FaultPlatform faults;
  Console console;
  LogWriter log;
  DescriptionIndexEntry entry;
  DescribedDecodedFile file;
};

TEST_F(DescriptionIndexTest, NextFreeNameAndTheExactLayout) {
  writeFile(dir / "desc/FOO.Q00", "taken");
  ASSERT_EQ(write(), DescriptionIndexOutcome::kWritten);
  EXPECT_EQ(names(), (std::vector<std::string>{"FOO.Q00", "FOO.Q01"}));
  EXPECT_EQ(readFile(dir / "desc/FOO.Q01"), expected("FOO.Q01"));
  EXPECT_EQ(readFile(dir / "desc/FOO.Q00"), "taken");
  EXPECT_FALSE(fileExists(file.descriptorPath));
  // Written under a hidden temporary name, renamed into place.
  std::vector<std::string> renamed = faults.touchedPaths(FaultOp::kRename);
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(fs::path(renamed[0]).filename().string().rfind(".zumbra-", 0), 0u) << renamed[0];
  EXPECT_EQ(renamed[1], dir / "desc/FOO.Q01");
  EXPECT_TRUE(faults.touchedPath(FaultOp::kSync, ".zumbra-"));
}

TEST_F(DescriptionIndexTest, PathFieldIsTheHostPath) {
  // A destination in its DOS form: the field names the file as the host
  // does, with "/".
  fs::create_directories(dir / "files");
  writeFile(dir / "files/FOO.ZIP", "zip");
  ::setenv("ZUMBRA_DRIVE_Q", dir.path().c_str(), 1);
  file.path = "Q:\\Files\\foo.zip";
  ASSERT_EQ(write(), DescriptionIndexOutcome::kWritten);
  ::unsetenv("ZUMBRA_DRIVE_Q");
  EXPECT_EQ(readFile(dir / "desc/FOO.Q00"), expected("FOO.Q00"));
}

TEST_F(DescriptionIndexTest, LongNamesStayWholeAndTheNamesEndAtQff) {
  entry.indexName = "VERYLONGNAME.J01";
  ASSERT_EQ(write(), DescriptionIndexOutcome::kWritten);
  writeFile(file.descriptorPath, "");
  ASSERT_EQ(write(), DescriptionIndexOutcome::kWritten);
  EXPECT_EQ(names(), (std::vector<std::string>{"VERYLONGNAME.Q00", "VERYLONGNAME.Q01"}));

  // All 256 names taken: nothing written, nothing lost, one error line.
  entry.indexName = "BAR.J01";
  for (int n = 0; n < 256; ++n) {
    char ext[8];
    std::snprintf(ext, sizeof ext, "Q%02X", n);
    writeFile(dir / ("desc/BAR." + std::string(ext)), "old");
  }
  writeFile(file.descriptorPath, "x\r\n");
  EXPECT_EQ(write(), DescriptionIndexOutcome::kNoFreeName);
  EXPECT_EQ(names().size(), 2u + 256u);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"! No free name for: " + (dir / "desc/BAR.Q00") +
                                                  " (Q00 to QFF taken)"}));
}

TEST_F(DescriptionIndexTest, NeverReplacesAndLeavesNothingTornBehind) {
  // Another writer takes FOO.Q00 between the look and the rename: it keeps
  // its file, and the description index goes to the next name.
  struct Racing : PlatformWrapper {
    using PlatformWrapper::PlatformWrapper;
    std::string racer;
    bool rename(std::string_view from, std::string_view to) override {
      if (!racer.empty()) {
        writeFile(racer, "the other writer's");
        racer.clear();
      }
      return PlatformWrapper::rename(from, to);
    }
  } racing(platform);
  racing.racer = dir / "desc/FOO.Q00";
  ASSERT_EQ(writeDescriptionIndex(racing, log, dir / "desc/", entry, file),
            DescriptionIndexOutcome::kWritten);
  EXPECT_EQ(names(), (std::vector<std::string>{"FOO.Q00", "FOO.Q01"}));
  EXPECT_EQ(readFile(dir / "desc/FOO.Q00"), "the other writer's");
  EXPECT_EQ(readFile(dir / "desc/FOO.Q01"), expected("FOO.Q01"));

  // A full disk, a failed sync, a failed rename: nothing under the name,
  // no temporary left, the descriptor kept.
  const Fault cases[] = {
      {FaultOp::kWrite, ".zumbra-", 1, ENOSPC},
      {FaultOp::kSync, ".zumbra-", 1, EIO},
      {FaultOp::kRename, "FOO.Q02", 1, EIO},
  };
  for (const Fault& fault : cases) {
    writeFile(file.descriptorPath, "line\r\n");
    faults.clearFaults();
    faults.fail(fault);
    EXPECT_EQ(write(), DescriptionIndexOutcome::kFailed) << static_cast<int>(fault.op);
    EXPECT_EQ(names(), (std::vector<std::string>{"FOO.Q00", "FOO.Q01"}));
    EXPECT_TRUE(fileExists(file.descriptorPath));
  }
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "! Can't write: " + (dir / "desc/FOO.Q02") + " (No space left on device)");
}

TEST_F(DescriptionIndexTest, ResumeFindsTheIndexItWroteAlready) {
  const std::string descriptor = readFile(file.descriptorPath);
  writeFile(dir / "desc/FOO.Q00", "another file's");
  ASSERT_EQ(write(), DescriptionIndexOutcome::kWritten);
  // The program that picks the files up took FOO.Q00 meanwhile: the one
  // written before the gap is still found.
  fs::remove(dir / "desc/FOO.Q00");
  writeFile(file.descriptorPath, descriptor);
  ASSERT_EQ(write(DescriptionIndexWrite::kUnlessWritten), DescriptionIndexOutcome::kWritten);
  EXPECT_EQ(names(), (std::vector<std::string>{"FOO.Q01"}));
  EXPECT_FALSE(fileExists(file.descriptorPath));
  // Other bytes (another descriptor) make a new one under the free name.
  writeFile(file.descriptorPath, "other\r\n");
  ASSERT_EQ(write(DescriptionIndexWrite::kUnlessWritten), DescriptionIndexOutcome::kWritten);
  EXPECT_EQ(names(), (std::vector<std::string>{"FOO.Q00", "FOO.Q01"}));
}

TEST_F(DescriptionIndexTest, NoDescriptorGivesNoLinesAndAPathTooLongIsRefused) {
  fs::remove(file.descriptorPath);
  ASSERT_EQ(write(), DescriptionIndexOutcome::kWritten);
  std::string bytes = readFile(dir / "desc/FOO.Q00");
  std::string head = expected("FOO.Q00");
  head.resize(head.find(std::string(12, '\0')) + 12);
  EXPECT_EQ(bytes, head);

  file.path = dir / ("files/" + std::string(250, 'a'));
  EXPECT_EQ(write(), DescriptionIndexOutcome::kPathTooLong);
  EXPECT_EQ(names(), (std::vector<std::string>{"FOO.Q00"}));
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("! Path too long: " + (dir / "files/aaaa"), 0), 0u) << lines[0];
}

}  // namespace
}  // namespace zumbra::testing
