// A result is accepted only when it is the file the index names: quoted
// code before the file's own section, a cleaning that fails, message lines
// that look like code, and decoders that produce something else never put
// a wrong file in its place; and names with blanks, long names of 8.3
// indexes and a real message from the echomail decode under their names
// (or, where a decoder misreads it, not at all).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class DecodeAcceptance : public DecodeBase {
 protected:
  DecodeAcceptance() { fs::create_directories(dir / "tbad"); }

  int callTouching(const std::string& inject, const std::string& pathPrefix);

  // A base, a file area and a dupe base as new, for the next row.
  void reset() {
    for (const char* d : {"base", "files", "temp", "tbad"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
  }

  std::string dupeBase() const {
    return fileExists(dir / "home/vorlanx.dup") ? readFile(dir / "home/vorlanx.dup") : "";
  }
  // The size of the one record of the dupe base, or -1.
  long recordedSize() const {
    std::string records = dupeBase();
    if (records.size() != 12) return -1;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(records[i]);
    return static_cast<long>(size);
  }
  bool loggedStartingWith(const std::string& prefix) const {
    for (const std::string& line : logLines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Nothing of the file is placed or recorded, and the base holds its index
  // and sections as they were, with nothing beside them.
  void checkKeptAsItWas(const WrittenFile& file, const std::string& index,
                        const std::vector<std::string>& sections) {
    EXPECT_EQ(names("files"), std::vector<std::string>{});
    EXPECT_EQ(dupeBase(), "");
    EXPECT_EQ(contents("base", file.indexName), index);
    EXPECT_EQ(indexStatus(file).badErrorLevel, 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      EXPECT_EQ(contents("base", file.sectionFiles[i]), sections[i]) << file.sectionFiles[i];
    }
    std::vector<std::string> expected = file.sectionFiles;
    expected.push_back(file.indexName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names("base"), expected);
  }
};

// The number of the first call of the set of `inject` ("inject=write:...")
// that names a path beginning with `pathPrefix` (and not the kept original),
// in a run of the fixture traced without a fault (0 when there is none).
// strace counts "when=" for each system call of the set on its own (the
// sanitizer's runtime opens files with "open", the program with "openat"),
// so the number counts only the calls of that same system call.
int DecodeAcceptance::callTouching(const std::string& inject, const std::string& pathPrefix) {
  const std::string calls = inject.substr(7, inject.find(':') - 7);
  runUnderStrace({"-f", "-qq", "-y", "-e", "trace=" + calls, "-o", dir / "calls.txt"});
  std::string trace = readFile(dir / "calls.txt");
  std::map<std::string, int> counts;
  int matches = 0;
  const bool creates = calls.starts_with("open");
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    // A line reporting a signal is no call (the directory cache has its
    // events signalled).
    if (line.find("resumed>") != std::string::npos || line.find(" --- SIG") != std::string::npos) {
      continue;
    }
    // "PID name(arguments...": the name of the call.
    std::size_t name = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(');
    if (name == std::string::npos || open == std::string::npos || open < name) continue;
    int count = ++counts[line.substr(name, open - name)];
    // The copy of the original kept aside goes by a temporary of its own,
    // and the walk's look at a writable base makes and removes one first;
    // a temporary is opened a second time for its lock, without O_CREAT.
    if (line.find(pathPrefix) == std::string::npos || line.find(".KEP") != std::string::npos) {
      continue;
    }
    if (creates && line.find("O_CREAT") == std::string::npos) continue;
    if (++matches > (creates ? 1 : 0)) return count;
  }
  return 0;
}

// The lines of a bare UUE block quoted in a message: "begin 644 NAME" to
// "end", no header.
std::vector<std::string> quotedBlock(const std::string& data, const std::string& name) {
  std::vector<std::string> lines = {"> Here is the file you asked for:"};
  for (const std::string& l : uuencodeLines(data, name)) lines.push_back(l);
  return lines;
}

TEST_F(DecodeAcceptance, WrongResultRefused) {
  const bool strace = straceWorks();
  const bool sanitized = std::getenv("ZUMBRA_SANITIZED") != nullptr;
  const std::string quote = randomBytes(300, 71);
  const std::string real = randomBytes(40000, 72);
  const std::string failing = script("fail1", "exit 1");
  const std::string wrong = script("wrong", "head -c 300 /dev/zero > \"$2\"");
  const std::string mLine = "MY FRIENDS, HERE IS THE PROGRAM YOU ASKED FOR ON MONDAY. BYE!";
  enum class Outcome { kPlaced, kBad, kPlacedOrBad };
  struct Row {
    const char* name;
    std::vector<std::string> config;
    std::vector<std::string> message;  // before the file's own section
    std::string inject;                // strace fault on the cleaned copy
    Outcome outcome;
    std::string logged;  // a log line begins so ("" for none)
    bool sums = true;    // per-section and entire sum lines
  };
  const std::vector<Row> rows = {
      {"a quoted bare block, internal decoder",
       {},
       quotedBlock(quote, "x"),
       "",
       Outcome::kPlaced,
       ""},
      {"a quoted bare block, internal decoder off",
       {"INTERNALDECODER NO"},
       quotedBlock(quote, "x"),
       "",
       Outcome::kPlacedOrBad,
       ""},
      {"no space for the cleaned copy's write",
       {},
       quotedBlock(quote, "x"),
       "inject=write:error=ENOSPC",
       Outcome::kBad,
       "! Can't clean: writing "},
      {"EIO on the cleaned copy's fsync",
       {},
       quotedBlock(quote, "x"),
       "inject=fsync,fdatasync:error=EIO",
       Outcome::kBad,
       "! Can't clean: syncing "},
      {"EIO on the cleaned copy's rename",
       {},
       quotedBlock(quote, "x"),
       "inject=rename,renameat,renameat2:error=EIO",
       Outcome::kBad,
       "! Can't clean: putting the cleaned copy in place of "},
      {"EROFS on the cleaned copy's create",
       {},
       quotedBlock(quote, "x"),
       "inject=open,openat:error=EROFS",
       Outcome::kBad,
       "! Can't clean: creating "},
      {"a 61-character upper-case M line before the begin line",
       {"DECODERNAME " + failing},
       {"Hello All!", mLine, ""},
       "",
       Outcome::kPlaced,
       ""},
      {"\"Section 2 of the FAQ\" before the data",
       {"DECODERNAME " + failing},
       {"Section 2 of the FAQ follows below."},
       "",
       Outcome::kPlaced,
       ""},
      {"a quoted block of the file's own name",
       {},
       quotedBlock(quote, "real.zip"),
       "",
       Outcome::kBad,
       "! Size or sum differs: "},
      {"an external decoder that writes another file",
       {"INTERNALDECODER NO", "DECODERNAME " + wrong},
       {},
       "",
       Outcome::kBad,
       "! Size or sum differs: "},
      {"the same without sum lines: the declared size decides",
       {"INTERNALDECODER NO", "DECODERNAME " + wrong},
       {},
       "",
       Outcome::kBad,
       "! Size or sum differs: size 40000 expected, 300 decoded",
       false},
  };
  std::vector<std::string> skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The sanitizers' runtime opens and writes files of its own at moments
    // of its own, so a call found by count in one run is not the same call
    // in the next.
    if (!row.inject.empty() && (!strace || sanitized)) {
      skipped.push_back(row.name);
      continue;
    }
    auto prepare = [&]() {
      reset();
      config = row.config;
      config.push_back("TEMPORARYBADPATH " + dir / "tbad");
      EncodedFile file;
      file.name = "REAL.ZIP";
      file.data = real;
      file.text.firstMessageLines = row.message;
      file.text.sectionSums = row.sums;
      file.text.entireSum = row.sums;
      return add(file);
    };
    WrittenFile written = prepare();
    std::string inject = row.inject;
    if (!inject.empty()) {
      // The cleaned copy has a random hidden name, so the fault is placed by
      // count: a run without it tells which call of the set touches the
      // copy, then the same base is made again.
      inject += ":when=" + std::to_string(callTouching(inject, dir / "base/.zumbra-"));
      written = prepare();
    }
    std::string index = contents("base", written.indexName);
    std::vector<std::string> sections;
    for (const std::string& s : written.sectionFiles) sections.push_back(contents("base", s));

    RunResult r =
        inject.empty() ? run() : runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-e", inject});
    // Never the quote, nor anything kept aside.
    for (const std::string& name : names("files")) {
      EXPECT_FALSE(contents("files", name) == quote) << name;
    }
    EXPECT_EQ(names("tbad"), std::vector<std::string>{});
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
    if (!row.logged.empty()) {
      EXPECT_TRUE(loggedStartingWith(row.logged)) << logText();
    }
    bool placed = has("files", "REAL.ZIP");
    if (row.outcome == Outcome::kPlaced || (row.outcome == Outcome::kPlacedOrBad && placed)) {
      EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
      EXPECT_TRUE(sameBytes(contents("files", "REAL.ZIP"), real));
      EXPECT_EQ(recordedSize(), 40000);
      EXPECT_FALSE(
          logged("+ Decoding uncleaned: " + upper(dir / "base") + "\\" + written.sectionFiles[0]))
          << logText();
    } else {
      EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
      checkKeptAsItWas(written, index, sections);
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "rows left out (strace cannot trace here, or sanitizers run): "
                 << skipped.size();
  }
}

TEST_F(DecodeAcceptance, NamesDecodeUnderTheIndexName) {
  const std::string realMail = std::string(ZUMBRA_SHARED_DIR) + "/realmail/INYAN001.UUE";
  auto countedHeader = [](int s, int count, const std::string& name) {
    return "section " + std::to_string(s) + " of " + std::to_string(count) + " of file " + name +
           "  < uuencode >";
  };
  struct Row {
    const char* name;
    std::string fileName;    // of the index
    std::string postedName;  // in the headers and the begin line ("": the real message)
    int sections;
    bool internal;
    bool countedHeaders;
    // Refused as not the file: sharutils uudecode takes the four blank
    // lines in the real message's data for lines of 45 bytes.
    bool refused = false;
  };
  const std::vector<Row> rows = {
      {"the real message of 1997", "IN-YAN.ZIP", "", 1, true, false},
      {"the real message of 1997, uudecode", "IN-YAN.ZIP", "", 1, false, false, true},
      {"a name with a blank, one section", "MY FILE.ZIP", "my file.zip", 1, true, false},
      {"a name with a blank, three sections", "MY FILE.ZIP", "MY FILE.ZIP", 3, true, true},
      {"an 8.3 index of a long name, one section", "LONGERNA.ZIP", "longername.zip", 1, true,
       false},
      {"an 8.3 index of a long name, four sections", "LONGERNA.ZIP", "longername.zip", 4, true,
       true},
      {"an 8.3 index of a long name, uudecode", "LONGERNA.ZIP", "longername.zip", 1, false, false},
  };
  bool realSkipped = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    config = {row.internal ? "INTERNALDECODER YES" : "INTERNALDECODER NO"};
    std::string expected;
    if (row.postedName.empty()) {
      if (!fileExists(realMail)) {
        realSkipped = true;
        continue;
      }
      writeFile(dir / "base/INYAN001.UUE", readFile(realMail));
      TestIndex index;
      index.fileName = row.fileName;
      index.areaTag = "SU.PASCAL.MODULA.ADA";
      index.indexName = "INYAN001.J01";
      index.subject = "in-yan.zip";
      TestSection section;
      section.file = "INYAN001.UUE";
      index.sections = {section};
      writeIndex(dir / "base/INYAN001.J01", index);
    } else {
      EncodedFile file;
      file.name = row.fileName;
      file.postedName = row.postedName;
      file.sections = row.sections;
      file.data = randomBytes(20000, 81);
      if (row.countedHeaders) file.text.header = countedHeader;
      expected = add(file).data;
    }
    RunResult r = run();
    if (row.refused) {
      EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
      EXPECT_TRUE(logged("! Size or sum differs: sum/size 46273/1153 expected, 15233/1333 decoded"))
          << logText();
      EXPECT_EQ(names("files"), std::vector<std::string>{});
      EXPECT_TRUE(has("base", "INYAN001.J01"));
      continue;
    }
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    if (!has("files", row.fileName)) {
      ADD_FAILURE() << row.fileName << " not placed\n" << r.out;
      continue;
    }
    std::string placed = contents("files", row.fileName);
    if (row.postedName.empty()) {
      EXPECT_EQ(placed.size(), 1153u);
      EXPECT_EQ(bsdSum(placed), 46273);
      EXPECT_EQ(placed.substr(0, 4), "PK\x03\x04");
    } else {
      EXPECT_TRUE(sameBytes(placed, expected));
    }
    EXPECT_FALSE(loggedStartingWith("! Size or sum differs: ")) << logText();
  }
  if (realSkipped) GTEST_SKIP() << "no real mail sample: its rows were not run";
}

}  // namespace
}  // namespace zumbra::testing
