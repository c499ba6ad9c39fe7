// The judge of names in section files: begin-line names, the file a header
// names (exactly, by its 8.3 form, or another one), and where a first
// section file's own code begins.
#include "support/uue_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/line_reader.h"
#include "support/memory_file.h"

namespace zumbra {
namespace {

TEST(BeginLineName, TheTextAfterTheModeReducedToItsNamePart) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"begin 644 x", "x"},
      {"begin 644 in-yan.zip", "in-yan.zip"},
      {"begin 644 my file.zip  \t", "my file.zip"},
      {"begin 0644 C:\\UUE\\OUT\\foo.zip", "foo.zip"},
      {"begin 755 /tmp/a/b.tar.gz", "b.tar.gz"},
      {"  begin 644 quoted.zip", "quoted.zip"},
      {"begin  600   spaced", "spaced"},
      {"begin 644", ""},
      {"begin 644 ", ""},
      // No begin lines: another word, no octal mode, no blank after it.
      {"begin-base64 644 x", std::nullopt},
      {"Begin 644 x", std::nullopt},
      {"begin the story", std::nullopt},
      {"begin 1998 was the year", std::nullopt},
      {"begin 644x", std::nullopt},
      {"beginning 644 x", std::nullopt},
      {" > begin 644 x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beginLineName(c.line), c.name) << c.line;
  }
}

TEST(DosShortName, EightAndThreeCharactersUpperCased) {
  struct Case {
    const char* name;
    const char* shortName;
  };
  const Case cases[] = {
      {"longername.zip", "LONGERNA.ZIP"},
      {"in-yan.zip", "IN-YAN.ZIP"},
      {"page.html", "PAGE.HTM"},
      {"readme", "README"},
      {"verylongname", "VERYLONG"},
      {"archive.tar.gz", "ARCHIVE..GZ"},  // split at the last "."
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dosShortName(c.name), c.shortName) << c.name;
}

TEST(JudgeLine, HeadersAndBeginLinesForOneFile) {
  struct Case {
    const char* line;
    const char* fileName;
    bool header;
    bool begin;
    NameMatch match;
  };
  using M = NameMatch;
  const Case cases[] = {
      // Headers that name the file: its name, then a blank, "<" or the end.
      {"section 1 of uuencode 5.02 of file in-yan.zip    by R.E.M.", "IN-YAN.ZIP", true, false,
       M::kExact},
      {"section 1 of 1 of file MY FILE.ZIP  < uuencode >", "MY FILE.ZIP", true, false, M::kExact},
      {"section 2 of file Foo.Zip", "FOO.ZIP", true, false, M::kExact},
      {"section 1 of 1 of file foo.zip<uuencode 5.25>", "FOO.ZIP", true, false, M::kExact},
      {" Section 3 of file foo.zip", "FOO.ZIP", true, false, M::kExact},
      // A longer name whose 8.3 form is the index's name.
      {"section 1 of 4 of file longername.zip by R.E.M.", "LONGERNA.ZIP", true, false, M::kShort},
      {"section 1 of 1 of file C:\\OUT\\foo.zip", "FOO.ZIP", true, false, M::kShort},
      // Another file: a name that only begins like it, or another first word.
      {"section 1 of 1 of file foo.zip.bak", "FOO.ZIP", true, false, M::kOther},
      // The 8.3 form cuts the extension too.
      {"section 1 of 1 of file foo.zipper", "FOO.ZIP", true, false, M::kShort},
      {"section 1 of 1 of file MY FILE2.ZIP  < uuencode >", "MY FILE.ZIP", true, false, M::kOther},
      {"section 1 of 1 of file OTHER.ZIP", "FOO.ZIP", true, false, M::kOther},
      {"section 1 of 1 of file longername.zip", "LONGERNAME.ZIP.OLD", true, false, M::kOther},
      // A header that names nothing.
      {"section 1 of 1 of file ", "FOO.ZIP", true, false, M::kNone},
      // "ection " without " of file ", or too far in: message text.
      {"Section 2 of the FAQ follows below.", "FOO.ZIP", false, false, M::kNone},
      {"section 1 of 3", "FOO.ZIP", false, false, M::kNone},
      {"A long section 1 of file OTHER.ZIP", "FOO.ZIP", false, false, M::kNone},
      // Begin lines.
      {"begin 644 foo.zip", "FOO.ZIP", false, true, M::kExact},
      {"begin 644 longername.zip", "LONGERNA.ZIP", false, true, M::kShort},
      {"begin 644 x", "REAL.ZIP", false, true, M::kOther},
      {"begin 644", "REAL.ZIP", false, true, M::kNone},
      {"Hello All!", "FOO.ZIP", false, false, M::kNone},
      // An index without a name is named by nothing.
      {"section 1 of 1 of file foo.zip", "", true, false, M::kOther},
      {"section 1 of 1 of file ", "", true, false, M::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.fileName);
    LineNaming naming = judgeLine(c.line, c.fileName);
    EXPECT_EQ(naming.header, c.header);
    EXPECT_EQ(naming.begin, c.begin);
    EXPECT_EQ(naming.match, c.match);
  }
  // The name that a cut's marker shows.
  EXPECT_EQ(judgeLine("section 1 of 1 of file MY FILE2.ZIP  < uuencode >", "X").name, "MY");
  EXPECT_EQ(judgeLine("begin 644 C:\\quote\\x.zip", "X").name, "x.zip");
}

TEST(JudgeLine, AShortFormNamesTheFileOnlyWhileNoHeaderNamesItExactly) {
  EXPECT_TRUE(namesTheFile(NameMatch::kShort, false));
  EXPECT_FALSE(namesAnotherFile(NameMatch::kShort, false));
  EXPECT_FALSE(namesTheFile(NameMatch::kShort, true));
  EXPECT_TRUE(namesAnotherFile(NameMatch::kShort, true));
  for (bool exact : {false, true}) {
    EXPECT_TRUE(namesTheFile(NameMatch::kExact, exact));
    EXPECT_TRUE(namesAnotherFile(NameMatch::kOther, exact));
    EXPECT_FALSE(namesTheFile(NameMatch::kNone, exact));
    EXPECT_FALSE(namesAnotherFile(NameMatch::kNone, exact));
  }
}

TEST(FindOwnCode, WhereTheFilesOwnCodeBegins) {
  struct Case {
    const char* name;
    const char* fileName;
    std::vector<std::string> lines;
    bool found;
    bool exactHeader;
    std::string start;  // the first line `startsOwnCode` takes
  };
  const std::vector<Case> cases = {
      {"a quote before the own header",
       "REAL.ZIP",
       {"> see this:", "begin 644 x", "M...", "end", "section 1 of 1 of file real.zip",
        "begin 644 real.zip"},
       true,
       true,
       "section 1 of 1 of file real.zip"},
      {"a bare begin line of the file",
       "REAL.ZIP",
       {"Hi", "begin 644 REAL.ZIP", "end"},
       true,
       false,
       "begin 644 REAL.ZIP"},
      {"an 8.3 header, no exact one",
       "LONGERNA.ZIP",
       {"Hi", "section 1 of 4 of file longername.zip", "begin 644 longername.zip"},
       true,
       false,
       "section 1 of 4 of file longername.zip"},
      {"an 8.3 header, then the exact one: only the exact one names the file",
       "LONGERNA.ZIP",
       {"section 1 of 1 of file longername.zip", "end", "section 1 of 1 of file LONGERNA.ZIP"},
       true,
       true,
       "section 1 of 1 of file LONGERNA.ZIP"},
      {"nothing names the file", "REAL.ZIP", {"Hi", "begin 644 x", "end"}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& l : c.lines) text += l + "\r\n";
    MemoryFile file(text);
    LineReader reader(file);
    OwnCodeSearch search = findOwnCode(reader, c.fileName);
    EXPECT_EQ(search.found, c.found);
    EXPECT_EQ(search.exactHeader, c.exactHeader);
    std::string start;
    for (const std::string& l : c.lines) {
      if (startsOwnCode(l, c.fileName, search)) {
        start = l;
        break;
      }
    }
    EXPECT_EQ(start, c.start);
  }
}

TEST(FindOwnCode, ForTheStartOnlyItStopsWhereTheStartIsCertain) {
  // An exact begin line with no short form before it begins the code: the
  // rest of a large file need not be read for it.
  MemoryFile file("begin 644 real.zip\r\nM\r\nend\r\nsection 1 of 1 of file real.zip\r\nrest\r\n");
  LineReader reader(file);
  OwnCodeSearch search = findOwnCode(reader, "REAL.ZIP", OwnCodeScope::kStart);
  EXPECT_TRUE(search.found);
  EXPECT_FALSE(search.exactHeader);
  std::string_view next;
  ASSERT_TRUE(reader.next(next));
  EXPECT_EQ(next, "M");
  // A short form first: whether it names the file depends on the rest.
  MemoryFile shortFirst(
      "section 1 of 1 of file realfilename.zip\r\nbegin 644 realfile.zip\r\n"
      "section 1 of 1 of file REALFILE.ZIP\r\n");
  LineReader all(shortFirst);
  search = findOwnCode(all, "REALFILE.ZIP", OwnCodeScope::kStart);
  EXPECT_TRUE(search.found);
  EXPECT_TRUE(search.exactHeader);
}

}  // namespace
}  // namespace zumbra
