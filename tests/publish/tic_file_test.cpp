// TIC files: the template filled marker by marker, the TIC area names, and
// the files a TicMaker leaves in its directories (names, copies, refusals
// and failures).
#include "publish/tic_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "common/fault_platform.h"
#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

TicValues sampleValues() {
  TicValues v;
  v.version = "VORLANX/DPMI v1.5";
  v.area = "UUE.SOFT";
  v.file = "FOO.ZIP";
  v.path = "/srv/files/";
  v.address = "2:5020/1042";
  v.crc = "0A1B2C3D";
  v.password = "SECRET";
  return v;
}

TEST(TicText, MarkersFilledInTheirLines) {
  TicValues v = sampleValues();
  v.shortLines = {"First line", "", "Second \x8D line  "};
  v.longLines = {"Long one", "   ", "Long \x8D two"};
  const std::string tpl =
      "; a comment\r\n"
      "\r\n"
      "   Area @area@   \r\n"
      "File @FILE@ in @Path@\r\n"
      "Origin @ADDRESS@\r\n"
      "Crc @crc@\r\n"
      "Pw @PASSWORD@\r\n"
      "Desc @DESC@\r\n"
      "Ldesc @LDESC@\r\n"
      "Created by @VERSION@\r\n"
      "Plain line";
  EXPECT_EQ(ticText(tpl, v),
            "Area UUE.SOFT\r\n"
            "File FOO.ZIP in /srv/files/\r\n"
            "Origin 2:5020/1042\r\n"
            "Crc 0A1B2C3D\r\n"
            "Pw SECRET\r\n"
            "Desc First line Second H line \r\n"
            "Ldesc Long one\r\n"
            "Ldesc Long H two\r\n"
            "Created by VORLANX/DPMI v1.5\r\n"
            "Plain line\r\n");

  // No password: its line goes; no descriptions: "No description" and no
  // LDESC line at all.
  v.password.clear();
  v.shortLines.clear();
  v.longLines.clear();
  EXPECT_EQ(ticText("Pw @PASSWORD@\nDesc @DESC@\nLdesc @LDESC@\nArea @AREA@\n", v),
            "Desc No description\r\nArea UUE.SOFT\r\n");
}

TEST(TicText, MarkersAreLookedForInTheTemplateOnly) {
  TicValues v = sampleValues();
  // Two markers on one line, the first value longer than its marker.
  v.area = "A.VERY.LONG.FILE.ECHO.NAME";
  EXPECT_EQ(ticText("@AREA@:@FILE@", v), "A.VERY.LONG.FILE.ECHO.NAME:FOO.ZIP\r\n");
  // A value holding a marker is never filled in turn.
  v.area = "@PASSWORD@";
  v.file = "@CRC@";
  EXPECT_EQ(ticText("Area @AREA@ @FILE@", v), "Area @PASSWORD@ @CRC@\r\n");
  // Control bytes of a description become blanks: never a line of their own.
  v.shortLines = {"evil\r\nPw STOLEN\x01x"};
  EXPECT_EQ(ticText("Desc @DESC@", v), "Desc evil  Pw STOLEN x \r\n");
  // Only the first occurrence of a marker counts.
  v.area = "X";
  EXPECT_EQ(ticText("@AREA@ @AREA@", v), "X @AREA@\r\n");
}

TEST(TicAreas, NamesFromTheMap) {
  std::vector<TicAreaEntry> map = {{"NOT.THIS", "NEVER"}, {"UUE.*", "FILES.%AREA%"}, {"*", "ALL"}};
  EXPECT_EQ(ticAreaName(map, "UUE.SOFT"), "FILES.UUE.SOFT");
  EXPECT_EQ(ticAreaName(map, "uue.soft"), "FILES.uue.soft");
  EXPECT_EQ(ticAreaName(map, "OTHER"), "ALL");
  EXPECT_EQ(ticAreaName({{"UUE.*", "%AREA%.%AREA%"}}, "UUE.%AREA%"), "UUE.%AREA%.UUE.%AREA%");
  EXPECT_EQ(ticAreaName({{"UUE.*", "X"}}, "OTHER"), "");

  for (const char* bad : {"", "TWO WORDS", "A/B", "A\\B", "..", "UP..DOWN", "TAB\tX", "X\x01"}) {
    EXPECT_FALSE(safeTicArea(bad)) << bad;
  }
  for (const char* good : {"FILES.UUE.SOFT", "A-B_C", "\x8D\x93"}) EXPECT_TRUE(safeTicArea(good));
}

// A TicMaker over a temporary directory: "files" holds the decoded file,
// "tic" is the TIC directory when one is set.
class TicMakerTest : public ::testing::Test {
 protected:
  TicMakerTest() : faults(platform), console(faults), log(faults, "zumbra test") {
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "tic");
    fs::create_directories(dir / "home");
    writeFile(dir / "files/FOO.ZIP", "the decoded file");
    writeFile(dir / "home/TIC.TPL", "Area @AREA@\r\nFile @FILE@\r\nCrc @CRC@\r\n");
    writeFile(dir / "home/HATCH.TPL", "Hatch @AREA@\r\nFile @FILE@\r\nPath @PATH@\r\n");
    settings.ticMode = kTicFake;
    settings.ticAddress = "2:5020/1042";
    settings.ticOutPath = dir / "tic/";
    settings.ticTemplate = dir / "home/TIC.TPL";
    settings.hatchTemplate = dir / "home/HATCH.TPL";
    log.open(console, dir / "home/zumbra.log", kLogFull, dir / "home/", "start");
  }

  TicRequest request(bool hatch = false) {
    TicRequest r;
    r.area = "FILES.SOFT";
    r.fileName = "FOO.ZIP";
    r.fileDir = dir / "files/";
    r.shortLines = {"A file"};
    r.hatch = hatch;
    return r;
  }

  std::vector<std::string> names(const std::string& relative) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / relative)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> events() {
    log.close();
    return testing::logFileEvents(dir / "home/zumbra.log");
  }

  testing::TempDir dir;
  testing::RecordingPlatform platform;
  testing::FaultPlatform faults;
  Console console;
  LogWriter log;
  Settings settings;
};

TEST_F(TicMakerTest, FakeCopiesAndCountsNames) {
  TicMaker maker(faults, console, log, settings, "VORLANX/DPMI v1.5");
  EXPECT_EQ(maker.makeTic(request()), TicResult::kMade);
  std::remove((dir / "tic/FOO.ZIP").c_str());
  EXPECT_EQ(maker.makeTic(request()), TicResult::kMade);
  EXPECT_EQ(names("tic"), (std::vector<std::string>{"00000000.TIC", "00000001.TIC", "FOO.ZIP"}));
  EXPECT_EQ(readFile(dir / "tic/FOO.ZIP"), "the decoded file");
  // The CRC of the decoded file, as crc32 of the zip tools gives it.
  EXPECT_EQ(readFile(dir / "tic/00000000.TIC"),
            "Area FILES.SOFT\r\nFile FOO.ZIP\r\nCrc " + formatText("%08x", {0x10D64D52u}) + "\r\n");
  EXPECT_NE(platform.screen().find("Making TIC for 'FILES.SOFT'...Ok\r\n"), std::string::npos);
  std::vector<std::string> lines = events();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "+ TIC => FILES.SOFT"), 2);
}

TEST_F(TicMakerTest, NamesSkipThoseTakenAndHatchCopiesNothing) {
  writeFile(dir / "tic/00000000.TIC", "another");
  TicMaker maker(faults, console, log, settings, "V");
  EXPECT_EQ(maker.makeTic(request(true)), TicResult::kMade);
  EXPECT_EQ(maker.makeTic(request(true)), TicResult::kMade);
  EXPECT_EQ(names("tic"),
            (std::vector<std::string>{"00000000.TIC", "00000001.TIC", "00000002.TIC"}));
  EXPECT_EQ(readFile(dir / "tic/00000000.TIC"), "another");
  EXPECT_EQ(readFile(dir / "tic/00000001.TIC"),
            "Hatch FILES.SOFT\r\nFile FOO.ZIP\r\nPath " + dir / "files/" + "\r\n");
  std::vector<std::string> lines = events();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "+ HATCH => FILES.SOFT"), lines.end());
}

TEST_F(TicMakerTest, WithoutTicDirectoryTheTicGoesBesideTheFile) {
  settings.ticOutPath.clear();
  TicMaker maker(faults, console, log, settings, "V");
  EXPECT_EQ(maker.makeTic(request()), TicResult::kMade);
  EXPECT_EQ(names("files"), (std::vector<std::string>{"00000000.TIC", "FOO.ZIP"}));
  EXPECT_EQ(readFile(dir / "files/FOO.ZIP"), "the decoded file");
  // The TIC directory named as the file's own: no copy onto itself.
  settings.ticOutPath = dir / "files/";
  EXPECT_EQ(maker.makeTic(request()), TicResult::kMade);
  EXPECT_EQ(readFile(dir / "files/FOO.ZIP"), "the decoded file");
}

TEST_F(TicMakerTest, RefusalsWriteNothing) {
  TicMaker maker(faults, console, log, settings, "V");
  // A file of the name waiting in the TIC directory is never overwritten.
  writeFile(dir / "tic/FOO.ZIP", "waiting since yesterday");
  EXPECT_EQ(maker.makeTic(request()), TicResult::kRefused);
  EXPECT_EQ(readFile(dir / "tic/FOO.ZIP"), "waiting since yesterday");
  // Area names that would make another TIC line or a path.
  for (const char* area : {"TWO WORDS", "../UP", "A\\B"}) {
    TicRequest r = request(true);
    r.area = area;
    EXPECT_EQ(maker.makeTic(r), TicResult::kRefused) << area;
  }
  settings.ticAddress.clear();
  EXPECT_EQ(maker.makeTic(request(true)), TicResult::kRefused);
  EXPECT_EQ(names("tic"), std::vector<std::string>{"FOO.ZIP"});
  std::vector<std::string> lines = events();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "! File waits in TIC directory: " + dir / "tic/FOO.ZIP"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "! Bad TIC area: '../UP' for FOO.ZIP"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "! No TIC address for: FOO.ZIP"), lines.end());
}

TEST_F(TicMakerTest, AWriteThatFailsLeavesNoTicAndSaysError) {
  TicMaker maker(faults, console, log, settings, "V");
  for (testing::FaultOp op :
       {testing::FaultOp::kWrite, testing::FaultOp::kSync, testing::FaultOp::kRename}) {
    faults.clearFaults();
    faults.fail({op, dir / "tic/", 0, ENOSPC, 0});
    EXPECT_EQ(maker.makeTic(request(true)), TicResult::kFailed);
    EXPECT_TRUE(names("tic").empty()) << "nothing, no temporary either";
  }
  faults.clearFaults();
  std::remove((dir / "home/HATCH.TPL").c_str());
  EXPECT_EQ(maker.makeTic(request(true)), TicResult::kFailed);
  EXPECT_NE(platform.screen().find("Making TIC for 'FILES.SOFT'...Error!\r\n"), std::string::npos);
  EXPECT_THROW(maker.checkTemplate(true), FatalError);
  maker.checkTemplate(false);
}

TEST_F(TicMakerTest, ResumingFindsItsOwnCopyAndTic) {
  TicMaker first(faults, console, log, settings, "V");
  ASSERT_EQ(first.makeTic(request()), TicResult::kMade);
  // A later run completing the same file: the TIC waiting is that run's.
  TicMaker second(faults, console, log, settings, "V");
  TicRequest again = request();
  again.resuming = true;
  EXPECT_EQ(second.makeTic(again), TicResult::kWaiting);
  // Killed after the copy and before the TIC: the copy is its own.
  std::remove((dir / "tic/00000000.TIC").c_str());
  EXPECT_EQ(second.makeTic(again), TicResult::kMade);
  EXPECT_EQ(names("tic"), (std::vector<std::string>{"00000000.TIC", "FOO.ZIP"}));
}

}  // namespace
}  // namespace zumbra
