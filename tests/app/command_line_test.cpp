/*
 * Checks how an argument list turns into run options, an action, an exit code or a fatal error,
 * and what is written to the screen meanwhile. The tests share a fixture that parses against a
 * recording platform, and compare a one-line text of the changed options, the text of the error or
 * the recorded output. Options start afresh with each parse, but the record and the console carry
 * on from one parse to the next within a test. Tests that compare the screen therefore parse once,
 * clear the record or use a second platform.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "base/text.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "output/console.h"

namespace zumbra {
namespace {

using testing::RecordingPlatform;

// Every field of RunOptions that differs from its start value, in a fixed
// order, so one text says everything the command line changed.
std::string describe(const RunOptions& o) {
  std::string out;
  // Puts a blank before each item but the first, so a command line that changes nothing gives an
  // empty text.
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  if (o.runRequested) add("run");
  if (o.quiet) add("quiet");
  if (o.noColor) add("nocolor");
  if (o.noDirCheck) add("nocheck");
  if (o.sortByArea) add("sort");
  if (o.noDupeCheck) add("nodupe");
  if (!o.fileWildcard.empty()) add("F=" + o.fileWildcard);
  // The typed form follows in angle brackets only where it differs: "-ANEWS" gives "A=NEWS", while
  // "-Anews" would give "A=NEWS<news>".
  if (!o.onlyArea.empty())
    add("A=" + o.onlyArea + (o.onlyAreaTyped != o.onlyArea ? "<" + o.onlyAreaTyped + ">" : ""));
  if (!o.optionB.empty()) add("B=" + o.optionB);
  if (!o.indexListFile.empty()) add("L=" + o.indexListFile);
  if (!o.destinationOverride.empty()) add("D=" + o.destinationOverride);
  // The $ switches have three states: 0 means not given and is left out, 1 stands for "+" and 2
  // for "-".
  if (o.eraseSwitch) add("$E=" + std::to_string(o.eraseSwitch));
  if (o.filesBbsSwitch) add("$F=" + std::to_string(o.filesBbsSwitch));
  if (o.descriptIonSwitch) add("$U=" + std::to_string(o.descriptIonSwitch));
  if (o.descriptorSwitch) add("$D=" + std::to_string(o.descriptorSwitch));
  if (o.indexCopySwitch) add("$I=" + std::to_string(o.indexCopySwitch));
  for (const std::string& index : o.indexArguments) add("[" + index + "]");
  return out;
}

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineAction parse(const std::vector<std::string>& args) {
    // Drops what an earlier parse in the same test left behind; platform and console are not
    // reset.
    options = RunOptions{};
    return parseCommandLine(args, options, console, platform);
  }
  std::string parsed(const std::vector<std::string>& args) {
    parse(args);
    return describe(options);
  }
  std::string errorOf(const std::vector<std::string>& args) {
    try {
      parse(args);
    } catch (const FatalError& e) {
      // The message is compared without its marks. A parse that throws nothing gives an empty
      // text, which no expected error equals.
      return withoutMarks(e.what());
    }
    return {};
  }

  RecordingPlatform platform;
  // Built from the platform, so it must be declared after it: members are initialised in the order
  // of declaration.
  Console console{platform};
  RunOptions options;
};

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "'" + a + "' ";
  return out;
}

TEST_F(CommandLineTest, OptionTable) {
  const std::string long128(128, 'i');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/RUN"}, "run"},
      {{"/run"}, "run"},
      {{"-Run"}, "run"},
      {{"-RUNNING"}, "run"},
      // A word matches at the second position whatever follows it.
      {{"/RUN", "-QUIETLY"}, "run quiet"},
      {{"/RUN", "-quiet"}, "run quiet"},
      {{"/RUN", "-CHECK"}, "run nodupe"},
      {{"/RUN", "-C"}, "run nodupe"},
      {{"/RUN", "-NoColor", "-NoCheck", "-Sort"}, "run nocolor nocheck sort"},
      // DEBUG and DRVNFO come before the D option.
      {{"/RUN", "-DEBUG", "-DRVNFO", "-debugging"}, "run"},
      // The last of /RUN and -H / -? wins.
      {{"/RUN", "-H"}, ""},
      {{"/RUN", "-?"}, ""},
      {{"-H", "/RUN"}, "run"},
      {{"/RUN", "-HELP"}, ""},
      {{"/RUN", "-D"}, "run D=.\\"},
      {{"/RUN", "-D   "}, "run D=.\\"},
      {{"/RUN", "-Fsetup*.zip", "c:\\base\\a.j01"}, "run F=SETUP*.ZIP [c:\\base\\a.j01]"},
      {{"/RUN", "-F  *.zip !a*  "}, "run F=*.ZIP !A*"},
      // -A and -F are matched upper-cased; -A is shown as typed.
      {{"/RUN", "-Afido.files,!fido.*"}, "run A=FIDO.FILES,!FIDO.*<fido.files,!fido.*>"},
      {{"/RUN", "-ANEWS"}, "run A=NEWS"},
      // Paths as typed.
      {{"/RUN", "-Lindexes.lst"}, "run L=indexes.lst"},
      {{"/RUN", "-DFiles"}, "run nocheck D=Files/"},
      {{"/RUN", "-B0123456789abcdefgh"}, "run B=0123456789AB"},
      {{"/RUN", "-$E+"}, "run $E=1"},
      {{"/RUN", "/$E+"}, "run $E=1"},
      {{"/RUN", "-$e-"}, "run $E=2"},
      {{"/RUN", "-$F+", "-$U-", "-$D+", "-$I-"}, "run $F=1 $U=2 $D=1 $I=2"},
      {{"/RUN", "-$E-", "-$E+"}, "run $E=1"},
      // Index arguments: case kept, order kept, kept whole.
      {{"/RUN", "/var/spool/uue/a.j01"}, "run [/var/spool/uue/a.j01]"},
      {{"a.J01", "/RUN", "/x/B.j02", "C.J03"}, "run [a.J01] [/x/B.j02] [C.J03]"},
      {{"/RUN", long128 + "tail"}, "run [" + long128 + "tail]"},
      {{"/RUN", "", "a.j01"}, "run [a.j01]"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(joined(args));
    // A copy, since the table is const and one row needs -NoCheck put in front, before -D is read;
    // that row's expected text includes the "nocheck" it causes.
    std::vector<std::string> all = args;
    // -D in the table names no directory that is looked at.
    if (want.find(" D=Files/") != std::string::npos) all.insert(all.begin(), "-NoCheck");
    EXPECT_EQ(parsed(all), want);
  }
}

// A cut path would name another file: paths are kept up to 255 characters
// and refused beyond; the masks are cut to 255.
TEST_F(CommandLineTest, PathsAreKeptWholeUpTo255CharactersAndRefusedBeyond) {
  EXPECT_EQ(parsed({"/RUN", "-F" + std::string(300, 'w')}), "run F=" + std::string(255, 'W'));
  // The 127 blanks before the name are dropped and do not push it past a limit: "xy" survives
  // whole.
  EXPECT_EQ(parsed({"/RUN", "-L" + std::string(127, ' ') + "xy"}), "run L=xy");
  for (std::size_t length : {129u, 255u}) {
    SCOPED_TRACE(length);
    // The three characters of "/x/" are part of the length, so the path has exactly 129 or 255.
    const std::string path = "/x/" + std::string(length - 3, 'p');
    EXPECT_EQ(parsed({"/RUN", "-L" + path}), "run L=" + path);
    EXPECT_EQ(parsed({"/RUN", path}), "run [" + path + "]");
    // One character is given up for the closing slash, so the directory with its slash still has
    // exactly the full length.
    EXPECT_EQ(parsed({"/RUN", "-NoCheck", "-D" + path.substr(0, length - 1) + "/"}),
              "run nocheck D=" + path.substr(0, length - 1) + "/");
  }
  // 3 + 253 = 256 characters, one more than is kept.
  const std::string tooLong = "/x/" + std::string(253, 'p');
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/RUN", "-L" + tooLong},
                                               {"/RUN", tooLong},
                                               {"/RUN", "-NoCheck", "-D" + tooLong}}) {
    SCOPED_TRACE(args.back().substr(0, 2));
    // Only the -D case has three arguments, and its message shows the path with the slash that -D
    // adds.
    EXPECT_EQ(errorOf(args), "Path too long: " + tooLong + (args.size() == 3 ? "/" : ""));
  }
}

TEST_F(CommandLineTest, UnknownParametersStopTheRunWithTheUpperCasedArgument) {
  // A word cut short is no match ("-quie"), and a $ option needs both a known letter and a sign.
  // Upper-casing in the message reaches beyond ASCII: byte A0 becomes 80 and E0 becomes 90.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-X"}, "Unknown parameter: -X"},
      {{"/RUN", "-x"}, "Unknown parameter: -X"},
      {{"-"}, "Unknown parameter: -"},
      {{"/"}, "Unknown parameter: /"},
      {{"-$E"}, "Unknown parameter: -$E"},
      {{"-$X+"}, "Unknown parameter: -$X+"},
      {{"-quie"}, "Unknown parameter: -QUIE"},
      {{"--HELP"}, "Unknown parameter: --HELP"},  // only the exact Linux forms
      {{"-\xA0\xE0"}, "Unknown parameter: -\x80\x90"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(errorOf(args), want);
  }
}

TEST_F(CommandLineTest, UnknownParameterComesBeforeTheBanner) {
  EXPECT_EQ(errorOf({"/RUN", "-X"}), "Unknown parameter: -X");
  EXPECT_EQ(platform.screen(), "");
}

TEST_F(CommandLineTest, DestinationIsCheckedWhenItIsRead) {
  testing::TempDir dir;
  // The path comes back unchanged, because dir.path() already ends in a slash; below, "missing"
  // gets one added.
  EXPECT_EQ(parsed({"/RUN", "-D" + dir.path()}), "run D=" + dir.path());
  const std::string missing =
      "Path not found: " + dir.path() + "missing/ (No such file or directory)";
  EXPECT_EQ(errorOf({"/RUN", "-D" + dir.path() + "missing"}), missing);
  // -NoCheck helps only when it stands before -D.
  EXPECT_EQ(parsed({"/RUN", "-NoCheck", "-D" + dir.path() + "missing"}),
            "run nocheck D=" + dir.path() + "missing/");
  EXPECT_EQ(errorOf({"/RUN", "-D" + dir.path() + "missing", "-NoCheck"}), missing);
}

// The four characters "<0A>" are the recorder's mark for the colour of the text after it, not
// output.
const std::string kBanner = "<0A>* VORLANX/DPMI v1.5 (c) zumbra developers Decoder part.\r\n";
const std::string kHelp =
    "<03>\n\rSyntax: <0E>ZUMBRA.EXE /RUN [<IndexName>] [<Options>]\r\n\r\n"
    "<03> where:\r\n\r\n"
    "<0B> IndexName      <03>Name of info file to decode\r\n"
    "<0B> -C             <03>Don't check & update dupebase\r\n"
    "<0B> -A<Area>       <03>Decode only files from this <area>\r\n"
    "<0B> -F<WildCard>   <03>Decode only <wildcard> matched files\r\n"
    "<0B> -L<FileName>   <03><FileName> is a list of indexes to decode\r\n"
    "<0B> -D<Path>       <03><Path> - path to new destination directory\r\n"
    "\r\n options:\r\n\r\n"
    "<0B> -Quiet     <03>Be quiet\r\n"
    "<0B> -NoColor   <03>B/W mode\r\n"
    "<0B> -NoCheck   <03>Don't check directories on start\r\n"
    "<0B> -Sort      <03>Sort files by areatag before decoding\r\n"
    "<0B> -?, -H     <03>This help\r\n"
    "\r\n Quote masks and the $ options for the shell: '*.J01' '-$E+'\r\n"
    "<0C>\r\nSee the dox for more information...<07>\r\n";

TEST_F(CommandLineTest, NoArgumentsShowBannerAndHelp) {
  EXPECT_EQ(parse({}), CommandLineAction::kHelpShown);
  EXPECT_EQ(exitCodeFor(CommandLineAction::kHelpShown), 255);
  EXPECT_EQ(platform.coloured(), kBanner + kHelp);
}

TEST_F(CommandLineTest, QuietSuppressesTheBannerButNotTheHelp) {
  // -Quiet stands after -H and still hides the banner, so nothing may be written before the last
  // argument is read.
  EXPECT_EQ(parse({"-H", "-Quiet"}), CommandLineAction::kHelpShown);
  EXPECT_EQ(platform.coloured(), kHelp);
}

TEST_F(CommandLineTest, NoColorShowsEverythingInTheStartAttribute) {
  parse({"-NoColor"});
  for (const auto& [text, attribute] : platform.writes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(attribute, 0x07);
  }
  std::string plain = platform.screen();
  EXPECT_EQ(plain.rfind("* VORLANX/DPMI v1.5", 0), 0u);
  EXPECT_NE(plain.find("See the dox for more information...\r\n"), std::string::npos);
}

TEST_F(CommandLineTest, RunShowsOnlyTheBanner) {
  EXPECT_EQ(parse({"/RUN"}), CommandLineAction::kRun);
  EXPECT_EQ(platform.coloured(), kBanner);
  EXPECT_EQ(console.attribute(), 0x0A);
  // Without this the banner of the first run would still be recorded and the check for silence
  // below would fail.
  platform.writes.clear();
  EXPECT_EQ(parse({"/RUN", "-Quiet"}), CommandLineAction::kRun);
  EXPECT_TRUE(platform.writes.empty());
  EXPECT_TRUE(console.quiet());
}

TEST_F(CommandLineTest, LinuxHelpAndVersionWinWhereverTheyStand) {
  EXPECT_EQ(parse({"/RUN", "-X", "--help"}), CommandLineAction::kHelpAsked);
  EXPECT_EQ(exitCodeFor(CommandLineAction::kHelpAsked), 0);
  EXPECT_EQ(platform.coloured(), kBanner + kHelp);
  // Although /RUN comes first and -X is unknown, the options must stay untouched and no error may
  // be raised.
  EXPECT_EQ(describe(options), "");

  // A second platform and console, because the first have already recorded the help text.
  RecordingPlatform other;
  Console otherConsole(other);
  RunOptions otherOptions;
  EXPECT_EQ(parseCommandLine({"-Quiet", "--version", "/RUN"}, otherOptions, otherConsole, other),
            CommandLineAction::kVersionShown);
  EXPECT_EQ(exitCodeFor(CommandLineAction::kVersionShown), 0);
  // -Quiet hides neither line. substr(4) drops the banner's "<0A>", since the banner follows in
  // the colour already set by the version line.
  EXPECT_EQ(other.coloured(), "<0A>zumbra " ZUMBRA_VERSION "\r\n" + kBanner.substr(4));
}

}  // namespace
}  // namespace zumbra
