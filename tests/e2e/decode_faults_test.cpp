// Faults from outside never cost an encoded file: a full disk in the
// temporary or the destination directory, the process killed at any
// moment; and a real message from the echomail decodes.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class DecodeFault : public DecodeBase {
 protected:
  // What a run that hit a full disk must leave: the file bad, its sections
  // as they were, nothing (and nothing truncated) placed.
  void checkNothingLost(const RunResult& r, const WrittenFile& foo,
                        const std::vector<std::string>& sections, int files = 1) {
    EXPECT_EQ(summary(r), counters(files, 0, files, 0, 0)) << r.out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      EXPECT_EQ(contents("base", foo.sectionFiles[i]), sections[i]);
    }
    EXPECT_TRUE(has("base", foo.indexName));
  }
  std::vector<std::string> sectionTexts(const WrittenFile& foo) const {
    std::vector<std::string> texts;
    for (const std::string& s : foo.sectionFiles) texts.push_back(contents("base", s));
    return texts;
  }
};

TEST_F(DecodeFault, FullTemporaryDirectory) {
  ScopedTmpfs tmpfs(dir / "temp", "size=64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs needs root";
  // A small file, and a large one whose full output buffers are written
  // by another thread: the failures there are reported all the same.
  std::vector<std::pair<WrittenFile, std::vector<std::string>>> written;
  for (std::size_t size : {300000, 3000000}) {
    EncodedFile file;
    file.name = size > 1000000 ? "LARGE.BIN" : "FOO.ZIP";
    file.data = randomBytes(size, 4);
    file.sections = 3;
    WrittenFile foo = add(file);
    written.emplace_back(foo, sectionTexts(foo));
  }
  RunResult r = run();
  for (const auto& [foo, sections] : written) checkNothingLost(r, foo, sections, 2);
  EXPECT_TRUE(logged("! Internal decoder error!")) << logText();
  const WrittenFile& foo = written.front().first;
  EXPECT_EQ(names("files"), std::vector<std::string>{});
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
  // The disk's fault, not the data's: uudecode is not tried on the same
  // disk, and the index is not marked.
  EXPECT_FALSE(logged("! Error running external decoder!"));
  EXPECT_EQ(r.out.find("Running external decoder"), std::string::npos) << r.out;
  EXPECT_EQ(indexStatus(foo).badErrorLevel, 0);
}

TEST_F(DecodeFault, FullDestinationKeepsTheOldFile) {
  writeFile(dir / "files/FOO.ZIP", "older");
  ScopedTmpfs tmpfs(dir / "files", "size=32k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs needs root";
  writeFile(dir / "files/FOO.ZIP", "older");
  config = {"RESULTEXIST OVERWRITE", "ERASEAFTERDECODING YES"};
  EncodedFile file;
  file.data = randomBytes(200000, 6);
  file.sections = 2;
  WrittenFile foo = add(file);
  std::vector<std::string> sections = sectionTexts(foo);
  std::string index = contents("base", foo.indexName);
  RunResult r = run();
  checkNothingLost(r, foo, sections);
  EXPECT_TRUE(logged("! Error moving to destination!")) << logText();
  EXPECT_EQ(contents("base", foo.indexName), index);
  // No partial copy, no temporary name: only the old file.
  EXPECT_EQ(names("files"), std::vector<std::string>{"FOO.ZIP"});
  EXPECT_EQ(contents("files", "FOO.ZIP"), "older");
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(DecodeFault, WritesFailingWithNoSpace) {
  // The work file lies in the run's private directory, whose name is made
  // at start, so no tracer can be told it beforehand: a tmpfs with room
  // for a small part of the file makes its writes fail.
  ScopedTmpfs tmpfs(dir / "temp", "size=16k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs needs root";
  EncodedFile file;
  file.data = randomBytes(100000, 9);
  WrittenFile foo = add(file);
  std::vector<std::string> sections = sectionTexts(foo);
  RunResult r = run();
  checkNothingLost(r, foo, sections);
  EXPECT_EQ(names("files"), std::vector<std::string>{});
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(DecodeFault, PlacedFileIsOnTheDiskBeforeItsSectionsAreErased) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  config = {"ERASEAFTERDECODING YES"};
  EncodedFile file;
  file.sections = 2;
  WrittenFile foo = add(file);
  writeConfig();
  RunResult r = runUnderStrace({"-f", "-qq", "-y", "-e",
                                "trace=fsync,fdatasync,syncfs,unlink,unlinkat,rename,renameat,"
                                "renameat2",
                                "-o", dir / "trace.txt"});
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(goneFromBase(foo));
  std::string trace = readFile(dir / "trace.txt");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    lines.push_back(trace.substr(at, end - at));
    at = end + 1;
  }
  // The first line that holds both texts.
  auto lineWith = [&](const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(a) != std::string::npos && lines[i].find(b) != std::string::npos) return i;
    }
    return lines.size();
  };
  // Durable either by a sync of the file and one of its directory, or by
  // one sync of the file system that holds the file.
  std::size_t fileSync = lineWith("sync(", "<" + findName(dir / "files", "FOO.ZIP") + ">");
  std::size_t dirSync = lineWith("sync(", "<" + dir / "files" + ">");
  std::size_t systemSync = lineWith("syncfs(", "<" + dir / "files" + "/");
  if (systemSync < lines.size()) fileSync = dirSync = systemSync;
  ASSERT_LT(fileSync, lines.size()) << trace;
  ASSERT_LT(dirSync, lines.size()) << trace;
  for (const std::string& name : {foo.indexName, foo.sectionFiles[0], foo.sectionFiles[1]}) {
    SCOPED_TRACE(name);
    // The index is renamed to its erase journal, its sections deleted.
    std::size_t erased = lineWith("(", "\"" + dir / "base/" + name + "\"");
    ASSERT_LT(erased, lines.size()) << trace;
    EXPECT_LT(fileSync, erased) << trace;
    EXPECT_LT(dirSync, erased) << trace;
  }
}

TEST_F(DecodeFault, PlacedFileThatCannotBeSyncedKeepsItsSections) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  config = {"ERASEAFTERDECODING YES"};
  EncodedFile file;
  file.sections = 2;
  WrittenFile foo = add(file);
  std::vector<std::string> sections = sectionTexts(foo);
  writeConfig();
  RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "files/FOO.ZIP", "-e",
                                "inject=fsync,fdatasync,syncfs:error=EIO"});
  // Placed, but not surely on the disk: nothing of it is erased, and the
  // screen says so.
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_NE(r.out.find("Erasing index and uue files...Error!\n"), std::string::npos) << r.out;
  EXPECT_FALSE(logged("  Erased uue & index.")) << logText();
  EXPECT_TRUE(logged("! Can't sync: " + dir / "files" + "/FOO.ZIP")) << logText();
  EXPECT_TRUE(has("base", foo.indexName));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(contents("base", foo.sectionFiles[i]), sections[i]);
  }
}

TEST_F(DecodeFault, KilledAtAnyMomentEveryFileIsInTheBaseOrPlaced) {
  config = {"ERASEAFTERDECODING YES", "DESCRIPTORMODE NORMAL", "UPDATEDESCRIPTION YES"};
  constexpr int kFiles = 40;
  auto build = [&](std::vector<WrittenFile>& files, std::vector<std::vector<std::string>>& texts) {
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "files");
    fs::remove_all(dir / "temp");
    for (const char* d : {"base", "files", "temp"}) fs::create_directories(dir / d);
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
    files.clear();
    texts.clear();
    for (int i = 0; i < kFiles; ++i) {
      EncodedFile f;
      f.name = "FILE" + std::to_string(i) + ".ZIP";
      f.sections = 1 + i % 3;
      f.data = randomBytes(2000 + 997 * i, 1000 + i);
      files.push_back(add(f));
      texts.push_back(sectionTexts(files.back()));
    }
  };
  std::vector<WrittenFile> files;
  std::vector<std::vector<std::string>> texts;

  // How long a whole run takes here.
  build(files, texts);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(summary(run()), counters(kFiles, kFiles, 0, 0, 0)) << last.out;
  int wholeMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());

  std::mt19937 random(20240501);
  for (int round = 0; round < 12; ++round) {
    build(files, texts);
    RunEvent kill;
    // The measured time holds the start of the process and the test's own
    // work; the decoding itself lies in its first part.
    kill.afterMs = static_cast<int>(random() % static_cast<unsigned>(wholeMs / 2 + 1));
    kill.signal = SIGKILL;
    SCOPED_TRACE("killed after " + std::to_string(kill.afterMs) + " of " + std::to_string(wholeMs) +
                 " ms");
    run({}, {}, {kill});
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(files[i].indexName);
      std::string name = "FILE" + std::to_string(i) + ".ZIP";
      bool placed = has("files", name);
      if (placed) {
        // A placed file is never a partial one.
        EXPECT_TRUE(sameBytes(contents("files", name), files[i].data));
      }
      bool encoded = has("base", files[i].indexName);
      for (std::size_t s = 0; encoded && s < texts[i].size(); ++s) {
        encoded = contents("base", files[i].sectionFiles[s]) == texts[i][s];
      }
      EXPECT_TRUE(placed || encoded);
    }
    // The next run finishes what the killed one left.
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "FILE" + std::to_string(i) + ".ZIP";
      EXPECT_TRUE(sameBytes(contents("files", name), files[i].data)) << name;
    }
  }
}

TEST_F(DecodeFault, RealMessageFromTheEchomail) {
  std::string source = std::string(ZUMBRA_SHARED_DIR) + "/realmail/INYAN001.UUE";
  if (!fileExists(source)) GTEST_SKIP() << "no real mail sample";
  writeFile(dir / "base/INYAN001.UUE", readFile(source));
  TestIndex index;
  index.fileName = "IN-YAN.ZIP";
  index.areaTag = "SU.SOFTW";
  index.indexName = "INYAN001.J01";
  index.subject = "in-yan.zip";
  TestSection section;
  section.file = "INYAN001.UUE";
  section.number = 1;
  index.sections = {section};
  writeIndex(dir / "base/INYAN001.J01", index);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(logged("= INT: 1153b, Ok!")) << logText();
  std::string zip = contents("files", "IN-YAN.ZIP");
  EXPECT_EQ(zip.size(), 1153u);
  EXPECT_EQ(zip.substr(0, 4), "PK\x03\x04");
}

}  // namespace
}  // namespace zumbra::testing
