// What a sysop must ask to be posted again: the incomplete indexes with the
// sections they lack, the damaged sections of files that fail their check,
// the good copies tried in their place, and the MISSINGLIST file.
#include <string>
#include <vector>

#include "e2e/decode_fixture.h"

namespace zumbra::testing {
namespace {

// Splits a section file's text at its CR LF line ends.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The "S/N" of the section's own "sum -r/size S/N section" line.
std::string ownLineFigures(const std::string& text) {
  for (const std::string& line : textLines(text)) {
    if (line.rfind("sum -r/size ", 0) == 0 && line.find(" section") != std::string::npos)
      return line.substr(12, line.find(' ', 12) - 12);
  }
  return "(none)";
}

// The "s/n" of a middle section's data lines as they stand, each with a
// line feed: what its own line is compared with.
std::string postedFigures(const std::string& text) {
  std::string posted;
  for (const std::string& line : textLines(text)) {
    if (line.rfind("sum -r", 0) == 0) break;
    if (!line.empty() && line[0] == 'M') posted += line + "\n";
  }
  return std::to_string(bsdSum(posted)) + "/" + std::to_string(posted.size());
}

// The text with one character of its fifth data line changed.
std::string damaged(const std::string& text) {
  std::vector<std::string> lines = textLines(text);
  int seen = 0;
  std::string out;
  for (std::string& line : lines) {
    if (!line.empty() && line[0] == 'M' && ++seen == 5) line[10] = line[10] == 'A' ? 'B' : 'A';
    out += line + "\r\n";
  }
  return out;
}

class MissingSections : public DecodeBase {
 protected:
  std::string listPath() const { return dir / "home/missing.lst"; }
  std::string section(const WrittenFile& f, int n) const {
    return contents("base", f.sectionFiles[static_cast<std::size_t>(n - 1)]);
  }
  void damageSection(const WrittenFile& f, int n) {
    writeFile(dir / "base/" + f.sectionFiles[static_cast<std::size_t>(n - 1)],
              damaged(section(f, n)));
  }
};

TEST_F(MissingSections, EveryIncompleteIndexIsLoggedOnceWithWhatItLacks) {
  struct Case {
    std::vector<int> listed;
    int sections;
    std::int32_t total;  // -1: as many as posted
    std::string missing;
  };
  const std::vector<Case> cases = {
      {{1, 3, 4}, 6, -1, "missing 2, 5-6 of 6"},
      {{1, 3}, 3, 0, "missing 2 of total unknown"},
      {{2, 3}, 3, 2, "missing 1 of total unknown"},
  };
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted walk" : "directory order");
    fs::remove_all(dir / "base");
    fs::create_directories(dir / "base");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EncodedFile file;
      file.name = "FILE" + std::to_string(i) + ".ZIP";
      file.sections = cases[i].sections;
      file.listed = cases[i].listed;
      std::int32_t total = cases[i].total;
      file.editIndex = [total](TestIndex& index) {
        if (total >= 0) index.totalSections = total;
        index.sections.back().messageTime = dosTime(1997, 3, 11, 7, 5, 0);
      };
      add(file);
      names.push_back(file.name);
    }
    // The base is walked twice (two arguments naming it): each index is
    // reported once all the same.
    std::vector<std::string> arguments = {dir / "base/*.J01", dir / "base/*.J01"};
    if (sorted) arguments.push_back("-Sort");
    RunResult r = run(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::string line = "+ Incomplete: " + names[i] + " (TEST.AREA), " + cases[i].missing +
                         ", newest section 11 Mar 1997 07:05";
      std::vector<std::string> lines = logLines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << logText();
    }
  }
}

TEST_F(MissingSections, ADamagedSectionIsNamedWithBothFigures) {
  EncodedFile file;
  file.sections = 3;
  WrittenFile foo = add(file);
  std::string expected = ownLineFigures(section(foo, 2));
  damageSection(foo, 2);
  std::string decoded = postedFigures(section(foo, 2));
  ASSERT_NE(expected, decoded);

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(summary(r), counters(1, 0, 1, 0, 0));
  EXPECT_TRUE(logged("+ Damaged section: 2 of FOO.ZIP (sum " + expected + " expected, " + decoded +
                     " decoded)"))
      << logText();
  std::vector<std::string> lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Damaged") != l.npos; }),
            1)
      << "sections 1 and 3 hold what their lines say\n"
      << logText();
  EXPECT_TRUE(inBase(foo));
  EXPECT_FALSE(has("files", "FOO.ZIP"));
}

TEST_F(MissingSections, AGoodCopyOfTheDamagedSectionTakesItsPlace) {
  // Two copies of section 2 came in other messages: the first damaged as
  // well, the second good. The good one is used, in list order after the
  // bad, and the file placed as it was posted. A list of an earlier run
  // goes: nothing is to be asked for.
  config.push_back("%LINUX% MISSINGLIST missing.lst");
  writeFile(listPath(), "OLD.AREA OLD.ZIP sections 1\r\n");
  EncodedFile file;
  file.sections = 3;
  file.editIndex = [](TestIndex& index) {
    index.sections[1].duplicates = {{"COPYA002.UUE", 2, 0, {}}, {"COPYB002.UUE", 2, 0, {}}};
  };
  WrittenFile foo = add(file);
  std::string good = section(foo, 2);
  writeFile(dir / "base/COPYA002.UUE", damaged(good));
  writeFile(dir / "base/COPYB002.UUE", good);
  damageSection(foo, 2);

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(summary(r), counters(1, 1, 0, 0, 0));
  EXPECT_TRUE(sameBytes(contents("files", "FOO.ZIP"), foo.data));
  EXPECT_TRUE(logged("+ Using copy COPYB002.UUE for section 2")) << logText();
  EXPECT_FALSE(logged("+ Using copy COPYA002.UUE for section 2")) << logText();
  EXPECT_FALSE(fileExists(listPath()));
  EXPECT_EQ(names("temp"), std::vector<std::string>{});
}

TEST_F(MissingSections, SectionsInAWrongOrderAgreeButTheWholeDiffers) {
  EncodedFile file;
  file.sections = 3;
  file.editIndex = [](TestIndex& index) {
    std::swap(index.sections[1].number, index.sections[2].number);
  };
  WrittenFile foo = add(file);

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(logged("+ Damaged: sections agree, whole file differs")) << logText();
  EXPECT_FALSE(has("files", "FOO.ZIP"));
  EXPECT_TRUE(inBase(foo));
}

TEST_F(MissingSections, TheListNamesEveryFileToAskForSortedByArea) {
  config.push_back("%LINUX% MISSINGLIST missing.lst");
  EncodedFile incomplete;
  incomplete.name = "PART.ZIP";
  incomplete.sections = 6;
  incomplete.listed = {1, 3, 4};
  incomplete.index.areaTag = "R50.FILES";
  add(incomplete);
  EncodedFile unknown;
  unknown.name = "OPEN.ARJ";
  unknown.sections = 3;
  unknown.listed = {1, 3};
  unknown.index.areaTag = "FIDO.SOFT";
  unknown.editIndex = [](TestIndex& index) { index.totalSections = 0; };
  add(unknown);
  EncodedFile broken;
  broken.name = "HURT.ZIP";
  broken.sections = 3;
  broken.index.areaTag = "A.AREA";
  damageSection(add(broken), 3);
  EncodedFile good;
  good.name = "FINE.ZIP";
  add(good);

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(readFile(listPath()),
            "A.AREA HURT.ZIP sections 3\r\n"
            "FIDO.SOFT OPEN.ARJ sections 2, from 4 on\r\n"
            "R50.FILES PART.ZIP sections 2, 5-6\r\n");
  EXPECT_TRUE(has("files", "FINE.ZIP"));
  // Hidden temporaries of the list are gone.
  for (const std::string& name : names("home")) EXPECT_NE(name.rfind(".zumbra-", 0), 0u) << name;
}

TEST_F(MissingSections, AListThatCannotBeWrittenIsLoggedAndTheOldOneStays) {
  // The list's directory is full: the new list cannot be written, the old
  // one stays whole, nothing hidden is left, the log says why.
  fs::create_directories(dir / "lists");
  ScopedTmpfs tmpfs(dir / "lists", "size=8k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string list = dir / "lists/missing.lst";
  writeFile(list, "OLD.AREA OLD.ZIP sections 1\r\n");
  writeFile(dir / "lists/filler", std::string(4096, 'x'));
  config.push_back("MISSINGLIST " + list);
  EncodedFile incomplete;
  incomplete.sections = 2;
  incomplete.listed = {1};
  add(incomplete);

  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(readFile(list), "OLD.AREA OLD.ZIP sections 1\r\n");
  std::vector<std::string> lines = logLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind("! Can't write: " + list + " (No space left on device)", 0) == 0;
  })) << logText();
  EXPECT_EQ(names("lists"), (std::vector<std::string>{"filler", "missing.lst"}));
}

}  // namespace
}  // namespace zumbra::testing
