// Where the built program puts decoded files: area rules, auto-created area
// directories, the command-line destination and switches.
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// Runs the built program on encoded files from chosen areas and checks which directory each
// decoded file lands in and what FILES.BBS there says about it. A test sets the config lines, puts
// files in the base through addIn, calls run, and then compares the summary, the directories and,
// in some tests, the log. A file that nothing redirects goes to "files". The last number passed to
// counters is how many files landed in another directory.
class DecodeDestination : public DecodeBase {
 protected:
  DecodeDestination() {
    for (const char* d : {"ruleA", "ruleB", "ruleC", "auto", "elsewhere"}) {
      fs::create_directories(dir / d);
    }
  }
  // The area tag is what the rules' masks are matched against. The returned record keeps the
  // original bytes for comparison with the placed file.
  WrittenFile addIn(const std::string& area, const std::string& name) {
    EncodedFile file;
    file.name = name;
    file.index.areaTag = area;
    return add(file);
  }
};

TEST_F(DecodeDestination, ResultRulesThenResultDir) {
  // FIRST.AREA has two equal masks, and the earlier line wins, so ruleB stays empty. SECOND.AREA
  // matches both a RESULTRULES and a RESULTDIR line and goes to ruleC, the RESULTDIR one.
  // THIRD.AREA matches nothing.
  config = {"RESULTRULES FIRST.AREA " + dir / "ruleA", "RESULTRULES FIRST.AREA " + dir / "ruleB",
            "RESULTRULES SECOND.AREA " + dir / "ruleA", "RESULTDIR SECOND.* " + dir / "ruleC"};
  WrittenFile one = addIn("FIRST.AREA", "ONE.ZIP");
  WrittenFile two = addIn("SECOND.AREA", "TWO.ZIP");
  WrittenFile three = addIn("THIRD.AREA", "THREE.ZIP");
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(3, 3, 0, 0, 0, 2)) << r.out;
  EXPECT_TRUE(sameBytes(contents("ruleA", "ONE.ZIP"), one.data));
  EXPECT_TRUE(sameBytes(contents("ruleC", "TWO.ZIP"), two.data));
  EXPECT_TRUE(sameBytes(contents("files", "THREE.ZIP"), three.data));
  EXPECT_EQ(names("ruleB"), std::vector<std::string>{});
  EXPECT_EQ(names("ruleA"), (std::vector<std::string>{"FILES.BBS", "ONE.ZIP"}));
  EXPECT_TRUE(logged("= TIC(s): 0, Redir: 2, DiZ: 0")) << logText();
}

TEST_F(DecodeDestination, AutoCreatedAreaDirectoriesAndTheirExceptions) {
  config = {"AUTOCREATERESULT " + dir / "auto", "DISABLEAUTOCREATE LOCAL.*"};
  WrittenFile news = addIn("RU.FIDO.NEWS", "NEWS.ZIP");
  WrittenFile again = addIn("RU.FIDO.NEWS", "MORE.ZIP");
  WrittenFile local = addIn("LOCAL.STUFF", "LOCAL.ZIP");
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(3, 3, 0, 0, 0, 2)) << r.out;
  // RU, FIDO and NEWS give RU, FID and NEW, joined to the eight characters RUFIDNEW. Both files of
  // the area share that one directory, and LOCAL.STUFF gets none.
  EXPECT_EQ(names("auto"), std::vector<std::string>{"RUFIDNEW"});
  EXPECT_TRUE(sameBytes(contents("auto/RUFIDNEW", "NEWS.ZIP"), news.data));
  EXPECT_TRUE(sameBytes(contents("auto/RUFIDNEW", "MORE.ZIP"), again.data));
  EXPECT_TRUE(sameBytes(contents("files", "LOCAL.ZIP"), local.data));
  // The directory is announced and logged once, when it is made.
  std::string path = dir / "auto" + "/RUFIDNEW";
  std::size_t first = r.out.find("\xFE Autocreated area: RU.FIDO.NEWS\n");
  EXPECT_NE(first, std::string::npos) << r.out;
  // The area name is left out of this search, so a directory announced for LOCAL.STUFF would fail
  // it too.
  EXPECT_EQ(r.out.find("\xFE Autocreated area: ", first + 1), std::string::npos);
  std::vector<std::string> lines = logLines();
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.rfind("+ A/C: 'RU.FIDO.NEWS', ", 0) == 0; }),
            1)
      << logText();
}

TEST_F(DecodeDestination, CommandLineDestinationWinsOverRules) {
  config = {"RESULTRULES FIRST.AREA " + dir / "ruleA" + " $F-"};
  WrittenFile one = addIn("FIRST.AREA", "ONE.ZIP");
  WrittenFile two = addIn("OTHER.AREA", "TWO.ZIP");
  RunResult r = run({"-D" + dir / "elsewhere"});
  EXPECT_EQ(summary(r), counters(2, 2, 0, 0, 0, 2)) << r.out;
  EXPECT_TRUE(sameBytes(contents("elsewhere", "ONE.ZIP"), one.data));
  EXPECT_TRUE(sameBytes(contents("elsewhere", "TWO.ZIP"), two.data));
  // The rule's $F- still holds for its file: only TWO.ZIP is listed.
  EXPECT_EQ(contents("elsewhere", "FILES.BBS").substr(0, 13), "TWO.ZIP      ");
  // The whole list is searched, since the check of its first 13 characters sees only the first
  // entry.
  EXPECT_EQ(contents("elsewhere", "FILES.BBS").find("ONE.ZIP"), std::string::npos);
  EXPECT_EQ(names("ruleA"), std::vector<std::string>{});
}

TEST_F(DecodeDestination, FilesBbsSwitchOverTheRule) {
  config = {"RESULTRULES FIRST.AREA " + dir / "ruleA" + " $F-"};
  addIn("FIRST.AREA", "ONE.ZIP");
  RunResult r = run();
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0, 1)) << r.out;
  EXPECT_EQ(names("ruleA"), std::vector<std::string>{"ONE.ZIP"});

  // With the first result gone, ONE.ZIP can only reappear if the second run decodes it again from
  // the base.
  fs::remove(dir / "ruleA/ONE.ZIP");
  r = run({"-$F+", "-C"});
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0, 1)) << r.out;
  EXPECT_EQ(names("ruleA"), (std::vector<std::string>{"FILES.BBS", "ONE.ZIP"}));
}

TEST_F(DecodeDestination, AreaLineKeptByAStarInTheRule) {
  struct Case {
    std::string mask;
    std::string expected;
  };
  // Both masks match FIRST.AREA, so the star alone decides which text is listed.
  const std::vector<Case> cases = {
      {"FIRST.*", "ONE.ZIP      Area: FIRST.AREA\r\n"},
      {"FIRST.AREA", "ONE.ZIP      Decoded by vorlanx. No comments... ;)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // The rows share one fixture: a leftover index would raise the file count above 1, and an old
    // FILES.BBS could spoil the exact comparison.
    fs::remove_all(dir / "ruleA");
    fs::create_directories(dir / "ruleA");
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    config = {"USEFIELDS AREA", "RESULTRULES " + c.mask + " " + dir / "ruleA"};
    addIn("FIRST.AREA", "ONE.ZIP");
    RunResult r = run();
    EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0, 1)) << r.out;
    EXPECT_EQ(contents("ruleA", "FILES.BBS"), c.expected);
  }
}

}  // namespace
}  // namespace zumbra::testing
