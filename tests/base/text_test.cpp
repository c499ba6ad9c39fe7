/*
 * Exercises the string helpers at their edges: empty text, runs of delimiters, control bytes,
 * CP866 letters, DOS and Linux paths and text over the length limits. Tables pair inputs with
 * expected results, and SCOPED_TRACE names the row that fails. The tests share no state, so a row
 * can be added to one without touching the others.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace zumbra {
namespace {

TEST(TextTest, CutKeepsTheFirstCharacters) {
  EXPECT_EQ(cut("abcdef", 3), "abc");
  EXPECT_EQ(cut("ab", 3), "ab");
  // Without a length the limit is 255, so 300 characters come back as 255.
  EXPECT_EQ(cut(std::string(300, 'x')).size(), 255u);
}

// Words count from 1, so word 0 and a word past the last both give an empty string.
TEST(TextTest, ExtractWord) {
  struct Case {
    std::size_t n;
    std::string text;
    std::string delimiters;
    std::string word;
  };
  const Case cases[] = {
      {1, "RESULT_PATH C:\\FILES", " ", "RESULT_PATH"},
      {2, "RESULT_PATH C:\\FILES", " ", "C:\\FILES"},
      {3, "RESULT_PATH C:\\FILES", " ", ""},
      {2, "  a   b  ", " ", "b"},  // runs of delimiters count once
      {1, "   ", " ", ""},
      {0, "a b", " ", ""},
      {2, "key=value rest", " =", "value"},  // any character of the set
      {3, "key=value rest", " =", "rest"},
      {2, "a==b", "=", "b"},
      {1, "", " ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " of '" << c.text << "'");
    EXPECT_EQ(extractWord(c.n, c.text, c.delimiters), c.word);
  }
  EXPECT_EQ(wordCount("  a   b c ", " "), 3u);
  EXPECT_EQ(wordCount("", " "), 0u);
}

TEST(TextTest, TrimBlanksRemovesEveryControlCharacterAndBlank) {
  // The string with NUL bytes is given its length of 3, because a plain literal would end at the
  // first NUL and leave nothing to trim.
  const std::pair<std::string, std::string> cases[] = {
      {"  text  ", "text"},
      {"\t\r\n text\x01\x1F", "text"},
      {std::string("\0a\0", 3), "a"},
      {"a b", "a b"},
      {"   ", ""},
      {"\x21!\x21", "!!!"},        // 33 is kept
      {"\xA0x\xA0", "\xA0x\xA0"},  // high bytes are letters in CP866
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trimBlanks(in), out);
  }
}

TEST(TextTest, BlankControlsLeavesNoControlByte) {
  // The literal is split after \x01 and \x1B because a hex escape takes in every hex digit that
  // follows, d and f included. Each control byte becomes one blank without merging, so \x1A\x1B
  // leaves two blanks before f.
  EXPECT_EQ(blankControls("a\rb\nc\x01"
                          "d\te\x1A\x1B"
                          "f"),
            "a b c d e  f");
  // Bytes from 32 on are text, CP866 letters and box drawing included.
  EXPECT_EQ(blankControls(" \x7F\x80\xC9\xFF"), " \x7F\x80\xC9\xFF");
}

TEST(TextTest, UpperCaseCoversLatinAndCp866Cyrillic) {
  // The two Cyrillic ranges lie at different distances from their capitals: A0..AF drop by 0x20 to
  // 80..8F, but E0..EF drop by 0x50 to 90..9F.
  const std::pair<std::string, std::string> cases[] = {
      {"abc xyz", "ABC XYZ"},
      {"a1_{}`~@[", "A1_{}`~@["},
      {"\xA0\xAF", "\x80\x8F"},                          // а..п
      {"\xE0\xEF", "\x90\x9F"},                          // р..я
      {"\x80\x9F", "\x80\x9F"},                          // capitals stay
      {"\xB0\xDF\xF0\xF1\xFE", "\xB0\xDF\xF0\xF1\xFE"},  // box drawing, ё and others unchanged
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(upperCase(in), out);
  }
  EXPECT_TRUE(equalsNoCase("c:\\files\\\xA0", "C:\\FILES\\\x80"));
  EXPECT_FALSE(equalsNoCase("abc", "abcd"));
}

TEST(TextTest, AddBackslash) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"C:", "C:"},
      {"C:\\FILES", "C:\\FILES\\"},
      {"C:\\FILES\\", "C:\\FILES\\"},
      {"/srv/files/", "/srv/files/"},
      {"/srv/files", "/srv/files\\"},
      {".", ".\\"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(addBackslash(in), out);
  }
}

// A directory in Linux form ends in "/", one in DOS form in a backslash.
TEST(TextTest, AddSeparatorKeepsTheFormOfThePath) {
  // A drive or a backslash in the path selects the backslash, otherwise a slash is added; a path
  // that already ends in either one is left alone.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"files", "files/"},
      {"/srv/files", "/srv/files/"},
      {"/srv/files/", "/srv/files/"},
      {".", "./"},
      {"C:", "C:"},
      {"c:files", "c:files\\"},
      {"FIDO\\FILES", "FIDO\\FILES\\"},
      {"FIDO\\FILES/", "FIDO\\FILES/"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(addSeparator(in), out);
  }
}

TEST(TextTest, JustFileNameAndJustPathName) {
  struct Case {
    std::string path;
    std::string file;
    std::string dir;
  };
  // The path is cut at its last slash, backslash or colon. The directory loses its final separator
  // unless that makes it a root, so \A.J01 gives \, and C:A.J01 keeps the colon.
  const Case cases[] = {
      {"C:\\BASE\\A.J01", "A.J01", "C:\\BASE"},
      {"C:\\A.J01", "A.J01", "C:\\"},  // the backslash after a drive stays
      {"C:A.J01", "A.J01", "C:"},
      {"A.J01", "A.J01", ""},
      {"\\A.J01", "A.J01", "\\"},
      {"/var/spool/a.j01", "a.j01", "/var/spool"},
      {"/a.j01", "a.j01", "/"},
      {"C:\\BASE\\", "", "C:\\BASE"},
      {"dir/sub\\x", "x", "dir/sub"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(justFileName(c.path), c.file);
    EXPECT_EQ(justPathName(c.path), c.dir);
  }
  // A file name is limited to 64 characters, so 70 come back as 64.
  EXPECT_EQ(justFileName("C:\\" + std::string(70, 'n')), std::string(64, 'n'));
}

TEST(TextTest, ExtensionHelpers) {
  struct Case {
    std::string name;
    bool has;
    std::string ext;
    std::string forced;  // forceExtension(name, "ZIP")
    std::string stripped;
  };
  // Only a dot after the last separator starts an extension. FILE. has one although it is empty,
  // so hasExtension can be true while justExtension gives nothing.
  const Case cases[] = {
      {"FILE.ARJ", true, "ARJ", "FILE.ZIP", "FILE"},
      {"FILE", false, "", "FILE.ZIP", "FILE"},
      {"FILE.", true, "", "FILE.ZIP", "FILE"},
      {"FILE.TEXT", true, "TEX", "FILE.ZIP", "FILE"},  // at most three characters
      {"A.B.C", true, "C", "A.B.ZIP", "A.B"},
      {"DIR.X\\FILE", false, "", "DIR.X\\FILE.ZIP", "DIR.X\\FILE"},  // dot before a backslash
      {"dir.x/file", false, "", "dir.x/file.ZIP", "dir.x/file"},
      {"C:\\DIR\\F.J01", true, "J01", "C:\\DIR\\F.ZIP", "C:\\DIR\\F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasExtension(c.name), c.has);
    EXPECT_EQ(justExtension(c.name), c.ext);
    EXPECT_EQ(forceExtension(c.name, "ZIP"), c.forced);
    EXPECT_EQ(stripExtension(c.name), c.stripped);
  }
}

TEST(TextTest, NumbersAreWrittenWithoutPaddingAndReadAfterTrailingBlanks) {
  EXPECT_EQ(numberText(0), "0");
  EXPECT_EQ(numberText(65535), "65535");
  EXPECT_EQ(numberText(-12), "-12");

  struct Case {
    std::string text;
    bool ok;
    long long value;
  };
  // The last row has 20 digits, more than a long long can hold, and must be refused instead of
  // wrapping.
  const Case cases[] = {
      {"42", true, 42},
      {"42   ", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {"0", true, 0},
      {" 42", false, 0},
      {"4 2", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"0x10", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -999, so a value written by a failing parse shows up.
    long long value = -999;
    EXPECT_EQ(parseNumber(c.text, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -999);  // untouched on failure
  }
}

TEST(TextTest, FormatTextFields) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  // A width can cut as well as pad: 1997 under %02d gives 97, and 0xABCDE under %04x gives BCDE.
  // An unknown field is copied as it stands and uses up no value, so the only value still reaches
  // %s after %q and %5z.
  const Case cases[] = {
      {"two digits", formatText("%02d/%02d/%02d", {5, 3, 1997}), "05/03/97"},
      {"year 2026", formatText("%02d", {2026}), "26"},
      {"right keeps last", formatText("[%3s]", {"abcdef"}), "[def]"},
      {"left keeps first", formatText("[%-3s]", {"abcdef"}), "[abc]"},
      {"right pads blanks", formatText("[%5s]", {"ab"}), "[   ab]"},
      {"left pads blanks", formatText("[%-5s]", {"ab"}), "[ab   ]"},
      {"zero pad number", formatText("%05d", {42}), "00042"},
      {"zero pad negative", formatText("%05d", {-42}), "-0042"},
      {"hex upper", formatText("%08x", {0x7012AL}), "0007012A"},
      {"hex counter", formatText("%08x.TIC", {255}), "000000FF.TIC"},
      {"hex four", formatText("STAT%04x.ST", {0xABCDE}), "STATBCDE.ST"},
      {"character", formatText("%c %02d:%02d:%02d  ", {'!', 7, 8, 9}), "! 07:08:09  "},
      {"percent", formatText("100%% %s", {"done"}), "100% done"},
      {"no width", formatText("%s-%d", {"a", -3}), "a--3"},
      {"not a field", formatText("%q %5z %s", {"value"}), "%q %5z value"},
      {"values run out", formatText("[%s][%3d]", {"a"}), "[a][   ]"},
      {"cut to 255", formatText("%s%s", {std::string(200, 'a'), std::string(200, 'b')}),
       std::string(200, 'a') + std::string(55, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace zumbra
