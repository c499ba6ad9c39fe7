// Packets repacked by the scanner (ENABLEREPACK): the sections taken cut
// out of them, each left as one line, everything else byte for byte; the
// packet keeps its name, mode and time, a crashmail toss still reads it,
// and a scan killed at any point leaves the old packet or the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/scan_fixture.h"

namespace zumbra::testing {
namespace {

#define REQUIRE_CRASHWRITE() \
  if (!haveCrashwrite()) GTEST_SKIP() << "crashwrite is not installed (scripts/deps.sh)"

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr std::time_t kPacketTime = 1766000001;  // an odd second, in December 2025
constexpr long kPacketNanoseconds = 250000000;

// A message holding one section between some text and its tear line: the
// section's lines as the finder sees them (header to the last sum line),
// and the text with the section or with its cut line in its place.
struct SectionMessage {
  std::string section;  ///< CR lines, without the last CR
  std::string cut;      ///< the line it leaves
  std::string text(bool cutOut) const {
    return "Here it comes:\r" + (cutOut ? cut : section) +
           "\r\r--- Test 1.0\r * Origin: Test (2:5020/1)\r";
  }
};

std::vector<SectionMessage> sectionMessages(const std::string& data, const std::string& name,
                                            int count, const std::string& lineEnd = "\r") {
  SectionTextOptions options;
  options.lineEnd = lineEnd;
  options.trailerLines.clear();
  options.header = [](int s, int n, const std::string& file) {
    return "section " + std::to_string(s) + " of " + std::to_string(n) + " of file " + file +
           "    < uuencode by test >";
  };
  std::vector<SectionMessage> out;
  int s = 0;
  for (std::string t : makeSectionTexts(data, name, count, options)) {
    ++s;
    t.resize(t.size() - lineEnd.size());
    out.push_back({t, "[uu-code of " + name + " section " + std::to_string(s) + "/" +
                          std::to_string(count) + " cut]"});
  }
  return out;
}

void setPacketTime(const std::string& path) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {kPacketTime, kPacketNanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ScanRepack : public ScanRoad {
 protected:
  ScanRepack() : plainConfig(config) {}

  // A fresh inbound, base, state and configuration.
  void reset(const std::vector<std::string>& lines) {
    for (const char* d : {"in", "base", "files"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/zumbra-scan.state");
    fs::remove(dir / "home/vorlanx.dup");
    config = plainConfig;
    config.insert(config.end(), lines.begin(), lines.end());
  }

  void putTimedPacket(const std::string& name, const std::string& bytes, mode_t mode = 0640) {
    putPacket(name, bytes);
    ::chmod((dir / ("in/" + name)).c_str(), mode);
    setPacketTime(dir / ("in/" + name));
  }

  void expectModeAndTimeKept(const std::string& name, mode_t mode = 0640) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / ("in/" + name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_mtim.tv_sec, kPacketTime);
    EXPECT_EQ(st.st_mtim.tv_nsec, kPacketNanoseconds);
  }

  std::vector<std::string> plainConfig;
};

TEST_F(ScanRepack, WhatIsCutUnderEachSetting) {
  // One packet from 2:5020/1: a plain message, a file of two sections in
  // two echomail messages, and a file of one section in a netmail to
  // this system.
  const std::string pairData = randomBytes(5000, 3);
  const std::string netData = randomBytes(1500, 4);
  const std::vector<SectionMessage> pair = sectionMessages(pairData, "pair.zip", 2);
  const SectionMessage net = sectionMessages(netData, "net.zip", 1).at(0);
  auto packetOf = [&](bool cutEcho, bool cutNet) {
    TestMessage plain;
    TestMessage one;
    one.subject = "pair.zip";
    one.text = pair[0].text(cutEcho);
    TestMessage two = one;
    two.text = pair[1].text(cutEcho);
    TestMessage netmail;
    netmail.area.clear();
    netmail.subject = "net.zip";
    netmail.text = net.text(cutNet);
    return packet({plain, one, two, netmail});
  };
  const std::string original = packetOf(false, false);
  // A packet cut short in its last message: read only up to the damage.
  const std::string damaged = original.substr(0, original.size() - 40);

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string packet;
    std::string expected;  // the packet after the scan; empty: deleted
    bool backup;
  };
  const std::vector<Case> cases = {
      {"repacking off", {}, original, original, false},
      {"repacking on", {"ENABLEREPACK YES"}, original, packetOf(true, false), true},
      {"netmail too",
       {"ENABLEREPACK YES", "REPACKNETMAIL YES"},
       original,
       packetOf(true, true),
       true},
      {"no backup",
       {"ENABLEREPACK YES", "CREATEBACKUP NO"},
       original,
       packetOf(true, false),
       false},
      {"an origin in DISABLEREPACK",
       {"ENABLEREPACK YES", "DISABLEREPACK 2:5030/1 2:5020/1"},
       original,
       original,
       false},
      {"an origin not in DISABLEREPACK",
       {"ENABLEREPACK YES", "DISABLEREPACK 2:5030/1", "CREATEBACKUP NO"},
       original,
       packetOf(true, false),
       false},
      {"a damaged packet", {"ENABLEREPACK YES", "REPACKNETMAIL YES"}, damaged, damaged, false},
      {"deleted after the scan", {"ENABLEREPACK YES", "DELETEAFTERSCAN YES"}, original, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.lines);
    putTimedPacket("0000abcd.pkt", c.packet);
    RunResult s = scan();
    ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
    const bool repacked = c.expected != c.packet && !c.expected.empty();
    std::vector<std::string> expectedNames;
    if (!c.expected.empty()) expectedNames.push_back("0000abcd.pkt");
    if (c.backup) expectedNames.push_back("0000abcd.pkt.BAK");
    EXPECT_EQ(names("in"), expectedNames);
    if (!c.expected.empty()) {
      EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt"), c.expected));
      expectModeAndTimeKept("0000abcd.pkt");
    }
    if (c.backup) {
      EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt.BAK"), c.packet));
    }
    EXPECT_EQ(logText().find("Packet 0000abcd.pkt repacked") != std::string::npos, repacked)
        << logText();
    // The base has every file whole, whatever the packet became.
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    if (c.packet == damaged) {
      EXPECT_TRUE(sameBytes(contents("files", "pair.zip"), pairData));
    } else {
      EXPECT_TRUE(sameBytes(contents("files", "pair.zip"), pairData));
      EXPECT_TRUE(sameBytes(contents("files", "net.zip"), netData));
    }
    if (c.expected.empty()) continue;
    // The state knows the packet as it is now: it is not read again.
    RunResult again = scan();
    EXPECT_EQ(scanSummary(again), scanCounts(0, 0, 0, 0, 0));
    EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt"), c.expected));
  }
}

TEST_F(ScanRepack, LinesEndingInCrLfOrLfKeepTheirEnds) {
  // The lines of a section go, the end of its last line stays, whatever
  // the packet's writer ended its lines with.
  std::vector<TestMessage> messages;
  std::vector<TestMessage> cutMessages;
  int seed = 50;
  for (const std::string eol : {"\r\n", "\n"}) {
    const std::string name = eol.size() == 2 ? "crlf.zip" : "lf.zip";
    const SectionMessage m = sectionMessages(randomBytes(2500, ++seed), name, 1, eol).at(0);
    TestMessage t;
    t.subject = name;
    t.text = "Before" + eol + m.section + eol + eol + "--- Test" + eol;
    messages.push_back(t);
    t.text = "Before" + eol + m.cut + eol + eol + "--- Test" + eol;
    cutMessages.push_back(t);
  }
  reset({"ENABLEREPACK YES", "CREATEBACKUP NO"});
  putTimedPacket("0000abcd.pkt", packet(messages));
  RunResult s = scan();
  ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
  EXPECT_EQ(scanSummary(s), scanCounts(1, 2, 2, 2, 2));
  EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt"), packet(cutMessages)));
}

TEST_F(ScanRepack, ASecondScanOfARepackedPacketFindsNothingMoreToCut) {
  // The state file lost (or the scan killed after the rename, before the
  // state was written): the repacked packet is read again, adds nothing,
  // and stays as it is.
  const std::vector<SectionMessage> one = sectionMessages(randomBytes(3000, 8), "one.zip", 1);
  TestMessage m;
  m.subject = "one.zip";
  m.text = one[0].text(false);
  reset({"ENABLEREPACK YES", "CREATEBACKUP NO"});
  putTimedPacket("0000abcd.pkt", packet({m}));
  ASSERT_EQ(scan().exitCode, 0);
  m.text = one[0].text(true);
  const std::string repacked = packet({m});
  EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt"), repacked));
  fs::remove(dir / "home/zumbra-scan.state");
  RunResult s = scan();
  EXPECT_EQ(scanSummary(s), scanCounts(1, 1, 0, 0, 0));
  EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt"), repacked));
  EXPECT_EQ(names("in"), std::vector<std::string>{"0000abcd.pkt"});
  expectModeAndTimeKept("0000abcd.pkt");
}

TEST_F(ScanRepack, APacketThatCannotBeWrittenAnewStaysAsItWasAndIsRecorded) {
  // A long plain message and a section: the new packet would need nearly
  // the old one's room again.
  const std::string data = randomBytes(3000, 12);
  TestMessage prose;
  prose.text = std::string(30000, 'x') + "\r--- Test\r";
  TestMessage m;
  m.subject = "one.zip";
  m.text = sectionMessages(data, "one.zip", 1).at(0).text(false);
  const std::string original = packet({prose, m});
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "a read-only inbound" : "a full inbound");
    reset({"ENABLEREPACK YES", "CREATEBACKUP NO"});
    ScopedTmpfs tmpfs(dir / "in", "size=" + std::to_string(original.size() + 8192));
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    putTimedPacket("0000abcd.pkt", original);
    if (readOnly) {
      ASSERT_TRUE(tmpfs.makeReadOnly());
    }
    RunResult s = scan();
    ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
    const std::string reason = readOnly ? "(Read-only file system)" : "(No space left on device)";
    const std::size_t at = logText().find("Can't repack packet: ");
    ASSERT_NE(at, std::string::npos) << logText();
    EXPECT_NE(logText().find(reason, at), std::string::npos) << logText();
    EXPECT_TRUE(sameBytes(readFile(dir / "in/0000abcd.pkt"), original));
    EXPECT_EQ(names("in"), std::vector<std::string>{"0000abcd.pkt"});
    expectModeAndTimeKept("0000abcd.pkt");
    // Its sections are in the base, and the packet is known as it is.
    EXPECT_EQ(indexes().size(), 1u);
    EXPECT_EQ(scanSummary(scan()), scanCounts(0, 0, 0, 0, 0));
  }
}

TEST_F(ScanRepack, BackupsGoAfterDaysToKeepAndOtherFilesStay) {
  reset({"ENABLEREPACK YES", "DAYS2KEEP 10"});
  const std::time_t now = std::time(nullptr);
  auto put = [&](const std::string& name, int daysOld) {
    writeFile(dir / ("in/" + name), name);
    struct timespec times[2] = {{0, UTIME_OMIT}, {now - daysOld * 86400 - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ("in/" + name)).c_str(), times, 0), 0);
  };
  put("00000001.pkt.BAK", 12);
  put("00000002.PKT.BAK", 30);
  put("00000003.pkt.BAK", 9);
  put("notes.txt.BAK", 40);     // no backup of a packet
  put("00000004.pkt.bak", 40);  // no name the scanner gives
  ASSERT_EQ(scan().exitCode, 0);
  EXPECT_EQ(names("in"),
            (std::vector<std::string>{"00000003.pkt.BAK", "00000004.pkt.bak", "notes.txt.BAK"}));
  EXPECT_NE(logText().find("Backup removed after 10 days: " + dir / "in/00000001.pkt.BAK"),
            std::string::npos);
  // The scanner's backups are never read as packets, even where
  // PKT_EXTENSIONS names BAK.
  fs::remove(dir / "in/notes.txt.BAK");
  fs::remove(dir / "in/00000004.pkt.bak");
  config.push_back("PKT_EXTENSIONS BAK");
  RunResult s = scan();
  EXPECT_EQ(scanSummary(s), scanCounts(0, 0, 0, 0, 0));
}

// A crashmail configuration of its own for one toss: the inbound, a MSG
// area for RU.PASCAL with the packet's origin on its EXPORT line, netmail
// and bad areas.
class CrashToss {
 public:
  explicit CrashToss(const std::string& root) : root_(root) {
    for (const char* d : {"in", "out", "tmp", "area", "net", "bad"}) {
      fs::create_directories(root_ + "/" + d);
    }
    writeFile(root_ + "/crashmail.prefs",
              "SYSOP \"Test\"\n"
              "LOGFILE \"" +
                  root_ +
                  "/crashmail.log\"\n"
                  "LOGLEVEL 3\n"
                  "DUPEFILE \"" +
                  root_ +
                  "/dupes\" 200\n"
                  "DUPEMODE IGNORE\n"
                  "DEFAULTZONE 2\n"
                  "INBOUND \"" +
                  root_ +
                  "/in\"\n"
                  "OUTBOUND \"" +
                  root_ +
                  "/out\"\n"
                  "TEMPDIR \"" +
                  root_ +
                  "/tmp\"\n"
                  "CREATEPKTDIR \"" +
                  root_ +
                  "/tmp\"\n"
                  "PACKETDIR \"" +
                  root_ +
                  "/out\"\n"
                  "STATSFILE \"" +
                  root_ +
                  "/stats\"\n"
                  "AKA 2:5020/2\n"
                  "NODE 2:5020/1072 \"\" \"\"\n"
                  "NETMAIL \"NETMAIL\" 2:5020/2 MSG \"" +
                  root_ +
                  "/net\"\n"
                  "AREA \"BAD\" 2:5020/2 MSG \"" +
                  root_ +
                  "/bad\"\n"
                  "AREA \"RU.PASCAL\" 2:5020/2 MSG \"" +
                  root_ +
                  "/area\"\n"
                  "EXPORT 2:5020/1072\n");
  }

  /// Tosses `bytes` as the packet `name`; the texts of the messages stored
  /// in the area, in their order.
  /// `beside` are files put into the inbound too, which crashmail must
  /// leave there.
  std::vector<std::string> toss(const std::string& name, const std::string& bytes,
                                const std::map<std::string, std::string>& beside = {}) {
    writeFile(root_ + "/in/" + name, bytes);
    for (const auto& [other, content] : beside) writeFile(root_ + "/in/" + other, content);
    RunRequest request;
    request.program = kCrashmail;
    request.arguments = {"SETTINGS", root_ + "/crashmail.prefs", "TOSS"};
    request.workingDirectory = root_;
    RunResult r = runBinary(request);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fileExists(root_ + "/in/" + name)) << "crashmail did not take the packet";
    for (const auto& [other, content] : beside) {
      EXPECT_EQ(readFile(root_ + "/in/" + other), content) << "crashmail took " << other;
    }
    std::map<int, std::string> stored;
    for (const auto& e : fs::directory_iterator(root_ + "/area")) {
      const std::string file = e.path().filename().string();
      if (file.size() < 5 || file.substr(file.size() - 4) != ".msg") continue;
      const std::string msg = readFile(e.path().string());
      if (msg.size() < 190) continue;
      std::string text = msg.substr(190);
      text = text.substr(0, text.find('\0'));
      stored[std::atoi(file.c_str())] = text;
    }
    EXPECT_TRUE(fs::is_empty(root_ + "/bad"));
    std::vector<std::string> out;
    for (const auto& [number, text] : stored) out.push_back(text);
    return out;
  }

 private:
  std::string root_;
};

TEST_F(ScanRepack, CrashmailStoresTheRepackedMessagesWithOnlyTheSectionsReplaced) {
  REQUIRE_CRASHWRITE();
  if (!fileExists(kCrashmail)) GTEST_SKIP() << "crashmail is not installed (scripts/deps.sh)";
  // Three messages by crashwrite: two sections of one file and a message
  // without code, joined into one packet.
  const std::string data = randomBytes(6000, 21);
  const std::vector<SectionMessage> parts = sectionMessages(data, "toss.zip", 2, "\n");
  std::vector<std::string> packets;
  std::vector<std::pair<std::string, std::string>> cuts;  // section lines, cut line (CR form)
  for (const SectionMessage& p : parts) {
    CrashMessage m;
    m.subject = "toss.zip";
    m.text = "Here it comes:\n" + p.section + "\n\nBye\n";
    packets.push_back(crashPacket(m));
    cuts.emplace_back(crLines(p.section), p.cut);
  }
  CrashMessage plain;
  plain.text = "No code here.\nbegin is a word\n";
  packets.push_back(crashPacket(plain));
  const std::string original = joinPackets(packets);
  const std::string name = "0a1b2c3d.pkt";
  reset({"ENABLEREPACK YES"});
  putTimedPacket(name, original);
  RunResult s = scan();
  ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
  ASSERT_NE(logText().find("Packet " + name + " repacked: 2 section(s) cut"), std::string::npos)
      << logText();
  const std::string repacked = readFile(dir / ("in/" + name));
  const std::string backup = readFile(dir / ("in/" + name + ".BAK"));
  EXPECT_TRUE(sameBytes(backup, original));

  CrashToss before(dir / "toss-original");
  CrashToss after(dir / "toss-repacked");
  const std::vector<std::string> stored = before.toss(name, original);
  const std::vector<std::string> strippedStored = after.toss(name, repacked);
  // The backup beside the packet is no packet to the tosser.
  CrashToss withBackup(dir / "toss-with-backup");
  EXPECT_EQ(withBackup.toss(name, repacked, {{name + ".BAK", backup}}), strippedStored);
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_EQ(strippedStored.size(), 3u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    std::string expected = stored[i];
    if (i < cuts.size()) {
      const std::size_t at = expected.find(cuts[i].first);
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, cuts[i].first.size(), cuts[i].second);
    }
    EXPECT_TRUE(sameBytes(strippedStored[i], expected));
  }
}

TEST_F(ScanRepack, KilledAtEveryChangingCallThePacketIsTheOldOneOrTheNewOne) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (std::getenv("ZUMBRA_SANITIZED")) GTEST_SKIP() << "the sanitizers do not work under strace";
  // Two packets: one file of two sections over both, one of one section.
  const std::string twoData = randomBytes(4000, 31);
  const std::string oneData = randomBytes(2000, 32);
  const std::vector<SectionMessage> two = sectionMessages(twoData, "two.zip", 2);
  const SectionMessage one = sectionMessages(oneData, "one.zip", 1).at(0);
  auto packetOf = [](const std::vector<std::pair<const SectionMessage*, std::string>>& list,
                     bool cut) {
    std::vector<TestMessage> messages;
    for (const auto& [section, subject] : list) {
      TestMessage m;
      m.subject = subject;
      m.text = section->text(cut);
      messages.push_back(m);
    }
    return packet(messages);
  };
  const std::map<std::string, std::pair<std::string, std::string>> packets = {
      {"00000001.pkt",
       {packetOf({{&two[0], "two.zip"}, {&one, "one.zip"}}, false),
        packetOf({{&two[0], "two.zip"}, {&one, "one.zip"}}, true)}},
      {"00000002.pkt",
       {packetOf({{&two[1], "two.zip"}}, false), packetOf({{&two[1], "two.zip"}}, true)}},
  };
  const std::vector<std::string> lines = {"ENABLEREPACK YES", "ERASEAFTERDECODING YES"};
  auto start = [&]() {
    reset(lines);
    for (const auto& [name, bytes] : packets) putTimedPacket(name, bytes.first);
  };
  const std::string kCalls = "write,fsync,rename,renameat,renameat2,unlink,unlinkat,utimensat";
  start();
  const std::string trace = dir / "trace.txt";
  RunResult counted = scanUnderStrace({"-f", "-qq", "-o", trace, "-e", "trace=" + kCalls});
  ASSERT_EQ(counted.exitCode, 0) << counted.err;
  // strace counts the calls of each name apart: every call of every name
  // is the point of one kill.
  std::map<std::string, int> callsOf;
  {
    const std::string text = readFile(trace);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const std::size_t from = line.find_first_not_of("0123456789 ");
      const std::size_t paren = line.find('(', from);
      if (from != std::string::npos && paren != std::string::npos) {
        ++callsOf[line.substr(from, paren - from)];
      }
    }
  }
  ASSERT_GT(callsOf["rename"] + callsOf["renameat"] + callsOf["renameat2"], 2);
  // The next scan and run: every packet repacked with its backup, every
  // file placed once, nothing of the dead scan left.
  auto checkRecovery = [&]() {
    RunResult s = scan();
    ASSERT_EQ(s.exitCode, 0) << s.err;
    for (const auto& [name, bytes] : packets) {
      EXPECT_TRUE(sameBytes(readFile(dir / ("in/" + name)), bytes.second)) << name;
      expectModeAndTimeKept(name);
      EXPECT_TRUE(sameBytes(readFile(dir / ("in/" + name + ".BAK")), bytes.first)) << name;
    }
    EXPECT_EQ(names("in"), (std::vector<std::string>{"00000001.pkt", "00000001.pkt.BAK",
                                                     "00000002.pkt", "00000002.pkt.BAK"}));
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", "two.zip"), twoData));
    EXPECT_TRUE(sameBytes(contents("files", "one.zip"), oneData));
    EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "one.zip", "two.zip"}));
    EXPECT_TRUE(names("base").empty()) << ::testing::PrintToString(names("base"));
  };
  int calls = 0;
  int kills = 0;
  int repackedAtKill = 0;
  for (const auto& [call, count] : callsOf) {
    for (int when = 1; when <= count; ++when) {
      ++calls;
      SCOPED_TRACE("killed at " + call + " " + std::to_string(when));
      start();
      RunResult killed =
          scanUnderStrace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                           "inject=" + call + ":signal=KILL:when=" + std::to_string(when)});
      if (killed.termSignal == SIGKILL) ++kills;
      for (const auto& [name, bytes] : packets) {
        ASSERT_TRUE(fileExists(dir / ("in/" + name))) << name << " is gone";
        const std::string now = readFile(dir / ("in/" + name));
        EXPECT_TRUE(now == bytes.first || now == bytes.second) << name << " is neither";
        if (now == bytes.second && killed.termSignal == SIGKILL) ++repackedAtKill;
        if (fileExists(dir / ("in/" + name + ".BAK"))) {
          EXPECT_TRUE(sameBytes(readFile(dir / ("in/" + name + ".BAK")), bytes.first));
        }
      }
      checkRecovery();
    }
  }
  EXPECT_EQ(kills, calls);
  EXPECT_GT(repackedAtKill, 0);
  std::printf("repack kills: %d of %d scans killed, %d packets found repacked at the kill\n", kills,
              calls, repackedAtKill);
}
}  // namespace
}  // namespace zumbra::testing
