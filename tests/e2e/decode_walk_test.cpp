// The walks of the built program over the base: index arguments, the -L
// list, the -F and -A filters, -Sort, stopping with Escape or SIGINT, the
// list of decoded files, and crafted index files.
#include <csignal>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// Encoded files are planted with add, the built program is run over them, and its summary, placed
// files, leftover index files and log are compared with what add returned. The runs of one test
// share a directory tree and config, so a later run meets what an earlier one left behind, and
// config has to be set before the run it is meant for. The order of a walk is read back from the
// log. The stop tests build on the same fixture with a slow external decoder, and need prepare
// called before anything is run.
class DecodeWalk : public DecodeBase {
 protected:
  DecodeWalk() { fs::create_directories(dir / "other"); }

  // Only the name and area are set; a caller can still change the other fields, such as sections
  // or badErrorLevel, before passing the result to add.
  EncodedFile named(const std::string& name, const std::string& area = "TEST.AREA") {
    EncodedFile file;
    file.name = name;
    file.index.areaTag = area;
    return file;
  }
  // The index names in the order the run decoded them.
  std::vector<std::string> decodeOrder() const {
    std::vector<std::string> order;
    for (const std::string& line : logLines()) {
      // The prefix is 11 characters long, so the name starts at offset 11. Exactly 12 characters
      // are taken, the length of a full 8.3 name; a shorter index name would pick up text that
      // follows it and fail the comparisons.
      if (line.rfind("+ \xFE Decode ", 0) == 0) order.push_back(line.substr(11, 12));
    }
    return order;
  }
};

TEST_F(DecodeWalk, IndexArgumentsWithAndWithoutDirectory) {
  WrittenFile inBase = add(named("BASE.ZIP"));
  WrittenFile inOther = add(named("OTHER.ZIP"), dir / "other/");
  WrittenFile inCwd = add(named("CWD.ZIP"), dir.path());

  RunResult r = run({dir / "other/" + inOther.indexName});
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("\xFE Searching base at '" + dir / "other/'"), std::string::npos) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "OTHER.ZIP"), inOther.data));
  // Naming an index replaces the walk of the base, so the file waiting there must stay undecoded
  // until the second run asks for it.
  EXPECT_FALSE(has("files", "BASE.ZIP"));

  // A bare name is taken from the current directory; several arguments are
  // walked in turn, the summary counting them all.
  r = run({inCwd.indexName, "base/*.J01"});
  EXPECT_EQ(summary(r), counters(2, 2, 0, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "CWD.ZIP"), inCwd.data));
  EXPECT_TRUE(sameBytes(contents("files", "BASE.ZIP"), inBase.data));
}

TEST_F(DecodeWalk, ListFileWithRelativeLines) {
  WrittenFile a = add(named("A.ZIP"));
  WrittenFile b = add(named("B.ZIP"), dir / "other/");
  WrittenFile c = add(named("C.ZIP"), dir / "other/");
  // D.ZIP lies in the base but is not on the list, which shows that -L replaces the usual walk
  // instead of adding to it.
  WrittenFile d = add(named("D.ZIP"));
  // A bare name lies in the base directory left by the line before.
  writeFile(dir / "list.txt", a.indexName + "\r\n\r\n   \r\n" + dir / "other/" + b.indexName +
                                  "\r\n" + c.indexName + "\n");
  RunResult r = run({"-L" + dir / "list.txt"});
  // The list mixes CR LF and bare LF endings with an empty and a blank line. A count of 3 shows
  // that those two lines are skipped and not taken as names.
  EXPECT_EQ(summary(r), counters(3, 3, 0, 0, 0)) << r.out;
  for (const WrittenFile* f : {&a, &b, &c}) {
    EXPECT_TRUE(has("files", f == &a ? "A.ZIP" : f == &b ? "B.ZIP" : "C.ZIP"));
  }
  EXPECT_FALSE(has("files", "D.ZIP"));
  EXPECT_EQ(decodeOrder(), (std::vector<std::string>{a.indexName, b.indexName, c.indexName}));

  r = run({"-L" + dir / "missing.txt"});
  // An unreadable list fails the run, yet the summary is still printed, with all counters at zero.
  // The same message must reach both stderr and the log, where it gets a "! " prefix.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(summary(r), counters(0, 0, 0, 0, 0)) << r.out;
  const std::string message =
      "Can't open index list: " + dir / "missing.txt" + ": No such file or directory";
  EXPECT_EQ(r.err, message + "\n");
  EXPECT_TRUE(logged("! " + message)) << logText();
}

TEST_F(DecodeWalk, FileAndAreaFilters) {
  add(named("FOO.ARJ", "AREA.ONE"));
  add(named("BAR.ZIP", "AREA.ONE"));
  add(named("BAZ.ZIP", "AREA.TWO"));
  struct Case {
    std::string option;
    std::vector<std::string> placed;
    int ok;
  };
  // A leading '!' inverts a filter: of the three files, -F*.ZIP takes two and -F!*.ZIP the
  // remaining one.
  const std::vector<Case> cases = {
      {"-F*.ZIP", {"BAR.ZIP", "BAZ.ZIP"}, 2},
      {"-F!*.ZIP", {"FOO.ARJ"}, 1},
      {"-AAREA.TWO", {"BAZ.ZIP"}, 1},
      {"-A!AREA.TWO", {"BAR.ZIP", "FOO.ARJ"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Each case starts with an empty directory, or files placed by the case before would show up
    // in the comparison of names.
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "files");
    RunResult r = run({c.option, "-C"});
    // Filtered files are counted as scanned and nothing else.
    EXPECT_EQ(summary(r), counters(3, c.ok, 0, 0, 0)) << r.out;
    std::vector<std::string> expected = c.placed;
    expected.push_back("FILES.BBS");
    // Appending the list file breaks the order, and the vectors are compared element by element:
    // BAR.ZIP, FILES.BBS, FOO.ARJ.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names("files"), expected);
  }
}

TEST_F(DecodeWalk, SortedWalkOrdersByAreaAndDropsIncompleteFiles) {
  WrittenFile first = add(named("ONE.ZIP", "B"));
  WrittenFile second = add(named("TWO.ZIP", "A"));
  WrittenFile third = add(named("THREE.ZIP", "B"));
  EncodedFile part = named("PART.ZIP", "A");
  part.sections = 2;
  // Two sections are declared but only the first is listed in the index, which makes the file
  // incomplete.
  part.listed = {1};
  WrittenFile incomplete = add(part);
  RunResult r = run({"-Sort"});
  EXPECT_EQ(summary(r), counters(3, 3, 0, 0, 0)) << r.out;
  EXPECT_NE(r.out.find("\xFE Sorting indexes...\n"), std::string::npos);
  // Area A goes before B. Within B, THREE.ZIP is expected before ONE.ZIP, the reverse of their
  // order in the unsorted walk below.
  EXPECT_EQ(decodeOrder(),
            (std::vector<std::string>{second.indexName, third.indexName, first.indexName}));
  // The sorted walk passes over the incomplete file without counting or logging it, but must not
  // delete it.
  EXPECT_TRUE(inBase(incomplete));
  EXPECT_FALSE(logged("$ Incomplete: PART.ZIP"));

  // Without -Sort the same base goes in directory order, the incomplete
  // file counted.
  r = run({"-C"});
  EXPECT_EQ(summary(r), counters(4, 3, 0, 1, 0)) << r.out;
  EXPECT_EQ(decodeOrder(),
            (std::vector<std::string>{first.indexName, second.indexName, third.indexName}));
}

class DecodeWalkStop : public DecodeWalk {
 protected:
  // Three files decoded by a decoder that takes its time, so that the stop
  // request arrives while the first one is in progress.
  void prepare() {
    std::string slow = script("slowdecode", "sleep 1\nexec uudecode \"$@\"");
    // The internal decoder has to be off, or the slow script would never run and leave no time for
    // the stop request.
    config = {"INTERNALDECODER NO", "DECODERNAME " + slow};
    // The order matters: checkStoppedAfterFirst takes files[0] as the one decoded and the other
    // two as untouched.
    for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) files.push_back(add(named(name)));
  }
  // The exit code is the one thing that differs between the ways to stop: 130 for SIGINT, which is
  // 128 plus signal number 2, and 0 for Escape.
  void checkStoppedAfterFirst(const RunResult& r, int exitCode) {
    EXPECT_EQ(r.exitCode, exitCode) << r.out << r.err;
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
    // The decoder was not hit by the interrupt: the first file is whole.
    EXPECT_TRUE(sameBytes(contents("files", "ONE.ZIP"), files[0].data));
    EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "ONE.ZIP"}));
    EXPECT_TRUE(logged("  ! Aborted by user")) << logText();
    EXPECT_NE(r.out.find("Aborted by user!\n"), std::string::npos);
    EXPECT_TRUE(inBase(files[1]));
    EXPECT_TRUE(inBase(files[2]));
  }
  std::vector<WrittenFile> files;
};

TEST_F(DecodeWalkStop, InterruptStopsAfterTheFileInProgress) {
  prepare();
  RunEvent interrupt;
  // Waiting for this output ties the signal to the moment the decoder starts; a fixed delay could
  // fire too early or too late.
  interrupt.afterOutput = "Running external decoder";
  interrupt.signal = SIGINT;
  RunResult r = run({}, {}, {interrupt});
  checkStoppedAfterFirst(r, 130);
}

TEST_F(DecodeWalkStop, EscapeStopsAfterTheFileInProgress) {
  prepare();
  // The request is put together by hand here, so the configuration file and the environment have
  // to be set up explicitly.
  writeConfig();
  RunRequest request;
  request.arguments = {"/RUN"};
  request.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
  request.workingDirectory = dir.path();
  // The key press needs a terminal to be read from.
  request.terminal = true;
  RunEvent escape;
  escape.afterOutput = "Running external decoder";
  escape.input = "\x1b";
  request.events = {escape};
  RunResult r = runBinary(request);
  checkStoppedAfterFirst(r, 0);
}

TEST_F(DecodeWalkStop, AStopEndsEveryFurtherWalk) {
  prepare();
  WrittenFile other = add(named("OTHER.ZIP"), dir / "other/");
  RunEvent interrupt;
  interrupt.afterOutput = "Running external decoder";
  interrupt.signal = SIGINT;
  RunResult r = run({"base/*.J01", dir / "other/*.J01"}, {}, {interrupt});
  checkStoppedAfterFirst(r, 130);
  // The second argument's walk must not even begin, so its file stays where it was.
  EXPECT_TRUE(inBase(other, "other"));
}

TEST_F(DecodeWalk, LastDecodedList) {
  // The rule sends area SECOND to another directory, so the list has to cover more than one. Its
  // paths sort as files/AAA.ZIP, files/ZZZ.ZIP, other/MMM.ZIP, although ZZZ.ZIP was added first.
  config = {"LASTDECODEDLIST " + dir / "decoded.lst", "RESULTRULES SECOND " + dir / "other"};
  add(named("ZZZ.ZIP"));
  add(named("AAA.ZIP"));
  add(named("MMM.ZIP", "SECOND"));
  EncodedFile broken = named("BAD.ZIP");
  // The file is scanned but not decoded, and so must be absent from the list.
  broken.index.badErrorLevel = 2;
  add(broken);
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(4, 3, 0, 1, 0, 1)) << r.out;
  // Host paths, each once, in byte order.
  std::string expected = findName(dir / "files", "AAA.ZIP") + "\r\n" +
                         findName(dir / "files", "ZZZ.ZIP") + "\r\n" +
                         findName(dir / "other", "MMM.ZIP") + "\r\n";
  EXPECT_EQ(contents("", "decoded.lst"), expected);

  // A run that places nothing leaves the list of the run before.
  r = run();
  EXPECT_EQ(summary(r), counters(4, 3, 0, 1, 0, 0)) << r.out;
  EXPECT_EQ(contents("", "decoded.lst"), expected);
}

TEST_F(DecodeWalk, CraftedIndexFilesAreRefusedInBothWalks) {
  WrittenFile good = add(named("GOOD.ZIP"));
  writeFile(dir / "secret.txt", "must stay");
  auto crafted = [&](const std::string& name, TestIndex index) {
    // The index is given its own file name, so that a refusal comes from the flaw under test and
    // not from a name mismatch. NOTSELF.J01 is written directly because the mismatch is its flaw.
    index.indexName = name;
    writeIndex(dir / "base/" + name, index);
  };
  TestSection s1;
  // The section is a real one from the base, which leaves the file name as the only thing wrong
  // with the indexes that use it.
  s1.file = good.sectionFiles[0];
  TestIndex escape;
  escape.fileName = "../secret.txt";
  escape.sections = {s1};
  crafted("ESCAPE.J01", escape);
  TestIndex sectionEscape;
  sectionEscape.fileName = "X.ZIP";
  TestSection outside;
  outside.file = "../secret.txt";
  sectionEscape.sections = {outside};
  crafted("SECTESC.J01", sectionEscape);
  TestIndex wildcard;
  wildcard.fileName = "*.*";
  wildcard.sections = {s1};
  crafted("WILD.J01", wildcard);
  TestIndex otherName;
  otherName.fileName = "Y.ZIP";
  otherName.sections = {s1};
  otherName.indexName = "SOMEONE.J01";
  writeIndex(dir / "base/NOTSELF.J01", otherName);
  // A count far beyond the data, and duplicates nested very deep.
  TestIndex huge;
  huge.fileName = "H.ZIP";
  huge.sectionCountOverride = 0x7FFFFFFF;
  crafted("HUGE.J01", huge);
  std::string deep = indexBytes([&] {
    TestIndex d;
    d.fileName = "D.ZIP";
    d.indexName = "DEEP.J01";
    return d;
  }());
  {
    // Replace the empty section list by one entry with 100000 levels of
    // single duplicates, then a status block.
    std::string head = deep.substr(0, deep.size() - 61 - 4);
    std::string body;
    for (int i = 0; i < 100000; ++i) {
      // Each level takes 2 + 44 + 4 = 50 bytes, about 5 MB in all, and ends in a little-endian
      // count of 1 that opens the next level. The explicit lengths are needed because a plain
      // literal would end at its first zero byte.
      body += std::string("\x01Z", 2) + std::string(44, '\0') + std::string("\x01\0\0\0", 4);
    }
    deep = head + std::string("\x01\0\0\0", 4) + body + std::string(61, '\0');
  }
  writeFile(dir / "base/DEEP.J01", deep);
  writeFile(dir / "base/EMPTY.J01", "");
  writeFile(dir / "base/REVERSED.J01", std::string("\x14\0\0\0", 4) + std::string(100, 'x'));
  writeFile(dir / "base/SHORT.J01", indexBytes(escape).substr(0, 20));

  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "directory order");
    RunResult r = sorted ? run({"-Sort", "-C"}) : run({"-C"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A crash on the deep nesting or the huge count would show up here as a signal.
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_TRUE(sameBytes(contents("files", "GOOD.ZIP"), good.data));
    EXPECT_EQ(readFile(dir / "secret.txt"), "must stay");
    // HUGE, DEEP, EMPTY and SHORT are not expected to log this message; they must only leave the
    // run intact and place nothing.
    for (const char* name :
         {"ESCAPE.J01", "SECTESC.J01", "WILD.J01", "NOTSELF.J01", "REVERSED.J01"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(logged("! Invalid format: " + dir / "base" + "/" + name)) << logText();
      EXPECT_TRUE(has("base", name));
    }
    EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "GOOD.ZIP"}));
    // Both files are removed so that the sorted pass has to produce them itself.
    fs::remove(findName(dir / "files", "GOOD.ZIP"));
    fs::remove(findName(dir / "files", "FILES.BBS"));
  }
}

}  // namespace
}  // namespace zumbra::testing
