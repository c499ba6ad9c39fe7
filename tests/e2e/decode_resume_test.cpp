// A run stopped between the move of a file and the fate of its index, by a
// kill or by a list or dupe base that cannot be written, is completed by
// the next run: one entry per list, one dupe record, the index erased, no
// second copy anywhere. Without a marker a re-post keeps its dupe outcome.
#include <sys/mount.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"
#include "support/crc32.h"
#include "support/dupe_base.h"

namespace zumbra::testing {
namespace {

const std::string kOldBbs = "OLD.ZIP      An older file\r\n";
const std::string kOldIon = "OLD.ZIP An older file\r\n";
const std::string kBbsEntry = "FOO.ZIP      A file for the test\r\n";
const std::string kIonEntry = "FOO.ZIP A file for the test\r\n";

class DecodeResume : public DecodeBase {
 protected:
  DecodeResume() {
    config = {"ERASEAFTERDECODING YES", "UPDATEDESCRIPTION YES"};
    writeFile(dir / "files/FILES.BBS", kOldBbs);
    writeFile(dir / "files/DESCRIPT.ION", kOldIon);
  }

  std::string sys(const std::string& relative) const { return dir / relative + "/"; }

  WrittenFile addFoo() {
    EncodedFile file;
    file.data = randomBytes(20000, 77);
    file.sections = 2;
    file.text.firstMessageLines = {"COMMENT A file for the test"};
    return add(file);
  }

  // The dupe base knows `foo` before the run.
  void knownToTheDupeBase(const WrittenFile& foo) {
    std::string record(12, '\0');
    auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) record[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(0, static_cast<std::uint32_t>(foo.data.size()));
    put(4, dupeNameValue("OTHER.ZIP"));
    put(8, crc32Of(foo.data));
    writeFile(dir / "home/vorlanx.dup", record);
  }

  // What the run that completes `foo` leaves: the file once in `where`
  // ("files" or "dupes"), the lists with one entry for a file in the area,
  // one dupe record, nothing of it in the base or the temporary directory.
  void checkPlacedOnce(const WrittenFile& foo, const std::string& where) {
    EXPECT_TRUE(sameBytes(contents(where, "FOO.ZIP"), foo.data));
    const bool listed = where == "files";
    EXPECT_EQ(contents("files", "FILES.BBS"), kOldBbs + (listed ? kBbsEntry : ""));
    EXPECT_EQ(contents("files", "DESCRIPT.ION"), kOldIon + (listed ? kIonEntry : ""));
    EXPECT_EQ(readFile(dir / "home/vorlanx.dup").size(), 12u);
    EXPECT_EQ(names("files"),
              listed ? (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "FOO.ZIP"})
                     : (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS"}));
    EXPECT_EQ(names("dupes"),
              listed ? std::vector<std::string>{} : std::vector<std::string>{"FOO.ZIP"});
    EXPECT_EQ(names("base"), std::vector<std::string>{});
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
  }
};

// A list or the dupe base on a full disk: the write fails with ENOSPC.
TEST_F(DecodeResume, AListOrTheDupeBaseOnAFullDiskIsCompletedByTheNextRun) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct Row {
    const char* file;  // in the fixture
    const char* shown;
    const char* screen;
  };
  const Row rows[] = {
      {"files/FILES.BBS", "FILES.BBS", "Updating FILES.BBS...Error!\n"},
      {"files/DESCRIPT.ION", "DESCRIPT.ION", "Updating DESCRIPT.ION...Error!\n"},
      {"home/vorlanx.dup", "vorlanx.dup", "Updating dupebase...Error!\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
    writeFile(dir / "files/FILES.BBS", kOldBbs);
    writeFile(dir / "files/DESCRIPT.ION", kOldIon);
    WrittenFile foo = addFoo();
    const std::string before = readFile(dir / row.file);
    RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / row.file, "-e",
                                  "inject=write,pwrite64:error=ENOSPC"});
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_EQ(readFile(dir / row.file), before);
    EXPECT_NE(r.out.find(row.screen), std::string::npos) << r.out;
    const std::string path = std::string(row.shown) == "vorlanx.dup" ? dir / "home/vorlanx.dup"
                                                                     : sys("files") + row.shown;
    EXPECT_TRUE(logged("! Can't update: " + path + " (No space left on device)")) << logText();
    // The index stays, with its marker, and the file is not a dupe yet.
    EXPECT_TRUE(inBase(foo));
    EXPECT_TRUE(has("base", ".zumbra-place-" + foo.indexName));
    EXPECT_EQ(readFile(dir / "home/vorlanx.dup"), "");

    r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_TRUE(logged("+ Resume: " + sys("files") + "FOO.ZIP")) << logText();
    checkPlacedOnce(foo, "files");
    fs::remove(dir / "files/FOO.ZIP");
  }
}

// A real full disk tears the write of an entry: the part that fitted goes
// again, so the list ends where it ended.
TEST_F(DecodeResume, AnEntryTornByAFullDiskIsCutBack) {
  config = {"ERASEAFTERDECODING YES"};
  ScopedTmpfs tmpfs(dir / "files", "size=20k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs needs root";
  // Six bytes short of a whole page: the entry's first bytes fit, the rest
  // finds no room once the file has taken its pages.
  std::string list = kOldBbs;
  while (list.size() + kOldBbs.size() <= 4090) list += kOldBbs;
  list += std::string(4090 - list.size() - 2, ';') + "\r\n";
  ASSERT_EQ(list.size(), 4090u);
  writeFile(dir / "files/FILES.BBS", list);
  EncodedFile file;
  file.data = randomBytes(16384, 78);
  file.text.firstMessageLines = {"COMMENT A file for the test"};
  WrittenFile foo = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  ASSERT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data)) << r.out;
  EXPECT_EQ(contents("files", "FILES.BBS"), list);
  EXPECT_NE(r.out.find("Updating FILES.BBS...Error!\n"), std::string::npos) << r.out;
  EXPECT_TRUE(inBase(foo));

  // Room again: the next run writes the entry, on a line of its own.
  ASSERT_EQ(::mount("tmpfs", (dir / "files").c_str(), "tmpfs", MS_REMOUNT, "size=64k"), 0);
  r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_EQ(contents("files", "FILES.BBS"), list + kBbsEntry);
  EXPECT_TRUE(goneFromBase(foo));
  EXPECT_EQ(names("base"), std::vector<std::string>{});
}

// The run is killed at a chosen system call after the move (or, for the
// stale marker, at the move itself); the next run completes the file.
TEST_F(DecodeResume, AKilledRunIsCompletedByTheNextOne) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct Row {
    const char* name;
    std::vector<std::string> config;
    const char* killAt;    // a file of the fixture
    const char* syscalls;  // the calls on it that are killed
    bool knownDupe;        // the dupe base knows the file before
    const char* where;     // where the file lies in the end
    bool resumed;
  };
  const char* kRenames = "rename,renameat,renameat2";
  const Row rows[] = {
      {"before the list entries, RESULTEXIST RENAME",
       {"RESULTEXIST RENAME"},
       "files/DESCRIPT.ION",
       "all",
       false,
       "files",
       true},
      {"before the list entries, RESULTEXIST SKIP",
       {"RESULTEXIST SKIP"},
       "files/DESCRIPT.ION",
       "all",
       false,
       "files",
       true},
      {"after the list entries, RESULTEXIST OVERWRITE",
       {"RESULTEXIST OVERWRITE"},
       "home/vorlanx.dup",
       "write,pwrite64",
       false,
       "files",
       true},
      {"after the dupe record, DUPECHECK MOVE",
       {"DUPECHECK MOVE"},
       "base/INDEX",
       kRenames,
       false,
       "files",
       true},
      {"a dupe moved to DUPE_PATH, DUPECHECK MOVE",
       {"DUPECHECK MOVE"},
       "base/INDEX",
       kRenames,
       true,
       "dupes",
       true},
      {"at the move: a stale marker", {}, "files/FOO.ZIP", kRenames, false, "files", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* d : {"base", "files", "dupes", "temp"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
    writeFile(dir / "files/FILES.BBS", kOldBbs);
    writeFile(dir / "files/DESCRIPT.ION", kOldIon);
    config = {"ERASEAFTERDECODING YES", "UPDATEDESCRIPTION YES"};
    config.insert(config.end(), row.config.begin(), row.config.end());
    WrittenFile foo = addFoo();
    if (row.knownDupe) knownToTheDupeBase(foo);
    std::string killAt = row.killAt;
    if (killAt == "base/INDEX") killAt = "base/" + foo.indexName;

    RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / killAt, "-e",
                                  std::string("inject=") + row.syscalls + ":signal=KILL"});
    ASSERT_EQ(r.termSignal, SIGKILL) << r.out;
    EXPECT_TRUE(inBase(foo));
    EXPECT_TRUE(has("base", ".zumbra-place-" + foo.indexName));

    r = run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    const std::string dest = sys(row.where) + "FOO.ZIP";
    EXPECT_EQ(logged("+ Resume: " + dest), row.resumed) << logText();
    EXPECT_EQ(logged("+ Stale marker removed: " + sys("base") + ".zumbra-place-" + foo.indexName),
              !row.resumed)
        << logText();
    checkPlacedOnce(foo, row.where);
  }
}

// Without a marker a posting of a file decoded before is a dupe, as ever.
TEST_F(DecodeResume, ARepostWithoutAMarkerIsADupe) {
  config.push_back("DUPECHECK MOVE");
  WrittenFile foo = addFoo();
  ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
  WrittenFile again = addFoo();
  ASSERT_EQ(again.data, foo.data);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("CRC Dupecheck: Dupe moved.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(logged("+ Resume: " + sys("files") + "FOO.ZIP")) << logText();
  EXPECT_TRUE(sameBytes(contents("dupes", "FOO.ZIP"), foo.data));
  EXPECT_EQ(contents("files", "FILES.BBS"), kOldBbs + kBbsEntry);
  EXPECT_EQ(names("files"), (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "FOO.ZIP"}));
  EXPECT_EQ(names("base"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zumbra::testing
