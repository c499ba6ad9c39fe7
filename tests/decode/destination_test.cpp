// The per-file destination: rules in their order, auto-created area
// directories, the command-line destination and switches.
#include "decode/destination.h"
#include "support/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "decode/recording_context.h"

namespace zumbra {
namespace {

using testing::makeDirs;
using testing::RealHostContextTest;

// Builds a rule with the values most tests want: one description field, rename on a name clash,
// and the other members at their defaults. The tune callback runs last, so it can override any of
// these.
AreaRule rule(const std::string& areaMask, const std::string& destination,
              const std::function<void(AreaRule&)>& tune = {}) {
  AreaRule r;
  r.areaMask = areaMask;
  r.destination = destination;
  r.ruleFields = DescFields{false, false, true, false, false};
  r.ruleResultExist = kExistRename;
  if (tune) tune(r);
  return r;
}

class DestinationTest : public RealHostContextTest {
 protected:
  DestinationTest() {
    // All directories exist before a test starts. A spelling such as "A/../RESULT/" needs this,
    // since the file system can only go through A if it is there.
    for (const char* d : {"RESULT", "A", "B", "C", "OVER", "AUTO"}) makeDirs(path(d));
    Settings& s = context.settings;
    s.resultPath = dirOf("RESULT");
    // Both update settings are on, so a skip flag that comes out true in a test was set by a rule
    // or a switch.
    s.updateFilesBbs = true;
    s.updateDescription = true;
    s.descriptorMode = kDescriptorNormal;
    s.descriptorFile = "FILE_ID.DIZ";
    s.resultExist = kExistRename;
    s.autoCreatePath = dirOf("AUTO");
  }

  // Adds the trailing slash because destDir is compared as text, and resolved destinations are
  // expected to end in one.
  std::string dirOf(const std::string& name) const { return path(name) + "/"; }

  // Starts each call with fresh options and a fresh DirectoryIdentities, so results depend on the
  // context and the disk, not on an earlier call. Tests that expect a refusal pass fits; the
  // others look at the options alone.
  FileOptions resolve(const std::string& area, const std::string& file, bool* fits = nullptr) {
    FileOptions options;
    DirectoryIdentities directories;
    bool ok = resolveDestination(context, directories, area, file, options);
    if (fits) *fits = ok;
    return options;
  }
};

TEST_F(DestinationTest, RulesApplyInTheirOrder) {
  struct Case {
    const char* label;
    std::vector<AreaRule> resultRules;
    std::vector<AreaRule> dirRules;
    const char* area;
    const char* file;
    const char* dest;  // directory name in the temporary directory
    bool redirected;
    bool specific;
  };
  std::string a = dirOf("A"), b = dirOf("B"), c = dirOf("C"), result = dirOf("RESULT");
  // Within one list the first matching rule ends the search, even if a later one is more exact:
  // "RU.*" before "RU.FIDO" gives A. The RESULTDIR list is applied after RESULTRULES, so its match
  // replaces the destination. The specific flag follows the area mask of the last applied rule:
  // "RU.FIDO" then "RU.*" ends in B with the flag off. A rule that leads back to the result
  // directory leaves both flags off, even with an exact mask.
  const Case cases[] = {
      {"no rule matches", {rule("OTHER", a)}, {}, "RU.FIDO", "FOO.ZIP", "RESULT", false, false},
      {"a RESULTRULES rule", {rule("RU.FIDO", a)}, {}, "RU.FIDO", "FOO.ZIP", "A", true, true},
      {"a star anywhere in the mask",
       {rule("RU.*", a)},
       {},
       "RU.FIDO",
       "FOO.ZIP",
       "A",
       true,
       false},
      {"only the first of two rules",
       {rule("RU.*", a), rule("RU.FIDO", b)},
       {},
       "RU.FIDO",
       "FOO.ZIP",
       "A",
       true,
       false},
      {"RESULTDIR wins over RESULTRULES",
       {rule("RU.*", a)},
       {rule("RU.FIDO", b)},
       "RU.FIDO",
       "FOO.ZIP",
       "B",
       true,
       true},
      {"only the first RESULTDIR rule",
       {},
       {rule("RU.FIDO", b), rule("RU.FIDO", c)},
       "RU.FIDO",
       "FOO.ZIP",
       "B",
       true,
       true},
      {"a rule for every area keeps the Area line",
       {rule("*", a)},
       {},
       "RU.FIDO",
       "FOO.ZIP",
       "A",
       true,
       false},
      {"the star of the last applied rule counts",
       {rule("RU.FIDO", a)},
       {rule("RU.*", b)},
       "RU.FIDO",
       "FOO.ZIP",
       "B",
       true,
       false},
      {"area tags compare in any letter case",
       {rule("RU.FIDO", a)},
       {},
       "ru.fido",
       "FOO.ZIP",
       "A",
       true,
       true},
      {"file names compare upper-cased",
       {rule("*", a, [](AreaRule& r) { r.fileMask = "*.ZIP"; })},
       {},
       "RU.FIDO",
       "foo.zip",
       "A",
       true,
       false},
      {"a file mask that does not match",
       {rule("*", a, [](AreaRule& r) { r.fileMask = "*.ZIP"; })},
       {},
       "RU.FIDO",
       "FOO.ARJ",
       "RESULT",
       false,
       false},
      {"a negated file mask",
       {rule("*", a, [](AreaRule& r) { r.fileMask = "!*.ZIP"; })},
       {},
       "RU.FIDO",
       "FOO.ARJ",
       "A",
       true,
       false},
      {"a rule into the result directory is no redirection",
       {rule("RU.FIDO", result)},
       {},
       "RU.FIDO",
       "FOO.ZIP",
       "RESULT",
       false,
       false},
  };
  // The result directory in other spellings is still no redirection.
  for (const std::string& spelling :
       {path("RESULT"), path("./RESULT//"), path("A/../RESULT/"), path("result/")}) {
    // The spellings differ in the final slash, doubled slashes, a detour through A and letter
    // case. Comparing the paths as text would take each of them for another directory.
    SCOPED_TRACE(spelling);
    context.settings.resultRules = {rule("RU.FIDO", spelling)};
    FileOptions options = resolve("RU.FIDO", "FOO.ZIP");
    EXPECT_FALSE(options.redirected);
    EXPECT_FALSE(options.specificRule);
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Both lists are replaced for every case, so no rule is left over from the case before.
    context.settings.resultRules = k.resultRules;
    context.settings.resultDirRules = k.dirRules;
    bool fits = false;
    FileOptions options = resolve(k.area, k.file, &fits);
    EXPECT_TRUE(fits);
    EXPECT_EQ(options.destDir, dirOf(k.dest));
    EXPECT_EQ(options.redirected, k.redirected);
    EXPECT_EQ(options.specificRule, k.specific);
  }
}

TEST_F(DestinationTest, StartsFromTheGlobalSettings) {
  // Differs from the fields that rule() sets, so the expected value can only come from the
  // settings. No rules are configured in this test.
  context.settings.descFields = DescFields{true, false, true, false, true};
  FileOptions options = resolve("RU.FIDO", "FOO.ZIP");
  EXPECT_EQ(options.destDir, dirOf("RESULT"));
  // The settings say "update" and the options say "skip", so the value is inverted on the way:
  // true in the settings gives false here.
  EXPECT_FALSE(options.skipFilesBbs);
  EXPECT_FALSE(options.skipDescriptIon);
  EXPECT_EQ(options.fields, (DescFields{true, false, true, false, true}));
  EXPECT_EQ(options.fileDescriptorMode, kDescriptorNormal);
  EXPECT_EQ(options.descriptorName, "FILE_ID.DIZ");
  EXPECT_EQ(options.fileResultExist, kExistRename);
  EXPECT_FALSE(options.ticFlag);
  EXPECT_EQ(options.ruleTicArea, "");
  EXPECT_EQ(options.archiveType, "");
}

TEST_F(DestinationTest, RuleValuesOnTopOfEachOther) {
  // RESULTRULES sets everything; the RESULTDIR rule sets only what a rule
  // always sets, so the mode, names and flags of the first stay.
  context.settings.resultRules = {rule("RU.*", dirOf("A"), [](AreaRule& r) {
    r.filesBbsFlag = kRuleFlagSkip;
    r.descriptIonFlag = kRuleFlagSkip;
    r.ruleDescriptorMode = kDescriptorMove;
    r.descFileName = "DESC.TXT";
    r.hatchArea = "FILEAREA";
    r.hatchFlag = true;
    // Four characters on purpose: the type is cut to three, and the plus is carried by the
    // separate flag below.
    r.archiveType = "ZIP+";
    r.archivePlus = true;
    r.ruleResultExist = kExistSkip;
  })};
  // Leaves the list flags, descriptor mode, names and hatch area at their defaults, which do not
  // override earlier values. The hatch flag and archive type are also at their defaults, but those
  // are copied anyway and so erase what the first rule set.
  context.settings.resultDirRules = {rule("RU.FIDO", dirOf("B"), [](AreaRule& r) {
    r.ruleFields = DescFields{true, true, false, false, false};
    r.ruleResultExist = kExistOverwrite;
  })};
  FileOptions options = resolve("RU.FIDO", "FOO.ZIP");
  EXPECT_EQ(options.destDir, dirOf("B"));
  EXPECT_TRUE(options.skipFilesBbs);
  EXPECT_TRUE(options.skipDescriptIon);
  EXPECT_EQ(options.fileDescriptorMode, kDescriptorMove);
  EXPECT_EQ(options.descriptorName, "DESC.TXT");
  // The area name stays from the first rule even though the flag that goes with it is cleared
  // below.
  EXPECT_EQ(options.ruleTicArea, "FILEAREA");
  // Always replaced by the RESULTDIR rule.
  EXPECT_EQ(options.fields, (DescFields{true, true, false, false, false}));
  EXPECT_EQ(options.fileResultExist, kExistOverwrite);
  EXPECT_FALSE(options.ticFlag);
  EXPECT_EQ(options.archiveType, "");
  EXPECT_FALSE(options.archivePlus);

  // Without the second rule the values of the first show through. This proves that they were
  // replaced above and not simply ignored.
  context.settings.resultDirRules.clear();
  options = resolve("RU.FIDO", "FOO.ZIP");
  EXPECT_TRUE(options.ticFlag);
  EXPECT_EQ(options.archiveType, "ZIP");  // the first 3 characters
  EXPECT_TRUE(options.archivePlus);
  EXPECT_EQ(options.fileResultExist, kExistSkip);
}

TEST_F(DestinationTest, CommandLineDestinationAndSwitchesComeLast) {
  context.settings.resultRules = {rule("RU.*", dirOf("A"), [](AreaRule& r) {
    r.filesBbsFlag = kRuleFlagSkip;
    r.ruleResultExist = kExistSkip;
  })};
  context.settings.autoCreateResult = true;
  context.options.destinationOverride = dirOf("OVER");

  // -D takes every file, the rule's other values still apply.
  for (const char* area : {"RU.FIDO", "SU.GENERAL"}) {
    SCOPED_TRACE(area);
    FileOptions options = resolve(area, "FOO.ZIP");
    EXPECT_EQ(options.destDir, dirOf("OVER"));
    EXPECT_TRUE(options.redirected);
  }
  // Auto-creation comes before -D: the area directory is made all the
  // same, only the rule's file leaves none.
  EXPECT_TRUE(std::filesystem::is_directory(path("AUTO/SUGENER")));
  // The rule had already placed RU.FIDO outside the result directory, so auto-creation passed it
  // by.
  EXPECT_FALSE(std::filesystem::exists(path("AUTO/RUFIDO")));
  FileOptions options = resolve("RU.FIDO", "FOO.ZIP");
  EXPECT_TRUE(options.skipFilesBbs);
  EXPECT_EQ(options.fileResultExist, kExistSkip);

  // A switch value of 0 keeps what the rule and settings decided, 1 forces the update and 2 forces
  // the skip. For {0, 1} the rule's skip stays for the first list, and the second is updated,
  // giving true and false.
  struct Case {
    std::uint8_t filesBbs;
    std::uint8_t descriptIon;
    bool skipFilesBbs;
    bool skipDescriptIon;
  };
  // The rule says $F-; the global settings update both lists.
  const Case cases[] = {
      {0, 0, true, false}, {1, 0, false, false},  // $F+ over the rule's $F-
      {2, 2, true, true},  {0, 2, true, true},    // $U-
      {0, 1, true, false},
  };
  for (const Case& k : cases) {
    // The casts make the numbers readable, since a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << "$F " << int(k.filesBbs) << " $U " << int(k.descriptIon));
    context.options.filesBbsSwitch = k.filesBbs;
    context.options.descriptIonSwitch = k.descriptIon;
    options = resolve("RU.FIDO", "FOO.ZIP");
    EXPECT_EQ(options.skipFilesBbs, k.skipFilesBbs);
    EXPECT_EQ(options.skipDescriptIon, k.skipDescriptIon);
  }
}

TEST_F(DestinationTest, AutoCreatedAreaDirectories) {
  context.settings.autoCreateResult = true;
  // The second entry must not switch auto-creation off for everything: RU.FIDO.NEWS and RU.HOME
  // are still expected to get their directories.
  context.settings.noAutoCreateAreas = {"SU.*", "!*"};
  // The first rule leads away from the result directory and so rules out auto-creation. The second
  // leads into it, which counts as not placed, and auto-creation still applies.
  context.settings.resultRules = {rule("RU.RULED", dirOf("A")), rule("RU.HOME", dirOf("RESULT"))};
  std::string autoDir = dirOf("AUTO");

  struct Case {
    const char* area;
    std::string dest;
    bool redirected;
  };
  // The directory name is the area tag without its dots and with long parts shortened:
  // RU.FIDO.NEWS gives RU + FID + NEW.
  const Case cases[] = {
      {"RU.FIDO.NEWS", autoDir + "RUFIDNEW/", true},
      {"SU.GENERAL", dirOf("RESULT"), false},  // listed in DISABLEAUTOCREATE
      {"RU.RULED", dirOf("A"), true},          // placed by a rule
      {"RU.HOME", autoDir + "RUHOME/", true},  // a rule into RESULT_PATH
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    FileOptions options = resolve(k.area, "FOO.ZIP");
    EXPECT_EQ(options.destDir, k.dest);
    EXPECT_EQ(options.redirected, k.redirected);
    // No rule with a star placed any of them: no "Area: " line.
    EXPECT_EQ(options.specificRule, k.redirected);
  }
  // Resolving a destination creates the directory as a side effect, without any file being
  // written.
  EXPECT_TRUE(std::filesystem::is_directory(path("AUTO/RUFIDNEW")));
  EXPECT_TRUE(std::filesystem::is_directory(path("AUTO/RUHOME")));
  EXPECT_FALSE(std::filesystem::exists(path("AUTO/SUGENER")));

  // RUFIDNEW still exists from the loop above, but an existing directory is not used once the
  // setting is off.
  context.settings.autoCreateResult = false;
  EXPECT_EQ(resolve("RU.FIDO.NEWS", "FOO.ZIP").destDir, dirOf("RESULT"));
}

TEST_F(DestinationTest, ADestinationTooLongForAPathIsRefused) {
  context.settings.autoCreateResult = true;
  // The padding makes up for the length of the temporary directory, so the path is about 250
  // characters on every machine, and the area directory pushes it further. The subtraction is
  // unsigned, so the temporary path itself has to be shorter than 250 characters.
  context.settings.autoCreatePath = path(std::string(250 - path("").size(), 'D') + "/");
  bool fits = true;
  FileOptions options = resolve("RU.FIDO.NEWS", "FOO.ZIP", &fits);
  EXPECT_FALSE(fits);
  // A refusal leaves the result directory in the options, so callers have to look at the return
  // value and not at destDir.
  EXPECT_EQ(options.destDir, dirOf("RESULT"));
  // A destination from the command line does not need the area directory.
  context.options.destinationOverride = dirOf("OVER");
  // Auto-creation is still on with the same long path, so the override alone turns the refusal
  // into success.
  options = resolve("RU.FIDO.NEWS", "FOO.ZIP", &fits);
  EXPECT_TRUE(fits);
  EXPECT_EQ(options.destDir, dirOf("OVER"));
}

}  // namespace
}  // namespace zumbra
