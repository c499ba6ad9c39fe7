// One run per base: runs started together, a run refused at start, a walk
// whose base another run holds, hidden files kept from the walks, the
// leftovers of dead runs swept, and the log of a killed run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// An exclusive lock held by the test process, as another run would hold it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

class OneRunPerBase : public DecodeBase {
 protected:
  EncodedFile named(const std::string& name) {
    EncodedFile file;
    file.name = name;
    return file;
  }

  // The request run() would make, for runs started side by side.
  RunRequest request(std::vector<std::string> arguments = {}) {
    writeConfig();
    RunRequest r;
    r.arguments.push_back("/RUN");
    for (std::string& a : arguments) r.arguments.push_back(std::move(a));
    r.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
    r.workingDirectory = dir.path();
    r.timeoutMs = 120000;
    return r;
  }

  static std::string refusal(const std::string& directory) {
    return "Another run is working on " + directory + "\n";
  }

  // Every file below the fixture's directory with its contents, the lock
  // files left out.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename() == ".zumbra.lock") continue;
      std::string name = entry.path().string().substr(dir.path().size());
      files[name] = entry.is_directory() ? "<dir>" : readFile(entry.path().string());
    }
    return files;
  }
};

TEST_F(OneRunPerBase, TwoRunsTogetherAndOneAMomentLaterPlaceEveryFileOnce) {
  // The indexes stay, so that none can have been marked bad unseen.
  config = {"ERASEAFTERDECODING NO"};
  constexpr int kFiles = 100;
  std::vector<WrittenFile> files;
  for (int i = 0; i < kFiles; ++i) {
    EncodedFile f = named("FILE" + std::to_string(i) + ".ZIP");
    f.sections = 1 + i % 3;
    f.data =
        randomBytes(3000 + 1013 * static_cast<std::size_t>(i), 500 + static_cast<std::uint32_t>(i));
    files.push_back(add(f));
  }
  RunRequest together = request();
  std::vector<RunResult> results(3);
  std::thread first([&] { results[0] = runBinary(together); });
  std::thread second([&] { results[1] = runBinary(together); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::thread later([&] { results[2] = runBinary(together); });
  first.join();
  second.join();
  later.join();

  int done = 0;
  int refused = 0;
  for (const RunResult& r : results) {
    if (r.exitCode == 0) ++done;
    if (r.exitCode == 75) {
      ++refused;
      EXPECT_EQ(r.err, refusal(dir / "base"));
      EXPECT_EQ(r.out.find("Scnd: "), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(done + refused, 3);
  EXPECT_GE(done, 1);
  EXPECT_GE(refused, 1);

  std::vector<std::string> expected = {"FILES.BBS"};
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".ZIP";
    expected.push_back(name);
    EXPECT_TRUE(sameBytes(contents("files", name), files[i].data)) << name;
    EXPECT_EQ(indexStatus(files[i]).badErrorLevel, 0) << name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("files"), expected);
  // One entry per file; continuation lines begin with a blank.
  std::string list = contents("files", "FILES.BBS");
  std::map<std::string, int> entries;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find("\r\n", at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    if (!line.empty() && line[0] != ' ') ++entries[line.substr(0, line.find(' '))];
    at = end + 2;
  }
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [name, count] : entries) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(readFile(dir / "home/vorlanx.dup").size(), 12u * kFiles);
}

TEST_F(OneRunPerBase, ARunRefusedAtStartTouchesNothing) {
  WrittenFile foo = add(named("FOO.ZIP"));
  struct Case {
    const char* held;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"base", {}},
      // The dupe base's directory; standard error also under -Quiet.
      {"home", {"-Quiet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    writeConfig();
    std::map<std::string, std::string> before = snapshot();
    HeldLock lock(dir / c.held + "/.zumbra.lock");
    ASSERT_TRUE(lock.held());
    RunResult r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 75) << r.out << r.err;
    EXPECT_EQ(r.err, refusal(dir / c.held));
    EXPECT_FALSE(fileExists(findName(dir.path(), "zumbra.log")));
    EXPECT_EQ(snapshot(), before);
  }
  // Once the other run is gone, the file is placed.
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
}

TEST_F(OneRunPerBase, AWalkWhoseBaseIsHeldIsSkippedAndTheRunEndsWith75) {
  fs::create_directories(dir / "other");
  WrittenFile mine = add(named("MINE.ZIP"));
  WrittenFile theirs = add(named("THEIRS.ZIP"), dir / "other/");
  WrittenFile more = add(named("MORE.ZIP"));
  HeldLock lock(dir / "other/.zumbra.lock");
  ASSERT_TRUE(lock.held());
  RunResult r = run({dir / "base/" + mine.indexName, dir / "other/" + theirs.indexName,
                     dir / "base/" + more.indexName});
  EXPECT_EQ(r.exitCode, 75) << r.out;
  EXPECT_EQ(r.err, refusal(dir / "other"));
  EXPECT_TRUE(logged("! Another run is working on " + dir / "other")) << logText();
  EXPECT_TRUE(sameBytes(contents("files", "MINE.ZIP"), mine.data));
  EXPECT_TRUE(sameBytes(contents("files", "MORE.ZIP"), more.data));
  EXPECT_FALSE(has("files", "THEIRS.ZIP"));
  EXPECT_TRUE(inBase(theirs, "other"));
}

TEST_F(OneRunPerBase, HiddenFilesNeverReachTheDriver) {
  // Nothing is erased, so every file listed is still there when its turn
  // comes.
  config = {"ERASEAFTERDECODING NO"};
  WrittenFile plain = add(named("PLAIN.ZIP"));
  // A whole index under a hidden name, and one whose file name is hidden.
  WrittenFile hidden = add(named("HIDDEN.ZIP"));
  fs::rename(dir / "base/" + hidden.indexName, dir / "base/.H.J01");
  WrittenFile dotted = add(named(".profile"));
  writeFile(dir / "base/.zumbra.lock", "");
  std::size_t visible = 0;
  for (const std::string& name : names("base")) visible += name[0] != '.';

  RunResult r = run({"base/*.*"});
  // Every other file is handed over (sections read as invalid indexes).
  EXPECT_EQ(summary(r).substr(0, summary(r).find(',')), "Scnd: " + std::to_string(visible))
      << r.out;
  EXPECT_EQ(r.out.find("\\."), std::string::npos) << r.out;
  EXPECT_FALSE(has("files", "HIDDEN.ZIP"));
  EXPECT_FALSE(has("files", ".profile"));
  EXPECT_TRUE(sameBytes(contents("files", "PLAIN.ZIP"), plain.data));

  // In a walk of the base, the hidden file name makes its index invalid.
  r = run();
  EXPECT_NE(summary(r).find("Scnd: 2, Ok: 1, Bad: 0, Inc: 0, Inv: 1,"), std::string::npos) << r.out;
  EXPECT_TRUE(inBase(dotted));
}

TEST_F(OneRunPerBase, LeftoversOfDeadRunsGoAndNothingElse) {
  config = {"ERASEAFTERDECODING NO"};
  WrittenFile foo = add(named("FOO.ZIP"));
  for (const char* where : {"base", "files", "temp"}) {
    writeFile(dir / where + "/.zumbra-0123456789ab", "left by a killed run");
  }
  fs::create_directories(dir / "temp/.zumbra-Dead01/job");
  writeFile(dir / "temp/.zumbra-Dead01/job/FOO.ZIP", "half");
  // A live run's temporary, another user's, and what is not a temporary.
  writeFile(dir / "base/.zumbra-111111111111", "live");
  HeldLock live(dir / "base/.zumbra-111111111111");
  ASSERT_TRUE(live.held());
  writeFile(dir / "files/.zumbra-222222222222", "someone else's");
  bool root = ::getuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "files/.zumbra-222222222222").c_str(), 4242, 4242), 0);
  }
  writeFile(dir / "base/~ZKGONE001.UUE.KEP", "kept original");
  writeFile(dir / "base/.zumbra-mark-FOO.J01", "another hidden file");

  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  std::vector<std::string> base = {".zumbra-111111111111", ".zumbra-mark-FOO.J01",
                                   "~ZKGONE001.UUE.KEP"};
  for (const std::string& s : foo.sectionFiles) base.push_back(s);
  base.push_back(foo.indexName);
  std::sort(base.begin(), base.end());
  EXPECT_EQ(names("base"), base);
  std::vector<std::string> files = {"FILES.BBS", "FOO.ZIP"};
  if (root) files.insert(files.begin(), ".zumbra-222222222222");
  EXPECT_EQ(names("files"), files);
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(OneRunPerBase, TheLogOfAKilledRunEndsWithAWholeLine) {
  config = {"ERASEAFTERDECODING YES"};
  constexpr int kFiles = 30;
  auto build = [&] {
    for (const char* d : {"base", "files", "temp"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    for (int i = 0; i < kFiles; ++i) {
      EncodedFile f = named("FILE" + std::to_string(i) + ".ZIP");
      f.sections = 1 + i % 3;
      add(f);
    }
  };
  build();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run().exitCode, 0);
  int wholeMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  std::mt19937 random(20240611);
  for (int round = 0; round < 10; ++round) {
    build();
    fs::remove(findName(dir.path(), "zumbra.log"));
    RunEvent kill;
    kill.afterMs = static_cast<int>(random() % static_cast<unsigned>(wholeMs / 2 + 1));
    kill.signal = SIGKILL;
    SCOPED_TRACE("killed after " + std::to_string(kill.afterMs) + " ms");
    RunResult r = run({}, {}, {kill});
    std::string log = readFile(findName(dir.path(), "zumbra.log"));
    // A file is shown before its first line is logged: every file shown
    // before the last one has its lines in the log.
    std::vector<std::string> shown;
    for (std::size_t at = r.out.find("Uuencode: '"); at != std::string::npos;
         at = r.out.find("Uuencode: '", at + 1)) {
      std::size_t from = at + 11;
      shown.push_back(r.out.substr(from, r.out.find('\'', from) - from));
    }
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
      EXPECT_NE(log.find("(" + shown[i] + ")\r\n"), std::string::npos) << shown[i];
    }
    if (log.empty()) continue;  // killed before the log was opened
    ASSERT_TRUE(log.ends_with("\r\n")) << log.substr(log.size() > 200 ? log.size() - 200 : 0);
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find("\r\n", at);
      std::string line = log.substr(at, end - at);
      at = end + 2;
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      bool whole = line.empty() || line.rfind("----------  ", 0) == 0 ||
                   (line.size() >= 12 && line[1] == ' ' && line[4] == ':' && line[7] == ':' &&
                    line.substr(10, 2) == "  ");
      EXPECT_TRUE(whole) << line;
    }
  }
}

}  // namespace
}  // namespace zumbra::testing
