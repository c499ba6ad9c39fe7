// Area rules: the AreaRule each option text gives, the copies of the global
// settings taken when the line is read, and both error messages.
#include "config/area_rule.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"

namespace zumbra::testing {
namespace {

// One digit per field in the order from, to, subject, area, info, so "00100" means subject only.
std::string flags(const DescFields& f) {
  std::string s;
  for (bool b : {f.from, f.to, f.subject, f.area, f.info}) s += b ? '1' : '0';
  return s;
}

// Every field of a rule on one line, so a table row shows the whole rule.
std::string describe(const AreaRule& r) {
  return "area=" + r.areaMask + " mask=" + r.fileMask + " dest=" + r.destination +
         " T=" + (r.hatchFlag ? "1" : "0") + ":" + r.hatchArea +
         " MD=" + std::to_string(r.ruleDescriptorMode) + ":" + r.descFileName +
         " D=" + std::to_string(r.descriptIonFlag) + " F=" + std::to_string(r.filesBbsFlag) +
         " P=" + flags(r.ruleFields) + " E=" + std::to_string(r.ruleResultExist) +
         " A=" + r.archiveType + (r.archivePlus ? "+" : "") + " R=" + (r.rOption ? "1" : "0");
}

// The defaults of a rule for area A into files/, with these changes.
std::string rule(const std::string& changes) {
  // Must match the layout of describe() field by field, since the tests compare the two as plain
  // strings. P=00100 and E=1 are the values a rule copies from untouched global settings.
  std::string base = "area=A mask=*.* dest=files/ T=0: MD=0: D=0 F=0 P=00100 E=1 A= R=0";
  // Replace the named fields of the base text.
  std::size_t pos = 0;
  // Changes are split at blanks, so "T=1:$F+ F=1" is two replacements, and a value holding a blank
  // cannot be given.
  while (pos < changes.size()) {
    std::size_t end = changes.find(' ', pos);
    if (end == std::string::npos) end = changes.size();
    const std::string field = changes.substr(pos, end - pos);
    const std::string name = field.substr(0, field.find('=') + 1);
    // The blank before the name keeps "D=" from matching inside "MD=". Only "area=" has no blank
    // before it, as it starts the text, and is found by the second search.
    const std::size_t at =
        base.find(" " + name) != std::string::npos ? base.find(" " + name) + 1 : base.find(name);
    const std::size_t stop = base.find(' ', at);
    base.replace(at, (stop == std::string::npos ? base.size() : stop) - at, field);
    pos = end + 1;
  }
  return base;
}

using AreaRuleTest = ConfigTest;

TEST_F(AreaRuleTest, OptionTextsGiveTheirRules) {
  // Some rows pin down choices that are easy to break. Minus wins over plus in either order for
  // $D, while the first of two $T names counts. $T skips blanks before its name, but $MDM, $P and
  // $A take nothing across a blank. $ARAR5X keeps four characters, and the $MF list is cut after
  // 14. An unknown letter after $E leaves the copied value 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", rule("")},
      {"$F-", rule("F=2")},
      {"$F+", rule("F=1")},
      {"$F+ $F-", rule("F=2")},
      {"$D+", rule("D=1")},
      {"$D+ $D-", rule("D=2")},
      {"$D- $D+", rule("D=2")},
      {"$TNEWFILES", rule("T=1:NEWFILES")},
      {"$T  NEWFILES", rule("T=1:NEWFILES")},
      // A blank and another option: that option's text is taken as the name.
      {"$T $F+", rule("T=1:$F+ F=1")},
      {"$T", rule("T=1:")},
      {"$TONE $TTWO", rule("T=1:ONE")},
      {"$MDCFILE_ID.DIZ", rule("MD=3:FILE_ID.DIZ")},
      {"$MDMDESC.TXT", rule("MD=4:DESC.TXT")},
      {"$MDM DESC.TXT", rule("MD=4:")},
      {"$MD+", rule("MD=2:")},
      {"$MD+X.TXT", rule("MD=2:X.TXT")},
      {"$MD-FILE.TXT", rule("MD=1:")},
      {"$MDXNAME", rule("MD=0:NAME")},
      {"$MD", rule("MD=0:")},
      {"$PFS", rule("P=10100")},
      {"$PTI", rule("P=01001")},
      {"$PSIFTXX", rule("P=11101")},
      {"$PAREA", rule("P=00000")},
      {"$P", rule("P=00000")},
      {"$P FS", rule("P=00000")},
      {"$AZIP+", rule("A=ZIP+")},
      {"$AZIP", rule("A=ZIP")},
      {"$ARAR5X", rule("A=RAR5")},
      {"$A ZIP", rule("A=")},
      {"$ESKIP", rule("E=2")},
      {"$EOVERWRITE", rule("E=1")},
      {"$EO", rule("E=0")},
      {"$EX", rule("E=1")},
      {"$MF*.ZIP", rule("mask=*.ZIP")},
      {"$MF*.ZIP,*.ARJ,*.RAR", rule("mask=*.ZIP,*.ARJ,*.")},
      {"$R $TFILES", rule("R=1 T=1:FILES")},
      {"$AARJ $F- $TNEW $MDCD.TXT $PF $EREN $MF*.A",
       rule("A=ARJ F=2 T=1:NEW MD=3:D.TXT P=10000 E=1 mask=*.A")},
  };
  // errorOf() starts each row with fresh settings, so exactly one rule is expected however many
  // rows ran before. The size is asserted first because element 0 is read next.
  for (const auto& [options, expected] : cases) {
    const std::string line = "RESULTRULES A files " + options;
    ASSERT_EQ(errorOf(line), "") << line;
    ASSERT_EQ(settings.resultRules.size(), 1u) << line;
    EXPECT_EQ(describe(settings.resultRules[0]), expected) << line;
  }
}

TEST_F(AreaRuleTest, WordsAndLists) {
  // "=" separates words just as a blank does, while commas stay inside the area mask. The two
  // keywords fill separate lists.
  ASSERT_EQ(errorOf("RESULTRULES=FIDO.*,!FIDO.X=files=$F-\nRESULTDIR B area\n"), "");
  ASSERT_EQ(settings.resultRules.size(), 1u);
  EXPECT_EQ(describe(settings.resultRules[0]), rule("area=FIDO.*,!FIDO.X F=2"));
  ASSERT_EQ(settings.resultDirRules.size(), 1u);
  // The destination keeps the spelling written.
  EXPECT_EQ(describe(settings.resultDirRules[0]), rule("area=B dest=area/"));
}

TEST_F(AreaRuleTest, GlobalFieldsAndResultExistAreCopiedAsTheyStandWhenTheLineIsRead) {
  // The first rule is read before the settings change and keeps the defaults. The next two copy
  // FROM and SKIP, and the last two lines must not reach back into them.
  ASSERT_EQ(errorOf("RESULTRULES A files\n"
                    "USEFIELDS FROM\nRESULTEXIST SKIP\n"
                    "RESULTRULES A files\nRESULTRULES A files $EX\n"
                    "USEFIELDS INFO\nRESULTEXIST OVERWRITE\n"),
            "");
  ASSERT_EQ(settings.resultRules.size(), 3u);
  EXPECT_EQ(describe(settings.resultRules[0]), rule(""));
  EXPECT_EQ(describe(settings.resultRules[1]), rule("P=10000 E=2"));
  // $EX is no known value, so the copied 2 stays. The table above cannot show this, as there the
  // copy is 1 anyway.
  EXPECT_EQ(describe(settings.resultRules[2]), rule("P=10000 E=2"));
}

// These options belong to one rule, yet they also mark the fields as chosen in the global
// settings.
TEST_F(AreaRuleTest, MdAndPSetTheGlobalFieldsChosen) {
  for (const std::string options : {"$MD+", "$PF", "$MDCX.DIZ"}) {
    ASSERT_EQ(errorOf("RESULTRULES A files " + options), "");
    EXPECT_TRUE(settings.fieldsChosen) << options;
  }
  // The settings are fresh again here, so the flag cannot be left over from the loop; $F and $A do
  // not set it.
  ASSERT_EQ(errorOf("RESULTRULES A files $F+ $AZIP"), "");
  EXPECT_FALSE(settings.fieldsChosen);
}

TEST_F(AreaRuleTest, ErrorsStopTheRun) {
  // The blank ends the $MF value, so the mask counts as missing although "*.ZIP" follows.
  EXPECT_EQ(errorOf("RESULTRULES A files $MF *.ZIP"),
            "Parameter need: RESULTRULES A FILES $MF *.ZIP");
  EXPECT_EQ(errorOf("RESULTDIR A files $MF"), "Parameter need: RESULTDIR A FILES $MF");
  EXPECT_EQ(errorOf("RESULTRULES A files $R"), "Can't use $R without $T!");
  EXPECT_EQ(errorOf("RESULTRULES A nowhere $F+"), "Path not found: /SITE/NOWHERE (File not found)");
  // Without a destination the files would go into the current directory.
  EXPECT_EQ(errorOf("RESULTDIR C"), "Parameter need: RESULTDIR C");
  // An option in the destination's place counts as no destination. This message quotes the line as
  // written, while the $MF messages above quote it in upper case.
  EXPECT_EQ(errorOf("RESULTRULES a.* $F+ $MF*.ZIP"),
            "Parameter need: RESULTRULES a.* $F+ $MF*.ZIP");
}

TEST_F(AreaRuleTest, DestinationIsCreatedWhenCreateDirsStandsBefore) {
  // The fixture has no /SITE/NEW, so the missing parent is created too. CREATEDIRS comes first
  // because lines take effect in the order read.
  ASSERT_EQ(errorOf("CREATEDIRS YES\nRESULTDIR A new/area"), "");
  EXPECT_TRUE(platform.hasDirectory("/SITE/NEW/AREA"));
  EXPECT_EQ(settings.resultDirRules.at(0).destination, "new/area/");
}

// Calls the parser without the reader, so the list argument alone selects the target, not the
// keyword in the line.
TEST(AreaRuleParse, AppendsToTheNamedList) {
  FakePlatform platform;
  platform.addDirectory("/SITE/FILES");
  Console console(platform);
  Settings settings;
  ConfigContext ctx(settings, platform, console, false);
  auto parse = [&](const std::string& text, RuleList list) {
    // Fills in what the reader would normally prepare: the upper-cased text, the text as written
    // and the keyword, which ends at a blank or "=".
    ConfigLine line{upperCase(text), text, extractWord(1, upperCase(text), " =")};
    parseAreaRule(line, list, ctx);
  };
  parse("RESULTDIR X files", RuleList::resultDirRules);
  parse("RESULTRULES Y files", RuleList::resultRules);
  // A second rule for the same list shows that rules are appended in order and do not replace each
  // other.
  parse("RESULTRULES Z files", RuleList::resultRules);
  ASSERT_EQ(settings.resultDirRules.size(), 1u);
  ASSERT_EQ(settings.resultRules.size(), 2u);
  EXPECT_EQ(settings.resultRules[1].areaMask, "Z");
}

}  // namespace
}  // namespace zumbra::testing
