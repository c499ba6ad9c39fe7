// Part counters and noise words cut out of subjects; area pattern lists.
#include <gtest/gtest.h>

#include <string>

#include "support/subject_cleaning.h"

namespace zumbra {
namespace {

TEST(SubjectCleaningTest, RemoveBracketCounter) {
  struct Case {
    const char* text;
    char open, close;
    std::string result;
  };
  const Case cases[] = {
      {"FOO.ZIP (1 of 3) text", '(', ')', "FOO.ZIP  text"},
      {"FOO (beta) text", '(', ')', "FOO (beta) text"},
      {"FOO.ZIP [2/5]", '[', ']', "FOO.ZIP "},
      {"FOO.ZIP {part 3 of 7}", '{', '}', "FOO.ZIP "},
      {"FOO.ZIP (1 OF 3)", '(', ')', "FOO.ZIP (1 OF 3)"},  // " of " as written
      {"FOO.ZIP [2/5]", '(', ')', "FOO.ZIP [2/5]"},        // other brackets
      {"FOO ) 1/2 (", '(', ')', "FOO ) 1/2 ("},            // closing before opening
      {"FOO (1/2", '(', ')', "FOO (1/2"},                  // no closing bracket
      {"FOO 1/2)", '(', ')', "FOO 1/2)"},
      // Only the first opening and the first closing bracket count.
      {"A (x) B (1/2) C", '(', ')', "A (x) B (1/2) C"},
      {"A (1/2) B (3/4) C", '(', ')', "A  B (3/4) C"},
      {"A ((1/2)) C", '(', ')', "A ) C"},
      {"(1/2)", '(', ')', ""},
      {"", '(', ')', ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removeBracketCounter(c.text, c.open, c.close), c.result) << c.text;
  }
}

TEST(SubjectCleaningTest, BracketCounterKeepsAtMost128CharactersAfterIt) {
  std::string tail(200, 't');
  EXPECT_EQ(removeBracketCounter("A(1/2)" + tail, '(', ')'), "A" + tail.substr(0, 128));
}

TEST(SubjectCleaningTest, RemoveNumberCounters) {
  struct Case {
    const char* text;
    std::string result;
  };
  const Case cases[] = {
      {"FOO.ZIP 1/5", "FOO.ZIP "},
      {"part 01/10 of file", "part of file"},
      {"1/5", ""},
      {"FOO 1/ 5 BAR", "FOO BAR"},         // one character between "/" and digits
      {"FOO 1/xx5 BAR", "FOO 1/xx5 BAR"},  // two are too many
      {"FOO 1/ BAR", "FOO 1/ BAR"},
      {"date 12.05.97 here", "date 12.05.97 here"},
      {"12/05/97", "/97"},  // one pass: 12/05 goes, /97 is no counter
      {"a 1/2 b 3/4 c", "a b c"},
      {"v2/3", "v"},
      {"FOO 12345", "FOO 12345"},
      {"1/2 FOO", " FOO"},
      {"FOO  1/2  BAR", "FOO   BAR"},  // only the pair at the removal closes up
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removeNumberCounters(c.text), c.result) << c.text;
  }
}

TEST(SubjectCleaningTest, CleanSubject) {
  const StringSet none;
  const StringSet words{"[FREQ]", "SOFT", "NEW"};
  const StringSet digit{"1"};
  const StringSet overlapping{"BC", "AB"};
  struct Case {
    const char* subject;
    bool cutNumbers;
    const StringSet& cutWords;
    std::string result;
  };
  const Case cases[] = {
      {"FOO.ZIP [2/5]", true, none, "FOO.ZIP"},
      {"FOO.ZIP (part 3 of 7)", true, none, "FOO.ZIP"},
      {"FOO.ZIP [beta]", true, none, "FOO.ZIP [beta]"},
      {"FOO.ZIP 1/12", true, none, "FOO.ZIP"},
      {"FOO.ZIP 12.05.97", true, none, "FOO.ZIP 12.05.97"},
      {"  FOO.ZIP [2/5]  ", false, none, "FOO.ZIP [2/5]"},
      {"  FOO.ZIP 1/12 \t", false, none, "FOO.ZIP 1/12"},
      {"{1/3} FOO (2 of 3) [x/y] 4/5", true, none, "FOO"},
      // Cut words are looked for in the upper-cased text; every occurrence
      // goes; the rest keeps its case.
      {"New soft: Foo.zip", false, words, ": Foo.zip"},
      {"soft soft SOFT x", false, words, "x"},
      {"[freq] Foo", false, words, "Foo"},
      {"NENEWW", false, words, ""},  // cutting can bring an entry together
      // The order of the steps: square brackets before round ones, the
      // counters before the cut words, the cut words in sorted order.
      {"[a (1/2] b)", true, none, "b)"},
      {"FOO 1/2 X1", true, digit, "FOO X"},
      {"abc", false, overlapping, "c"},
      {"", true, words, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanSubject(c.subject, c.cutNumbers, c.cutWords), c.result)
        << "'" << c.subject << "' cutNumbers " << c.cutNumbers;
  }
}

TEST(SubjectCleaningTest, CutWordsMatchCyrillicLowerCase) {
  // CP866: 0xAD 0xAE 0xA2 lower case, 0x8D 0x8E 0x82 upper case.
  const StringSet words{"\x8D\x8E\x82"};
  EXPECT_EQ(cleanSubject("FOO \xAD\xAE\xA2 BAR", false, words), "FOO  BAR");
}

TEST(SubjectCleaningTest, AnEmptyCutWordDoesNotHang) {
  const StringSet words{"", "X"};
  EXPECT_EQ(cleanSubject("aXb", false, words), "ab");
}

TEST(SubjectCleaningTest, AreaPatternLists) {
  const StringSet none;
  const StringSet lists{"R50*,SU.GENERAL", "*.LOCAL", "!*"};
  EXPECT_FALSE(matchesAnyAreaPattern(none, "R50.SYSOP"));
  EXPECT_TRUE(matchesAnyAreaPattern(lists, "R50.SYSOP"));
  EXPECT_TRUE(matchesAnyAreaPattern(lists, "SU.GENERAL"));
  EXPECT_TRUE(matchesAnyAreaPattern(lists, "CITY.LOCAL"));
  EXPECT_FALSE(matchesAnyAreaPattern(lists, "FIDO.TALK"));
  EXPECT_TRUE(matchesAnyAreaPattern(StringSet{"!R50*"}, "FIDO.TALK"));
}

}  // namespace
}  // namespace zumbra
