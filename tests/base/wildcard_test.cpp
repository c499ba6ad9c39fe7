// DOS 8.3 wildcards and simple patterns, single and in lists.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "base/wildcard.h"

namespace zumbra {
namespace {

TEST(WildcardTest, MatchesNameAndExtensionParts) {
  struct Case {
    const char* name;
    const char* extension;
    const char* wildcard;
    bool matches;
  };
  const Case cases[] = {
      {"FOO", "ZIP", "*.ZIP", true},
      {"FOO", "ZI", "*.ZIP", false},
      {"FOOBAR", "TXT", "FOO*.*", true},
      {"FO", "TXT", "FOO*.*", false},
      {"FOO", "ZIP", "*", false},  // "*" alone: names without extension only
      {"FOO", "", "*", true},
      {"FOO", "ZIP", "*.*", true},
      {"FOO", "", "*.*", true},
      {"", "", "*.*", true},
      {"A", "", "A?", true},  // "?" also matches the absence of a character
      {"AB", "", "A?", true},
      {"ABC", "", "A?", false},
      {"AB", "", "AB", true},
      {"A", "", "AB", false},
      {"ABC", "", "AB", false},
      {"FOO", "ZIP", "FOO?.ZIP", true},
      {"FOO", "ZIP", "F?O.Z?P", true},
      {"FOO", "ZAP", "FOO.Z*", true},
      {"FOO", "ZA", "FOO.Z*", true},  // "*" turns every later position into "?"
      {"FOO", "", "FOO.Z*", false},
      {"FOO", "ZIP", "FOO", false},
      {"FOO", ".ZIP", "*.ZIP", true},  // extension given with its dot
      {"FOO", "ZIP", "*.zip", false},  // case-sensitive
      {"foo", "zip", "*.ZIP", false},
      {"X", "ZIP", "*Y.ZIP", true},  // the star makes "Y" a "?" as well
      // Text beyond 8 and 3 characters is ignored on both sides.
      {"ABCDEFGH", "ZIP", "ABCDEFGHIJ.ZIPPED", true},
      {"ABCDEFGHXY", "ZIPPED", "ABCDEFGH.ZIP", true},
      // The wildcard is split at its first dot.
      {"A", "B.C", "A.B.C", true},
      {"A", "BC", "A.B.C", false},
      // Index files and the names the system must not catch with them.
      {"00001234", "J01", "*.J*", true},
      {"~ZMB0001", "TMP", "*.J*", false},
      {"~ZMB0001", "TMP", "*.UUE", false},
      {"", "", "", true},
      {"A", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchWildcard(c.name, c.extension, c.wildcard), c.matches)
        << c.name << " / " << c.extension << " against " << c.wildcard;
  }
}

TEST(WildcardTest, FileNameIsSplitAtItsLastDot) {
  EXPECT_TRUE(matchFileName("FOO.ZIP", "*.ZIP"));
  EXPECT_TRUE(matchFileName("A.B.ZIP", "A?B.ZIP"));
  EXPECT_FALSE(matchFileName("FOO.ZIP", "*"));
  EXPECT_TRUE(matchFileName("README", "*"));
  EXPECT_TRUE(matchFileName("0000ABCD.J01", "*.J*"));
}

TEST(WildcardTest, ListsOfWildcards) {
  struct Case {
    const char* name;
    const char* extension;
    const char* list;
    bool matches;
  };
  const Case cases[] = {
      {"FOO", "ARJ", "!*.ZIP", true},
      {"FOO", "ZIP", "!*.ZIP", false},
      {"FOO", "ZIP", "*.ZIP !*.ARJ", true},
      {"FOO", "TXT", "*.ZIP !*.ARJ", true},
      {"FOO", "ARJ", "*.ZIP !*.ARJ", false},
      {"FOO", "ARJ", "*.ZIP,*.ARJ", true},
      {"FOO", "ARJ", " ,, *.ZIP , ,*.ARJ,, ", true},  // runs of separators
      {"FOO", "LZH", "*.ZIP,*.ARJ", false},
      {"FOO", "ZIP", "", false},
      {"FOO", "ZIP", " , ", false},
      {"FOO", "ZIP", "!", false},  // "!" alone is an empty wildcard, skipped
      {"FOO", "ZIP", "! *.ZIP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchWildcardList(c.name, c.extension, c.list), c.matches)
        << c.name << "." << c.extension << " against list '" << c.list << "'";
  }
}

TEST(WildcardTest, ListLooksAtNoMoreThan255Words) {
  std::string list;
  for (int i = 0; i < 254; ++i) list += "X.Y ";
  EXPECT_TRUE(matchWildcardList("FOO", "ZIP", list + "*.ZIP")) << "word 255";
  EXPECT_FALSE(matchWildcardList("FOO", "ZIP", list + "X.Y *.ZIP")) << "word 256";
}

TEST(PatternTest, MatchesWithStarsAtEitherEnd) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"FIDONEWS.TXT", "*NEWS*", true},
      {"NEWS", "*NEWS*", true},
      {"FIDONEW", "*NEWS*", false},
      {"A.TXT", "*.TXT", true},
      {"A.TXT.BAK", "*.TXT", false},
      {"FIDONEWS", "NEWS*", false},
      {"NEWSLETTER", "NEWS*", true},
      {"NEWS", "NEWS", true},
      {"NEWS2", "NEWS", false},
      {"", "*", true},
      {"ANYTHING", "*", true},
      {"ANYTHING", "  *  ", true},  // the pattern is trimmed
      {"ANYTHING", "**", true},
      {"NEWS", " NEWS\t", true},
      {"news", "NEWS", false},  // case-sensitive
      {"R50.SYSOP", "R50*", true},
      {"FIDO NEWS", "FIDO NEWS", true},  // blanks inside belong to the pattern
      {"", "", true},
      {"A", "", false},
      {"", "A*", false},
      {"", "*A", false},
      {"A", "*A", true},
      {"AB", "A*B", false},  // only the ends are wildcards
      {"A*B", "A*B", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchPattern(c.text, c.pattern), c.matches)
        << "'" << c.text << "' against '" << c.pattern << "'";
  }
}

TEST(PatternTest, ListsOfPatterns) {
  struct Case {
    const char* text;
    const char* list;
    bool matches;
  };
  const Case cases[] = {
      {"R50.SYSOP", "SU.*,R50*", true},
      {"SU.GENERAL", "SU.*,R50*", true},
      {"SUX.GENERAL", "SU.*,R50*", false},
      {"SU.GENERAL", "!R50*", true},
      {"R50.SYSOP", "!R50*", false},
      {"R50.SYSOP", "!R50*,R50.SYSOP", true},
      {"FIDO NEWS", "FIDO NEWS,OTHER", true},  // blanks do not separate
      {"FIDO", "FIDO NEWS", false},
      {"FIDO", " FIDO ,OTHER", true},
      {"A", ",,,A,,", true},  // runs of commas count as one
      {"A", "", false},
      {"A", ",,,", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchPatternList(c.text, c.list), c.matches)
        << "'" << c.text << "' against list '" << c.list << "'";
  }
}

// A word holding the substitute of a character the code page lacks
// matches nothing, wherever the substitute stands; negated, it holds for
// every name.
TEST(PatternTest, TheSubstituteCharacterMatchesNothing) {
  const std::string sub(1, kSubstituteChar);
  EXPECT_FALSE(matchPattern("RU.NEWS", "*" + sub));
  EXPECT_FALSE(matchPattern("RU.NEWS", "RU.NEWS" + sub));
  EXPECT_FALSE(matchPattern(sub, sub));
  EXPECT_TRUE(matchPatternList("RU.NEWS", "!*" + sub));
  EXPECT_FALSE(matchFileName("FOO.ZIP", "*.*" + sub));
  EXPECT_FALSE(matchFileName("FOO.ZIP", sub + "*.*"));
  EXPECT_TRUE(matchFileNameList("FOO.ZIP", "!" + sub + "*.*"));
}

TEST(PatternTest, ListLooksAtNoMoreThan20Words) {
  auto listWithMatchAt = [](int position, int words) {
    std::string list;
    for (int i = 1; i <= words; ++i) {
      if (i > 1) list += ",";
      list += i == position ? "TARGET" : "OTHER" + std::to_string(i);
    }
    return list;
  };
  EXPECT_TRUE(matchPatternList("TARGET", listWithMatchAt(20, 25)));
  EXPECT_FALSE(matchPatternList("TARGET", listWithMatchAt(21, 25)));
  EXPECT_FALSE(matchPatternList("TARGET", listWithMatchAt(25, 25)));
}

}  // namespace
}  // namespace zumbra
