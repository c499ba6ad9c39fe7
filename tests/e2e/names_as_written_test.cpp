// Names and paths as a Linux operator writes them, through the built
// program: created names keep their spelling (UTF-8 too), relative paths
// are the home's, paths are never cut, one directory in several spellings
// is one directory, -A and -F match typed Cyrillic and any letter case, a
// program is never taken from the current directory, and a directory that
// cannot be made stops the run with its host path and the reason.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

class NamesAsWritten : public DecodeBase {
 protected:
  EncodedFile inArea(const std::string& area, const std::string& name = "FOO.ZIP") const {
    EncodedFile file;
    file.name = name;
    file.index.areaTag = area;
    return file;
  }
  /// The names of a host directory, sorted, without lock files.
  static std::vector<std::string> listing(const std::string& directory) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
      std::string name = entry.path().filename().string();
      if (name != ".zumbra.lock") out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  /// A directory below the fixture whose host path (with its trailing "/")
  /// is `length` characters long, made of components of at most 100.
  std::string directoryOfLength(std::size_t length, const std::string& stem) const {
    std::string path = dir / stem;
    while (path.size() + 1 < length) {
      const std::size_t room = length - 1 - path.size();
      if (room == 1) {
        path += 'q';
        break;
      }
      path += "/" + std::string(std::min<std::size_t>(room - 1, 100), 'p');
    }
    return path + "/";
  }
  /// A fatal error as standard error shows it.
  static std::string errorLine(const std::string& message) {
    return "\n! Error: " + message + "\n";
  }
};

// One spelling: the configuration, the arguments and the file the run
// must have made under exactly that name.
struct Spelling {
  std::string name;
  std::vector<std::string> config;
  std::vector<std::string> arguments;
  std::string area = "TEST.AREA";
  std::string made;     // relative to the fixture: must exist, spelled so
  std::string absent;   // relative to the fixture: must not exist ("" none)
  std::string present;  // made before the run, relative to the fixture ("" none)
};

TEST_F(NamesAsWritten, CreatedNamesKeepTheSpellingWritten) {
  const std::string cyrillic = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B";       // файлы
  const std::string other = "\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xBD\xD0\xBE\xD0\xB5";  // Разное
  const std::string areas = "\xD0\x9E\xD0\xB1\xD0\xBB\xD0\xB0\xD1\x81\xD1\x82\xD0\xB8";  // Области
  const std::vector<Spelling> cases = {
      {"a relative result path is the home's",
       {"CREATEDIRS YES", "RESULT_PATH files/new"},
       {},
       "TEST.AREA",
       "home/files/new/FOO.ZIP",
       "home/FILES",
       ""},
      {"an existing component is found in any case, a new one made as written",
       {"CREATEDIRS YES", "RESULT_PATH " + dir / "Files/New"},
       {},
       "TEST.AREA",
       "files/New/FOO.ZIP",
       "Files",
       ""},
      {"UTF-8 names",
       {"CREATEDIRS YES", "RESULT_PATH ../" + cyrillic + "/" + other},
       {},
       "TEST.AREA",
       cyrillic + "/" + other + "/FOO.ZIP",
       "",
       ""},
      {"the log and its directory",
       {"CREATEDIRS YES", "LOGFILE log/zumbra.log"},
       {},
       "TEST.AREA",
       "home/log/zumbra.log",
       "home/LOG",
       ""},
      {"the list of decoded files",
       {"LASTDECODEDLIST lastdec.lst"},
       {},
       "TEST.AREA",
       "home/lastdec.lst",
       "home/LASTDEC.LST",
       ""},
      {"a rule's destination",
       {"CREATEDIRS YES", "RESULTDIR PICS.* ../files/pictures"},
       {},
       "pics.cats",
       "files/pictures/FOO.ZIP",
       "files/PICTURES",
       ""},
      {"-D with both spellings present takes the exact one",
       {},
       {"-D" + dir / "files"},
       "TEST.AREA",
       "files/FOO.ZIP",
       "FILES/FOO.ZIP",
       "FILES"},
      {"an auto-creation prefix in UTF-8",
       {"CREATEDIRS YES", "AUTOCREATERESULT ../" + areas},
       {},
       "RU.FIDO.NEWS",
       areas + "/RUFIDNEW/FOO.ZIP",
       "",
       ""},
  };
  for (const Spelling& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path());
    for (const char* d : {"home", "base", "files", "bad", "temp", "dupes"}) {
      fs::create_directories(dir / d);
    }
    if (!c.present.empty()) fs::create_directories(dir / c.present);
    config = c.config;
    WrittenFile foo = add(inArea(c.area));
    RunResult r = run(c.arguments, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir / c.made)) << c.made << "\n" << r.out;
    if (c.made.ends_with("FOO.ZIP")) {
      EXPECT_TRUE(sameBytes(readFile(dir / c.made), foo.data));
    }
    if (!c.absent.empty()) {
      const std::string parent = fs::path(dir / c.absent).parent_path().string();
      const std::string wanted = fs::path(c.absent).filename().string();
      std::vector<std::string> there = listing(parent);
      EXPECT_EQ(std::count(there.begin(), there.end(), wanted), 0) << c.absent;
    }
  }
  // A UTF-8 path is shown as it is on a UTF-8 console, and logged so.
  fs::remove_all(dir / "temp");
  fs::create_directories(dir / "temp");
  config = {"CREATEDIRS YES", "RESULT_PATH ../" + cyrillic + "/" + other};
  add(inArea("TEST.AREA", "BAR.ZIP"));
  RunResult r = run({}, {{"LC_ALL", "C.UTF-8"}});
  const std::string shown = dir / cyrillic + "/" + other + "/";
  EXPECT_NE(r.out.find("\xE2\x96\xA0 Created dir: " + shown), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Move to destination: " + shown + "BAR.ZIP..."), std::string::npos) << r.out;
  // The log names the host path the file went to, as the screen does.
  EXPECT_TRUE(logged("+ Move: " + shown + "BAR.ZIP")) << logText();
}

TEST_F(NamesAsWritten, ARuleNamingTheResultPathInAnotherSpellingIsNoRedirection) {
  const std::vector<std::pair<std::string, int>> cases = {
      {dir / "files", 0}, {dir / "files/", 0},         {dir / "./files", 0},   {dir / "Files", 0},
      {"../files", 0},    {dir / "base/../files/", 0}, {dir / "elsewhere", 1},
  };
  fs::create_directories(dir / "elsewhere");
  for (const auto& [destination, redirected] : cases) {
    SCOPED_TRACE(destination);
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    config = {"RESULTRULES TEST.* " + destination};
    add(inArea("TEST.AREA"));
    RunResult r = run({"-C"});
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0, redirected)) << r.out;
  }
}

TEST_F(NamesAsWritten, TheSampleConfigurationWorksFromAnyCurrentDirectory) {
  // The sample's archiver list names them (scripts/deps.sh installs them).
  for (const char* program : {"zip", "unzip", "arj", "7z"}) {
    if (std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) != 0) {
      GTEST_SKIP() << program << " is not installed";
    }
  }
  const fs::path examples = fs::path(ZUMBRA_SOURCE_DIR) / "examples";
  fs::copy(examples, dir / "sample", fs::copy_options::recursive);
  RunRequest request;
  request.arguments = {"/RUN"};
  request.workingDirectory = "/";
  request.unsetEnv = {"TEMP", "TMP", "TMPDIR"};
  request.setEnv = {{"ZUMBRA_HOME", dir / "sample/home"}, {"LC_ALL", "C"}};
  RunResult r = runBinary(request);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // With DIZINFO on, the ZIP and the ARJ of the example are described by
  // their FILE_ID.DIZ.
  EXPECT_NE(summary(r).find("Ok: 4, Bad: 0, Inc: 1"), std::string::npos) << r.out;
  EXPECT_NE(summary(r).find("DiZ: 2"), std::string::npos) << r.out;
  EXPECT_FALSE(listing(dir / "sample/files").empty());
  EXPECT_TRUE(fs::exists(dir / "sample/home/zumbra.log"));
}

TEST_F(NamesAsWritten, LongHomesAndPathsAreNeverCut) {
  // A bare LOGFILE lies in a home of 120 and of 200 characters; in one of
  // 250 the joined name does not fit and is refused.
  for (std::size_t length : {120u, 200u, 250u}) {
    SCOPED_TRACE(length);
    const std::string home = directoryOfLength(length, "h" + std::to_string(length));
    ASSERT_EQ(home.size(), length);
    fs::create_directories(home);
    writeConfig();
    fs::copy_file(dir / "home/VORLANX.CFG", home + "VORLANX.CFG");
    std::string text = readFile(home + "VORLANX.CFG");
    text.replace(text.find("LOGFILE "),
                 text.find("\r\n", text.find("LOGFILE ")) - text.find("LOGFILE "),
                 "LOGFILE zumbra.log");
    writeFile(home + "VORLANX.CFG", text);
    RunRequest request;
    request.arguments = {"/RUN"};
    request.workingDirectory = dir.path();
    request.setEnv = {{"ZUMBRA_HOME", home}, {"LC_ALL", "C"}};
    RunResult r = runBinary(request);
    if (length + 10 <= 255) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_TRUE(fs::exists(home + "zumbra.log")) << r.out;
    } else {
      EXPECT_EQ(r.exitCode, 255);
      EXPECT_EQ(r.err, errorLine("Path too long: " + home + "zumbra.log"));
    }
  }

  // -D, -L and index arguments of 129 to 255 characters work whole.
  for (std::size_t length : {129u, 200u, 255u}) {
    SCOPED_TRACE(length);
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    const std::string base = directoryOfLength(length - 12, "b" + std::to_string(length));
    fs::create_directories(base);
    WrittenFile byArgument = add(inArea("TEST.AREA", "ARG.ZIP"), base);
    ASSERT_EQ((base + byArgument.indexName).size(), length);
    RunResult r = run({base + byArgument.indexName, "-C"});
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out << r.err;

    const std::string list =
        directoryOfLength(length - 8, "l" + std::to_string(length)) + "list.lst";
    fs::create_directories(fs::path(list).parent_path());
    ASSERT_EQ(list.size(), length);
    WrittenFile byList = add(inArea("TEST.AREA", "LIST.ZIP"), base);
    writeFile(list, base + byList.indexName + "\r\n");
    r = run({"-L" + list, "-C"});
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out << r.err;

    // The placed file's path must fit too: a destination of 255 is taken,
    // but a file in it would be longer.
    const std::string destination = directoryOfLength(length, "d" + std::to_string(length));
    fs::create_directories(destination);
    WrittenFile byDestination = add(inArea("TEST.AREA", "DEST.ZIP"));
    r = run({"-D" + destination, "-C"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (length + 9 <= 255) {
      EXPECT_TRUE(sameBytes(readFile(destination + "DEST.ZIP"), byDestination.data)) << r.out;
    } else {
      EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0)) << r.out;
      EXPECT_NE(r.out.find("Path too long: " + destination + "DEST.ZIP"), std::string::npos)
          << r.out;
      EXPECT_TRUE(inBase(byDestination));
    }
  }
  // Beyond 255 they are refused, never cut.
  const std::string tooLong = directoryOfLength(256, "x");
  for (const std::string& argument :
       {tooLong + "A.J01", "-L" + tooLong + "list.lst", "-NoCheck -D" + tooLong}) {
    SCOPED_TRACE(argument.substr(0, 3));
    std::vector<std::string> arguments;
    if (argument.rfind("-NoCheck ", 0) == 0) {
      arguments = {"-NoCheck", argument.substr(9)};
    } else {
      arguments = {argument};
    }
    RunResult r = run(arguments);
    EXPECT_EQ(r.exitCode, 255) << r.out;
    const std::string value =
        arguments.back().rfind("-", 0) == 0 ? arguments.back().substr(2) : arguments.back();
    EXPECT_EQ(r.err, errorLine("Path too long: " + value));
  }
}

TEST_F(NamesAsWritten, OneDirectoryInSeveralSpellingsIsRefusedAndDirectoriesAreRequired) {
  struct Refusal {
    std::vector<std::string> config;
    std::string message;
  };
  const std::string bad = "Bad path incorrect! Redefine it! ('";
  const std::string same = "Description and Result pathes can't be the same!";
  const std::vector<Refusal> cases = {
      {{"BAD_PATH ../files"}, bad + dir / "files/')"},
      {{"BAD_PATH ../files/"}, bad + dir / "files/')"},
      {{"BAD_PATH ./../files"}, bad + dir / "files/')"},
      {{"BAD_PATH ../Files"}, bad + dir / "files/')"},
      {{"BAD_PATH " + dir / "files"}, bad + dir / "files/')"},
      {{"COPYDESCRIPTION YES ../Files/"}, same},
      {{"COPYDESCRIPTION INDEX " + dir / "./files"}, same},
      {{"RESULTRULES TEST.*"}, "Parameter need: RESULTRULES TEST.*"},
      {{"RESULTDIR TEST.* $F+"}, "Parameter need: RESULTDIR TEST.* $F+"},
      {{"COPYDESCRIPTION YES"}, "Parameter need: COPYDESCRIPTION YES"},
      {{"COPYDESCRIPTION INDEX"}, "Parameter need: COPYDESCRIPTION INDEX"},
  };
  WrittenFile foo = add(inArea("TEST.AREA"));
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.config.front());
    config = c.config;
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_EQ(r.err, errorLine(c.message));
    EXPECT_TRUE(inBase(foo));
    EXPECT_EQ(names("files"), std::vector<std::string>{});
  }
}

TEST_F(NamesAsWritten, AreaAndFileMasksMatchTypedCyrillicAndAnyLetterCase) {
  // CP866 in the index: area RU.ПРОЧЕЕ, file ФАЙЛ.ZIP.
  const std::string area866 = "RU.\x8F\x90\x8E\x97\x85\x85";
  const std::string file866 = "\x94\x80\x89\x8B.ZIP";
  // UTF-8 as typed: "ru.прочее" and "файл*.*".
  const std::string areaTyped = "ru.\xD0\xBF\xD1\x80\xD0\xBE\xD1\x87\xD0\xB5\xD0\xB5";
  const std::string fileTyped = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB*.*";
  struct Filter {
    std::string argument;
    std::string locale;
    int decoded;  // of the three files below
  };
  const std::vector<Filter> cases = {
      {"-A" + areaTyped, "C.UTF-8", 1},
      {"-F" + fileTyped, "C.UTF-8", 1},
      {"-F!" + fileTyped, "C.UTF-8", 2},
      // Outside a UTF-8 locale the bytes are taken as they are: no match.
      {"-A" + areaTyped, "C", 0},
      // A character CP866 lacks matches nothing.
      {"-A*\xE2\x82\xAC", "C.UTF-8", 0},
      {"-F*.ZIP", "C", 3},
      {"-F*.zip", "C", 3},
      {"-A*news", "C", 1},
      {"-ARU.NEWS", "C", 1},
  };
  for (const Filter& c : cases) {
    SCOPED_TRACE(c.argument + " in " + c.locale);
    fs::remove_all(dir / "files");
    fs::create_directories(dir / "files");
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    add(inArea(area866, file866));
    add(inArea("ru.news", "foo.zip"));
    add(inArea("OTHER.AREA", "BAR.ZIP"));
    RunResult r = run({c.argument, "-C"}, {{"LC_ALL", c.locale}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(summary(r).find("Ok: " + std::to_string(c.decoded) + ","), std::string::npos)
        << r.out;
  }
  // The area is echoed as typed.
  RunResult r = run({"-A" + areaTyped, "-C"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_NE(r.out.find("Decoding from area '" + areaTyped + "'"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("- Forced area scan of '" + areaTyped + "'")) << logText();
}

TEST_F(NamesAsWritten, AProgramInTheCurrentDirectoryIsNeverTakenForTheDecoder) {
  const std::string marker = dir / "planted-ran";
  writeFile(dir / "uudecode", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
  fs::permissions(dir / "uudecode", fs::perms::owner_all);
  config = {"INTERNALDECODER NO", "DECODERNAME uudecode"};
  WrittenFile foo = add(inArea("TEST.AREA"));
  // The current directory is the fixture's, which holds the planted one.
  RunResult r = run({}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0)) << r.out << r.err;
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(NamesAsWritten, ADirectoryThatCannotBeMadeStopsTheRunWithItsHostPathAndReason) {
  struct Failure {
    std::string name;
    std::vector<std::string> config;
    std::string message;
  };
  const std::vector<Failure> cases = {
      {"below /proc",
       {"CREATEDIRS YES", "RESULT_PATH /proc/zumbra-none/files"},
       "Path not found: /proc/zumbra-none/files/ (No such file or directory)"},
      {"an unmapped drive",
       {"CREATEDIRS YES", "RESULT_PATH q:\\fido\\files"},
       "Path not found: q:\\fido\\files\\ (ZUMBRA_DRIVE_Q is not set)"},
      {"an unmapped drive, not made",
       {"RESULT_PATH Q:\\FILES"},
       "Path not found: Q:\\FILES\\ (ZUMBRA_DRIVE_Q is not set)"},
  };
  WrittenFile foo = add(inArea("TEST.AREA"));
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    config = c.config;
    RunResult r = run({}, {{"ZUMBRA_DRIVE_Q", ""}});
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_EQ(r.err, errorLine(c.message));
    EXPECT_EQ(r.out.find("Created dir"), std::string::npos) << r.out;
    EXPECT_TRUE(inBase(foo));
  }
}

TEST_F(NamesAsWritten, AnAreaDirectoryThatCannotBeMadeLeavesTheFileForTheNextRun) {
  fs::create_directories(dir / "auto");
  ReadOnlyDirectory readOnly(dir / "auto", {});
  if (!readOnly.ok()) GTEST_SKIP() << "no read-only directory can be had here";
  config = {"AUTOCREATERESULT " + dir / "auto"};
  WrittenFile news = add(inArea("RU.FIDO.NEWS", "NEWS.ZIP"));
  WrittenFile other = add(inArea("RU.FIDO.NEWS", "MORE.ZIP"));
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(summary(r), counters(2, 0, 2, 0, 0)) << r.out;
  EXPECT_TRUE(inBase(news));
  EXPECT_TRUE(inBase(other));
  EXPECT_EQ(indexStatus(news).badErrorLevel, 0);
  const std::string reason = ::getuid() == 0 ? "Read-only file system" : "Permission denied";
  EXPECT_TRUE(logged("! Can't create directory: " + dir / "auto/RUFIDNEW/ (" + reason + ")"))
      << logText();
  EXPECT_EQ(r.out.find("Created dir"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zumbra::testing
