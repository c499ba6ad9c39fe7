// The scanner killed at random points of a scan over a directory of
// packets, again and again: the next scan and run place every file exactly
// once, and nothing of the dead scans is left.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/scan_fixture.h"

namespace zumbra::testing {
namespace {

class ScanKill : public ScanRoad {
 protected:
  // Four files in six packets: two of one section, one of three sections
  // over three packets, one of two sections in one packet.
  void writePackets() {
    fs::remove_all(dir / "in");
    fs::create_directories(dir / "in");
    std::vector<std::vector<TestMessage>> packets(6);
    std::uint32_t seed = 40;
    auto post = [&](const std::string& name, int sections, std::vector<int> where) {
      files_[name] = randomBytes(3000 * static_cast<std::size_t>(sections), ++seed);
      std::vector<std::string> texts = makeSectionTexts(files_[name], name, sections);
      for (int i = 0; i < sections; ++i) {
        TestMessage m;
        m.subject = name;
        m.text = crLines(texts[static_cast<std::size_t>(i)]);
        packets[static_cast<std::size_t>(where[static_cast<std::size_t>(i)])].push_back(m);
      }
    };
    post("single1.zip", 1, {0});
    post("single2.zip", 1, {5});
    post("three.zip", 3, {3, 1, 4});
    post("pair.zip", 2, {2, 2});
    for (std::size_t i = 0; i < packets.size(); ++i) {
      putPacket("p" + std::to_string(i) + ".pkt", packet(packets[i]));
    }
  }

  void reset() {
    for (const char* d : {"base", "files", "dupes", "bad", "temp"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/zumbra-scan.state");
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
    writePackets();
  }

  // The calls that change the disk, as strace names them.
  static constexpr const char* kCalls = "write,fsync,rename,renameat,renameat2,unlink,unlinkat";

  std::map<std::string, std::string> files_;
};

TEST_F(ScanKill, KilledAtRandomPointsTheNextScanPlacesEveryFileOnce) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (std::getenv("ZUMBRA_SANITIZED")) GTEST_SKIP() << "the sanitizers do not work under strace";
  config.push_back("DELETEAFTERSCAN YES");
  config.push_back("ERASEAFTERDECODING YES");
  reset();
  // How many such calls a whole scan makes.
  const std::string trace = dir / "trace.txt";
  RunResult counted =
      scanUnderStrace({"-f", "-qq", "-o", trace, "-e", std::string("trace=") + kCalls});
  ASSERT_EQ(counted.exitCode, 0) << counted.err;
  const std::string text = readFile(trace);
  const int calls = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  ASSERT_GT(calls, 20);

  std::mt19937 random(16);
  std::uniform_int_distribution<int> point(1, calls / 3);
  int kills = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    reset();
    // Two kills in a row, then a scan to the end and the run.
    for (int k = 0; k < 2; ++k) {
      const int when = point(random);
      RunResult r = scanUnderStrace(
          {"-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + kCalls, "-e",
           std::string("inject=") + kCalls + ":signal=KILL:when=" + std::to_string(when)});
      if (r.termSignal == SIGKILL) ++kills;
    }
    RunResult s = scan();
    ASSERT_EQ(s.exitCode, 0) << s.err;
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const auto& [name, data] : files_) {
      EXPECT_TRUE(sameBytes(contents("files", name), data)) << name;
    }
    std::vector<std::string> placed;
    for (const std::string& n : names("files")) {
      if (n != "FILES.BBS") placed.push_back(n);
    }
    EXPECT_EQ(placed.size(), files_.size());
    EXPECT_TRUE(names("dupes").empty());
    EXPECT_TRUE(names("base").empty()) << ::testing::PrintToString(names("base"));
    EXPECT_TRUE(names("in").empty()) << ::testing::PrintToString(names("in"));
  }
  EXPECT_GT(kills, 12);
  std::printf("scan kills: %d of 24 runs killed, %d changing calls in a whole scan\n", kills,
              calls);
}

}  // namespace
}  // namespace zumbra::testing
