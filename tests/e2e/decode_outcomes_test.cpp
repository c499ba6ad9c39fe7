// One run of the built program per outcome of an encoded file: what the
// summary counts, what the log says and what is left on disk.
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// The tests write encoded files with add(), start the built program with run() and then read back
// the summary, the log and the directories. A test that runs the program more than once has to
// clear the base itself, and also the dupe base wherever a repeat must not count as a dupe.
class DecodeOutcome : public DecodeBase {
 protected:
  // The system's form of a fixture directory: upper case, a backslash.
  std::string sys(const std::string& relative) const { return dir / relative + "/"; }
  // The raw bytes, because the length alone tells how many files are known: a record is 12 bytes,
  // four each for size, name value and CRC.
  std::string dupeBase() const { return readFile(dir / "home/vorlanx.dup"); }
};

// The plain case with no setting changed: three sections in, one file and its list entry out.
TEST_F(DecodeOutcome, PlacedWithDescriptionAndIndexKept) {
  EncodedFile file;
  file.sections = 3;
  // Only the text after COMMENT may reach FILES.BBS; the greeting before it must not.
  file.text.firstMessageLines = {"Hello All!", "COMMENT A tool for testing", ""};
  WrittenFile foo = add(file);
  // Taken before the run, so that a rewrite of the index which leaves it in place still shows.
  std::string indexBefore = contents("base", foo.indexName);

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0));
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  // The name is padded to 12 columns and followed by one space, so the text starts at offset 13:
  // seven characters of FOO.ZIP and six spaces.
  EXPECT_EQ(contents("files", "FILES.BBS"), "FOO.ZIP      A tool for testing\r\n");
  // Erasing is off: the index stays as it was, so does every section.
  EXPECT_TRUE(inBase(foo));
  EXPECT_EQ(contents("base", foo.indexName), indexBefore);
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
  // 12 bytes are exactly one record: placing the file made it known once.
  EXPECT_EQ(dupeBase().size(), 12u);

  // These lines must appear in this order; other lines may stand between them.
  std::vector<std::string> expected = {
      "+ \xFE Decode " + foo.indexName + " (FOO.ZIP)",
      "= INT: " + std::to_string(foo.data.size()) + "b, Ok!",
      "+ Move: " + sys("files") + "FOO.ZIP",
  };
  std::vector<std::string> lines = logLines();
  auto at = std::find(lines.begin(), lines.end(), expected[0]);
  // Fatal, because the search below starts from this position.
  ASSERT_NE(at, lines.end()) << logText();
  for (const std::string& line : expected) {
    SCOPED_TRACE(line);
    // Each search goes on from the last hit, which enforces the order. The first pass finds
    // expected[0] again where it already stands. Once a line is missing, `at` is the end and the
    // lines after it fail too.
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << logText();
  }
  EXPECT_NE(r.out.find("\xFE Uuencode: 'FOO.ZIP', Index: " + dir / "base" + "/" + foo.indexName),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::to_string(foo.data.size()) + " bytes decoded: Ok\n"),
            std::string::npos);
}

// The option wins over the setting in both directions: NO with -$E+ erases, YES with -$E- keeps.
// The first two rows show what the setting does alone.
TEST_F(DecodeOutcome, ErasingFollowsTheSettingAndTheCommandLine) {
  struct Case {
    const char* setting;
    const char* option;
    bool erased;
  };
  const Case cases[] = {
      {"NO", nullptr, false}, {"YES", nullptr, true}, {"NO", "-$E+", true}, {"YES", "-$E-", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + (c.option ? c.option : "-"));
    // The rows share one fixture. A file left by the row before would change the count or meet the
    // new one under the same name, and its dupe record could turn the new one into a dupe.
    fs::remove_all(dir / "base");
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "files");
    fs::remove(dir / "home/vorlanx.dup");
    config = {std::string("ERASEAFTERDECODING ") + c.setting};
    EncodedFile file;
    file.sections = 2;
    WrittenFile foo = add(file);
    // The null option of the first two rows must not become an argument, so those rows call run()
    // without a list.
    RunResult r = c.option ? run({c.option}) : run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
    if (c.erased) {
      EXPECT_TRUE(goneFromBase(foo));
      // Stricter than the check above: nothing at all may remain in the base, not just none of the
      // files that add() wrote.
      EXPECT_EQ(names("base"), std::vector<std::string>{});
      EXPECT_TRUE(logged("  Erased uue & index.")) << logText();
      EXPECT_NE(r.out.find("Erasing index and uue files...Ok\n"), std::string::npos);
    } else {
      EXPECT_TRUE(inBase(foo));
      EXPECT_FALSE(logged("  Erased uue & index."));
    }
  }
}

// A freezed file with all its sections is erased without being decoded, although erasing is not
// switched on here and its area is not the one given with -A.
TEST_F(DecodeOutcome, FreezedAndCompleteIsErasedInEveryArea) {
  EncodedFile file;
  file.sections = 2;
  file.index.freezed = 1;
  file.index.areaTag = "SOME.AREA";
  WrittenFile foo = add(file);
  RunResult r = run({"-AOTHER.AREA"});
  // Only the first counter moves: the file was seen, but it counts neither as decoded nor as
  // incomplete.
  EXPECT_EQ(summary(r), counters(1, 0, 0, 0, 0)) << r.out;
  EXPECT_TRUE(goneFromBase(foo));
  std::string indexPath = dir / "base" + "/" + foo.indexName;
  EXPECT_TRUE(logged("  Freezed file: " + indexPath + ", erased.")) << logText();
  EXPECT_TRUE(logged("  Erasing freezed..."));
  EXPECT_NE(r.out.find("Freezed file " + indexPath +
                       " (FOO.ZIP).\nErasing uue & index...\n"
                       "Ok.\n"),
            std::string::npos)
      << r.out;
  // Not even a FILES.BBS is made, since nothing was placed.
  EXPECT_EQ(names("files"), std::vector<std::string>{});
}

// Four different reasons not to decode, all in one run. They share the fourth counter and the same
// log line, and each must leave its index byte for byte as it was.
TEST_F(DecodeOutcome, IncompleteFreezedIncompleteMarkedBadAndEmptyAreCountedAndLeft) {
  std::vector<WrittenFile> files;
  {
    EncodedFile f;  // section 3 of 3 not there yet
    f.name = "PART.ZIP";
    f.sections = 3;
    // Two of three sections are listed, so the file cannot be put together yet.
    f.listed = {1, 2};
    f.index.areaTag = "OTHER.AREA";  // counted also outside the -A area
    files.push_back(add(f));
  }
  {
    EncodedFile f;
    f.name = "COLD.ZIP";
    f.sections = 2;
    f.listed = {1};
    // Being freezed is not enough for erasing: with section 2 missing, the file is counted as
    // incomplete and stays.
    f.index.freezed = 1;
    files.push_back(add(f));
  }
  {
    EncodedFile f;
    f.name = "BAD.ZIP";
    // A nonzero level is what a failed external decoder leaves in the index. It alone keeps this
    // file from being decoded.
    f.index.badErrorLevel = 3;
    files.push_back(add(f));
  }
  {
    EncodedFile f;
    f.name = "NONE.ZIP";
    f.listed = {};
    // Zero sections present out of zero expected must not pass for a complete file.
    f.index.sectionCountOverride = 0;
    files.push_back(add(f));
  }
  std::vector<std::string> before;
  // Same order as `files`, so before[i] belongs to files[i] in the loop below.
  for (const WrittenFile& f : files) before.push_back(contents("base", f.indexName));
  RunResult r = run({"-ATEST.AREA"});
  EXPECT_EQ(summary(r), counters(4, 0, 0, 4, 0)) << r.out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].indexName);
    EXPECT_TRUE(inBase(files[i]));
    EXPECT_EQ(contents("base", files[i].indexName), before[i]);
  }
  for (const char* name : {"PART.ZIP", "COLD.ZIP", "BAD.ZIP", "NONE.ZIP"}) {
    EXPECT_TRUE(logged(std::string("$ Incomplete: ") + name)) << logText();
  }
  EXPECT_EQ(names("files"), std::vector<std::string>{});
}

// An index that cannot be read goes to the fifth counter. It is reported on the screen and in the
// log, and the file stays on disk.
TEST_F(DecodeOutcome, InvalidIndexIsReportedAndLeft) {
  // The length is given because the text holds zero bytes: without it the string would end after
  // the first byte. Four bytes and "junk" make 8.
  writeFile(dir / "base/BROKEN.J01", std::string("\x14\0\0\0junk", 8));
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 0, 0, 1)) << r.out;
  std::string indexPath = dir / "base" + "/BROKEN.J01";
  EXPECT_NE(r.out.find("Invalid file format: " + indexPath + "\n"), std::string::npos);
  EXPECT_TRUE(logged("! Invalid format: " + indexPath)) << logText();
  EXPECT_TRUE(has("base", "BROKEN.J01"));
}

// Two runs over the same index: the first fails and writes the error level into it, the second
// sees that mark and leaves the file alone.
TEST_F(DecodeOutcome, ExternalDecoderFailureMarksTheIndexForLaterRuns) {
  // The script does nothing but return 3, so the level can be followed from the exit code to the
  // log and into the index.
  std::string decoder = script("fail3", "exit 3");
  // The external program is used only with the internal decoder switched off.
  config = {"INTERNALDECODER NO", "DECODERNAME " + decoder};
  EncodedFile file;
  file.sections = 2;
  WrittenFile foo = add(file);

  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("\nError running external decoder!\n"), std::string::npos);
  EXPECT_TRUE(logged("! External 'fail3', ErrorLevel: 3")) << logText();
  EXPECT_TRUE(logged("! Error running external decoder!"));
  EXPECT_TRUE(logged("+ Status updated!"));
  EXPECT_TRUE(inBase(foo));
  TestIndexStatus status = indexStatus(foo);
  // Fatal, since the level means nothing if the index could not be read back.
  ASSERT_TRUE(status.valid);
  EXPECT_EQ(status.badErrorLevel, 3);
  EXPECT_EQ(names("files"), std::vector<std::string>{});

  std::string marked = contents("base", foo.indexName);
  r = run();
  // The same file moves from the third counter to the fourth: it is now counted with the
  // incomplete ones, and the decoder is not started again.
  EXPECT_EQ(summary(r), counters(1, 0, 0, 1, 0)) << r.out;
  EXPECT_FALSE(logged("! External 'fail3', ErrorLevel: 3"));
  EXPECT_EQ(contents("base", foo.indexName), marked);
}

// With ERASEBADDECODED the failed file is erased at once. No index is left to mark, so the status
// line must be missing from the log.
TEST_F(DecodeOutcome, ExternalDecoderFailureErasedWithEraseBadDecoded) {
  std::string decoder = script("fail3", "exit 3");
  config = {"INTERNALDECODER NO", "DECODERNAME " + decoder, "ERASEBADDECODED YES"};
  EncodedFile file;
  file.sections = 2;
  WrittenFile foo = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
  EXPECT_TRUE(logged("! External 'fail3', ErrorLevel: 3")) << logText();
  EXPECT_FALSE(logged("+ Status updated!"));
  EXPECT_TRUE(goneFromBase(foo));
  EXPECT_EQ(names("files"), std::vector<std::string>{});
}

// A dupe is known by its contents: the second file has another name and is still ignored.
TEST_F(DecodeOutcome, DupeIgnored) {
  config = {"DUPECHECK IGNORE"};
  EncodedFile file;
  file.data = randomBytes(9000, 7);
  WrittenFile first = add(file);
  RunResult r = run();
  // Fatal, because the first run has to record the file before anything below can be a dupe.
  ASSERT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  // Only the index is removed, so the next run counts one file. The dupe base stays, as it is what
  // the next run is tested against.
  fs::remove(findName(dir / "base", first.indexName));

  // The same contents under another name.
  EncodedFile again = file;
  again.name = "BAR.ZIP";
  WrittenFile second = add(again);
  r = run();
  // An ignored dupe still counts as decoded; only the screen, the log and the index status tell it
  // from a placed file.
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("CRC Dupecheck: Dupe ignored.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("$ Dupe ignored.")) << logText();
  EXPECT_TRUE(logged("+ Status updated!"));
  EXPECT_FALSE(has("files", "BAR.ZIP"));
  TestIndexStatus status = indexStatus(second);
  EXPECT_EQ(status.dupe, 1);
  // Together with the flag above, this tells an ignored dupe from a moved one.
  EXPECT_EQ(status.movedToDupes, 0);
  // Still one record: the dupe adds none of its own.
  EXPECT_EQ(readFile(dir / "home/vorlanx.dup").size(), 12u);

  // With erasing on, the dupe's index and sections go.
  config.push_back("ERASEAFTERDECODING YES");
  EncodedFile third = file;
  third.name = "BAZ.ZIP";
  // The index of the second file was kept, since erasing was off then. Left here, it would be
  // counted in this run too.
  fs::remove(findName(dir / "base", second.indexName));
  WrittenFile baz = add(third);
  r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(goneFromBase(baz));
  EXPECT_FALSE(has("files", "BAZ.ZIP"));
}

// Moving is what happens to a dupe when DUPECHECK is not set. The extension gives way to the first
// free number.
TEST_F(DecodeOutcome, DupeMovedUnderNumberedNames) {
  EncodedFile file;
  file.data = randomBytes(7000, 11);
  file.sections = 2;
  // Takes the plain name in the dupes directory, so the first dupe already needs a number.
  writeFile(dir / "dupes/FOO.ZIP", "an older file of that name");
  WrittenFile first = add(file);
  ASSERT_EQ(summary(run()), counters(1, 1, 0, 0, 0)) << last.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), file.data));

  // The dupes directory is not cleared between passes: FOO.ZIP is taken, so the first dupe becomes
  // FOO.000, and with that taken too the next becomes FOO.001.
  for (const char* expected : {"FOO.000", "FOO.001"}) {
    SCOPED_TRACE(expected);
    // Only the base starts afresh. The dupe base must survive, or the posting would count as new.
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    WrittenFile again = add(file);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_NE(r.out.find("CRC Dupecheck: Dupe moved.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(logged(std::string("$ Dupe moved: ") + expected)) << logText();
    EXPECT_TRUE(sameBytes(contents("dupes", expected), file.data));
    TestIndexStatus status = indexStatus(again);
    EXPECT_EQ(status.dupe, 1);
    EXPECT_EQ(status.movedToDupes, 1);
  }
  EXPECT_EQ(contents("dupes", "FOO.ZIP"), "an older file of that name");
  // The area still holds just the first copy and its list; the dupes never passed through it.
  EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "FOO.ZIP"}));
  EXPECT_EQ(readFile(dir / "home/vorlanx.dup").size(), 12u);

  // With erasing on, the moved dupe's index and sections go.
  config = {"ERASEAFTERDECODING YES"};
  fs::remove_all(dir / "base");
  fs::create_directories(dir / "base");
  WrittenFile erased = add(file);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  // The numbering goes on past 000 and 001, which the loop left behind.
  EXPECT_TRUE(logged("$ Dupe moved: FOO.002")) << logText();
  EXPECT_TRUE(sameBytes(contents("dupes", "FOO.002"), file.data));
  EXPECT_TRUE(goneFromBase(erased));
}

// Skipping differs from an ignored dupe: the index gets no status, and the dupe base gets no
// record.
TEST_F(DecodeOutcome, ResultExistsSkipLeavesEverythingAndRecordsNothing) {
  config = {"RESULTEXIST SKIP"};
  writeFile(dir / "files/FOO.ZIP", "older");
  WrittenFile foo = add(EncodedFile{});
  std::string before = contents("base", foo.indexName);
  RunResult r = run();
  // A skipped file still counts as decoded, because the decoding itself succeeded.
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("Comparing dupe...dupe skipped.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("$ Dupe skipped")) << logText();
  EXPECT_EQ(contents("files", "FOO.ZIP"), "older");
  EXPECT_EQ(contents("base", foo.indexName), before);
  EXPECT_TRUE(inBase(foo));
  // Not placed, so not known: the next run meets it as a new file again.
  EXPECT_EQ(readFile(dir / "home/vorlanx.dup"), "");
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

// The new file takes the name, and the old contents are gone.
TEST_F(DecodeOutcome, ResultExistsOverwriteReplacesTheOldFile) {
  config = {"RESULTEXIST OVERWRITE"};
  writeFile(dir / "files/FOO.ZIP", "older");
  WrittenFile foo = add(EncodedFile{});
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("Comparing dupe...overwriting...\n"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("$ dupe, previous erased")) << logText();
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  // Exactly two names, so no numbered copy was made on the way.
  EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "FOO.ZIP"}));
}

// No RESULTEXIST is set, so this also fixes renaming as the default.
TEST_F(DecodeOutcome, ResultExistsRenamePlacesUnderANumberedName) {
  writeFile(dir / "files/FOO.ZIP", "older");
  WrittenFile foo = add(EncodedFile{});
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("Comparing dupe...different, renamed to 'FOO.000'\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(logged("$ Dupe, renamed: FOO.000")) << logText();
  // The move is logged with the final name, and the list entry below uses it as well.
  EXPECT_TRUE(logged("+ Move: " + sys("files") + "FOO.000"));
  EXPECT_EQ(contents("files", "FOO.ZIP"), "older");
  EXPECT_TRUE(sameBytes(contents("files", "FOO.000"), foo.data));
  EXPECT_EQ(contents("files", "FILES.BBS").substr(0, 13), "FOO.000      ");
}

// When the bytes match the file already there, no copy is made. ERASEBADDECODED, not
// ERASEAFTERDECODING, then decides whether the index and sections go.
TEST_F(DecodeOutcome, ResultExistsAndIdentical) {
  for (bool erase : {false, true}) {
    SCOPED_TRACE(erase);
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    // The first pass records the file. With that record kept, the second pass would meet the CRC
    // dupe check instead of the comparison tested here.
    fs::remove(dir / "home/vorlanx.dup");
    config = {std::string("ERASEBADDECODED ") + (erase ? "YES" : "NO")};
    EncodedFile file;
    file.data = randomBytes(5000, 3);
    writeFile(dir / "files/FOO.ZIP", file.data);
    WrittenFile foo = add(file);
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    EXPECT_NE(r.out.find("Comparing dupe... match Ok, ignored.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(logged("$ Match Ok - ignored")) << logText();
    // No FILES.BBS appears, so a match adds no list entry.
    EXPECT_EQ(names("files"), std::vector<std::string>{"FOO.ZIP"});
    EXPECT_EQ(erase, goneFromBase(foo));
    // Checked from both sides, since not being wholly gone does not prove that everything is still
    // there.
    EXPECT_EQ(!erase, inBase(foo));
    // The file is where it belongs: it is known from now on.
    EXPECT_EQ(readFile(dir / "home/vorlanx.dup").size(), 12u);
  }
}

}  // namespace
}  // namespace zumbra::testing
