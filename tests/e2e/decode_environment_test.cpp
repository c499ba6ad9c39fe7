// Faults of the machine are not the data's fault: a temporary directory
// without room, sections that cannot be opened or read, a base that cannot
// be written, names that lead to devices, and begin lines that point out
// of the decoder's directory. None of them costs a file or marks it bad
// for good; once the fault is gone, the next run places the file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class DecodeEnvironment : public DecodeBase {
 protected:
  std::string sys(const std::string& relative) const { return dir / relative + "/"; }

  // Everything the run may leave or change, to start a row afresh.
  void clearBase() {
    for (const char* d : {"base", "files", "bad", "dupes"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
  }

  // The index and the section texts of `file` as they are in the base.
  std::vector<std::string> baseTexts(const WrittenFile& file) const {
    std::vector<std::string> texts = {contents("base", file.indexName)};
    for (const std::string& s : file.sectionFiles) texts.push_back(contents("base", s));
    return texts;
  }

  // A log line of the last run that begins with `head` and ends with `tail`.
  bool loggedLike(const std::string& head, const std::string& tail) const {
    for (const std::string& line : logLines()) {
      if (line.size() >= head.size() + tail.size() && line.rfind(head, 0) == 0 &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
    return false;
  }

  // The paths below the fixture's directory whose names hold `part`.
  std::vector<std::string> pathsHolding(const std::string& part) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().find(part) != std::string::npos) {
        found.push_back(it->path().string());
      }
    }
    return found;
  }
};

// {a full TEMP_PATH, ENOSPC on the internal decoder's write, EACCES / EIO
// on opening or reading the first or the second section, an external
// decoder that filled the disk} x ERASEBADDECODED {NO, YES}: the index and
// its sections stay byte for byte, unmarked; the log says why; no further
// decoder is tried; the next run without the fault places the file.
TEST_F(DecodeEnvironment, FaultsOfTheSystemLeaveTheFileForTheNextRun) {
  enum class Kind { kFullTemp, kSmallTemp, kTraced, kFillingDecoder };
  struct Row {
    std::string name;
    Kind kind;
    bool internal;           // INTERNALDECODER YES, else the external one only
    std::string inject;      // strace: the fault
    int section = 0;         // strace: the section file it meets (1, 2)
    std::string head, tail;  // the reason logged
  };
  const std::string work = "! Can't write: " + dir / "temp/.zumbra-";
  const std::string room = "! Not enough free space: " + dir / "temp/.zumbra-";
  std::vector<Row> rows = {
      {"full TEMP_PATH", Kind::kFullTemp, true, "", 0, work, "/FOO.ZIP (No space left on device)"},
      {"full TEMP_PATH, external only", Kind::kFullTemp, false, "", 0, room, " needed)"},
      {"no space on the internal decoder's write", Kind::kSmallTemp, true, "", 0, work,
       "/FOO.ZIP (No space left on device)"},
      {"external decoder filled the disk", Kind::kFillingDecoder, false, "", 0, room, " needed)"},
  };
  for (int section : {1, 2}) {
    for (bool internal : {true, false}) {
      const std::string where =
          " section " + std::to_string(section) + (internal ? "" : ", external only");
      const struct {
        const char* what;
        const char* inject;
        const char* text;
      } faults[] = {
          {"open EACCES", "inject=openat:error=EACCES", "Permission denied"},
          {"open EIO", "inject=openat:error=EIO", "Input/output error"},
          {"read EIO", "inject=read:error=EIO", "Input/output error"},
          {"read EACCES", "inject=read:error=EACCES", "Permission denied"},
      };
      for (const auto& f : faults) {
        rows.push_back({std::string(f.what) + where, Kind::kTraced, internal, f.inject, section,
                        "! Can't read: " + sys("base"), std::string(" (") + f.text + ")"});
      }
    }
  }
  const bool strace = straceWorks();
  // Writes in its working directory until the disk is full.
  const std::string filler = script("fill", "cat /dev/zero > filled\nexit 1");
  int ran = 0;
  for (const Row& row : rows) {
    for (bool eraseBad : {false, true}) {
      SCOPED_TRACE(row.name + (eraseBad ? ", ERASEBADDECODED YES" : ", ERASEBADDECODED NO"));
      if (row.kind == Kind::kTraced && !strace) continue;
      clearBase();
      // uudeview decodes both sections from the merged file, which then
      // carries no section headers or trailers.
      const std::vector<std::string> settings = {
          std::string("INTERNALDECODER ") + (row.internal ? "YES" : "NO"),
          std::string("ERASEBADDECODED ") + (eraseBad ? "YES" : "NO"), "ERASEAFTERDECODING YES",
          "DECODERNAME uudeview", "DECODERPARAMS -i -o -q %M -n"};
      config = settings;
      EncodedFile file;
      file.sections = 2;
      file.data = randomBytes(100000, 77);
      file.text.headers = false;
      file.text.sectionSums = false;
      file.text.entireSum = false;
      WrittenFile foo = add(file);
      const std::vector<std::string> before = baseTexts(foo);

      std::optional<ScopedTmpfs> tmpfs;
      RunResult r;
      if (row.kind == Kind::kTraced) {
        r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P",
                            findName(dir / "base", foo.sectionFiles[row.section - 1]), "-e",
                            row.inject});
      } else {
        const char* size = row.kind == Kind::kFillingDecoder ? "size=1m" : "size=64k";
        tmpfs.emplace(dir / "temp", size);
        if (!tmpfs->mounted()) continue;
        // The file system is full before the run; the setting's own
        // directory is never touched by the run.
        if (row.kind == Kind::kFullTemp) writeFile(dir / "temp/FILLER", std::string(65536, 'f'));
        if (row.kind == Kind::kFillingDecoder) config.push_back("DECODERNAME " + filler);
        r = run();
      }
      ++ran;
      EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
      // Compared whole; the texts are too long to be shown.
      EXPECT_TRUE(baseTexts(foo) == before) << "the index or a section changed";
      EXPECT_EQ(indexStatus(foo).badErrorLevel, 0);
      const std::string head =
          row.kind == Kind::kTraced ? row.head + foo.sectionFiles[row.section - 1] : row.head;
      EXPECT_TRUE(loggedLike(head, row.tail)) << logText();
      EXPECT_FALSE(logged("! Error running external decoder!")) << logText();
      if (row.kind != Kind::kFillingDecoder) {
        EXPECT_EQ(r.out.find("Running external decoder"), std::string::npos) << r.out;
      }
      EXPECT_EQ(names("files"), std::vector<std::string>{});

      // The fault is gone: the next run places the file.
      tmpfs.reset();
      fs::remove(dir / "temp/FILLER");
      config = settings;
      r = run();
      EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
      EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
      EXPECT_TRUE(goneFromBase(foo));
    }
  }
  if (ran == 0) GTEST_SKIP() << "neither a tmpfs nor strace can be had here";
}

// A base that cannot be written would have the same files placed again in
// every run while the summary says "Ok": the run stops when the walk of
// such a base begins, whether it is the configured one, the directory of
// an index argument or of a line of the -L list.
TEST_F(DecodeEnvironment, BaseThatCannotBeWrittenStopsTheRun) {
  fs::create_directories(dir / "stage");
  WrittenFile foo = add(EncodedFile{}, dir / "stage/");
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / "stage")) {
    files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  fs::create_directories(dir / "robase");
  ReadOnlyDirectory readOnly(dir / "robase", files);
  if (!readOnly.ok()) GTEST_SKIP() << "no read-only directory can be had here";
  writeFile(dir / "list.txt", dir / "robase/" + foo.indexName + "\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::vector<std::string> arguments;
    bool logOpen;  // the base is taken after the log is opened
  };
  // The lock of the base is where it is found not writable: the message
  // names the host directory.
  const Case cases[] = {
      {"configured base", {"UUE_PATH " + dir / "robase"}, {}, false},
      {"index argument", {}, {dir / "robase/" + foo.indexName}, true},
      {"line of the -L list", {}, {"-L" + dir / "list.txt"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config = c.config;
    RunResult r = run(c.arguments);
    const std::string message =
        "Can't write to base directory: " + dir / "robase" + " (Read-only file system)";
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_NE(r.err.find("\n! Error: " + message + "\n"), std::string::npos) << r.err;
    if (c.logOpen) {
      EXPECT_TRUE(logged("! Fatal: " + message)) << logText();
    }
    EXPECT_EQ(names("files"), std::vector<std::string>{});
  }
}

// A name that leads to a device would be read for ever: a section file, an
// INCLUDE file, a list file and the -L list linked to /dev/zero end the
// run's reading of them at once, each with its message.
TEST_F(DecodeEnvironment, NamesOfDevicesAreNotReadForEver) {
  timeoutMs = 20000;
  struct Case {
    const char* name;
    int section;  // the section linked to /dev/zero (0: none)
    std::vector<std::string> config;
    std::vector<std::string> arguments;
    std::string screen;  // what the screen shows (for a fatal error)
  };
  const Case cases[] = {
      {"first section", 1, {}, {}, ""},
      {"second section", 2, {}, {}, ""},
      {"second section, external only", 2, {"INTERNALDECODER NO"}, {}, ""},
      {"INCLUDE",
       0,
       {"INCLUDE /dev/zero"},
       {},
       "\n! Error: Config include file not found: \"/dev/zero\" (not a regular file)\n"},
      {"list file",
       0,
       {"CUTWORD @/dev/zero"},
       {},
       "\n! Error: List not found: /dev/zero (not a regular file)\n"},
      {"TWITLIST",
       0,
       {"TWITLIST /dev/zero"},
       {},
       "\n! Error: List not found: /dev/zero (not a regular file)\n"},
      {"-L list", 0, {}, {"-L/dev/zero"}, "Can't open index list: /dev/zero: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearBase();
    config = c.config;
    EncodedFile file;
    file.sections = 2;
    WrittenFile foo = add(file);
    std::string index = contents("base", foo.indexName);
    std::string section;
    if (c.section > 0) {
      section = foo.sectionFiles[c.section - 1];
      fs::remove(dir / ("base/" + section));
      fs::create_symlink("/dev/zero", dir / ("base/" + section));
    }
    RunResult r = run(c.arguments);
    EXPECT_FALSE(r.timedOut);
    if (c.section > 0) {
      EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
      EXPECT_TRUE(logged("! Not a regular file: " + sys("base") + section)) << logText();
      EXPECT_EQ(contents("base", foo.indexName), index);
      EXPECT_EQ(indexStatus(foo).badErrorLevel, 0);
    } else {
      EXPECT_NE(r.err.find(c.screen), std::string::npos) << r.err;
      EXPECT_TRUE(inBase(foo));
    }
    EXPECT_EQ(names("files"), std::vector<std::string>{});
  }
}

// A decoder given only %S writes the file its begin line names. A name
// that is no plain file name makes the file bad for this run, unmarked,
// before any decoder runs; nothing is written outside the run's private
// directory (the program runs two levels below the fixture's directory,
// so that "../../" stays inside it on a build that lets the name through).
TEST_F(DecodeEnvironment, BeginLineNamesThatLeadElsewhereAreRefused) {
  fs::create_directories(dir / "run/deep");
  fs::create_directories(dir / "abs");
  workingDirectory = dir / "run/deep";
  struct Case {
    std::string name;     // in the begin line
    std::string printed;  // in the log
  };
  const Case cases[] = {
      {"../../EVIL.TXT", "../../EVIL.TXT"}, {dir / "abs/EVIL.TXT", dir / "abs/EVIL.TXT"},
      {"sub\\EVIL.TXT", "sub\\EVIL.TXT"},   {"C:EVIL.TXT", "C:EVIL.TXT"},
      {"EVIL\x01.TXT", "EVIL^A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    clearBase();
    config = {"INTERNALDECODER NO", "DECODERPARAMS %S", "ERASEBADDECODED YES"};
    WrittenFile foo = add(EncodedFile{});
    std::string path = findName(dir / "base", foo.sectionFiles[0]);
    std::string text = readFile(path);
    std::size_t begin = text.find("\nbegin ");
    ASSERT_NE(begin, std::string::npos);
    std::size_t name = text.find(' ', begin + 7) + 1;
    text.replace(name, text.find('\r', name) - name, c.name);
    writeFile(path, text);
    std::string index = contents("base", foo.indexName);

    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
    EXPECT_TRUE(logged("! Unsafe name in begin line: " + c.printed)) << logText();
    EXPECT_EQ(r.out.find("Running external decoder"), std::string::npos) << r.out;
    EXPECT_EQ(contents("base", foo.indexName), index);
    EXPECT_EQ(indexStatus(foo).badErrorLevel, 0);
    EXPECT_EQ(pathsHolding("EVIL"), std::vector<std::string>{});
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zumbra::testing
