// The built program from the outside: help and exit codes, the screen in
// its modes (quiet, no colour, terminal or pipe, CP866 or UTF-8), the log,
// fatal errors and the run-time error record.
#include <cstdlib>
#include <filesystem>
#include <map>
// g++ 12 warns inside its own <regex> when optimising with the sanitizers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/run_binary.h"
#include "common/temp_dir.h"

namespace zumbra {
namespace {

using testing::readFile;
using testing::RunRequest;
using testing::RunResult;
using testing::TempDir;

// Kept without a line end because the screen and the log end the line differently: kBanner adds
// LF, while the log test adds CR LF to this same text.
const std::string kBannerText = "* VORLANX/DPMI v1.5 (c) zumbra developers Decoder part.";
const std::string kBanner = kBannerText + "\n";
const std::string kVersion = "zumbra " ZUMBRA_VERSION "\n";
// Compared byte for byte with the program's output. HelpIsColouredOnATerminal spells the same text
// again in coloured pieces, so a change of wording has to be made in both places.
const std::string kHelp =
    "\nSyntax: ZUMBRA.EXE /RUN [<IndexName>] [<Options>]\n\n"
    " where:\n\n"
    " IndexName      Name of info file to decode\n"
    " -C             Don't check & update dupebase\n"
    " -A<Area>       Decode only files from this <area>\n"
    " -F<WildCard>   Decode only <wildcard> matched files\n"
    " -L<FileName>   <FileName> is a list of indexes to decode\n"
    " -D<Path>       <Path> - path to new destination directory\n"
    "\n options:\n\n"
    " -Quiet     Be quiet\n"
    " -NoColor   B/W mode\n"
    " -NoCheck   Don't check directories on start\n"
    " -Sort      Sort files by areatag before decoding\n"
    " -?, -H     This help\n"
    "\n Quote masks and the $ options for the shell: '*.J01' '-$E+'\n"
    "\nSee the dox for more information...\n";
// The round brackets matter: with braces the compiler would take a list of two characters instead
// of 79 copies of the CP866 line character.
const std::string kRule(79, '\xC4');
// Built from kRule, which therefore has to be defined above it: constants within one source file
// are initialised in the order they are written.
const std::string kSummary =
    kRule + "\nScnd: 0, Ok: 0, Bad: 0, Inc: 0, Inv: 0, TIC(s): 0, Redir: 0, DiZ: 0\n" + kRule +
    "\n";

// The size test comes first because the subtraction is unsigned. For a text of 2 characters and a
// tail of 5, 2 - 5 would wrap to a huge position and compare would throw instead of returning
// false.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The sanitizers stop a division by zero before the processor sees it.
bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  // Builds where GCC's address sanitizer macro is not defined are told through the environment.
  // Unset, empty and "0" mean no; any other value, even "false", means yes. The null test has to
  // precede the construction of the string.
  const char* flag = std::getenv("ZUMBRA_SANITIZED");
  return flag != nullptr && *flag != '\0' && std::string(flag) != "0";
#endif
}

// A program home (ZUMBRA_HOME) with a working configuration: every
// directory exists, the decoder is an executable script, no dupe check.
class SpineTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts with its own home
  // and the default configuration. The directories come first because the decoder script is
  // written into one of them.
  SpineTest() {
    for (const char* dir : {"base", "files", "bad", "tmp", "bin", "work"}) {
      testing::makeDirs(home / dir);
    }
    testing::writeFile(home / "bin/uudecode", "#!/bin/sh\nexit 0\n");
    // A newly written file is not executable. This replaces the whole mode, leaving read, write
    // and execute for the owner alone.
    std::filesystem::permissions(home / "bin/uudecode", std::filesystem::perms::owner_all);
    writeConfig("");
  }

  // Replaces the whole file, so extra lines from an earlier call do not pile up. They go last and
  // must bring their own CR LF. Tests rely on a later line overriding an earlier one: "DUPECHECK
  // MOVE" in extra has to win over the "DUPECHECK NO" written here.
  void writeConfig(const std::string& extra) {
    testing::writeFile(home / "VORLANX.CFG",
                       "UUE_PATH " + home / "base" + "\r\n" + "RESULT_PATH " + home / "files" +
                           "\r\n" + "BAD_PATH " + home / "bad" + "\r\n" + "TEMP_PATH " +
                           home / "tmp" + "\r\n" + "DECODERNAME " + home / "bin/uudecode" + "\r\n" +
                           "DECODERPARAMS %F\r\n" + "DUPECHECK NO\r\n" + "DIZINFO NO\r\n" + extra);
  }

  // The program in the home, in the C locale, on pipes.
  RunRequest request(std::vector<std::string> args) const {
    RunRequest r;
    r.arguments = std::move(args);
    // Fixed values keep the results independent of the caller's locale and terminal type. Tests
    // override them by appending the same name again, so the last entry for a name has to take
    // effect.
    r.setEnv = {{"ZUMBRA_HOME", home.path()}, {"LC_ALL", "C"}, {"TERM", "xterm"}};
    // A NO_COLOR inherited from the caller would spoil the colour tests, and an inherited fault
    // would break the ordinary runs. Some tests set these same names in setEnv, which works only
    // if the removal happens before the setting.
    r.unsetEnv = {"NO_COLOR", "ZUMBRA_TEST_FAULT"};
    // Differs from the home, so a file that turns up in the home under a relative name was not
    // simply created in the current directory.
    r.workingDirectory = home / "work";
    return r;
  }
  RunResult run(std::vector<std::string> args) const {
    return testing::runBinary(request(std::move(args)));
  }
  // The pairs in env are appended after the defaults from request(), which is how a test switches
  // LC_ALL from "C" to "C.UTF-8" or TERM from "xterm" to "dumb".
  RunResult runWith(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env,
                    bool terminal = false) const {
    RunRequest r = request(std::move(args));
    for (auto& e : env) r.setEnv.push_back(std::move(e));
    r.terminal = terminal;
    return testing::runBinary(r);
  }

  // The log file, under the name the configuration gives it.
  std::string logText() const {
    // Comparing the directory entries themselves also checks the exact case of the name. A missing
    // log gives the same empty string as an empty one.
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      if (entry.path().filename() == "zumbra.log") return readFile(entry.path().string());
    }
    return {};
  }

  TempDir home;
};

TEST_F(SpineTest, NoArgumentsShowBannerAndHelpWithExitCode255) {
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kBanner + kHelp);
  EXPECT_EQ(r.err, "");
}

TEST_F(SpineTest, HelpWithoutRunAndItsQuietForm) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  // --help ends with the home it would take: ZUMBRA_HOME here.
  const std::string homeLines = "\n Home: ZUMBRA_HOME\n  configuration  " + home / "VORLANX.CFG" +
                                "\n  state          " + home.path() +
                                " (vorlanx.dup, uu_error.log)\n  log            " + home.path() +
                                " (a LOGFILE name without a directory)\n";
  // The exit code separates two kinds of help: --help and --version end with 0, even after the
  // unknown -X, while -H, a lone -Quiet or a name without /RUN end with 255. -Quiet removes the
  // banner from the help but not from the version.
  const Case cases[] = {
      {{"-Quiet"}, 255, kHelp},
      {{"/RUN", "-H"}, 255, kBanner + kHelp},
      {{"a.j01"}, 255, kBanner + kHelp},
      {{"--help"}, 0, kBanner + kHelp + homeLines},
      {{"/RUN", "-X", "--help"}, 0, kBanner + kHelp + homeLines},
      {{"--version"}, 0, kVersion + kBanner},
      {{"-Quiet", "--version"}, 0, kVersion + kBanner},
  };
  for (const Case& c : cases) {
    // front() needs at least one argument, so the run without arguments has its own test above.
    SCOPED_TRACE(c.args.front());
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(SpineTest, UnknownParameterIsAFatalError) {
  RunResult r = run({"/RUN", "-x"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  // The parameter was given as -x and is reported in upper case. Standard output stays empty,
  // without even the banner.
  EXPECT_EQ(r.err, "\n! Error: Unknown parameter: -X\n");
  // -Quiet silences standard output only.
  r = run({"-Quiet", "-X"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n! Error: Unknown parameter: -X\n");
}

TEST_F(SpineTest, RunGoesThroughStartUpSummaryAndDone) {
  RunResult r = run({"/RUN"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Searching backwards from position 0 can match only at position 0, so this is a test for a
  // prefix; a text that starts otherwise gives npos.
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  // No LOGFILE: no log.
  EXPECT_TRUE(contains(r.out, "\n\xFE Log disabled.\n")) << r.out;
  EXPECT_TRUE(endsWith(r.out, kSummary + "\xFE Done.\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(logText(), "");
  EXPECT_FALSE(testing::fileExists(home / "uu_error.log"));
}

TEST_F(SpineTest, QuietRunShowsNothingButLogsTheSummary) {
  writeConfig("LOGFILE zumbra.log\r\n");
  RunResult r = run({"/RUN", "-Quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string log = logText();
  EXPECT_TRUE(contains(log, "\r\n----------  ")) << log;
  // The log keeps its CR LF line ends.
  EXPECT_TRUE(contains(log, ", " + kBannerText + "\r\n")) << log;
  // Times and the date vary, so they are matched as digits. The log words its counters differently
  // from the screen ("Decoded" for "Ok", "Incomp" for "Inc"), so kSummary cannot serve here.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\r\n= \\d\\d:\\d\\d:\\d\\d  Scanned: 0, Decoded: 0, Bad: 0, Incomp: 0, "
                      "Invalid: 0\r\n= \\d\\d:\\d\\d:\\d\\d  TIC\\(s\\): 0, Redir: 0, DiZ: 0\r\n"
                      "----------  \\d\\d/\\d\\d/\\d\\d, Done\\.\r\n$")))
      << log;
}

TEST_F(SpineTest, ColoursAreDrawnOnATerminalOnly) {
  RunResult tty = runWith({"/RUN"}, {}, true);
  EXPECT_EQ(tty.exitCode, 0) << tty.out;
  EXPECT_EQ(tty.out.rfind("\x1b[0;92m" + kBanner, 0), 0u) << tty.out;
  EXPECT_TRUE(contains(tty.out, "\x1b[0;32m" + kRule)) << tty.out;
  // "Done." in cyan, the terminal reset, then the last line end.
  EXPECT_TRUE(endsWith(tty.out, kRule + "\n\x1b[0;36m\xFE Done.\x1b[0m\n")) << tty.out;

  // Each entry takes away one condition for colour. The pipe case keeps TERM=xterm, so only the
  // missing terminal can explain its plain output; the other three run on a terminal and change
  // one option or variable.
  const std::pair<std::string, RunResult> plain[] = {
      {"pipe", run({"/RUN"})},
      {"-NoColor", runWith({"/RUN", "-NoColor"}, {}, true)},
      {"NO_COLOR", runWith({"/RUN"}, {{"NO_COLOR", "1"}}, true)},
      {"TERM=dumb", runWith({"/RUN"}, {{"TERM", "dumb"}}, true)},
  };
  for (const auto& [name, r] : plain) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    EXPECT_FALSE(contains(r.out, "\x1b")) << r.out;
    EXPECT_TRUE(endsWith(r.out, kSummary + "\xFE Done.\n")) << r.out;
  }
}

TEST_F(SpineTest, HelpIsColouredOnATerminal) {
  // The pieces of the help screen in their attributes, and the sequence
  // that draws each attribute.
  const std::map<int, std::string> sgr = {
      {0x03, "\x1b[0;36m"}, {0x07, "\x1b[0m"},    {0x0A, "\x1b[0;92m"},
      {0x0B, "\x1b[0;96m"}, {0x0C, "\x1b[0;91m"}, {0x0E, "\x1b[0;93m"},
  };
  // Joined in order, the texts of all the pieces have to give kBanner + kHelp again; only the
  // attributes are new here.
  std::vector<std::pair<int, std::string>> pieces = {
      {0x0A, kBanner},
      {0x03, "\nSyntax: "},
      {0x0E, "ZUMBRA.EXE /RUN [<IndexName>] [<Options>]\n\n"},
      {0x03, " where:\n\n"},
  };
  const std::pair<std::string, std::string> first[] = {
      {" IndexName      ", "Name of info file to decode"},
      {" -C             ", "Don't check & update dupebase"},
      {" -A<Area>       ", "Decode only files from this <area>"},
      {" -F<WildCard>   ", "Decode only <wildcard> matched files"},
      {" -L<FileName>   ", "<FileName> is a list of indexes to decode"},
      {" -D<Path>       ", "<Path> - path to new destination directory"},
  };
  for (const auto& [name, text] : first) {
    pieces.push_back({0x0B, name});
    pieces.push_back({0x03, text + "\n"});
  }
  pieces.push_back({0x03, "\n options:\n\n"});
  const std::pair<std::string, std::string> second[] = {
      {" -Quiet     ", "Be quiet"},
      {" -NoColor   ", "B/W mode"},
      {" -NoCheck   ", "Don't check directories on start"},
      {" -Sort      ", "Sort files by areatag before decoding"},
      {" -?, -H     ", "This help"},
  };
  for (const auto& [name, text] : second) {
    pieces.push_back({0x0B, name});
    pieces.push_back({0x03, text + "\n"});
  }
  pieces.push_back({0x03, "\n Quote masks and the $ options for the shell: '*.J01' '-$E+'\n"});
  pieces.push_back({0x0C, "\nSee the dox for more information..."});
  // The last line end has the normal attribute, which puts the reset before it and not after it.
  pieces.push_back({0x07, "\n"});
  std::string expected;
  // The terminal is taken to start in the normal attribute, so no reset is expected in front of
  // the banner.
  int shown = 0x07;
  for (const auto& [attribute, text] : pieces) {
    // A sequence is expected only where the attribute changes. "This help" and the quoting hint
    // after it are both 0x03, so nothing stands between them. at() throws if a piece uses an
    // attribute the table lacks.
    if (attribute != shown) expected += sgr.at(attribute);
    shown = attribute;
    expected += text;
  }

  RunResult r = runWith({}, {}, true);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, expected);
  // Quiet: the same help without the banner.
  RunResult quiet = runWith({"-Quiet"}, {}, true);
  EXPECT_EQ(quiet.exitCode, 255);
  // The cut starts at the text "\nSyntax: ", just behind its colour sequence, so the cyan has to
  // be put back in front.
  EXPECT_EQ(quiet.out, "\x1b[0;36m" + expected.substr(expected.find("\nSyntax: ")));
}

// The colours a terminal is left with: true when the last SGR sequence
// written is anything but the reset.
bool coloursLeftOn(const std::string& out) {
  // Four characters are enough to decide: a text whose last sequence is "\x1b[0;91m" gives
  // "\x1b[0;" here, which is not the reset, so the answer is true. Output without any sequence
  // gives false.
  std::string::size_type last = out.rfind("\x1b[");
  return last != std::string::npos && out.compare(last, 4, "\x1b[0m") != 0;
}

TEST_F(SpineTest, TerminalIsRestoredOnEveryWayOut) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string fault;
    int exitCode;
    // Has a default so that the cases running on the plain configuration can leave it out.
    std::string config = "";
  };
  std::vector<Case> cases = {
      {"run", {"/RUN"}, "", 0},
      {"quiet run", {"/RUN", "-Quiet"}, "", 0},
      {"help", {}, "", 255},
      {"--version", {"--version"}, "", 0},
      {"unknown parameter", {"/RUN", "-X"}, "", 255},
      {"quiet unknown parameter", {"-Quiet", "-X"}, "", 255},
      {"missing -D directory", {"/RUN", "-Dmissing"}, "", 255},
      {"fatal error with the log open",
       {"/RUN"},
       "",
       255,
       "LOGFILE zumbra.log\r\nDUPECHECK MOVE\r\n"},
      {"uncaught exception", {"/RUN"}, "badalloc", 254},
      {"quiet uncaught exception", {"/RUN", "-Quiet"}, "throw", 254},
  };
  // The sanitizers catch these before the record does.
  if (!sanitizedBuild()) {
    cases.push_back({"division by zero", {"/RUN"}, "divide", 254});
    cases.push_back({"quiet memory fault", {"/RUN", "-Quiet"}, "segv", 254});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, otherwise the DUPECHECK MOVE of one case would make the
    // following ones fail with its fatal error.
    writeConfig(c.config);
    std::vector<std::pair<std::string, std::string>> env;
    // Ordinary cases run with the variable absent, not set to an empty value.
    if (!c.fault.empty()) env.emplace_back("ZUMBRA_TEST_FAULT", c.fault);
    RunResult r = runWith(c.args, env, true);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The terminal's modes and its colours are separate states, so a way out may restore one and
    // forget the other; both are checked.
    EXPECT_TRUE(r.terminalModesKept) << r.out;
    EXPECT_FALSE(coloursLeftOn(r.out)) << r.out;
  }
}

TEST_F(SpineTest, Cp866BecomesUtf8InAUtf8Locale) {
  RunResult r = runWith({"/RUN"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(r.exitCode, 0);
  std::string rule;
  // One CP866 byte becomes three UTF-8 bytes, so the rule grows from 79 to 237 bytes and cannot be
  // built as a repeated single character.
  for (int i = 0; i < 79; ++i) rule += "\xE2\x94\x80";  // U+2500
  EXPECT_TRUE(contains(r.out, rule + "\nScnd: 0")) << r.out;
  EXPECT_TRUE(endsWith(r.out, "\xE2\x96\xA0 Done.\n")) << r.out;  // U+25A0
  // The byte FE cannot occur in valid UTF-8, so finding it would mean a CP866 character went out
  // unconverted.
  EXPECT_FALSE(contains(r.out, "\xFE")) << r.out;
}

TEST_F(SpineTest, RunTimeFailureIsRecordedShownAndEndsWith254) {
  if (sanitizedBuild()) GTEST_SKIP() << "the sanitizers catch the division first";
  // A pattern, not a literal text: the address is accepted as any eight upper-case hexadecimal
  // digits. The screen and the record share this line but frame it differently.
  const std::string line = "VORLANX: Division by zero at [0-9A-F]{8}";
  std::vector<std::pair<std::string, std::string>> fault = {{"ZUMBRA_TEST_FAULT", "divide"}};

  RunResult first = runWith({"/RUN"}, fault);
  EXPECT_EQ(first.exitCode, 254) << first.out << first.err;
  // regex_match has to cover the whole text, so this also shows that nothing else reached standard
  // error.
  EXPECT_TRUE(std::regex_match(first.err, std::regex("\n\xFE " + line + "\n"))) << first.err;
  std::string once = readFile(home / "uu_error.log");
  EXPECT_TRUE(std::regex_match(once, std::regex(line + "\r\n"))) << once;

  // Quiet: nothing on standard output, the line on standard error all the
  // same, and the record grows, the older line first.
  RunResult quiet = runWith({"/RUN", "-Quiet"}, fault);
  EXPECT_EQ(quiet.exitCode, 254);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(std::regex_match(quiet.err, std::regex("\n\xFE " + line + "\n"))) << quiet.err;
  std::string twice = readFile(home / "uu_error.log");
  EXPECT_TRUE(std::regex_match(twice, std::regex(line + "\r\n" + line + "\r\n"))) << twice;
  // The first record, with its exact address, must still stand unchanged at the start of the file.
  EXPECT_EQ(twice.rfind(once, 0), 0u);

  // With standard error on a terminal the line is red, in UTF-8 when the
  // locale asks for it, and the colours are reset after it.
  RunRequest onTerminal = request({"/RUN"});
  // Appended at the end so that C.UTF-8 comes after the "C" that request() has already put in the
  // list.
  onTerminal.setEnv.insert(onTerminal.setEnv.end(),
                           {{"ZUMBRA_TEST_FAULT", "divide"}, {"LC_ALL", "C.UTF-8"}});
  onTerminal.terminal = true;
  // Standard error now arrives in the terminal's output, which is why the checks below look at out
  // and not at err.
  onTerminal.errorToTerminal = true;
  RunResult tty = testing::runBinary(onTerminal);
  EXPECT_EQ(tty.exitCode, 254);
  EXPECT_TRUE(
      std::regex_search(tty.out, std::regex("\x1b\\[0;91m\n\xE2\x96\xA0 " + line + "\x1b\\[0m\n$")))
      << tty.out;

  // -NoColor: the same line on the terminal, without colours.
  onTerminal.arguments.push_back("-NoColor");
  // The request is reused, so LC_ALL is now listed three times: C, C.UTF-8, C. The last one
  // counts, and the mark is the single byte FE again.
  onTerminal.setEnv.emplace_back("LC_ALL", "C");
  RunResult plain = testing::runBinary(onTerminal);
  EXPECT_EQ(plain.exitCode, 254);
  EXPECT_TRUE(std::regex_search(plain.out, std::regex("\n\xFE " + line + "\n$"))) << plain.out;
  EXPECT_EQ(plain.out.find("\x1b"), std::string::npos) << plain.out;
}

TEST_F(SpineTest, OtherRunTimeFailuresGetTheirTexts) {
  // Only the memory fault has an address to report; the two exceptions are recorded with eight
  // zeros. An exception other than lack of memory shares its wording with the memory fault.
  const std::pair<std::string, std::string> cases[] = {
      {"segv", "General Protection fault at [0-9A-F]{8}"},
      {"badalloc", "Heap overflow error at 00000000"},
      {"throw", "General Protection fault at 00000000"},
  };
  for (const auto& [fault, text] : cases) {
    SCOPED_TRACE(fault);
    // The sanitizers report a memory fault themselves.
    if (fault == "segv" && sanitizedBuild()) continue;
    // The record grows with every failure, while the match below allows exactly one line. Removing
    // a file that does not exist is not an error, so the first round needs no special case.
    std::filesystem::remove(home / "uu_error.log");
    RunResult r = runWith({"/RUN", "-Quiet"}, {{"ZUMBRA_TEST_FAULT", fault}});
    EXPECT_EQ(r.exitCode, 254);
    std::string record = readFile(home / "uu_error.log");
    EXPECT_TRUE(std::regex_match(record, std::regex("VORLANX: " + text + "\r\n"))) << record;
  }
}

TEST_F(SpineTest, ARecordThatCannotBeWrittenDoesNotHangTheEnd) {
  // A FIFO without a reader under the record's name.
  ASSERT_EQ(mkfifo((home / "uu_error.log").c_str(), 0644), 0);
  RunRequest r = request({"/RUN", "-Quiet"});
  r.setEnv.emplace_back("ZUMBRA_TEST_FAULT", "badalloc");
  // Turns a hang into a failed check after ten seconds instead of a test that never ends.
  r.timeoutMs = 10000;
  RunResult result = testing::runBinary(r);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 254);
}

TEST_F(SpineTest, OrdinaryEndsLeaveTheRecordUntouched) {
  const std::string older = "VORLANX: Division by zero at 0007012A\r\n";
  // An older record with known content shows more than an absent file would: it must be neither
  // extended, emptied nor removed by any of the runs below.
  testing::writeFile(home / "uu_error.log", older);
  EXPECT_EQ(run({"/RUN"}).exitCode, 0);
  EXPECT_EQ(run({}).exitCode, 255);
  EXPECT_EQ(run({"-X"}).exitCode, 255);
  // Comes after the other runs because the /RUN above needs the configuration to end with 0.
  std::filesystem::remove(home / "VORLANX.CFG");
  RunResult fatal = run({"/RUN"});
  EXPECT_EQ(fatal.exitCode, 255);
  EXPECT_TRUE(contains(fatal.err, "\n! Error: ")) << fatal.err;
  EXPECT_EQ(readFile(home / "uu_error.log"), older);
}

TEST_F(SpineTest, FatalErrorAfterTheLogIsOpenIsLogged) {
  // The second DUPECHECK asks for a dupe path that the configuration does not give, and the error
  // comes late enough for the log to be open.
  writeConfig("LOGFILE zumbra.log\r\nDUPECHECK MOVE\r\n");
  RunResult r = run({"/RUN"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, "\n! Error: You must define dupe path!\n");
  // The log says "Fatal" where the screen says "Error", and it still gets its closing line with
  // the date, as after a normal run.
  EXPECT_TRUE(
      std::regex_search(logText(), std::regex("\r\n! \\d\\d:\\d\\d:\\d\\d  Fatal: You must define "
                                              "dupe path!\r\n----------  \\d\\d/\\d\\d/\\d\\d, "
                                              "Done\\.\r\n$")))
      << logText();
}

}  // namespace
}  // namespace zumbra
