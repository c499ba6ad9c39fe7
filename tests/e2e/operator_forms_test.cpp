// The built program as cron and a pipe see it: which stream each message
// takes, its text and the exit code of each outcome; signals and a console
// that goes away; the summary's counts over several walks and over a base
// larger than 16 bits can count.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class OperatorForms : public DecodeBase {
 protected:
  /// "zumbra /RUN" with `arguments` in the fixture's directory, with no
  /// temporary variable set; the configuration as `writeConfig` leaves it.
  RunRequest request(const std::vector<std::string>& arguments) const {
    RunRequest r;
    r.arguments.push_back("/RUN");
    r.arguments.insert(r.arguments.end(), arguments.begin(), arguments.end());
    r.setEnv = {{"ZUMBRA_HOME", dir / "home"}, {"LC_ALL", "C"}};
    r.unsetEnv = {"TEMP", "TMP", "TMPDIR", "NO_COLOR"};
    r.workingDirectory = dir.path();
    r.timeoutMs = 120000;
    return r;
  }
  /// The same program under strace, with `straceOptions` before it.
  RunRequest underStrace(const std::vector<std::string>& straceOptions,
                         const std::vector<std::string>& arguments) const {
    RunRequest r = request(arguments);
    std::vector<std::string> all = {"-f", "-qq", "-o", "/dev/null"};
    all.insert(all.end(), straceOptions.begin(), straceOptions.end());
    all.push_back(ZUMBRA_BINARY);
    all.insert(all.end(), r.arguments.begin(), r.arguments.end());
    r.program = kStrace;
    r.arguments = all;
    // The leak checker of a sanitized build cannot work under ptrace.
    r.setEnv.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    return r;
  }
  /// Rewrites the configuration without the lines of `keyword`.
  void dropConfigLines(const std::string& keyword) const {
    const std::string path = dir / "home/VORLANX.CFG";
    std::string text = readFile(path);
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(at, end - at);
      if (line.rfind(keyword + " ", 0) != 0) kept += line;
      at = end;
    }
    writeFile(path, kept);
  }

  EncodedFile named(const std::string& name) const {
    EncodedFile file;
    file.name = name;
    return file;
  }

 public:
  std::string configPath() const { return dir / "home/VORLANX.CFG"; }
};

// One outcome: what is set up, what the run is given, and what must show.
struct Outcome {
  std::string name;
  std::vector<std::string> config;  // lines after the fixture's defaults
  std::function<void(OperatorForms&)> prepare;
  std::vector<std::string> arguments;
  int exitCode = 0;
  std::string err;     // all of standard error, compared without regard to case
  std::string outHas;  // a part of standard output; empty: nothing at all there
  std::string denied;  // a path whose opening strace fails with EACCES
};

TEST_F(OperatorForms, EachOutcomeTakesItsStreamTextAndExitCode) {
  const std::string banner = "* VORLANX/DPMI v1.5 (c) zumbra developers Decoder part.\n";
  const std::string unreadableConfig =
      "\n! Error: Error reading configuration file!\n" + configPath() + ": ";
  const std::string noLog = dir / "nolog/zumbra.log";
  const std::string noList = dir / "none.lst";
  const std::string list = dir / "list.lst";
  const std::string summaryLine = "Scnd: 0, Ok: 0, Bad: 0, Inc: 0, Inv: 0";
  auto removeConfig = [](OperatorForms& f) { fs::remove(f.configPath()); };
  const std::vector<Outcome> outcomes = {
      {"unknown option", {}, nullptr, {"-X"}, 255, "\n! Error: Unknown parameter: -X\n", "", ""},
      {"unknown option, quiet",
       {},
       nullptr,
       {"-Quiet", "-X"},
       255,
       "\n! Error: Unknown parameter: -X\n",
       "",
       ""},
      {"missing configuration",
       {},
       removeConfig,
       {},
       255,
       unreadableConfig + "No such file or directory\n",
       banner,
       ""},
      {"configuration is a directory",
       {},
       [&](OperatorForms& f) {
         removeConfig(f);
         fs::create_directory(f.configPath());
       },
       {},
       255,
       unreadableConfig + "Is a directory\n",
       banner,
       ""},
      {"unreadable configuration",
       {},
       nullptr,
       {},
       255,
       unreadableConfig + "Permission denied\n",
       banner,
       configPath()},
      {"configuration error, quiet",
       {"BOGUS x"},
       nullptr,
       {"-Quiet"},
       255,
       "\n! Error: Unknown keyword in line (12): \"BOGUS\" !\n",
       "",
       ""},
      {"log that cannot be opened",
       {"LOGFILE " + noLog},
       nullptr,
       {},
       0,
       "Can't open log file " + noLog + ": No such file or directory\n",
       summaryLine,
       ""},
      {"log that cannot be opened, quiet",
       {"LOGFILE " + noLog},
       nullptr,
       {"-Quiet"},
       0,
       "Can't open log file " + noLog + ": No such file or directory\n",
       "",
       ""},
      {"missing index argument",
       {},
       nullptr,
       {"missing.j01"},
       1,
       "Index file not found: " + dir / "missing.j01\n",
       summaryLine,
       ""},
      {"a mask that matches nothing", {}, nullptr, {"none*.j01"}, 0, "", summaryLine, ""},
      {"missing index list",
       {},
       nullptr,
       {"-L" + noList},
       1,
       "Can't open index list: " + noList + ": No such file or directory\n",
       summaryLine,
       ""},
      {"index list is a directory",
       {},
       [&](OperatorForms&) { fs::create_directory(list); },
       {"-L" + list},
       1,
       "Can't open index list: " + list + ": Is a directory\n",
       summaryLine,
       ""},
      {"unreadable index list",
       {},
       [&](OperatorForms&) { writeFile(list, "*.J01\n"); },
       {"-L" + list},
       1,
       "Can't open index list: " + list + ": Permission denied\n",
       summaryLine,
       list},
  };
  const bool strace = straceWorks();
  for (const Outcome& c : outcomes) {
    SCOPED_TRACE(c.name);
    if (!c.denied.empty() && !strace) {
      std::printf("strace is not available here: \"%s\" left out\n", c.name.c_str());
      continue;
    }
    fs::remove_all(configPath());
    fs::remove_all(list);
    config = c.config;
    writeConfig();
    if (c.prepare) c.prepare(*this);
    RunResult r = runBinary(
        c.denied.empty()
            ? request(c.arguments)
            : underStrace({"-P", c.denied, "-e", "inject=openat:error=EACCES"}, c.arguments));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // Configured paths may be shown upper-cased.
    EXPECT_EQ(upper(r.err), upper(c.err));
    if (c.outHas.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  }
}

TEST_F(OperatorForms, WithoutAnyTemporaryVariableTheRunWorksInTmp) {
  WrittenFile foo = add(named("FOO.ZIP"));
  // External decoding needs the temporary directory.
  config = {"INTERNALDECODER NO"};
  writeConfig();
  dropConfigLines("TEMP_PATH");
  RunResult r = runBinary(request({}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
}

TEST_F(OperatorForms, CreateDirsMakesTheDirectoryOfTheLog) {
  config = {"CREATEDIRS YES", "LOGFILE " + dir / "logs/fido/zumbra.log"};
  writeConfig();
  RunResult r = runBinary(request({}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string logDir = findName(findName(dir.path(), "logs"), "fido");
  const std::string log = readFile(findName(logDir, "zumbra.log"));
  EXPECT_NE(log.find("Scanned: 0, Decoded: 0"), std::string::npos) << log;
}

TEST_F(OperatorForms, LogDisabledEndsItsLine) {
  config = {"LOGGING NO"};
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("...\n\xFE Log disabled.\n\xFE "), std::string::npos) << r.out;
}

// Three files decoded by a decoder that takes its time, so that a stop
// arrives while the first one is in progress; a second walk follows.
class OperatorStops : public OperatorForms {
 protected:
  void prepare() {
    fs::create_directories(dir / "other");
    std::string slow = script("slowdecode", "sleep 1\nexec uudecode \"$@\"");
    config = {"INTERNALDECODER NO", "DECODERNAME " + slow,
              "LASTDECODEDLIST " + dir / "decoded.lst"};
    for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) files.push_back(add(named(name)));
    other = add(named("OTHER.ZIP"), dir / "other/");
    writeConfig();
  }
  /// The first file placed and listed, everything else left, the
  /// summary logged.
  void checkStoppedAfterFirst() {
    EXPECT_TRUE(sameBytes(contents("files", "ONE.ZIP"), files[0].data));
    EXPECT_EQ(names("files"), (std::vector<std::string>{"FILES.BBS", "ONE.ZIP"}));
    EXPECT_TRUE(inBase(files[1]));
    EXPECT_TRUE(inBase(files[2]));
    EXPECT_TRUE(inBase(other, "other"));
    EXPECT_TRUE(logged("  ! Aborted by user")) << logText();
    EXPECT_TRUE(logged("= Scanned: 1, Decoded: 1, Bad: 0, Incomp: 0, Invalid: 0")) << logText();
    EXPECT_EQ(contents("", "decoded.lst"), findName(dir / "files", "ONE.ZIP") + "\r\n");
    EXPECT_FALSE(has("home", "uu_error.log"));
  }
  std::vector<std::string> walks() const { return {"base/*.J01", dir / "other/*.J01"}; }

  std::vector<WrittenFile> files;
  WrittenFile other;
};

TEST_F(OperatorStops, SignalsStopAfterTheFileInProgressWithTheirExitCodes) {
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& [signal, exitCode] : cases) {
    SCOPED_TRACE(signal);
    fs::remove_all(dir.path());
    for (const char* d : {"home", "base", "files", "bad", "temp", "dupes"}) {
      fs::create_directories(dir / d);
    }
    files.clear();
    prepare();
    RunRequest r = request(walks());
    RunEvent stop;
    stop.afterOutput = "Running external decoder";
    stop.signal = signal;
    r.events = {stop};
    RunResult result = runBinary(r);
    EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(summary(result), counters(1, 1, 0, 0, 0)) << result.out;
    checkStoppedAfterFirst();
  }
}

TEST_F(OperatorStops, AClosedPipeStopsTheRunLikeAnInterruptWith141) {
  prepare();
  RunRequest r = request(walks());
  RunEvent head;
  head.afterOutput = "Running external decoder";
  head.closeOutput = true;
  r.events = {head};
  RunResult result = runBinary(r);
  EXPECT_EQ(result.exitCode, 141) << result.out << result.err;
  EXPECT_EQ(result.termSignal, 0);
  // No disk write error, nothing on standard error.
  EXPECT_EQ(result.err, "");
  checkStoppedAfterFirst();
  EXPECT_NE(result.out.find("Running external decoder"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
  // The log keeps its CR LF line ends.
  const std::string log = readFile(findName(dir.path(), "zumbra.log"));
  EXPECT_NE(log.find("Aborted by user\r\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::count(log.begin(), log.end(), '\r'));
}

TEST_F(OperatorForms, ScannedCountsEveryWalkOfTheRun) {
  fs::create_directories(dir / "other");
  WrittenFile a = add(named("A.ZIP"));
  WrittenFile b = add(named("B.ZIP"));
  WrittenFile c = add(named("C.ZIP"), dir / "other/");
  writeFile(dir / "list.lst", a.indexName + "\r\n" + dir / "other/" + c.indexName + "\r\n" +
                                  dir / "base/" + b.indexName + "\r\n");
  struct Walks {
    std::string name;
    std::vector<std::string> arguments;
    int scanned;
    int exitCode;
  };
  // -C: each run finds the same files again, not as dupes.
  const Walks cases[] = {
      {"three arguments",
       {"base/" + a.indexName, "base/" + b.indexName, "other/*.J01", "-C"},
       3,
       0},
      {"a mask and a missing name", {"base/*.J01", "base/GONE.J01", "-C"}, 2, 1},
      {"three list lines", {"-L" + dir / "list.lst", "-C"}, 3, 0},
  };
  for (const Walks& w : cases) {
    SCOPED_TRACE(w.name);
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "files");
    RunResult r = run(w.arguments);
    EXPECT_EQ(r.exitCode, w.exitCode) << r.out << r.err;
    EXPECT_EQ(summary(r), counters(w.scanned, w.scanned, 0, 0, 0)) << r.out;
    EXPECT_TRUE(logged("= Scanned: " + std::to_string(w.scanned) + ", Decoded: " +
                       std::to_string(w.scanned) + ", Bad: 0, Incomp: 0, Invalid: 0"))
        << logText();
  }
}

TEST_F(OperatorForms, CountersHoldABaseBeyondSixteenBits) {
  // 70,000 index files, each naming one of two sections, neither there:
  // all counted Scanned and Incomplete, the counts past 65,536.
  constexpr int kFiles = 70000;
  const std::string base = dir / "base/";
  // On a tmpfs, where one can be mounted, the files are made and walked in
  // a fraction of the time (a page each: 280 MB for the moment).
  ScopedTmpfs fast(dir / "base", "size=400m,mode=0755");
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.J01", i);
    TestIndex index;
    index.fileName = "F.ZIP";
    index.indexName = name;
    TestSection section;
    section.file = "F0000001.UUE";
    index.sections = {section};
    index.totalSections = 2;
    writeIndex(base + name, index);
  }
  config = {"LOGGING NORM"};
  auto start = std::chrono::steady_clock::now();
  RunResult r = run();
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(summary(r), counters(kFiles, 0, 0, kFiles, 0));
  EXPECT_TRUE(logged("= Scanned: 70000, Decoded: 0, Bad: 0, Incomp: 70000, Invalid: 0"))
      << "the run took " << seconds << " s";
}

}  // namespace
}  // namespace zumbra::testing
