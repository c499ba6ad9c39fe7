// The scanner's whole road: packets scanned by zumbra-scan, the base then
// decoded by zumbra /RUN, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/scan_fixture.h"

namespace zumbra::testing {
namespace {

class Scan : public ScanRoad {};

#define REQUIRE_CRASHWRITE() \
  if (!haveCrashwrite()) GTEST_SKIP() << "crashwrite is not installed (scripts/deps.sh)"

TEST_F(Scan, TheRealMessageOf1997ComesThroughWhole) {
  REQUIRE_CRASHWRITE();
  const std::string path = std::string(ZUMBRA_SHARED_DIR) + "/realmail/INYAN001.UUE";
  if (!fileExists(path)) GTEST_SKIP() << "the real message is not at hand";
  CrashMessage m;
  m.area = "SU.PASCAL.MODULA.ADA";
  m.subject = "in-yan.zip";
  m.text = readFile(path);
  putPacket("real.pkt", crashPacket(m));
  RunResult s = scan();
  ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
  EXPECT_EQ(scanSummary(s), scanCounts(1, 1, 1, 1, 1));
  EXPECT_NE(s.out.find("in-yan.zip, SU.PASCAL.MODULA.ADA, section 1 of 1, complete"),
            std::string::npos);
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0));
  const std::string zip = contents("files", "in-yan.zip");
  EXPECT_EQ(zip.size(), 1153u);
  EXPECT_EQ(bsdSum(zip), 46273);
}

TEST_F(Scan, SectionsOverTwoPacketsAndTwoScansWithoutTotals) {
  REQUIRE_CRASHWRITE();
  const std::string data = randomBytes(9000, 11);
  // "section N of uuencode 5.25 of file big.zip" headers: no total until
  // the last section shows it.
  std::vector<std::string> texts = sectionTexts(data, "big.zip", 3);
  std::vector<std::string> parts;
  for (int i = 0; i < 3; ++i) {
    CrashMessage m;
    m.subject = "big.zip";
    m.text = texts[static_cast<std::size_t>(i)];
    parts.push_back(crashPacket(m));
  }
  putPacket("one.pkt", joinPackets({parts[0], parts[2]}));
  RunResult first = scan();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(scanSummary(first), scanCounts(1, 2, 2, 1, 0));
  RunResult early = run();
  EXPECT_EQ(summary(early), counters(1, 0, 0, 1, 0));

  putPacket("two.pkt", parts[1]);
  RunResult second = scan();
  EXPECT_EQ(scanSummary(second), scanCounts(1, 1, 1, 0, 1));
  EXPECT_NE(second.out.find("big.zip, RU.PASCAL, section 2 of 3, complete"), std::string::npos);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0));
  EXPECT_TRUE(sameBytes(contents("files", "big.zip"), data));
}

TEST_F(Scan, ASectionReceivedTwiceUnderEachRule) {
  REQUIRE_CRASHWRITE();
  struct Case {
    const char* rule;
    std::size_t sectionFiles;  // after the scan
    const char* logged;
  };
  const Case cases[] = {
      {"RENAME", 3, nullptr},
      {"APPEND", 3, nullptr},
      {"OVERWRITE", 2, nullptr},
      {"SKIP", 2, "Copy skipped (SECTIONEXIST SKIP): section 1 of ? of twice.zip in RU.PASCAL"},
  };
  std::uint32_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Each case its own file, so that the dupe base knows none of them.
    const std::string data = randomBytes(6000, ++seed);
    std::vector<std::string> texts = sectionTexts(data, "twice.zip", 2);
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "in");
    fs::remove_all(dir / "files");
    fs::remove(dir / "home/zumbra-scan.state");
    for (const char* d : {"base", "in", "files"}) fs::create_directories(dir / d);
    config = {"PKT_PATH " + dir / "in", std::string("SECTIONEXIST ") + c.rule};
    std::vector<std::string> packets;
    for (int copy = 0; copy < 2; ++copy) {
      CrashMessage m;
      m.subject = "twice.zip";
      m.text = texts[0];
      std::string bytes = crashPacket(m);
      // Another serial in the MSGID: another message.
      std::size_t serial = bytes.find('\r', bytes.find("\x01MSGID: ")) - 1;
      bytes[serial] = copy == 0 ? 'a' : 'b';
      packets.push_back(bytes);
    }
    CrashMessage closing;
    closing.subject = "twice.zip";
    closing.text = texts[1];
    packets.push_back(crashPacket(closing));
    putPacket("copies.pkt", joinPackets(packets));
    // Section files are made durable by the base's sync before their index
    // goes into place; only a copy that replaces a listed section file in
    // place (OVERWRITE) is synced on its own, before it replaces it.
    const bool traced = straceWorks() && !std::getenv("ZUMBRA_SANITIZED");
    const std::string trace = dir / "trace.txt";
    RunResult s = traced ? scanUnderStrace({"-f", "-qq", "-y", "-o", trace, "-e",
                                            "trace=fsync,rename,renameat2"})
                         : scan();
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(indexes().size(), 1u);
    EXPECT_EQ(names("base").size(), c.sectionFiles + 1);
    if (traced) {
      const std::string base = dir / "base/.zumbra-";
      std::size_t syncedTemporaries = 0;
      bool replacedAfterSync = false;
      std::string lastSynced;
      std::istringstream lines(readFile(trace));
      for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(base);
        if (line.find("fsync(") != std::string::npos && at != std::string::npos) {
          ++syncedTemporaries;
          lastSynced = line.substr(at, line.find('>', at) - at);
        }
        if (line.find("rename(\"" + lastSynced + "\"") != std::string::npos &&
            line.find(".UUE\"") != std::string::npos && !lastSynced.empty()) {
          replacedAfterSync = true;
        }
      }
      const bool overwrite = std::string(c.rule) == "OVERWRITE";
      EXPECT_EQ(syncedTemporaries, overwrite ? 3u : 0u) << readFile(trace);
      EXPECT_EQ(replacedAfterSync, overwrite) << readFile(trace);
    }
    if (c.logged) {
      EXPECT_TRUE(logged(std::string("+ ") + c.logged)) << logText();
    }
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0));
    EXPECT_TRUE(sameBytes(contents("files", "twice.zip"), data));
  }
}

TEST_F(Scan, TwoFilesInOneMessageAndHeaderlessContinuations) {
  REQUIRE_CRASHWRITE();
  const std::string one = randomBytes(2000, 1);
  const std::string two = randomBytes(2500, 2);
  CrashMessage both;
  both.subject = "two files";
  both.text = sectionTexts(one, "one.zip", 1)[0] + sectionTexts(two, "two.zip", 1)[0];
  // A file in three messages whose later parts carry neither header nor
  // begin line: found by the subject's counter and CHECKDEEP.
  const std::string big = randomBytes(12000, 3);
  SectionTextOptions bare;
  bare.headers = false;
  bare.sectionSums = false;
  std::vector<std::string> texts = sectionTexts(big, "bare.zip", 3, bare);
  std::vector<std::string> packets{crashPacket(both)};
  for (int i = 0; i < 3; ++i) {
    CrashMessage m;
    m.subject = "bare.zip [" + std::to_string(i + 1) + "/3]";
    m.text = texts[static_cast<std::size_t>(i)];
    packets.push_back(crashPacket(m));
  }
  putPacket("mixed.pkt", joinPackets(packets));
  config.push_back("CHECKDEEP 5");
  RunResult s = scan();
  EXPECT_EQ(scanSummary(s), scanCounts(1, 4, 5, 3, 3)) << s.out;
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(3, 3, 0, 0, 0));
  EXPECT_TRUE(sameBytes(contents("files", "one.zip"), one));
  EXPECT_TRUE(sameBytes(contents("files", "two.zip"), two));
  EXPECT_TRUE(sameBytes(contents("files", "bare.zip"), big));
}

TEST_F(Scan, WhichMailIsTaken) {
  REQUIRE_CRASHWRITE();
  const std::string data = randomBytes(1500, 9);
  const std::string text = sectionTexts(data, "pick.zip", 1)[0];
  struct Case {
    const char* what;
    std::vector<std::string> config;
    CrashMessage message;
    bool taken;
  };
  CrashMessage echo;
  echo.area = "ru.pascal";
  echo.subject = "pick.zip";
  echo.text = text;
  CrashMessage toUs = echo;
  toUs.area = "";
  toUs.toAddress = "2:5020/2";
  CrashMessage transit = toUs;
  transit.toAddress = "2:5030/7";
  CrashMessage fromPoint = echo;
  fromPoint.packetFrom = "2:5020/1072.27";
  const Case cases[] = {
      {"plain echomail", {}, echo, true},
      {"SCANAREA lists it", {"SCANAREA RU.*"}, echo, true},
      {"SCANAREA lists it not", {"SCANAREA SU.*"}, echo, false},
      {"EXCLUDEAREA lists it", {"EXCLUDEAREA RU.PASCAL"}, echo, false},
      {"SKIPFILE", {"SKIPFILE *.ZIP"}, echo, false},
      {"a twit", {"TWITCHECKMODE FULL", "TWITNAME MARK"}, echo, false},
      {"a twit without FULL", {"TWITNAME MARK"}, echo, true},
      {"a twit address", {"TWITCHECKMODE FULL", "TWITADDRESS 2:5020/1072"}, echo, false},
      {"IGNOREPACKET", {"IGNOREPACKET 2:5020/1072"}, echo, false},
      {"IGNOREPACKET of a point", {"IGNOREPACKET 2:5020/1072.27"}, fromPoint, false},
      {"netmail to us", {}, toUs, true},
      {"netmail in transit", {}, transit, false},
      {"netmail from an ignored sender", {"IGNORENETMAIL 2:5020/1072"}, toUs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "in");
    fs::remove(dir / "home/zumbra-scan.state");
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "in");
    config = {"PKT_PATH " + dir / "in"};
    config.insert(config.end(), c.config.begin(), c.config.end());
    putPacket("mail.pkt", crashPacket(c.message));
    RunResult s = scan();
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(indexes().size(), c.taken ? 1u : 0u) << s.out;
    if (c.taken) {
      const std::string area = c.message.area.empty() ? "NETMAIL" : "RU.PASCAL";
      EXPECT_NE(s.out.find("pick.zip, " + area + ", section 1 of 1, complete"), std::string::npos)
          << s.out;
    }
  }
}

TEST_F(Scan, AnAreaTagMeetsItsRuleUpperCased) {
  REQUIRE_CRASHWRITE();
  fs::create_directories(dir / "pascal");
  config.push_back("RESULTRULES RU.PASCAL " + dir / "pascal");
  CrashMessage m;
  m.area = "ru.pascal";
  const std::string data = randomBytes(1000, 4);
  m.text = sectionTexts(data, "rule.zip", 1)[0];
  putPacket("rule.pkt", crashPacket(m));
  ASSERT_EQ(scan().exitCode, 0);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0, 1));
  EXPECT_TRUE(sameBytes(contents("pascal", "rule.zip"), data));
}

TEST_F(Scan, HandMadeHeadersGiveTheirOrigin) {
  struct Case {
    const char* what;
    std::string header;
    const char* origin;
  };
  const TestAddress point{2, 5020, 1072, 27};
  const TestAddress us{2, 5020, 2, 0};
  const Case cases[] = {
      {"type 2", packetHeader(TestPacketType::kType2, point, us, 0, 0), "2:5020/1072.0"},
      {"2+", packetHeader(TestPacketType::kType2Plus, point, us), "2:5020/1072.27"},
      {"2+ invalid capability", packetHeader(TestPacketType::kType2Plus, point, us, 1, 0),
       "2:5020/1072.0"},
      {"2+ point form", packetHeader(TestPacketType::kType2Plus, point, us, 1, 1, true),
       "2:5020/1072.27"},
      {"2.2", packetHeader(TestPacketType::kType22, point, us), "2:5020/1072.27"},
  };
  TestMessage m;
  m.text = crLines(sectionTexts(randomBytes(800, 8), "head.zip", 1)[0]);
  int n = 0;
  for (const Case& c : cases) {
    putPacket("h" + std::to_string(++n) + ".pkt",
              c.header + packedMessage(m) + std::string(2, '\0'));
  }
  // Names of packets in any case and by PKT_EXTENSIONS; others are passed over.
  TestMessage other = m;
  other.subject = "another";
  putPacket("lower.pkt", packet({m}));
  putPacket("OTHER.TMP", packet({other}));
  putPacket("x.pktx", "no packet at all");
  putPacket("bundle.su0", "no packet at all");
  config.push_back("PKT_EXTENSIONS TMP");
  RunResult s = scan();
  ASSERT_EQ(s.exitCode, 0);
  EXPECT_NE(s.out.find("Packet lower.pkt"), std::string::npos);
  EXPECT_NE(s.out.find("Packet OTHER.TMP"), std::string::npos);
  EXPECT_EQ(s.out.find("x.pktx"), std::string::npos);
  EXPECT_EQ(s.out.find("bundle.su0"), std::string::npos);
  n = 0;
  for (const Case& c : cases) {
    EXPECT_NE(s.out.find("Packet h" + std::to_string(++n) + ".pkt (" + c.origin + "): 1 message"),
              std::string::npos)
        << c.what << "\n"
        << s.out;
  }
  // Six copies of one message: one file, the other copies known as taken;
  // another message with that complete file is a posting of its own.
  EXPECT_EQ(indexes().size(), 2u);
}

TEST_F(Scan, APacketScannedTwiceAddsNothing) {
  REQUIRE_CRASHWRITE();
  CrashMessage m;
  std::vector<std::string> texts = sectionTexts(randomBytes(5000, 6), "again.zip", 2);
  m.text = texts[0];
  putPacket("again.pkt", crashPacket(m));
  ASSERT_EQ(scan().exitCode, 0);
  const std::vector<std::string> before = names("base");
  EXPECT_EQ(before.size(), 2u);
  // Known by the state file; then without it, by the base alone; then as
  // a copy under another name.
  RunResult known = scan();
  EXPECT_EQ(scanSummary(known), scanCounts(0, 0, 0, 0, 0));
  fs::remove(dir / "home/zumbra-scan.state");
  RunResult lost = scan();
  EXPECT_EQ(scanSummary(lost), scanCounts(1, 1, 0, 0, 0));
  fs::copy_file(dir / "in/again.pkt", dir / "in/copy.pkt");
  RunResult copy = scan();
  EXPECT_EQ(scanSummary(copy), scanCounts(0, 0, 0, 0, 0));
  EXPECT_EQ(names("base"), before);
  // Entries of packets gone from the inbound are dropped.
  fs::remove(dir / "in/again.pkt");
  fs::remove(dir / "in/copy.pkt");
  scan();
  EXPECT_EQ(readFile(dir / "home/zumbra-scan.state"), "");
}

TEST_F(Scan, OldIncompleteFilesExpireAndDeleteAfterScanTakesOnlyWholePackets) {
  REQUIRE_CRASHWRITE();
  CrashMessage m;
  std::vector<std::string> texts = sectionTexts(randomBytes(5000, 7), "old.zip", 2);
  m.text = texts[0];
  const std::string good = crashPacket(m);
  putPacket("good.pkt", good);
  // A damaged packet: its first message whole, the second cut in its text.
  CrashMessage other;
  other.text = sectionTexts(randomBytes(900, 12), "first.zip", 1)[0];
  std::string damaged = joinPackets({crashPacket(other), good});
  damaged.resize(damaged.size() - 200);
  putPacket("damaged.pkt", damaged);
  config.push_back("DELETEAFTERSCAN YES");
  RunResult s = scan();
  ASSERT_EQ(s.exitCode, 0);
  EXPECT_FALSE(fileExists(dir / "in/good.pkt"));
  EXPECT_EQ(readFile(dir / "in/damaged.pkt"), damaged);  // untouched, for the tosser
  EXPECT_NE(logText().find("! Damaged packet: " + dir / "in/damaged.pkt at offset "),
            std::string::npos)
      << logText();
  EXPECT_EQ(indexes().size(), 2u);  // old.zip, and first.zip read whole before the damage
  // The receipt of old.zip's section goes back 30 days.
  for (const std::string& index : indexes()) {
    std::string bytes = readFile(dir / ("base/" + index));
    if (bytes.find("old.zip") == std::string::npos) continue;
    // The section block follows the section file's name.
    std::size_t at = bytes.find(".UUE") + 4 + 16;
    const std::uint32_t old = (17u << 25) | (1u << 21) | (1u << 16);  // 1997-01-01
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(old >> (8 * i));
    writeFile(dir / ("base/" + index), bytes);
  }
  RunResult expired = scan();
  EXPECT_EQ(indexes().size(), 1u);
  EXPECT_NE(logText().find("Expired after 25 days: "), std::string::npos) << logText();
}

TEST_F(Scan, DamagedPacketsAreLeftForTheTosserInBoundedMemory) {
  TestMessage good;
  good.text = crLines(sectionTexts(randomBytes(900, 31), "before.zip", 1)[0]);
  const std::string header =
      packetHeader(TestPacketType::kType2Plus, {2, 5020, 1, 0}, {2, 5020, 2, 0});
  const std::string goodBytes = packedMessage(good);
  std::string noNul = packedMessage(good);
  noNul.pop_back();
  // A message whose one line is 100 MB long.
  TestMessage huge;
  huge.text = std::string(100u << 20, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    const char* damage;
    std::size_t taken;
  };
  const Case cases[] = {
      {"cut short", header + goodBytes + goodBytes.substr(0, 100), "message text without its NUL",
       1},
      {"no packet header", std::string(58, '\x07') + goodBytes, "no packet header", 0},
      {"too short for a header", header.substr(0, 20), "too short for a packet header", 0},
      {"a message without its NULs", header + goodBytes + noNul, "message text without its NUL", 1},
      {"a 100 MB line", header + goodBytes + packedMessage(huge) + std::string(2, '\0'),
       "a line longer than 32768 bytes", 1},
  };
  config.push_back("DELETEAFTERSCAN YES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "in");
    fs::remove(dir / "home/zumbra-scan.state");
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "in");
    putPacket("bad.pkt", c.bytes);
    // The scan under /usr/bin/time, where it is installed, for its peak
    // memory.
    // (The sanitizers' own memory would count as well.)
    const bool timed = fileExists("/usr/bin/time") && !std::getenv("ZUMBRA_SANITIZED");
    RunResult r;
    if (timed) {
      writeConfig();
      RunRequest request;
      request.program = "/usr/bin/time";
      request.arguments = {"-f", "%M", "-o", dir / "rss.txt", ZUMBRA_SCAN_BINARY};
      request.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
      request.workingDirectory = dir.path();
      r = runBinary(request);
    } else {
      r = scan();
    }
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir / "in/bad.pkt"), c.bytes);  // never changed, never deleted
    EXPECT_NE(logText().find("! Damaged packet: " + dir / "in/bad.pkt at offset "),
              std::string::npos);
    EXPECT_NE(logText().find(std::string(c.damage) + "; left for the tosser"), std::string::npos)
        << logText();
    EXPECT_EQ(indexes().size(), c.taken);
    if (timed) {
      EXPECT_LT(std::stol(readFile(dir / "rss.txt")), 32L * 1024) << "KB";
    }
    // Recorded: the next scan does not read it again.
    EXPECT_EQ(scanSummary(scan()), scanCounts(0, 0, 0, 0, 0));
  }
}

// What a scan made of a packet before a fault is either found again or
// swept; the packet stays in the inbound, unrecorded, and the next scan
// takes it whole.
TEST_F(Scan, AFaultKeepsThePacketForTheNextScan) {
  std::map<std::string, std::string> files;
  std::vector<TestMessage> messages;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::string name = "fault" + std::to_string(i) + ".zip";
    files[name] = randomBytes(20000, 50 + i);
    for (const std::string& text : sectionTexts(files[name], name, 2)) {
      TestMessage m;
      m.text = crLines(text);
      messages.push_back(m);
    }
  }
  const std::string bytes = packet(messages);
  config.push_back("DELETEAFTERSCAN YES");
  struct Case {
    const char* what;
    std::vector<std::string> strace;  // empty: a base of 48 KB fills up
    const char* logged;
    int indexesLeft = -1;  // the indexes in the base after the fault; -1: not looked at
  };
  const Case cases[] = {
      {"a full base", {}, "! Can't write section file: "},
      {"an index that cannot be renamed into place",
       {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
        "inject=rename:error=EIO:when=2"},
       "! Can't write index: "},
      // The sections are not known durable: no index may list them.
      {"a failed sync before the indexes go into place",
       {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e",
        "inject=syncfs:error=EIO:when=1"},
       "! Can't write index: ",
       0},
      // The indexes are in place, their names not known durable.
      {"a failed sync after the indexes went into place",
       {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e",
        "inject=syncfs:error=EIO:when=2"},
       "! Can't write index: ",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "files");
    fs::remove(dir / "home/zumbra-scan.state");
    fs::remove(dir / "home/vorlanx.dup");  // the same files in each case
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "files");
    putPacket("fault.pkt", bytes);
    {
      std::optional<ScopedTmpfs> small;
      RunResult r;
      if (c.strace.empty()) {
        small.emplace(dir / "base", "size=48k");
        if (!small->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        r = scan();
      } else {
        // Without strace, or under the sanitizers (which fail a traced
        // program), this case is left out.
        if (!straceWorks() || std::getenv("ZUMBRA_SANITIZED")) continue;
        r = scanUnderStrace(c.strace);
      }
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
      EXPECT_EQ(readFile(dir / "in/fault.pkt"), bytes);
      EXPECT_EQ(readFile(dir / "home/zumbra-scan.state").find("fault.pkt"), std::string::npos);
      if (c.indexesLeft >= 0) {
        EXPECT_EQ(indexes().size(), static_cast<std::size_t>(c.indexesLeft));
      }
    }
    RunResult again = scan();
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(fileExists(dir / "in/fault.pkt"));
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(4, 4, 0, 0, 0)) << r.out;
    for (const auto& [name, data] : files) EXPECT_TRUE(sameBytes(contents("files", name), data));
    // Nothing of the first scan is left beside what the second made.
    EXPECT_EQ(names("base").size(), 4u * 3u);
  }
}

TEST_F(Scan, AScanWhileARunHoldsTheBaseEnds75) {
  writeConfig();
  const std::string lockPath = dir / "base/.zumbra.lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  putPacket("x.pkt", packet({TestMessage{}}));
  RunResult s = scan();
  ::close(fd);
  EXPECT_EQ(s.exitCode, 75);
  EXPECT_NE(s.err.find("Another run is working on " + dir / "base"), std::string::npos) << s.err;
  EXPECT_TRUE(names("base").empty());
}

TEST_F(Scan, StoppedBySigtermBetweenMessages) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // LeakSanitizer ends a traced program with an error of its own.
  if (std::getenv("ZUMBRA_SANITIZED")) GTEST_SKIP() << "the sanitizers do not work under strace";
  std::vector<TestMessage> messages;
  for (std::uint32_t i = 0; i < 3; ++i) {
    TestMessage m;
    m.text =
        crLines(sectionTexts(randomBytes(800, 21 + i), "stop" + std::to_string(i) + ".zip", 1)[0]);
    messages.push_back(m);
  }
  putPacket("s0.pkt", packet({messages[0], messages[1]}));
  putPacket("s1.pkt", packet({messages[2]}));
  // SIGTERM arrives while the first message's section file is put in place:
  // the scan stops before the next message.
  RunResult r = scanUnderStrace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                                 "inject=renameat2:signal=TERM:when=1"});
  EXPECT_EQ(r.exitCode, 143) << r.out << r.err;
  EXPECT_NE(r.out.find("Packet s0.pkt (2:5020/1.0): 1 message(s), stopped"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Packet s1.pkt"), std::string::npos);
  EXPECT_EQ(indexes().size(), 1u);
  // The stopped packet was not recorded: the next scan reads it again and
  // takes what is left, the first message known by the base.
  RunResult rest = scan();
  EXPECT_EQ(scanSummary(rest), scanCounts(2, 3, 2, 2, 2));
  EXPECT_EQ(indexes().size(), 3u);
}

TEST_F(Scan, OptionsAndRequiredSettings) {
  EXPECT_EQ(scan({"--help"}).exitCode, 0);
  EXPECT_NE(last.out.find("Usage: zumbra-scan"), std::string::npos);
  EXPECT_EQ(scan({"-?"}).exitCode, 255);
  EXPECT_EQ(scan({"--version"}).exitCode, 0);
  EXPECT_EQ(scan({"-Bogus"}).exitCode, 255);
  EXPECT_NE(last.err.find("Unknown parameter: -BOGUS"), std::string::npos);
  RunResult quiet = scan({"-Quiet"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  config.clear();
  RunResult noPackets = scan();
  EXPECT_EQ(noPackets.exitCode, 255);
  EXPECT_NE(noPackets.err.find("You must define PKT_PATH!"), std::string::npos);
}

}  // namespace
}  // namespace zumbra::testing
