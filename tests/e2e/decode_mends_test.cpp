// The ways in which a file could be lost or corrupted on its way through
// the built program, each closed: failed moves, names running out, missing
// sections, REPLACES of failed files, lines that look like section
// headers, hidden file lists, decoders that die or leave stale output, and
// paths longer than DOS allowed.
#include <memory>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"
#include "platform/platform.h"

namespace zumbra::testing {
namespace {

// Each test sets configuration lines, encodes files into a temporary base, runs the built program,
// and then compares the summary line, the log, the directories and often the index with what
// should have survived. The configuration is written at the start of each run, so changes to
// `config` count only when made before it. Directories and the records in the home directory live
// on between runs of one test. Some tests depend on that to meet a file twice; others empty the
// base between rounds so that a leftover index is not scanned again.
class DecodeMend : public DecodeBase {
 protected:
  // The fixture's own constructor has already made `dir` and its standard directories; only the
  // place for files set aside by TEMPORARYBADPATH is added.
  DecodeMend() { fs::create_directories(dir / "tbad"); }
  // The trailing slash lets a test append a file name directly and get the full path as the
  // program prints it in messages.
  std::string sys(const std::string& relative) const { return dir / relative + "/"; }
  // A FILES.BBS entry of one line.
  static std::string formatEntry(const std::string& name, const std::string& text) {
    // The name column is 12 wide, followed by one blank: "FILES.000" gets three blanks of padding,
    // while "DESCRIPT.000" fills the column exactly. A longer name would be cut by the resize, so
    // callers pass names of 8.3 form.
    std::string padded = name;
    padded.resize(12, ' ');
    return padded + " " + text + "\r\n";
  }
};

// Runs the same failure twice, with and without a directory for files that could not be placed. In
// both rounds the old file, the index and the sections must survive; only the fate of the decoded
// copy differs.
TEST_F(DecodeMend, FailedMoveKeepsTheOldFileTheIndexAndTheDecodedFile) {
  for (bool withBadPath : {true, false}) {
    SCOPED_TRACE(withBadPath ? "TEMPORARYBADPATH" : "no TEMPORARYBADPATH");
    fs::create_directories(dir / "ro");
    // Lives for one round only: its destructor unmounts the tmpfs or restores the permission bits,
    // so the next round can set the directory up again.
    ReadOnlyDirectory readOnly(dir / "ro", {{"FOO.ZIP", "older"}});
    if (!readOnly.ok()) GTEST_SKIP() << "no read-only directory can be had here";
    // OVERWRITE allows the older FOO.ZIP to be replaced, and erasing after decoding would remove
    // the sections of a file counted as good. Both are on so that a move wrongly taken for a
    // success would show as a loss. This RESULT_PATH comes after the default one and therefore
    // wins.
    config = {"RESULT_PATH " + dir / "ro", "RESULTEXIST OVERWRITE", "ERASEAFTERDECODING YES",
              "LASTDECODEDLIST " + dir / "decoded.lst"};
    if (withBadPath) config.push_back("TEMPORARYBADPATH " + dir / "tbad");
    WrittenFile foo = add(EncodedFile{});
    // Taken before the run, so that the later comparison covers the whole index and not just its
    // status.
    std::string index = contents("base", foo.indexName);

    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
    EXPECT_NE(r.out.find("Move to destination: " + sys("ro") + "FOO.ZIP...Error!\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(logged("! Error moving to destination!")) << logText();
    EXPECT_EQ(contents("ro", "FOO.ZIP"), "older");
    EXPECT_TRUE(inBase(foo));
    EXPECT_EQ(contents("base", foo.indexName), index);
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
    // A file that never reached its destination must be recorded neither as decoded nor as known,
    // or a later attempt could be treated as a dupe.
    EXPECT_FALSE(fileExists(dir / "decoded.lst"));
    EXPECT_EQ(readFile(dir / "home/vorlanx.dup"), "");
    if (withBadPath) {
      EXPECT_TRUE(sameBytes(contents("tbad", "FOO.ZIP"), foo.data));
    } else {
      // Without TEMPORARYBADPATH no decoded copy is kept anywhere, which is acceptable because the
      // sections in the base can be decoded again.
      EXPECT_EQ(names("tbad"), std::vector<std::string>{});
    }
    // The base still holds this round's file, as checked above. Emptying it keeps the next round
    // at one scanned file, and emptying "tbad" lets that round prove that nothing was put there.
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    fs::remove_all(dir / "tbad");
    fs::create_directories(dir / "tbad");
  }
}

// The first run decodes the data and makes it known; the second meets the same bytes under another
// name and cannot move them to the dupe directory.
TEST_F(DecodeMend, DupeThatCannotBeMovedKeepsItsIndex) {
  config = {"DUPECHECK MOVE", "ERASEAFTERDECODING YES", "TEMPORARYBADPATH " + dir / "tbad"};
  EncodedFile file;
  file.data = randomBytes(6000, 17);
  add(file);
  ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
  // Made only after the first run and with no files in it, so the obstacle concerns just the dupe
  // of the second run.
  ReadOnlyDirectory readOnly(dir / "dupes", {});
  if (!readOnly.ok()) GTEST_SKIP() << "no read-only directory can be had here";

  // Only the name changes. The equal contents are what make BAR.ZIP a dupe.
  EncodedFile again = file;
  again.name = "BAR.ZIP";
  WrittenFile bar = add(again);
  std::string index = contents("base", bar.indexName);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("CRC Dupecheck: Dupe moved.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("! Error moving to destination!")) << logText();
  // Neither erased nor marked: the next run meets it again.
  EXPECT_TRUE(inBase(bar));
  EXPECT_EQ(contents("base", bar.indexName), index);
  EXPECT_TRUE(sameBytes(contents("tbad", "BAR.ZIP"), file.data));
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

// A file named like FILES.BBS or DESCRIPT.ION must get a numbered name whatever RESULTEXIST says,
// and even when no list exists yet. The lists must then describe it under the new name.
TEST_F(DecodeMend, DecodedFileNeverTakesTheNameOfAFileList) {
  struct Case {
    std::string name;
    std::string policy;
    bool listThere;
    std::string placed;
  };
  // The number takes the place of the extension and the stem keeps its letter case, so "files.bbs"
  // becomes "files.000". OVERWRITE and SKIP are included because neither may act on a list as if
  // it were an ordinary older file.
  const std::vector<Case> cases = {
      {"FILES.BBS", "OVERWRITE", true, "FILES.000"},
      {"FILES.BBS", "SKIP", true, "FILES.000"},
      {"files.bbs", "RENAME", false, "files.000"},  // names compare in any case
      {"DESCRIPT.ION", "OVERWRITE", true, "DESCRIPT.000"},
  };
  const std::string oldBbs = "OLD.ZIP      An old one\r\n";
  const std::string oldIon = "OLD.ZIP An old one\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.policy);
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "files");
    // Dropping the dupe record keeps a file decoded in one case from influencing the next.
    fs::remove(dir / "home/vorlanx.dup");
    if (c.listThere) {
      writeFile(dir / "files/FILES.BBS", oldBbs);
      writeFile(dir / "files/DESCRIPT.ION", oldIon);
    }
    // FILES.BBS updates are already on in the defaults. With this line both lists are written, so
    // each must gain exactly one entry.
    config = {"RESULTEXIST " + c.policy, "UPDATEDESCRIPTION YES"};
    EncodedFile file;
    file.name = c.name;
    file.text.firstMessageLines = {"COMMENT A list of files"};
    WrittenFile written = add(file);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_NE(r.out.find("renamed to '" + c.placed + "'\n"), std::string::npos) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", c.placed), written.data));
    // Existing text must stay in front of the new entry; where there was no list, the entry is the
    // whole file.
    std::string before = c.listThere ? oldBbs : "";
    EXPECT_EQ(contents("files", "FILES.BBS"), before + formatEntry(c.placed, "A list of files"));
    EXPECT_EQ(contents("files", "DESCRIPT.ION"),
              (c.listThere ? oldIon : "") + c.placed + " A list of files\r\n");
  }
}

// The two cases differ only in the contents of FOO.UD: text that is not a descriptor must stay,
// while an older descriptor may be replaced.
TEST_F(DecodeMend, DescriptorNeverReplacesADecodedFile) {
  config = {"DESCRIPTORMODE NORMAL"};
  struct Case {
    std::string there;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"a decoded file that has the descriptor's name", false},
      {"* Description of file OLD.ZIP (OLD.ZIP)\r\n\r\nold\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.there);
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "files");
    writeFile(dir / "files/FOO.UD", c.there);
    WrittenFile foo = add(EncodedFile{});
    RunResult r = run({"-C"});
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
    std::string descriptor = contents("files", "FOO.UD");
    if (c.replaced) {
      // Searching backwards from position 0 can match only at the start, so 0 means that the file
      // begins with the heading for the new FOO.ZIP and no longer with the one for OLD.ZIP.
      EXPECT_EQ(
          descriptor.rfind("* Description of file " + sys("files") + "FOO.ZIP (FOO.ZIP)\r\n", 0),
          0u)
          << descriptor;
    } else {
      EXPECT_EQ(descriptor, c.there);
    }
  }
}

// Both erase options are on, yet the refusal must leave the sections and the index untouched,
// although the file counts as bad.
TEST_F(DecodeMend, TemporaryDirectoryAsDestinationIsRefused) {
  config = {"RESULT_PATH " + dir / "temp", "ERASEBADDECODED YES", "ERASEAFTERDECODING YES"};
  WrittenFile foo = add(EncodedFile{});
  std::string index = contents("base", foo.indexName);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_TRUE(logged("! Destination is the temporary directory: " + sys("temp"))) << logText();
  EXPECT_EQ(contents("base", foo.indexName), index);
  EXPECT_TRUE(inBase(foo));
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(DecodeMend, TemporaryDirectoryInTheBaseIsRefused) {
  // A file named like another file's section must not make the decoders'
  // clean start delete that section.
  config = {"TEMP_PATH " + dir / "base"};
  EncodedFile otherFile;
  otherFile.name = "OTHER.ZIP";
  otherFile.prefix = "OTHER";
  WrittenFile other = add(otherFile);
  EncodedFile fooFile;
  // The decoded name equals the name of OTHER.ZIP's first section file. With the temporary
  // directory set to the base, the work path would be that very section.
  fooFile.name = other.sectionFiles[0];
  fooFile.prefix = "FOOFI";
  WrittenFile foo = add(fooFile);
  // Comparing the whole listing before and after also catches stray files left in the base, not
  // only missing sections.
  std::vector<std::string> before = names("base");
  RunResult r = run({"-C"});
  EXPECT_EQ(summary(r), counters(2, 0, 2, 0, 0)) << r.out;
  EXPECT_TRUE(logged("! Temporary directory is the base: " + sys("base"))) << logText();
  EXPECT_EQ(names("base"), before);
  EXPECT_TRUE(inBase(other));
  EXPECT_TRUE(inBase(foo));
}

TEST_F(DecodeMend, NoFreeNumberedNameKeepsTheIndex) {
  writeFile(dir / "files/FOO.ZIP", "older");
  // Takes every name from FOO.000 to FOO.FFF, since 4096 values fill three hexadecimal digits.
  // Together with FOO.ZIP itself no candidate is left.
  for (int n = 0; n < 4096; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "FOO.%03X", n);
    writeFile(dir / "files/" + name, "taken");
  }
  config = {"TEMPORARYBADPATH " + dir / "tbad", "DUPECHECK NO"};
  WrittenFile foo = add(EncodedFile{});
  std::string index = contents("base", foo.indexName);
  // Two runs over the same unchanged base. The first sets the file aside as FOO.ZIP; "tbad" is not
  // emptied, so the second finds that name taken and uses FOO.000.
  for (const char* kept : {"FOO.ZIP", "FOO.000"}) {
    SCOPED_TRACE(kept);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
    EXPECT_TRUE(logged("! No free name for: " + sys("files") + "FOO.ZIP")) << logText();
    EXPECT_EQ(contents("base", foo.indexName), index);
    EXPECT_TRUE(inBase(foo));
    // The file goes aside under a numbered name when its own is taken there.
    EXPECT_TRUE(sameBytes(contents("tbad", kept), foo.data));
    EXPECT_EQ(contents("files", "FOO.ZIP"), "older");
    // The 4096 numbered files and FOO.ZIP: nothing was added or removed.
    EXPECT_EQ(names("files").size(), 4097u);
  }
}

// One file fails through its decoder's exit code, the other because a section is absent. Having
// both in one run shows whether the code of the first leaks into the index of the second.
TEST_F(DecodeMend, MissingLaterSectionIsBadWithItsIndexUnchanged) {
  std::string decoder = script("fail3", "exit 3");
  config = {"INTERNALDECODER NO", "DECODERNAME " + decoder};
  EncodedFile first;
  first.name = "FIRST.ZIP";
  WrittenFile failing = add(first);
  EncodedFile second;
  second.name = "SECOND.ZIP";
  second.sections = 3;
  WrittenFile missing = add(second);
  // Indexes count from 0, so this removes the second of three sections and leaves the first one to
  // be found.
  fs::remove(dir / ("base/" + missing.sectionFiles[1]));
  std::string index = contents("base", missing.indexName);

  RunResult r = run();
  EXPECT_EQ(summary(r), counters(2, 0, 2, 0, 0)) << r.out;
  EXPECT_TRUE(logged("! Section not exist: " + sys("base") + missing.sectionFiles[1])) << logText();
  // The exit code of the first file's decoder marks only the first file.
  EXPECT_EQ(indexStatus(failing).badErrorLevel, 3);
  EXPECT_EQ(contents("base", missing.indexName), index);
  EXPECT_EQ(indexStatus(missing).badErrorLevel, 0);
}

// REPLACES may remove the old file only once the new one has really been placed. The first half
// makes decoding fail, the second makes the new file a dupe.
TEST_F(DecodeMend, ReplacesWaitsForADecodedNewFile) {
  writeFile(dir / "files/OLD.ZIP", "the only copy");
  writeFile(dir / "files/OLD2.ZIP", "another only copy");
  std::string decoder = script("fail3", "exit 3");
  config = {"INTERNALDECODER NO", "DECODERNAME " + decoder};
  EncodedFile broken;
  broken.name = "NEW.ZIP";
  broken.text.firstMessageLines = {"REPLACES OLD.ZIP"};
  add(broken);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_EQ(contents("files", "OLD.ZIP"), "the only copy");
  EXPECT_FALSE(logged("+ Replaced: " + sys("files") + "OLD.ZIP"));

  // A dupe replaces nothing either.
  fs::remove_all(dir / "base");
  fs::create_directories(dir / "base");
  // Assigning a new list drops the failing script, so this half decodes with the default settings.
  config = {"DUPECHECK IGNORE"};
  EncodedFile known;
  known.name = "KNOWN.ZIP";
  known.data = randomBytes(4000, 99);
  add(known);
  ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
  fs::remove_all(dir / "base");
  fs::create_directories(dir / "base");
  // The same data under a new name, now asking to replace OLD2.ZIP: as an ignored dupe it never
  // arrives, so the old file must stay.
  EncodedFile dupe = known;
  dupe.name = "OLD2NEW.ZIP";
  dupe.text.firstMessageLines = {"REPLACES OLD2.ZIP"};
  add(dupe);
  r = run();
  EXPECT_TRUE(logged("$ Dupe ignored.")) << logText();
  EXPECT_EQ(contents("files", "OLD2.ZIP"), "another only copy");
}

TEST_F(DecodeMend, MessageLineLikeASectionHeaderNeverCostsTheFile) {
  EncodedFile file;
  file.sections = 2;
  file.text.firstMessageLines = {"Hello All!", "Section 2 of the FAQ follows below.",
                                 "COMMENT The FAQ"};
  WrittenFile foo = add(file);
  std::string section = contents("base", foo.sectionFiles[0]);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  // A line with "ection " and no " of file " is no header: nothing is cut,
  // so nothing needs a second try.
  EXPECT_FALSE(logged("+ Decoding uncleaned: " + sys("base") + foo.sectionFiles[0])) << logText();
  // The section file is the one received; nothing else is left beside it.
  EXPECT_EQ(contents("base", foo.sectionFiles[0]), section);
  std::vector<std::string> expected = {foo.indexName, foo.sectionFiles[0], foo.sectionFiles[1]};
  // The directory listing comes back sorted, so the expected names must be sorted too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("base"), expected);
}

TEST_F(DecodeMend, ForeignSectionIsNeverDecodedUnderTheFilesName) {
  // The first section file holds a whole foreign file before the file's
  // own code, whose checksum does not match: the file fails, and the
  // foreign code must not be taken for it.
  std::string decoder = script("fail1", "exit 1");
  // The internal decoder stays enabled here. The script writes nothing and exits with 1, so it
  // cannot rescue the file, and its code is the one expected in the index at the end.
  config = {"DECODERNAME " + decoder};
  std::string otherData = randomBytes(2000, 41);
  // Builds a complete foreign file with a header, code and a matching checksum, so that only its
  // name tells that it does not belong to FOO.ZIP.
  std::vector<std::string> foreign = {"section 1 of 1 of file other.zip", ""};
  for (const std::string& line : uuencodeLines(otherData, "other.zip")) foreign.push_back(line);
  foreign.push_back("sum -r/size " + std::to_string(bsdSum(otherData)) + "/" +
                    std::to_string(otherData.size()) + " entire input file");
  EncodedFile file;
  file.text.firstMessageLines = foreign;
  WrittenFile foo = add(file);
  std::string path = findName(dir / "base", foo.sectionFiles[0]);
  std::string text = readFile(path);
  // The foreign block stands before the file's own code, so the last match belongs to FOO.ZIP. The
  // search then goes back from there to the start of the same checksum line, leaving the foreign
  // checksum valid.
  std::size_t entire = text.rfind(" entire input file");
  std::size_t at = text.rfind("sum -r/size ", entire);
  // Replaces everything up to " entire input file", so a line such as "sum -r/size 12345/6000
  // entire input file" becomes "sum -r/size 1/1 entire input file".
  text.replace(at, entire - at, "sum -r/size 1/1");
  writeFile(path, text);

  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_FALSE(has("files", "FOO.ZIP"));
  EXPECT_FALSE(logged("+ Decoding uncleaned: " + sys("base") + foo.sectionFiles[0])) << logText();
  // The section file is the one received again.
  EXPECT_EQ(readFile(path), text);
  EXPECT_EQ(indexStatus(foo).badErrorLevel, 1);
}

// The second run has to append to a list that the first run left hidden; losing the first entry or
// the attribute would both be failures.
TEST_F(DecodeMend, HiddenDescriptIonGrowsFromRunToRun) {
  config = {"UPDATEDESCRIPTION YES"};
  EncodedFile a;
  a.name = "A.ZIP";
  a.text.firstMessageLines = {"COMMENT first"};
  add(a);
  ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
  fs::remove_all(dir / "base");
  fs::create_directories(dir / "base");
  EncodedFile b;
  b.name = "B.ZIP";
  b.text.firstMessageLines = {"COMMENT second"};
  add(b);
  ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
  EXPECT_EQ(contents("files", "DESCRIPT.ION"), "A.ZIP first\r\nB.ZIP second\r\n");
  std::unique_ptr<Platform> platform = makePosixPlatform("zumbra");
  std::uint8_t attributes = 0;
  ASSERT_TRUE(platform->getAttributes(findName(dir / "files", "DESCRIPT.ION"), attributes));
  EXPECT_TRUE(attributes & attr::kHidden);
}

// The script kills its own shell with signal 9, which is reported in the shell's manner as 128 + 9
// = 137, both in the log and in the index.
TEST_F(DecodeMend, DecoderKilledBySignalIsAFailureWithItsCode) {
  std::string decoder = script("killer", "kill -9 $$");
  config = {"INTERNALDECODER NO", "DECODERNAME " + decoder};
  WrittenFile foo = add(EncodedFile{});
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_TRUE(logged("! External 'killer', ErrorLevel: 137")) << logText();
  EXPECT_EQ(indexStatus(foo).badErrorLevel, 137);
  EXPECT_TRUE(inBase(foo));
}

TEST_F(DecodeMend, FailedDecoderOutputGoesAsideOrAway) {
  // DECODERPARAMS is "-o %F %S", so "$1" is "-o" and "$2" is the output path. The script leaves a
  // truncated file there and then fails.
  std::string decoder = script("partial", "printf partial > \"$2\"\nexit 2");
  for (bool withBadPath : {true, false}) {
    SCOPED_TRACE(withBadPath);
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    config = {"INTERNALDECODER NO", "DECODERNAME " + decoder};
    if (withBadPath) config.push_back("TEMPORARYBADPATH " + dir / "tbad");
    WrittenFile foo = add(EncodedFile{});
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
    EXPECT_EQ(indexStatus(foo).badErrorLevel, 2);
    EXPECT_EQ(names("temp"), std::vector<std::string>{});
    EXPECT_EQ(names("files"), std::vector<std::string>{});
    // Without the keyword the partial output must simply be gone, which the empty "temp" and
    // "files" show. "tbad" is not checked then, because it still holds the file of the first
    // round.
    if (withBadPath) {
      EXPECT_EQ(contents("tbad", "FOO.ZIP"), "partial");
    }
  }
}

TEST_F(DecodeMend, EveryDecoderStartsWithoutAFileAtTheWorkPath) {
  // A stale file in the temporary directory and a decoder that writes nothing.
  std::string nothing = script("nothing", "exit 0");
  std::string partial = script("partial", "printf partial > \"$2\"\nexit 2");
  struct Case {
    std::string name;
    std::vector<std::string> config;
  };
  // A decoder that exits with 0 but writes nothing must not be credited with a file already
  // present. In the second case the main decoder leaves "partial" and exits with 2, then the
  // alternative one writes nothing and ends with 0.
  const std::vector<Case> cases = {
      {"stale file", {"INTERNALDECODER NO", "DECODERNAME " + nothing}},
      {"output of the decoder before",
       {"INTERNALDECODER NO", "DECODERNAME " + partial, "ALTDECODERNAME " + nothing,
        "ALTDECODERPARAMS -o %F %S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    writeFile(dir / "temp/FOO.ZIP", "stale");
    config = c.config;
    WrittenFile foo = add(EncodedFile{});
    std::string index = contents("base", foo.indexName);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
    EXPECT_EQ(names("files"), std::vector<std::string>{});
    // The run works in a private directory inside TEMP_PATH and leaves
    // the directory's own files alone.
    EXPECT_EQ(names("temp"), std::vector<std::string>{"FOO.ZIP"});
    EXPECT_EQ(contents("temp", "FOO.ZIP"), "stale");
    // The last decoder ended with 0: the index is left for the next run.
    EXPECT_EQ(contents("base", foo.indexName), index);
  }
}

TEST_F(DecodeMend, PathsLongerThanDosAllowedWorkAndTooLongOnesAreBad) {
  // The part below the temporary directory alone has 5 + 60 + 1 + 60 = 126 characters.
  std::string deep = "base/" + std::string(60, 'b') + "/" + std::string(60, 'c');
  std::string deepFiles = "files/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(dir / deep);
  fs::create_directories(dir / deepFiles);
  config = {"UUE_PATH " + dir / deep, "RESULT_PATH " + dir / deepFiles};
  EncodedFile file;
  file.sections = 2;
  WrittenFile foo = add(file, dir / deep + "/");
  EncodedFile longName;
  // 244 characters still fit in one Linux file name, whose usual limit is 255 bytes, but together
  // with the deep destination the path becomes too long for the program.
  longName.name = std::string(240, 'L') + ".ZIP";
  WrittenFile tooLong = add(longName, dir / deep + "/");
  std::string index = contents(deep, tooLong.indexName);
  RunResult r = run();
  // Guards the premise of the test: a base path of 79 characters or fewer would prove nothing
  // about longer ones.
  ASSERT_GT((dir / deep).size(), 79u);
  // One good and one bad: the refused path must not stop the other file in the same base from
  // being decoded.
  EXPECT_EQ(summary(r), counters(2, 1, 1, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents(deepFiles, "FOO.ZIP"), foo.data));
  bool reported = false;
  // Only the start of the line is compared, so the check does not depend on how the long path is
  // printed.
  for (const std::string& line : logLines())
    reported = reported || line.rfind("! Path too long: ", 0) == 0;
  EXPECT_TRUE(reported) << logText();
  EXPECT_EQ(contents(deep, tooLong.indexName), index);
  EXPECT_TRUE(inBase(tooLong, deep));
}

}  // namespace
}  // namespace zumbra::testing
