/*
 * Checks how the command line for an outside decoder is built, how the decoder is run and how its
 * result is reported. Macro values come either from a fixed sample or from a lookup on disk,
 * expansion turns them into one tail, and the tail is split into arguments when the child starts.
 * The run tests use small shell scripts in a temporary directory as decoders and compare the
 * status, the screen and the log. The log has to be closed before it is read, so that check stands
 * last in a test.
 */
#include "decode/external_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/log_reader.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "decode/index_file.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra {
namespace {

using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeFile;

// Members are built in the order they are declared, so the platform has to stay above the console
// and the log, which are constructed from it.
struct Harness {
  TempDir dir;
  RecordingPlatform platform;
  Console console{platform};
  LogWriter log{platform, "* test"};

  Harness() {
    log.open(console, dir / "test.log", 2, dir.path(), "* Decoder mode *");
    // Drops what opening the log put on the screen, so that a test can compare the whole screen
    // with what its own calls wrote.
    platform.writes.clear();
  }
  std::vector<std::string> closeAndReadLog() {
    log.close();
    std::vector<std::string> lines = testing::logFileEvents(dir / "test.log");
    // The first entry is the opening line of the block.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  // Returns the full path, ready to be passed as the program. Without the execute bits the start
  // itself would fail and no exit code could be tested.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

// The six values all differ, so a macro letter that picks the wrong field shows up in the expanded
// text.
DecoderMacros sampleMacros() {
  DecoderMacros m;
  m.section = "/srv/uue/AB12C001.UUE";
  m.output = "/tmp/zt/FOO.ZIP";
  m.destination = "/srv/files/";
  m.fileName = "FOO.ZIP";
  m.prefix = "/srv/uue/AB12C";
  m.merged = "/tmp/zt/_TEMP_.UUE";
  return m;
}

TEST(ExpandDecoderParams, MacrosAndPercentSigns) {
  struct Case {
    std::string parameters;
    std::string expected;
  };
  // Letters count in either case, as %s and %S show. A doubled percent sign gives one, an unknown
  // letter vanishes together with its sign ("a%Xb" becomes "ab"), and a single sign at the end is
  // dropped.
  const std::vector<Case> cases = {
      {"-o%D %s", "-o/srv/files/ /srv/uue/AB12C001.UUE"},
      {"%M %D", "/tmp/zt/_TEMP_.UUE /srv/files/"},
      {"-o %F %S", "-o /tmp/zt/FOO.ZIP /srv/uue/AB12C001.UUE"},
      {"%r %a", "FOO.ZIP /srv/uue/AB12C"},
      {"100%%", "100%"},
      {"a%Xb", "ab"},
      {"tail%", "tail"},
      {"-x %S q", "-x /srv/uue/AB12C001.UUE q"},
      {"", ""},
  };
  DecoderMacros macros = sampleMacros();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    std::string tail;
    ASSERT_TRUE(expandDecoderParams(c.parameters, macros, tail));
    EXPECT_EQ(tail, c.expected);
  }
}

TEST(ExpandDecoderParams, ValuesThatCannotBeSplitCorrectly) {
  DecoderMacros macros = sampleMacros();
  std::string tail;
  // A blank in a path would split it into two arguments: it is quoted.
  macros.output = "/tmp/my dir/FOO.ZIP";
  ASSERT_TRUE(expandDecoderParams("-o %F %S", macros, tail));
  EXPECT_EQ(tail, "-o \"/tmp/my dir/FOO.ZIP\" /srv/uue/AB12C001.UUE");
  // Splitting takes the quotes off again, so the path comes back as one argument with its blank
  // intact.
  EXPECT_EQ(splitCommandTail(tail),
            (std::vector<std::string>{"-o", "/tmp/my dir/FOO.ZIP", "/srv/uue/AB12C001.UUE"}));
  // A quote or a control character cannot be carried at all, and a name
  // beginning with "-" would reach the decoder as an option.
  for (std::string bad : {std::string("FOO\".ZIP"), std::string("FOO\tX"), std::string("A\nB"),
                          std::string("-rf"), std::string("--version")}) {
    SCOPED_TRACE(bad);
    // Starts from good values again, so the file name is the one bad field in each round.
    macros = sampleMacros();
    macros.fileName = bad;
    EXPECT_FALSE(expandDecoderParams("%R", macros, tail));
    // Only a macro that is used matters.
    EXPECT_TRUE(expandDecoderParams("%S", macros, tail));
  }
}

TEST(ExpandDecoderParams, LongTailsAreRefusedNotCut) {
  DecoderMacros macros = sampleMacros();
  std::string tail;
  // The limit of 255 holds for the expanded text, not for the parameters as written: "%R" gives
  // exactly 255 characters and passes, "x%R" gives 256 and is refused.
  macros.fileName = std::string(255, 'A');
  EXPECT_TRUE(expandDecoderParams("%R", macros, tail));
  EXPECT_EQ(tail.size(), 255u);
  EXPECT_FALSE(expandDecoderParams("x%R", macros, tail));
  // Well over the 128 characters of a DOS command tail is fine.
  macros = sampleMacros();
  // This section path has 164 characters and the tail 183, between the DOS length and the limit of
  // 255.
  macros.section = "/" + std::string(150, 'd') + "/AB12C001.UUE";
  EXPECT_TRUE(expandDecoderParams("-o %F %S", macros, tail));
  EXPECT_EQ(tail, "-o /tmp/zt/FOO.ZIP " + macros.section);
}

TEST(DecoderMacros, PathsBecomeHostPaths) {
  Harness h;
  std::filesystem::create_directories(h.dir / "Base");
  writeFile(h.dir / "Base/ab12c001.uue", "x");
  // The directory is asked for as BASE with a backslash but exists as Base. Parts found on disk
  // take the spelling they have there, while FOO.ZIP, AB12C and _TEMP_.UUE, which do not exist,
  // keep the spelling given.
  std::string base = h.dir.path() + "BASE\\";
  DecoderMacros m = decoderMacros(h.platform, base + "AB12C001.UUE", h.dir.path() + "FOO.ZIP", base,
                                  "Foo.Zip", base + "AB12C", h.dir.path() + "_TEMP_.UUE");
  EXPECT_EQ(m.section, h.dir / "Base/ab12c001.uue");
  EXPECT_EQ(m.output, h.dir / "FOO.ZIP");
  EXPECT_EQ(m.destination, h.dir / "Base/");
  EXPECT_EQ(m.fileName, "Foo.Zip");
  EXPECT_EQ(m.prefix, h.dir / "Base/AB12C");
  EXPECT_EQ(m.merged, h.dir / "_TEMP_.UUE");
}

TEST(RunExternalDecoder, ExitCodesStartErrorsAndSignals) {
  Harness h;
  // One status serves all four runs, so each run must also replace what the one before it left.
  DecoderStatus status;
  std::string ok =
      h.script("ok.sh", "[ \"$1\" = \"-o\" ] && [ \"$2\" = \"a b\" ] && exit 0; exit 9");
  std::string two = h.script("two.sh", "exit 2");
  std::string killed = h.script("killed.sh", "kill -9 $$");

  EXPECT_TRUE(runExternalDecoder(h.platform, h.console, h.log, ok, "-o \"a b\"", status));
  EXPECT_EQ(lastErrorLevel(status), 0);

  EXPECT_FALSE(runExternalDecoder(h.platform, h.console, h.log, two, "", status));
  EXPECT_EQ(lastErrorLevel(status), 2);
  EXPECT_EQ(status.lastStartError, 0);

  EXPECT_FALSE(runExternalDecoder(h.platform, h.console, h.log, killed, "", status));
  // A child ended by a signal reports 128 plus the signal number, here 137, as shells do.
  EXPECT_EQ(lastErrorLevel(status), 128 + 9);

  EXPECT_FALSE(runExternalDecoder(h.platform, h.console, h.log, h.dir / "missing", "", status));
  // The 137 of the killed child must be gone: a program that never started has no exit code, only
  // a start error.
  EXPECT_EQ(lastErrorLevel(status), 0);
  EXPECT_NE(status.lastStartError, 0);

  std::string screen = h.platform.screen();
  EXPECT_NE(screen.find("Running external decoder 'two.sh'...\r\n"), std::string::npos) << screen;
  // The successful run leaves no line here. Programs are named without their directory.
  EXPECT_EQ(h.closeAndReadLog(),
            (std::vector<std::string>{"! External 'two.sh', ErrorLevel: 2",
                                      "! External 'killed.sh', ErrorLevel: 137",
                                      "! Exec error #" + std::to_string(status.lastStartError)}));
}

TEST(RunExternalDecoder, TheEmptyLineBeforeTheChildIsWrittenAlsoWhenQuiet) {
  Harness h;
  h.console.setQuiet(true);
  DecoderStatus status;
  std::string ok = h.script("ok.sh", "exit 0");
  EXPECT_TRUE(runExternalDecoder(h.platform, h.console, h.log, ok, "", status));
  // The "Running external decoder" line is held back, so the line end is the whole screen.
  EXPECT_EQ(h.platform.screen(), "\r\n");
}

TEST(CheckSectionFiles, EveryListedSectionMustExist) {
  Harness h;
  std::string base = h.dir.path();
  IndexRecord record;
  for (int i = 1; i <= 3; ++i) {
    SectionEntry s;
    s.sectionFile = "AB12C00" + std::to_string(i) + ".UUE";
    s.setNumber(i);
    record.sections.push_back(s);
  }
  // A duplicate that is missing does not matter.
  SectionEntry dup;
  dup.sectionFile = "AB12D001.UUE";
  record.sections[0].duplicates.push_back(dup);
  writeFile(h.dir / "AB12C001.UUE", "1");
  // Lower case on disk still satisfies the upper-case name in the index, so only section 2 is
  // missing in the first check.
  writeFile(h.dir / "ab12c003.uue", "3");
  EXPECT_FALSE(checkSectionFiles(h.platform, h.log, record, base));
  writeFile(h.dir / "ab12c002.uue", "2");
  EXPECT_TRUE(checkSectionFiles(h.platform, h.log, record, base));
  EXPECT_TRUE(checkSectionFiles(h.platform, h.log, IndexRecord{}, base));
  // Three checks leave one line: the two that pass, one of them on a record without sections,
  // write nothing. The name is logged as the index spells it.
  EXPECT_EQ(h.closeAndReadLog(),
            (std::vector<std::string>{"! Section not exist: " + base + "AB12C002.UUE"}));
}

}  // namespace
}  // namespace zumbra
