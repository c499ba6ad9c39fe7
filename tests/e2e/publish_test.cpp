// TIC files and new-files reports of whole runs: what the tosser and the
// mail processor find, the counters, a TIC or report that cannot be
// written, and runs killed between the write and the rename.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// "TIC.TPL is this text as it stands. The lines that begin with ";" do not reach the TIC, so a
// finished one starts at "Area". "Origin" comes last, which lets a test take its presence as a
// sign that the whole text was written.
const std::string kTemplate =
    "; test template\r\nArea @AREA@\r\nFile @FILE@\r\nCrc @CRC@\r\n"
    "Desc @DESC@\r\nOrigin @ADDRESS@\r\n";

// The summary line with its TIC count.
std::string countersWithTics(int scanned, int ok, int tics, int redir = 0) {
  // The counts for Bad, Inc, Inv and DiZ are fixed at 0, so a comparison with this line also
  // asserts that no file went wrong. countersWithTics(1, 1, 0, 1) stands for one file scanned and
  // decoded, no TIC, one redirection.
  return "Scnd: " + std::to_string(scanned) + ", Ok: " + std::to_string(ok) +
         ", Bad: 0, Inc: 0, Inv: 0, TIC(s): " + std::to_string(tics) +
         ", Redir: " + std::to_string(redir) + ", DiZ: 0";
}

// Output of a program, the empty text when it cannot run.
std::string output(const std::string& command) {
  std::string out;
  // popen hands the command to the shell, so redirections work in it. Standard error is not
  // captured and the exit status is dropped; callers judge by the text or by what the command left
  // on disk.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

class Publish : public DecodeBase {
 protected:
  // Both templates are written for every test, whatever mode it sets. The extra "Hatch" line at
  // the head of HATCH.TPL makes the two differ, so an exact comparison of a TIC shows which one
  // was used.
  Publish() {
    for (const char* d : {"tic", "netmail", "reports"}) fs::create_directories(dir / d);
    writeFile(dir / "home/TIC.TPL", kTemplate);
    writeFile(dir / "home/HATCH.TPL", "Hatch @AREA@\r\n" + kTemplate);
  }

  // The size is fixed at 3000 bytes, the number the report tests look for after the name. The seed
  // makes the bytes repeatable and different from file to file. The text after "COMMENT" is what
  // comes out as the description in FILES.BBS, in the TIC and in the report.
  WrittenFile addFile(const std::string& name, std::uint32_t seed,
                      const std::string& area = "TEST.AREA") {
    EncodedFile file;
    file.name = name;
    file.data = randomBytes(3000, seed);
    file.index.areaTag = area;
    file.text.firstMessageLines = {"COMMENT The file " + name};
    return add(file);
  }

  // Leaves out the file copies that FAKE mode puts into the same directory. The match is on
  // upper-case ".TIC", and the order is that of names().
  std::vector<std::string> tics(const std::string& relative) const {
    std::vector<std::string> out;
    for (const std::string& n : names(relative)) {
      if (n.ends_with(".TIC")) out.push_back(n);
    }
    return out;
  }
};

TEST_F(Publish, FakeModeCopiesAndHatchesEveryFile) {
  // %AREA% takes the file's area tag, so TEST.AREA becomes FILES.TEST.AREA. Erasing after decoding
  // empties the base, which is why the later run in this test scans one file and not three.
  config = {"TICMODE FAKE 2:5020/1042 " + dir / "tic", "TICAREANAME FILES.%AREA% *",
            "ERASEAFTERDECODING YES"};
  WrittenFile foo = addFile("FOO.ZIP", 1);
  WrittenFile bar = addFile("BAR.ZIP", 2);
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(summary(r), countersWithTics(2, 2, 2)) << r.out;
  EXPECT_EQ(names("tic"),
            (std::vector<std::string>{"00000000.TIC", "00000001.TIC", "BAR.ZIP", "FOO.ZIP"}));
  EXPECT_TRUE(sameBytes(contents("tic", "FOO.ZIP"), foo.data));
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_NE(r.out.find("Making TIC for 'FILES.TEST.AREA'...Ok"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("+ TIC => FILES.TEST.AREA")) << logText();
  EXPECT_TRUE(logged("= TIC(s): 2, Redir: 0, DiZ: 0")) << logText();

  std::string first = contents("tic", "00000000.TIC");
  std::string second = contents("tic", "00000001.TIC");
  // Which file gets number 0 is not part of the contract, so the TIC is picked by the name inside
  // it.
  const std::string& fooTic = first.find("FOO.ZIP") != std::string::npos ? first : second;
  // The CRC of the decoded file, as crc32 of the zip tools prints it.
  if (fileExists("/usr/bin/crc32")) {
    // crc32 prints its eight hex digits first, in lower case, while the TIC carries them in upper
    // case.
    std::string crc = upper(output("crc32 " + dir / "files/FOO.ZIP").substr(0, 8));
    // The comparison is exact: the template's comment line is gone, and the description is
    // followed by one blank that the FILES.BBS entry does not have.
    EXPECT_EQ(fooTic, "Area FILES.TEST.AREA\r\nFile FOO.ZIP\r\nCrc " + crc +
                          "\r\nDesc The file FOO.ZIP \r\nOrigin 2:5020/1042\r\n");
  }
  // The next run starts at 0 again and passes over the names taken.
  addFile("BAZ.ZIP", 3);
  ASSERT_EQ(summary(run()), countersWithTics(1, 1, 1)) << last.out;
  EXPECT_TRUE(has("tic", "00000002.TIC"));
}

TEST_F(Publish, RuleHatchesUnderTicModeNoAndNeedsAnAddress) {
  fs::create_directories(dir / "area");
  // The rule gives both the directory and, after "$T", the TIC area. No TICMODE line is set yet,
  // so there is no address to hatch from: the file is still redirected and counted Ok, but no TIC
  // is made.
  config = {"RESULTRULES RULED.* " + dir / "area" + " $TFILES.RULED", "ERASEAFTERDECODING YES"};
  addFile("FOO.ZIP", 1, "RULED.ONE");
  RunResult r = run();
  EXPECT_EQ(summary(r), countersWithTics(1, 1, 0, 1)) << r.out;
  EXPECT_TRUE(logged("! No TIC address for: FOO.ZIP")) << logText();
  EXPECT_TRUE(tics("area").empty());

  // Clears away the FOO.ZIP placed by the first run, so that what is found in the directory
  // afterwards comes from the second.
  fs::remove_all(dir / "area");
  fs::create_directories(dir / "area");
  // The mode stays NO; the line is there for its address, which is all the rule lacked.
  config.push_back("TICMODE NO 2:5020/1042");
  addFile("BAR.ZIP", 2, "RULED.ONE");
  r = run();
  EXPECT_EQ(summary(r), countersWithTics(1, 1, 1, 1)) << r.out;
  // No TIC directory: the TIC lies beside the file.
  EXPECT_EQ(tics("area"), std::vector<std::string>{"00000000.TIC"});
  EXPECT_NE(contents("area", "00000000.TIC").find("Area FILES.RULED\r\n"), std::string::npos);
}

TEST_F(Publish, TicAreasThatAreNoNamesAreRefused) {
  config = {"TICMODE HATCH 2:5020/1042 " + dir / "tic", "TICAREANAME %AREA% *",
            "TICPASSWORD SECRET"};
  // Replaces the constructor's template with one that uses the password marker, so the TIC shows
  // both the inserted area and a genuine password.
  writeFile(dir / "home/HATCH.TPL", "Area @AREA@\r\nPw @PASSWORD@\r\n");
  // This area tag is itself spelled like a template marker. If inserted values were expanded
  // again, the TIC would read "Area SECRET" and give the password away.
  addFile("ONE.ZIP", 1, "@PASSWORD@");
  addFile("TWO.ZIP", 2, "UP..DOWN");
  addFile("THREE.ZIP", 3, "FILES/SOFT");
  RunResult r = run();
  // A refused area costs a file its TIC but not its place: all three count as Ok, and one TIC is
  // made.
  EXPECT_EQ(summary(r), countersWithTics(3, 3, 1)) << r.out;
  EXPECT_TRUE(logged("! Bad TIC area: 'UP..DOWN' for TWO.ZIP")) << logText();
  EXPECT_TRUE(logged("! Bad TIC area: 'FILES/SOFT' for THREE.ZIP")) << logText();
  // HATCH makes no copy; the area tag's marker stays a text.
  EXPECT_EQ(names("tic"), std::vector<std::string>{"00000000.TIC"});
  EXPECT_EQ(contents("tic", "00000000.TIC"), "Area @PASSWORD@\r\nPw SECRET\r\n");
}

TEST_F(Publish, AMissingTemplateStopsTheRunBeforeAnyFile) {
  config = {"TICMODE HATCH 2:5020/1042"};
  std::remove((dir / "home/HATCH.TPL").c_str());
  WrittenFile foo = addFile("FOO.ZIP", 1);
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("TIC or HATCH template not found!"), std::string::npos) << r.err;
  // The index still in the base and the empty result directory show that the template is checked
  // before decoding starts, so the same file can be decoded once the template is back.
  EXPECT_TRUE(inBase(foo));
  EXPECT_TRUE(names("files").empty());
}

TEST_F(Publish, AFakeCopyWaitingIsNotOverwritten) {
  config = {"TICMODE FAKE 2:5020/1042 " + dir / "tic", "TICAREANAME FILES *"};
  writeFile(dir / "tic/FOO.ZIP", "an older file waiting for the tosser");
  addFile("FOO.ZIP", 1);
  RunResult r = run();
  EXPECT_EQ(summary(r), countersWithTics(1, 1, 0)) << r.out;
  EXPECT_EQ(contents("tic", "FOO.ZIP"), "an older file waiting for the tosser");
  // No TIC may appear either: it would name FOO.ZIP and give the CRC of the new file, while the
  // bytes lying beside it are the older ones.
  EXPECT_TRUE(tics("tic").empty());
  EXPECT_TRUE(logged("! File waits in TIC directory: " + dir / "tic/FOO.ZIP")) << logText();
  EXPECT_NE(r.out.find("Making TIC for 'FILES'...Error!"), std::string::npos) << r.out;
}

// A TIC that cannot be renamed into place: "Error!", not counted, the index
// kept; the next run makes it, once.
TEST_F(Publish, ATicThatCannotBeWrittenIsMadeByTheNextRun) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  config = {"TICMODE FAKE 2:5020/1042 " + dir / "tic", "TICAREANAME FILES *",
            "ERASEAFTERDECODING YES"};
  WrittenFile foo = addFile("FOO.ZIP", 1);
  // "-P" limits the injected error to calls that touch the final TIC name, so the renames that
  // place the decoded file and its copy still work. The list covers each call that could put the
  // file in place, so the test does not depend on which one the program uses.
  RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "tic/00000000.TIC",
                                "-e", "inject=rename,renameat,renameat2,link,linkat:error=EIO"});
  // The exit code is not looked at: the leak check of a sanitized build
  // fails under a tracer.
  EXPECT_NE(r.out.find("Making TIC for 'FILES'...Error!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TIC(s): 0"), std::string::npos) << r.out;
  EXPECT_TRUE(inBase(foo));
  // names() lists hidden files too, so this also shows that the TIC's temporary was removed after
  // the failure. The copy was made before the TIC and stays.
  EXPECT_EQ(names("tic"), std::vector<std::string>{"FOO.ZIP"});

  r = run();
  EXPECT_EQ(summary(r), countersWithTics(1, 1, 1)) << r.out;
  EXPECT_TRUE(logged("+ Resume: " + dir / "files/FOO.ZIP")) << logText();
  // The copy left by the first run is recognized as this file's own and does not block the TIC,
  // unlike the foreign FOO.ZIP in AFakeCopyWaitingIsNotOverwritten.
  EXPECT_EQ(names("tic"), (std::vector<std::string>{"00000000.TIC", "FOO.ZIP"}));
  EXPECT_TRUE(goneFromBase(foo));
  // An exact match, since the resumed run must not add a second entry for a file that the first
  // run already listed.
  EXPECT_EQ(contents("files", "FILES.BBS"), "FOO.ZIP      The file FOO.ZIP\r\n");
}

// Killed before the TIC's rename, and after it: the next run leaves one
// TIC, no temporary, and the index erased.
TEST_F(Publish, AKilledRunHatchesOnceInTheEnd) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct Row {
    const char* name;
    std::string killAt;
    const char* calls;
    int ticsOfSecondRun;
  };
  // In the first row the TIC has not reached its name, so the second run makes it and counts 1. In
  // the second row it is already in place when the dupe base is first written, so the second run
  // must find it and count 0.
  const std::vector<Row> rows = {
      {"at the rename", dir / "tic/00000000.TIC", "rename,renameat,renameat2,link,linkat", 1},
      {"after the rename, at the dupe record", dir / "home/vorlanx.dup", "write,pwrite64", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* d : {"base", "files", "tic", "temp"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    // Both rows use the same name and seed; a record left by the first row would make the second
    // row's file look already known.
    fs::remove(dir / "home/vorlanx.dup");
    config = {"TICMODE FAKE 2:5020/1042 " + dir / "tic", "TICAREANAME FILES *",
              "ERASEAFTERDECODING YES"};
    WrittenFile foo = addFile("FOO.ZIP", 1);
    RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", row.killAt, "-e",
                                  std::string("inject=") + row.calls + ":signal=KILL"});
    // Also proves that the injection hit a call. ASSERT leaves the whole test here, not just the
    // row.
    ASSERT_EQ(r.termSignal, SIGKILL) << r.out;
    // Never a TIC half-written: it is there whole, or only a hidden one.
    for (const std::string& n : names("tic")) {
      if (n.ends_with(".TIC")) {
        EXPECT_NE(contents("tic", n).find("Origin"), std::string::npos);
      }
    }
    r = run();
    EXPECT_EQ(summary(r), countersWithTics(1, 1, row.ticsOfSecondRun)) << r.out;
    EXPECT_EQ(names("tic"), (std::vector<std::string>{"00000000.TIC", "FOO.ZIP"}));
    EXPECT_TRUE(goneFromBase(foo));
  }
}

// Killed at every call of one run that may change the disk, each kill
// followed by one plain run: the file is hatched once (one TIC, one copy)
// and reported once, and nothing hidden is left in the TIC and report
// directories.
TEST_F(Publish, KilledAtAnyCallTheFileIsHatchedAndReportedOnce) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string calls =
      "open,openat,creat,write,pwrite64,rename,renameat,renameat2,link,linkat,unlink,unlinkat,"
      "mkdir,truncate,ftruncate,fsync,fdatasync,utimensat,fsetxattr,fremovexattr";
  // Puts everything a run can leave behind back to the start, so each kill meets the same state
  // and the call numbers from the traced run still apply. It returns the file for the comparisons.
  auto fresh = [&] {
    for (const char* d : {"base", "files", "tic", "reports", "temp"}) {
      fs::remove_all(dir / d);
      fs::create_directories(dir / d);
    }
    fs::remove(dir / "home/vorlanx.dup");
    fs::remove(dir / "home/vorlanx.dbk");
    config = {"TICMODE FAKE 2:5020/1042 " + dir / "tic", "TICAREANAME FILES *",
              "POSTSTAT FILE 2:5020/1042 " + dir / "reports", "ERASEAFTERDECODING YES"};
    return addFile("FOO.ZIP", 1);
  };
  fresh();
  // The calls of the program's own process, counted by name as strace's
  // "when=" counts them.
  runUnderStrace({"-qq", "-o", dir / "trace.txt", "-e", "trace=" + calls});
  std::vector<std::pair<std::string, int>> points;
  std::map<std::string, int> counts;
  std::string trace = readFile(dir / "trace.txt");
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    std::size_t open = line.find('(');
    // Lines such as "+++ exited" and "--- SIGCHLD" are not calls. An empty line has no "(" and so
    // is skipped before line[0] is read.
    if (open == std::string::npos || line[0] == '+' || line[0] == '-') continue;
    std::string name = line.substr(0, open);
    // Each name has its own count: openat, write, openat gives (openat, 1), (write, 1), (openat,
    // 2).
    points.emplace_back(name, ++counts[name]);
  }
  // With an empty or unparsed trace the loop below would do next to nothing and still look passed.
  ASSERT_GT(points.size(), 20u) << trace;
  // Every point costs two runs of the program, so a sanitized build takes each seventh: with 100
  // points, 0, 7 and so on to 98, which makes 15.
  const std::size_t step = std::getenv("ZUMBRA_SANITIZED") ? 7 : 1;
  int kills = 0;
  for (std::size_t i = 0; i < points.size(); i += step) {
    const auto& [name, ordinal] = points[i];
    SCOPED_TRACE(name + " #" + std::to_string(ordinal));
    WrittenFile foo = fresh();
    RunResult r =
        runUnderStrace({"-qq", "-o", "/dev/null", "-e",
                        "inject=" + name + ":signal=KILL:when=" + std::to_string(ordinal)});
    // A single miss is tolerated, since a run may make fewer calls of one name than the traced one
    // did. The plain run and its checks follow either way, and the end of the test requires at
    // least one real kill.
    if (r.termSignal == SIGKILL) ++kills;
    r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
    EXPECT_TRUE(sameBytes(contents("tic", "FOO.ZIP"), foo.data));
    EXPECT_EQ(names("tic"), (std::vector<std::string>{"00000000.TIC", "FOO.ZIP"}));
    // The entry may stand in the dead run's report or in the next run's, so all reports are joined
    // before it is counted.
    std::string reports;
    for (const std::string& n : names("reports")) {
      EXPECT_TRUE(n.starts_with("STAT")) << n;
      reports += contents("reports", n);
    }
    const std::string entry = "FOO.ZIP           3000";
    std::size_t first = reports.find(entry);
    EXPECT_NE(first, std::string::npos) << reports;
    // Without this guard a missing entry would make first + 1 wrap round to 0.
    if (first != std::string::npos) {
      EXPECT_EQ(reports.find(entry, first + 1), std::string::npos) << reports;
    }
    EXPECT_TRUE(goneFromBase(foo));
    // Stricter than goneFromBase: no marker or other hidden file may remain in the base.
    EXPECT_EQ(names("base"), std::vector<std::string>{});
  }
  std::cout << "[ figures  ] " << kills << " kills at " << points.size() << " calls\n";
  EXPECT_GT(kills, 0);
}

TEST_F(Publish, AReportFileOfTheRun) {
  config = {"POSTSTAT FILE 2:5020/1042 " + dir / "reports"};
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(names("reports").empty()) << "a run that decodes nothing reports nothing";

  // Takes the first number, so the run has to move on to STAT0001.ST and leave this one alone.
  writeFile(dir / "reports/STAT0000.ST", "an older report");
  addFile("FOO.ZIP", 1);
  addFile("BAR.ZIP", 2, "OTHER.AREA");
  r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(names("reports"), (std::vector<std::string>{"STAT0000.ST", "STAT0001.ST"}));
  std::string report = contents("reports", "STAT0001.ST");
  EXPECT_NE(report.find("FOO.ZIP           3000 The file FOO.ZIP\r\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("> \xC4\xC4 OTHER.AREA "), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("\r\n...end of report.\r\n--- VORLANX v1.5/DPMI\r\n"));
}

// Killed once the entry is in the part: the next run puts the dead run's
// part in place and does not report the file again.
TEST_F(Publish, TheReportOfAKilledRunIsPutInPlaceByTheNextRun) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // The kill comes at the first write to the dupe base, by which time the report entry has been
  // written but the report has not got its final name.
  config = {"POSTSTAT FILE 2:5020/1042 " + dir / "reports", "ERASEAFTERDECODING YES"};
  WrittenFile foo = addFile("FOO.ZIP", 1);
  RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "home/vorlanx.dup",
                                "-e", "inject=write,pwrite64:signal=KILL"});
  ASSERT_EQ(r.termSignal, SIGKILL) << r.out;
  for (const std::string& n : names("reports")) EXPECT_TRUE(n.starts_with(".zumbra-")) << n;

  r = run();
  EXPECT_EQ(summary(r), countersWithTics(1, 1, 0)) << r.out;
  EXPECT_TRUE(goneFromBase(foo));
  // Exactly one report: the second run completes the earlier one and, having nothing new to tell,
  // starts none of its own.
  ASSERT_EQ(names("reports"), std::vector<std::string>{"STAT0000.ST"});
  std::string report = contents("reports", "STAT0000.ST");
  EXPECT_NE(report.find("FOO.ZIP           3000 The file FOO.ZIP\r\n"), std::string::npos)
      << report;
  const std::string entry = "FOO.ZIP           3000";
  EXPECT_EQ(report.find(entry, report.find(entry) + 1), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("\r\n...end of report.\r\n--- VORLANX v1.5/DPMI\r\n"));
  EXPECT_TRUE(logged("+ Report of an earlier run: " + dir / "reports/STAT0000.ST")) << logText();
}

// The report posted as netmail, scanned by a real mail processor.
TEST_F(Publish, CrashmailExportsTheReportMessages) {
  if (!fileExists("/usr/bin/crashmail")) GTEST_SKIP() << "crashmail is not installed";
  config = {"POSTSTAT MSG 2:5020/1042 " + dir / "netmail"};
  // Fifty entries are enough to spill over into a second message, so the split and the numbering,
  // which starts at 2, are both tested.
  for (int i = 0; i < 50; ++i) addFile("F" + std::to_string(i) + ".ZIP", 10 + i);
  RunResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(names("netmail"), (std::vector<std::string>{"2.msg", "3.msg"}));

  for (const char* d : {"cm/in", "cm/out", "cm/tmp"}) fs::create_directories(dir / d);
  // The mail processor must own the address the report is posted under, and its NETMAIL area must
  // be the directory the run posted to, or it would find nothing to export.
  writeFile(dir / "cm/crashmail.prefs",
            "SYSOP \"SysOp\"\nLOGFILE \"" + dir / "cm/crashmail.log" +
                "\"\nLOGLEVEL 5\nAKA 2:5020/1042.0\nDOMAIN \"FidoNet\"\nINBOUND \"" +
                dir / "cm/in" + "\"\nOUTBOUND \"" + dir / "cm/out" + "\"\nTEMPDIR \"" +
                dir / "cm/tmp" + "\"\nCREATEPKTDIR \"" + dir / "cm/tmp" + "\"\nPACKETDIR \"" +
                dir / "cm/out" + "\"\nNETMAIL \"NETMAIL\" 2:5020/1042.0 MSG \"" + dir / "netmail" +
                "\"\n");
  // The output is discarded; the log and the message directory tell whether the scan worked.
  output("crashmail SETTINGS " + dir / "cm/crashmail.prefs" + " SCAN >/dev/null 2>&1");
  std::string log = readFile(dir / "cm/crashmail.log");
  for (const char* n : {"2", "3"}) {
    EXPECT_NE(log.find(std::string("Exporting message #") + n +
                       " from \"vorlanx poster\" to \"SysOp\" at 2:5020/1042"),
              std::string::npos)
        << log;
  }
  // Sent, and filed again under new numbers.
  EXPECT_EQ(names("netmail"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
}

// A message is renamed into place whole: killed at that rename, the run
// leaves only its hidden part, which the next run puts in place.
TEST_F(Publish, NoMessageIsSeenHalfWritten) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  config = {"POSTSTAT MSG 2:5020/1042 " + dir / "netmail"};
  addFile("FOO.ZIP", 1);
  // 2.msg is the first name a run takes in an empty directory, so the kill falls on the message's
  // final rename.
  RunResult r = runUnderStrace({"-f", "-qq", "-o", "/dev/null", "-P", dir / "netmail/2.msg", "-e",
                                "inject=rename,renameat,renameat2,link,linkat:signal=KILL"});
  ASSERT_EQ(r.termSignal, SIGKILL) << r.out;
  std::vector<std::string> left = names("netmail");
  // An ASSERT, because left[0] is read next.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".zumbra-")) << left[0];
  r = run();
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // One message and no hidden part: the second run finishes the earlier message instead of posting
  // another.
  ASSERT_EQ(names("netmail"), std::vector<std::string>{"2.msg"});
  std::string message = contents("netmail", "2.msg");
  EXPECT_NE(message.find("FOO.ZIP           3000"), std::string::npos);
  // The closing lines come last in a report, so finding them at the end shows that the message is
  // complete.
  EXPECT_TRUE(message.ends_with("\r\n...end of report.\r\n--- VORLANX v1.5/DPMI\r\n"));
}

}  // namespace
}  // namespace zumbra::testing
