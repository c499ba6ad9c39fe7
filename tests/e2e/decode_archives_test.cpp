// Archives through the whole program with the real archivers (zip, unzip,
// arj, 7z; scripts/deps.sh installs them, the tests skip without them):
// FILE_ID.DIZ in the file lists, the descriptor into archives, repacking
// with the sample repacker, hostile names, and a run killed between the
// move and the list entries completed by the next one.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` through /bin/sh; its standard output.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    ::pclose(pipe);
  }
  return text;
}

std::string shQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const std::string kZipBlock =
    "ARCHIVER ZIP DEFAULT\r\n"
    "  UNPACK unzip -o -j -qq -C %s %z -d %d\r\n"
    "  PACK   zip -j -q %s %d\r\n";
const std::string kArjBlock =
    "ARCHIVER ARJ\r\n"
    "  UNPACK arj e -y %s %d %z\r\n"
    "  PACK   arj a -e -y %s %d\r\n"
    "END\r\n";

class DecodeArchives : public DecodeBase {
 protected:
  void SetUp() override {
    for (const char* program : {"zip", "unzip", "arj"}) {
      if (!installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    config = {"DIZINFO YES", "UPDATEDESCRIPTION YES"};
  }

  // The archiver list: the ZIP block (its end and `zipExtra` inside it),
  // then `more`.
  void archiverList(const std::string& zipExtra = "", const std::string& more = kArjBlock) {
    writeFile(dir / "home/COMPRESS.LST", kZipBlock + zipExtra + "END\r\n" + more);
  }

  // An archive made by `command` ("zip -j -q", "arj a -e -y") of `members`
  // (name and contents), its bytes.
  std::string archive(const std::string& command, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& members) {
    std::string work = dir / "make/";
    fs::remove_all(work);
    fs::create_directories(work);
    std::string names;
    for (const auto& [member, data] : members) {
      writeFile(work + member, data);
      names += " " + shQuoted(member);
    }
    output("cd " + shQuoted(work) + " && " + command + " " + shQuoted(name) + names +
           " >/dev/null");
    std::string bytes = readFile(work + name);
    EXPECT_FALSE(bytes.empty()) << command << " made nothing";
    return bytes;
  }

  WrittenFile addFile(const std::string& name, const std::string& data,
                      const std::string& comment = "From the message",
                      const std::string& area = "TEST.AREA") {
    EncodedFile file;
    file.name = name;
    file.postedName = name;
    file.data = data;
    file.text.firstMessageLines = {"COMMENT " + comment};
    file.index.areaTag = area;
    return add(file);
  }

  std::string members(const std::string& path) { return output("unzip -Z1 " + shQuoted(path)); }

  static bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // Copies the sample repacker into the home and names it in the list.
  std::string sampleRepacker() {
    fs::copy_file(std::string(ZUMBRA_SOURCE_DIR) + "/examples/home/repack-to-zip",
                  dir / "home/repack-to-zip", fs::copy_options::overwrite_existing);
    return "  REPACK ./repack-to-zip %d\r\n";
  }
};

TEST_F(DecodeArchives, FileIdDizOfAZipAndAnArjDescribesThemInTheLists) {
  archiverList();
  writeFile(dir / "home/secret", "root:x:0:0:secret\n");
  // A CR inside a line of FILE_ID.DIZ is no line end: the line stays one.
  addFile("TOOL.ZIP", archive("zip -j -q -X", "TOOL.ZIP",
                              {{"FILE_ID.DIZ", "Great tool\rReplaces *.*\r\nsecond line\r\n"},
                               {"TOOL.TXT", "text"}}));
  // Art on the first line: DESCRIPT.ION takes the message's description.
  // arj matches member names case-sensitively: the member is in capitals.
  addFile("SPELL.ARJ",
          archive("arj a -e -y", "SPELL.ARJ",
                  {{"FILE_ID.DIZ", "\xC9\xCD\xCD\xCD\xBB 1997\r\nSpeller for mail\r\n"},
                   {"SPELL.DOC", "doc"}}),
          "A spelling checker");
  addFile("NODIZ.ZIP", archive("zip -j -q -X", "NODIZ.ZIP", {{"A.TXT", "a"}}), "No diz here");
  // unzip restores links: a FILE_ID.DIZ that is one is never read.
  fs::create_directories(dir / "make2");
  fs::create_symlink(dir / "home/secret", dir / "make2/FILE_ID.DIZ");
  output("cd " + shQuoted(dir / "make2") + " && zip -y -q -X LINK.ZIP FILE_ID.DIZ");
  addFile("LINK.ZIP", readFile(dir / "make2/LINK.ZIP"), "Linked diz");

  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(holds(summary(r), "Ok: 4, Bad: 0") && holds(summary(r), "DiZ: 2")) << summary(r);
  std::string bbs = contents("files", "FILES.BBS");
  std::string ion = contents("files", "DESCRIPT.ION");
  EXPECT_TRUE(holds(bbs, "TOOL.ZIP     Great tool Replaces *.*\r\n>second line\r\n")) << bbs;
  EXPECT_TRUE(holds(ion, "TOOL.ZIP Great tool Replaces *.*\r\n")) << ion;
  EXPECT_TRUE(holds(bbs, "SPELL.ARJ    \xC9\xCD\xCD\xCD\xBB 1997\r\n>Speller for mail\r\n")) << bbs;
  EXPECT_TRUE(holds(ion, "SPELL.ARJ A spelling checker\r\n")) << ion;
  EXPECT_TRUE(holds(bbs, "NODIZ.ZIP    No diz here\r\n")) << bbs;
  EXPECT_TRUE(holds(bbs, "LINK.ZIP     Linked diz\r\n")) << bbs;
  EXPECT_FALSE(holds(bbs + ion, "secret"));
  EXPECT_TRUE(holds(r.out, "Getting FILE_ID.DIZ information...DiZ info not found.\n")) << r.out;
  EXPECT_TRUE(holds(logText(),
                    "FILE_ID.DIZ not taken: " + dir / "files/LINK.ZIP" + " (not a regular file)"))
      << logText();
  // The work directories of the unpacker are gone.
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(DecodeArchives, TheDescriptorGoesIntoTheArchiveOrANewOne) {
  archiverList();
  config.push_back("DESCRIPTORMODE MOVE *.DIZ");
  config.push_back("RESULTRULES KEEP.AREA " + dir / "keep" + " $AZIP");
  config.push_back("RESULTRULES PLUS.AREA " + dir / "plus" + " $AZIP+");
  fs::create_directories(dir / "keep");
  fs::create_directories(dir / "plus");
  addFile("FOO.ZIP", archive("zip -j -q -X", "FOO.ZIP", {{"README.TXT", "read me"}}));
  addFile("TOOL.EXE", "MZ a program of the test");
  std::string arj = archive("arj a -e -y", "OLD.ARJ", {{"OLD.DOC", "old document"}});
  addFile("OLD.ARJ", arj, "Kept as ARJ", "KEEP.AREA");
  addFile("NEW.ARJ", archive("arj a -e -y", "NEW.ARJ", {{"NEW.DOC", "new document"}}),
          "Packed into a ZIP", "PLUS.AREA");

  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(holds(summary(r), "Ok: 4, Bad: 0")) << r.out;
  // An archive of its type receives the descriptor under the wanted name.
  EXPECT_EQ(members(dir / "files/FOO.ZIP"), "README.TXT\nFOO.DIZ\n");
  EXPECT_TRUE(holds(r.out, "Adding descriptor to archive (ZIP)...Ok\n")) << r.out;
  // A program is packed into a new ZIP by the default archiver; the
  // program itself is gone, the lists name the archive.
  EXPECT_EQ(members(dir / "files/TOOL.ZIP"), "TOOL.EXE\nTOOL.DIZ\n");
  EXPECT_FALSE(has("files", "TOOL.EXE"));
  EXPECT_TRUE(holds(contents("files", "FILES.BBS"), "TOOL.ZIP     From the message\r\n"));
  EXPECT_TRUE(holds(logText(), "+ CR&MOV(ZIP): ")) << logText();
  // $A ZIP keeps an ARJ an ARJ (with the descriptor in it); $A ZIP+ packs
  // it into a new ZIP.
  EXPECT_EQ(names("keep"), (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "OLD.ARJ"}));
  EXPECT_TRUE(holds(output("arj l " + shQuoted(dir / "keep/OLD.ARJ")), "OLD.DIZ"));
  EXPECT_EQ(names("plus"), (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "NEW.ZIP"}));
  EXPECT_EQ(members(dir / "plus/NEW.ZIP"), "NEW.ARJ\nNEW.DIZ\n");
  // MOVE keeps no descriptor beside the files.
  EXPECT_EQ(names("files"),
            (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", "FOO.ZIP", "TOOL.ZIP"}));
}

TEST_F(DecodeArchives, APackerThatFailsLeavesTheFileAsDecoded) {
  std::string failing = script("badzip", "printf 'PK half' > \"$1\"; exit 1");
  writeFile(dir / "home/COMPRESS.LST",
            "ARCHIVER ZIP DEFAULT\r\n UNPACK unzip -o -j -qq -C %s %z -d %d\r\n"
            " PACK " +
                failing + " %s %d\r\nEND\r\n");
  config.push_back("DESCRIPTORMODE MOVE FILE_ID.DIZ");
  std::string zip = archive("zip -j -q -X", "FOO.ZIP", {{"README.TXT", "read me"}});
  addFile("FOO.ZIP", zip);
  addFile("TOOL.EXE", "MZ a program of the test");
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(holds(summary(r), "Ok: 2, Bad: 0")) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), zip));
  EXPECT_EQ(contents("files", "TOOL.EXE"), "MZ a program of the test");
  EXPECT_FALSE(has("files", "TOOL.ZIP"));
  EXPECT_TRUE(holds(r.out, "Error updating archive!")) << r.out;
  EXPECT_TRUE(holds(r.out, "Error creating archive!")) << r.out;
  EXPECT_TRUE(logged("! Error updating archive"));
  EXPECT_TRUE(logged("! Error creating archive"));
}

TEST_F(DecodeArchives, TheSampleRepackerConvertsArchivesOnlyAndRefusesTheRest) {
  if (!installed("7z")) GTEST_SKIP() << "7z is not installed";
  const std::string repack = sampleRepacker();
  struct Row {
    const char* name;
    bool arjListed;
    bool rearchKnown;
    const char* placed;  // the name in the area afterwards
    bool repacked;
  };
  std::string arj = archive("arj a -e -y", "T.ARJ", {{"TOOL.DOC", "the tool's document"}});
  std::string docx = archive("zip -j -q -X", "R.DOCX", {{"word.xml", "<w/>"}});
  std::string elf = readFile("/bin/true");
  const Row rows[] = {
      {"TOOL.ARJ", false, false, "TOOL.ZIP", true},  // ARJ not listed: repacked
      {"TOOL.ARJ", true, false, "TOOL.ARJ", false},  // listed: kept
      {"TOOL.ARJ", true, true, "TOOL.ZIP", true},    // listed, REARCHKNOWN: repacked
      {"README.TXT", false, false, "README.TXT", false},
      {"PROG.EXE", false, false, "PROG.EXE", false},        // an ELF program
      {"REPORT.DOCX", false, false, "REPORT.DOCX", false},  // 7z opens it as a zip
      {"foo.zip", false, false, "foo.zip", false},          // of the repack type
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.arjListed ? " listed" : "") +
                 (row.rearchKnown ? " rearchknown" : ""));
    for (const char* d : {"base", "files", "temp"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    archiverList(repack, row.arjListed ? kArjBlock : "");
    config = {"DIZINFO YES", "UPDATEDESCRIPTION YES", "DUPECHECK NO",
              std::string("REARCHKNOWN ") + (row.rearchKnown ? "YES" : "NO")};
    std::string name = row.name;
    std::string data = name == "TOOL.ARJ"      ? arj
                       : name == "README.TXT"  ? std::string("plain text\r\n")
                       : name == "PROG.EXE"    ? elf
                       : name == "REPORT.DOCX" ? docx
                                               : archive("zip -j -q -X", "f.zip", {{"A", "a"}});
    addFile(name, data);
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(holds(summary(r), "Ok: 1, Bad: 0")) << r.out;
    EXPECT_EQ(names("files"), (std::vector<std::string>{"DESCRIPT.ION", "FILES.BBS", row.placed}));
    const bool offered = name != "foo.zip" && !(row.arjListed && !row.rearchKnown);
    EXPECT_EQ(holds(r.out, "Repacking with '"), offered) << r.out;
    if (row.repacked) {
      EXPECT_EQ(members(dir / "files/" + row.placed), "TOOL.DOC\n");
    } else {
      EXPECT_TRUE(sameBytes(contents("files", row.placed), data));
      EXPECT_EQ(holds(r.out, "Error repacking archive!"), offered) << r.out;
    }
    EXPECT_TRUE(holds(contents("files", "FILES.BBS"), std::string(row.placed) + " "));
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
  }
}

TEST_F(DecodeArchives, ARepackerThatTakesItsInputAndFailsLeavesTheIndex) {
  std::string greedy = script("greedy", "rm -f \"$1\"; exit 3");
  archiverList("  REPACK " + greedy + " %d\r\n", "");
  WrittenFile tool = addFile("TOOL.ARJ", "ARJ-ish bytes");
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(holds(summary(r), "Ok: 0, Bad: 1")) << r.out;
  EXPECT_TRUE(inBase(tool));
  EXPECT_EQ(names("files"), std::vector<std::string>{});
  EXPECT_TRUE(holds(logText(), "Repacker removed its input: ")) << logText();
  EXPECT_TRUE(logged("! " + greedy + " = 3")) << logText();
}

TEST_F(DecodeArchives, HostileNamesReachTheUnpackerUnchangedAndRunNothing) {
  // The archiver starts in the run's temporary directory: a command that
  // ran would leave MARKER there, or wherever it was run.
  std::string recorder =
      script("record", "printf '%s\\n' \"$1\" >> " + shQuoted(dir / "args") + "; exit 0");
  writeFile(dir / "home/COMPRESS.LST", "ARCHIVER ZIP\r\n UNPACK " + recorder + " %s %d\r\n PACK " +
                                           recorder + " %s %d\r\nEND\r\n");
  const std::vector<std::string> hostile = {"a;touch MARKER;.zip", "$(touch MARKER).zip",
                                            "`touch MARKER` 'q'.zip"};
  for (const std::string& name : hostile) addFile(name, "PK not really: " + name);
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(output("find " + shQuoted(dir.path()) + " -name MARKER"), "");
  std::string seen = readFile(dir / "args");
  for (const std::string& name : hostile) {
    EXPECT_TRUE(holds(seen, dir / "files/" + name + "\n")) << seen;
  }
}

// The unpacker is started without a shell, in one work directory for the
// whole run, and still gets every name unchanged: each archive's own
// FILE_ID.DIZ reaches the lists, and nothing of it is left afterwards.
TEST_F(DecodeArchives, TheUnpackerStartsWithoutAShellInOneWorkDirectory) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (std::getenv("ZUMBRA_SANITIZED")) GTEST_SKIP() << "the sanitizers do not work under strace";
  archiverList();
  const std::vector<std::string> posted = {"IT 'Q'.ZIP", "A B.ZIP", "$(ID).ZIP", "`X`.ZIP",
                                           "PLAIN.ZIP"};
  for (std::size_t n = 0; n < posted.size(); ++n) {
    addFile(posted[n], archive("zip -j -q -X", "A.ZIP",
                               {{"FILE_ID.DIZ", "Diz number " + std::to_string(n) + "\r\n"},
                                {"DATA.TXT", "data " + std::to_string(n)}}));
  }
  addFile("NODIZ.ZIP", archive("zip -j -q -X", "N.ZIP", {{"A.TXT", "a"}}), "No diz here");
  std::string trace = dir / "trace";
  RunResult r = runUnderStrace({"-f", "-qq", "-e", "trace=execve,mkdir", "-o", trace});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(holds(summary(r), "Ok: 6, Bad: 0") && holds(summary(r), "DiZ: 5")) << summary(r);
  std::string bbs = contents("files", "FILES.BBS");
  for (std::size_t n = 0; n < posted.size(); ++n) {
    EXPECT_TRUE(holds(bbs, "Diz number " + std::to_string(n) + "\r\n")) << bbs;
  }
  EXPECT_TRUE(holds(bbs, "NODIZ.ZIP    No diz here\r\n")) << bbs;
  int unzips = 0;
  int shells = 0;
  int workDirectories = 0;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (holds(line, "execve(\"") && holds(line, "/unzip\"")) ++unzips;
    if (holds(line, "execve(\"/bin/sh\"")) ++shells;
    // The run's private directory, and one work directory inside it.
    if (holds(line, "mkdir(\"" + dir / "temp/.zumbra-")) ++workDirectories;
  }
  EXPECT_EQ(unzips, 6);
  EXPECT_EQ(shells, 0);
  EXPECT_EQ(workDirectories, 2);
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

// Killed after the move, before the FILES.BBS entry, with DESCRIPTORMODE
// COPY (the descriptor went into the archive) and with a repacked archive:
// the next run completes the file by its marker, though the archive placed
// is not the file decoded: one entry, one archive, one descriptor, one
// dupe record, and a re-post is a dupe.
TEST_F(DecodeArchives, AKillBetweenPlacingAndTheListsIsCompletedOnce) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (!installed("7z")) GTEST_SKIP() << "7z is not installed";
  struct Row {
    const char* name;  // decoded
    bool repack;
    const char* placed;
    const char* members;
  };
  const Row rows[] = {
      {"TOOL.ZIP", false, "TOOL.ZIP", "TOOL.DOC\nFILE_ID.DIZ\n"},
      {"TOOL.ARJ", true, "TOOL.ZIP", "TOOL.DOC\nFILE_ID.DIZ\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* d : {"base", "files", "temp", "dupes"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
    archiverList(row.repack ? sampleRepacker() : "", "");
    config = {"DIZINFO YES", "DESCRIPTORMODE COPY FILE_ID.DIZ", "ERASEAFTERDECODING YES",
              "DUPECHECK MOVE"};
    const std::string name = row.name;
    WrittenFile tool = addFile(
        name, row.repack ? archive("arj a -e -y", "T.ARJ", {{"TOOL.DOC", "the tool's document"}})
                         : archive("zip -j -q -X", "T.ZIP", {{"TOOL.DOC", "the tool's document"}}));
    RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "files/FILES.BBS",
                                  "-e", "inject=all:signal=KILL"});
    ASSERT_EQ(r.termSignal, SIGKILL) << r.out;
    ASSERT_TRUE(has("files", row.placed));
    EXPECT_TRUE(has("base", ".zumbra-place-" + tool.indexName));

    r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(holds(summary(r), "Ok: 1, Bad: 0")) << r.out;
    EXPECT_TRUE(logged("+ Resume: " + dir / "files/" + row.placed)) << logText();
    EXPECT_FALSE(holds(r.out, "Repacking")) << r.out;
    EXPECT_FALSE(holds(r.out, "Adding descriptor")) << r.out;
    EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "TOOL.UD", row.placed}));
    EXPECT_EQ(members(dir / "files/" + row.placed), row.members);
    std::string bbs = contents("files", "FILES.BBS");
    // One entry (its description is the FILE_ID.DIZ the archive now holds).
    EXPECT_EQ(bbs.rfind(std::string(row.placed) + " ", 0), 0u) << bbs;
    EXPECT_EQ(bbs.find("\n" + std::string(row.placed)), std::string::npos) << bbs;
    EXPECT_EQ(names("base"), std::vector<std::string>{});
    // The dupe base knows the file as it was decoded: a re-post is a dupe.
    EXPECT_EQ(readFile(dir / "home/vorlanx.dup").size(), 12u);
    addFile(name, tool.data);
    r = run();
    EXPECT_TRUE(holds(r.out, "Dupe moved.")) << r.out;
  }
}

}  // namespace
}  // namespace zumbra::testing
