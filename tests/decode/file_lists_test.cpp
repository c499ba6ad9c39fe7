// The descriptor text, the file time, and the FILES.BBS and DESCRIPT.ION
// entries, byte for byte.
#include "decode/file_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "decode/destination.h"
#include "decode/index_file.h"
#include "decode/recording_context.h"

namespace zumbra {
namespace {

using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::fileExists;
using testing::readFile;
using testing::RealHostContextTest;
using testing::writeFile;
using Lines = std::vector<std::string>;

// The lists are real files in the fixture's directory, which lets the tests use stat and mkfifo on
// them directly.
class FileListsTest : public RealHostContextTest {
 protected:
  std::string listPath(const char* name) { return path(name); }
};

TEST_F(FileListsTest, FilesBbsEntries) {
  struct Case {
    const char* label;
    const char* zeroCounter;
    // Column at which the text of a continuation line starts: 31 puts 30 blanks before it and
    // leaves out the mark. With 0 the line begins with longDescChar instead.
    std::uint8_t identFill;
    const char* longDescChar;
    const char* name;
    Lines lines;
    std::string bytes;
  };
  // The name is padded to 12 characters and followed by one blank, so a description starts in
  // column 14 unless the name is longer. Quotes count towards the width: "A B.ZIP" takes 9
  // characters with them and gets 4 blanks. Each control byte in a text becomes one blank, so CR
  // LF turns into two; left as it is, it would start a line that reads as the entry of another
  // file.
  const Case cases[] = {
      {"plain",
       "",
       0,
       ">",
       "FOO.ZIP",
       {"A tool", "for DOS"},
       "FOO.ZIP      A tool\r\n>for DOS\r\n"},
      {"counter and ident fill",
       "[00] ",
       31,
       ">",
       "FOO.ZIP",
       {"A tool", "for DOS"},
       "FOO.ZIP      [00] A tool\r\n" + std::string(30, ' ') + "for DOS\r\n"},
      {"own continuation mark",
       "",
       0,
       "+",
       "FOO.ZIP",
       {"A", "B", ""},
       "FOO.ZIP      A\r\n+B\r\n+\r\n"},
      {"a long name is written whole",
       "",
       0,
       ">",
       "LONGERNAME.ZIP",
       {"A tool"},
       "LONGERNAME.ZIP A tool\r\n"},
      {"a name of 12 characters",
       "",
       0,
       ">",
       "ABCDEFGH.ZIP",
       {"A tool"},
       "ABCDEFGH.ZIP A tool\r\n"},
      {"a name holding a blank",
       "[00] ",
       0,
       ">",
       "A B.ZIP",
       {"A tool"},
       "\"A B.ZIP\"    [00] A tool\r\n"},
      {"a long name holding a blank",
       "",
       0,
       ">",
       "MY OWN TOOL.ZIP",
       {"A tool"},
       "\"MY OWN TOOL.ZIP\" A tool\r\n"},
      {"line ends inside a text",
       "",
       0,
       ">",
       "FOO.ZIP",
       {"A\r\nFAKE.ZIP x", "y\nz"},
       "FOO.ZIP      A  FAKE.ZIP x\r\n>y z\r\n"},
      {"control bytes of a message or a FILE_ID.DIZ",
       "",
       0,
       ">",
       "FOO.ZIP",
       {"\x01MSGID: 2:5020/1 x", "Tab\tand \x1B[31mESC\x1A"},
       "FOO.ZIP       MSGID: 2:5020/1 x\r\n>Tab and  [31mESC \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    context.settings.zeroCounter = c.zeroCounter;
    context.settings.identFill = c.identFill;
    context.settings.longDescChar = c.longDescChar;
    // Each case starts without a list, so the whole file can be compared with a single entry.
    std::filesystem::remove(listPath("FILES.BBS"));
    EXPECT_TRUE(appendFilesBbs(context, listPath("FILES.BBS"), c.name, c.lines));
    EXPECT_EQ(readFile(listPath("FILES.BBS")), c.bytes);
  }
}

TEST_F(FileListsTest, FilesBbsGrowsAtItsEnd) {
  writeFile(listPath("FILES.BBS"), "OLD.ZIP      Old entry\r\n");
  // The log has to be open before the entry is added, or there would be no line to compare below.
  openLog(2);
  EXPECT_TRUE(appendFilesBbs(context, listPath("FILES.BBS"), "NEW.ZIP", {"New"}));
  EXPECT_EQ(readFile(listPath("FILES.BBS")), "OLD.ZIP      Old entry\r\nNEW.ZIP      New\r\n");
  EXPECT_EQ(screen(), "Updating FILES.BBS...Ok\r\n");
  EXPECT_EQ(logLines(), Lines{"  Updating FILES.BBS..."});
  // A description without lines makes no entry, and the call returns false.
  EXPECT_FALSE(appendFilesBbs(context, listPath("FILES.BBS"), "NEW.ZIP", {}));
}

TEST_F(FileListsTest, DescriptIonStaysHiddenAndKeepsEveryEntry) {
  const std::string list = listPath("DESCRIPT.ION");
  // Only the first description line goes into this list: "for DOS" is missing from the bytes
  // compared below. The name is followed by one blank and is not padded.
  EXPECT_TRUE(appendDescriptIon(context, list, "FOO.ZIP", {"A tool", "for DOS"}));
  std::uint8_t attributes = 0;
  ASSERT_TRUE(platform.getAttributes(list, attributes));
  // The hidden bit needs a place to be stored on the host. Where it does not come back after a
  // successful write, the rest of the test would say nothing about the code.
  if ((attributes & attr::kHidden) == 0) {
    GTEST_SKIP() << "the file system keeps no extended attributes";
  }
  EXPECT_EQ(attributes & (attr::kHidden | attr::kArchive), attr::kHidden | attr::kArchive);
  // A hidden list is not seen by an ordinary search, so nothing may test
  // for it that way before appending.
  EXPECT_TRUE(platform.findFiles(path("*.ION"), 0x20).empty());

  // These two calls meet a list that is hidden already. They must add to it rather than start a
  // new one, and the bit must still be set afterwards.
  EXPECT_TRUE(appendDescriptIon(context, list, "A_LONGER_NAME.ZIP", {"Second"}));
  EXPECT_TRUE(appendDescriptIon(context, list, "MY TOOL.ZIP", {"Third"}));
  EXPECT_EQ(readFile(list),
            "FOO.ZIP A tool\r\nA_LONGER_NAME.ZIP Second\r\n\"MY TOOL.ZIP\" Third\r\n");
  ASSERT_TRUE(platform.getAttributes(list, attributes));
  EXPECT_NE(attributes & attr::kHidden, 0);
  EXPECT_EQ(screen(),
            "Updating DESCRIPT.ION...Ok\r\nUpdating DESCRIPT.ION...Ok\r\n"
            "Updating DESCRIPT.ION...Ok\r\n");
}

TEST_F(FileListsTest, EntriesAreTakenOutWithTheirContinuationLines) {
  struct Case {
    const char* label;
    const char* longDescChar;
    std::string before;
    // Several names can be taken out in one call; the quoted-names case gives two.
    Lines names;
    std::string after;
  };
  // An entry belongs to a name if the first word of its line equals it, case ignored. The word
  // ends at a blank, a tab or the line end, and a quoted name counts as one word, so removing "my
  // tool.zip" leaves "MY Other" alone. The lines after it go too as long as they begin with the
  // area's mark, a blank or a tab. An empty line stops this, which is why ">orphan" stays.
  const Case cases[] = {
      {"first word, any case, with its continuations",
       ">",
       "FOO.ZIP      A tool\r\n>for DOS\r\n  indented\r\n\tand a tab\r\nBAR.ZIP      Bar\r\n"
       "foo.zip again\r\nFOO.ZIP\r\nFOO.ZIP\tafter a tab\r\n",
       {"FOO.ZIP"},
       "BAR.ZIP      Bar\r\n"},
      {"a name that only begins like it stays",
       ">",
       "FOO.ZIPX     Other\r\n>more\r\nFOO          Other\r\nX FOO.ZIP\r\n",
       {"FOO.ZIP"},
       "FOO.ZIPX     Other\r\n>more\r\nFOO          Other\r\nX FOO.ZIP\r\n"},
      {"quoted and long names",
       ">",
       "\"MY TOOL.ZIP\" Mine\r\n>more\r\nMY Other\r\nLONGFILENAME.ZIP Long\r\nKEEP.ZIP Keep\r\n",
       {"my tool.zip", "LONGFILENAME.ZIP"},
       "MY Other\r\nKEEP.ZIP Keep\r\n"},
      {"an empty line ends the entry; other lines keep their bytes",
       ">",
       "FOO.ZIP A\r\n\r\n>orphan\nBAR.ZIP LF only\n; comment\r\nLAST.ZIP no line end",
       {"FOO.ZIP"},
       "\r\n>orphan\nBAR.ZIP LF only\n; comment\r\nLAST.ZIP no line end"},
      {"the area's own continuation mark",
       "+",
       "FOO.ZIP A\r\n+B\r\n>not a continuation here\r\n",
       {"FOO.ZIP"},
       ">not a continuation here\r\n"},
      {"the last entry, without a line end",
       ">",
       "KEEP.ZIP K\r\nFOO.ZIP A\r\n>B",
       {"FOO.ZIP"},
       "KEEP.ZIP K\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    context.settings.longDescChar = c.longDescChar;
    // Overwrites the list of the case before, so each removal works on exactly the bytes given
    // here.
    writeFile(listPath("FILES.BBS"), c.before);
    EXPECT_TRUE(removeListEntries(context, listPath("FILES.BBS"), c.names));
    EXPECT_EQ(readFile(listPath("FILES.BBS")), c.after);
  }
}

TEST_F(FileListsTest, AListWithoutTheEntriesIsLeftAlone) {
  writeFile(listPath("FILES.BBS"), "KEEP.ZIP Keep\r\n");
  // The inode number tells whether the list was replaced by a new file, which equal contents alone
  // would not show.
  struct stat before {};
  ASSERT_EQ(::stat(listPath("FILES.BBS").c_str(), &before), 0);
  EXPECT_TRUE(removeListEntries(context, listPath("FILES.BBS"), {"FOO.ZIP"}));
  struct stat after {};
  ASSERT_EQ(::stat(listPath("FILES.BBS").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not written anew
  // A missing list is not created; a FIFO in its place is never read.
  EXPECT_TRUE(removeListEntries(context, listPath("DESCRIPT.ION"), {"FOO.ZIP"}));
  EXPECT_FALSE(fileExists(listPath("DESCRIPT.ION")));
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so code that opened
  // it in the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(listPath("FIFO.BBS").c_str(), 0600), 0);
  // A missing list counts as success because there is nothing to take out; something that is not a
  // regular file is a failure.
  EXPECT_FALSE(removeListEntries(context, listPath("FIFO.BBS"), {"FOO.ZIP"}));
}

// Completing a stopped run: an entry the list holds already is not
// written again; one that is missing is, on a line of its own.
TEST_F(FileListsTest, AnEntryIsWrittenOnceWhenARunIsCompleted) {
  // Written out in full because the search is for the whole entry, continuation line included, and
  // not for the name alone.
  const std::string entry = "FOO.ZIP      A tool\r\n>for DOS\r\n";
  struct Case {
    const char* label;
    std::string before;  // the list; "-" for none
    std::string after;
    bool written;
  };
  // The entry counts as listed only where its full text starts at the beginning of a line, so "X "
  // in front of it makes it another line. A last line without its end is treated in one of two
  // ways: "FOO.ZIP      A to" is the start of this very entry and is replaced by the whole of it,
  // while "OLD.ZIP      Old" is foreign and only gets its line end. A complete first line without
  // its continuation stays, and the entry follows it.
  const Case cases[] = {
      {"no list", "-", entry, true},
      {"the entry there", "OLD.ZIP      Old\r\n" + entry, "OLD.ZIP      Old\r\n" + entry, false},
      {"the entry first, more after it", entry + "BAR.ZIP      Bar\r\n",
       entry + "BAR.ZIP      Bar\r\n", false},
      {"another entry only", "OLD.ZIP      Old\r\n", "OLD.ZIP      Old\r\n" + entry, true},
      {"the text inside another line only", "X " + entry, "X " + entry + entry, true},
      {"an entry of the name with other text", "FOO.ZIP      Older text\r\n",
       "FOO.ZIP      Older text\r\n" + entry, true},
      {"a last line without its end", "OLD.ZIP      Old", "OLD.ZIP      Old\r\n" + entry, true},
      {"a torn start of the entry", "OLD.ZIP      Old\r\nFOO.ZIP      A to",
       "OLD.ZIP      Old\r\n" + entry, true},
      {"the first line of the entry only", "FOO.ZIP      A tool\r\n",
       "FOO.ZIP      A tool\r\n" + entry, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(listPath("FILES.BBS"));
    if (c.before != "-") writeFile(listPath("FILES.BBS"), c.before);
    struct stat before {};
    // Remembers whether there was a list at all; without one there is no earlier time to compare
    // with.
    const bool had = ::stat(listPath("FILES.BBS").c_str(), &before) == 0;
    EXPECT_TRUE(appendFilesBbs(context, listPath("FILES.BBS"), "FOO.ZIP", {"A tool", "for DOS"},
                               EntryWrite::kUnlessListed));
    EXPECT_EQ(readFile(listPath("FILES.BBS")), c.after);
    struct stat after {};
    ASSERT_EQ(::stat(listPath("FILES.BBS").c_str(), &after), 0);
    if (had && !c.written) {
      // Writing the same bytes again would pass the comparison of contents, so the modification
      // time has to show that the list was not touched.
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
  // The same option for the other list, whose entry is a single unpadded line.
  writeFile(listPath("DESCRIPT.ION"), "FOO.ZIP A tool\r\n");
  EXPECT_TRUE(appendDescriptIon(context, listPath("DESCRIPT.ION"), "FOO.ZIP", {"A tool"},
                                EntryWrite::kUnlessListed));
  EXPECT_EQ(readFile(listPath("DESCRIPT.ION")), "FOO.ZIP A tool\r\n");
}

// An entry that cannot be written whole leaves the list as it was: a torn
// entry would run into the next one. The screen and the log say so.
TEST_F(FileListsTest, AFailedEntryLeavesTheListAsItWas) {
  struct Case {
    const char* label;
    Fault fault;
    // Also selects how the case fails: above 0 the disk fills up and the fault stays empty, at 0
    // the fault is injected.
    std::uint64_t room;  // with no fault: bytes the disk still takes
    const char* reason;
  };
  // The new entry would take 25 bytes, so room for 5 ends it inside the name, after "NEW.Z". The
  // error at the close counts as well: the writes before it went through, and still the list has
  // to return to its old state.
  const Case cases[] = {
      {"a torn write", {FaultOp::kWrite, "FILES.BBS", 1, ENOSPC, 7}, 0, "No space left on device"},
      {"a disk full after a few bytes", {}, 5, "No space left on device"},
      {"a list that cannot be opened",
       {FaultOp::kCreate, "FILES.BBS", 1, EACCES},
       0,
       "Permission denied"},
      {"a write lost at the close",
       {FaultOp::kClose, "FILES.BBS", 1, EIO},
       0,
       "Input/output error"},
  };
  const std::string old = "OLD.ZIP      Old entry\r\n";
  // Each failure is tried in both situations because the way back differs: an existing list keeps
  // its old bytes, and a list that was not there must not be left behind.
  for (bool listThere : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (listThere ? ", a list there" : ", no list"));
      std::filesystem::remove(listPath("FILES.BBS"));
      if (listThere) writeFile(listPath("FILES.BBS"), old);
      // Wraps the real platform anew in each round, so no fault or count is carried over from the
      // case before.
      FaultPlatform faults(platform);
      if (c.room > 0) {
        faults.fillUp(c.room, "FILES.BBS");
      } else {
        faults.fail(c.fault);
      }
      // Runs on the failing platform but with the fixture's console and log, so screen() and
      // logLines() see what the failed call reports.
      DecodeContext faulty(faults, console, log, context, context.stats, context.decodedNames);
      // Removes the log of the round before; its lines would otherwise be compared with those of
      // this case.
      std::filesystem::remove(path("ZUMBRA.LOG"));
      openLog(2);
      EXPECT_FALSE(appendFilesBbs(faulty, listPath("FILES.BBS"), "NEW.ZIP", {"New", "more"}));
      // Proves that the planned fault was met and that the call did not fail for some other
      // reason.
      EXPECT_GT(faults.injected(), 0);
      EXPECT_EQ(fileExists(listPath("FILES.BBS")), listThere);
      if (listThere) {
        EXPECT_EQ(readFile(listPath("FILES.BBS")), old);
      }
      EXPECT_EQ(screen(), "Updating FILES.BBS...Error!\r\n");
      // The log names the full path and gives the system's text for the error, while the screen
      // says only "Error!".
      EXPECT_EQ(logLines(),
                (Lines{"  Updating FILES.BBS...",
                       "! Can't update: " + listPath("FILES.BBS") + " (" + c.reason + ")"}));
    }
  }
  // The same for DESCRIPT.ION.
  writeFile(listPath("DESCRIPT.ION"), "OLD.ZIP Old entry\r\n");
  FaultPlatform faults(platform);
  faults.fail({FaultOp::kWrite, "DESCRIPT.ION", 1, ENOSPC, 3});
  DecodeContext faulty(faults, console, log, context, context.stats, context.decodedNames);
  // The last round of the loop left its own message on the screen.
  clearScreen();
  EXPECT_FALSE(appendDescriptIon(faulty, listPath("DESCRIPT.ION"), "NEW.ZIP", {"New"}));
  EXPECT_EQ(readFile(listPath("DESCRIPT.ION")), "OLD.ZIP Old entry\r\n");
  EXPECT_EQ(screen(), "Updating DESCRIPT.ION...Error!\r\n");
}

TEST_F(FileListsTest, ListPathsTooLongAreRefused) {
  // A single name of 256 characters is already one more than the 255 that common Linux file
  // systems allow, and the directory comes on top of it. Both writers have to report this by
  // returning false.
  std::string tooLong = path(std::string(256, 'X'));
  EXPECT_FALSE(appendFilesBbs(context, tooLong, "FOO.ZIP", {"A"}));
  EXPECT_FALSE(appendDescriptIon(context, tooLong, "FOO.ZIP", {"A"}));
}

// Holds one of each thing the descriptor treats differently: a control byte in front of MSGID, a
// code block from "begin" to the line with a single grave accent, a checksum line, a description
// block, and a later section whose code has no end line and runs up to the tear line.
const std::string kSectionText =
    "\x01MSGID: 2:5020/1 12345678\r\n"
    "Hello All,\r\n"
    "here is the tool.\r\n"
    "begin 644 foo.zip\r\n"
    "M4$L#!!0````(`'Q[<%@````````````````(````9F]O+G1X=`,`4$L!`A0`\r\n"
    "`\r\n"
    "end\r\n"
    "after the code\r\n"
    "sum -r/size 12345/70\r\n"
    "{$UUE_DESCR}\r\n"
    "A tool\r\n"
    "{$end}\r\n"
    "section 2 of file foo.zip\r\n"
    "M2222\r\n"
    "--- Editor 1.0\r\n"
    " * Origin: Somewhere (2:5020/1)\r\n";

TEST_F(FileListsTest, DescriptorReplacesCodeByMarkers) {
  writeFile(path("SECT.UUE"), kSectionText);
  FileOptions options;
  // With this setting the descriptor is written anew and not added to an older one.
  options.fileResultExist = kExistOverwrite;
  openLog(2);
  EXPECT_TRUE(writeDescriptor(context, options, path("SECT.UUE"), path("FOO.UD"),
                              "C:\\FILES\\FOO.ZIP", "FOO.ZIP"));
  // The control byte becomes "@". Each skipped block leaves one marker, which carries the name
  // passed in (FOO.ZIP) and not the one in the text (foo.zip). The checksum line goes without a
  // marker, and "end" stays because the skip is over at the grave accent before it. One empty line
  // closes the descriptor, so that another can follow.
  const std::string expected =
      "* Description of file C:\\FILES\\FOO.ZIP (FOO.ZIP)\r\n"
      "\r\n"
      "@MSGID: 2:5020/1 12345678\r\n"
      "Hello All,\r\n"
      "here is the tool.\r\n"
      "[n/s uu-code of FOO.ZIP skipped]\r\n"
      "end\r\n"
      "after the code\r\n"
      "[uu-description skipped]\r\n"
      "[uu-code of FOO.ZIP skipped]\r\n"
      "--- Editor 1.0\r\n"
      " * Origin: Somewhere (2:5020/1)\r\n"
      "\r\n";
  EXPECT_EQ(readFile(path("FOO.UD")), expected);
  EXPECT_EQ(screen(), "Creating descriptor...Ok\r\n");
  EXPECT_EQ(logLines(), Lines{"  Creating description..."});

  // A renamed result adds its descriptor to the one there; otherwise the
  // descriptor is written anew.
  options.fileResultExist = kExistRename;
  EXPECT_TRUE(writeDescriptor(context, options, path("SECT.UUE"), path("FOO.UD"),
                              "C:\\FILES\\FOO.000", "FOO.ZIP"));
  std::string twice = readFile(path("FOO.UD"));
  EXPECT_EQ(twice.substr(0, expected.size()), expected);
  // The heading with its line end is exactly 50 characters long: 22 up to the path, 16 for the
  // path, 10 for the bracketed name with its blank, and 2 for CR LF.
  EXPECT_EQ(twice.substr(expected.size(), 50),
            "* Description of file C:\\FILES\\FOO.000 (FOO.ZIP)\r\n");
  options.fileResultExist = kExistSkip;
  EXPECT_TRUE(writeDescriptor(context, options, path("SECT.UUE"), path("FOO.UD"),
                              "C:\\FILES\\FOO.ZIP", "FOO.ZIP"));
  // The file held two descriptors before this call, so equality with a single one shows that the
  // old contents were replaced.
  EXPECT_EQ(readFile(path("FOO.UD")), expected);
}

// A descriptor that cannot be written whole is not left torn: one made
// anew goes, one added to gets its old length back.
TEST_F(FileListsTest, AFailedDescriptorLeavesNoneTorn) {
  writeFile(path("SECT.UUE"), kSectionText);
  for (bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "added to an older descriptor" : "made anew");
    const std::string older = "* Description of file C:\\FILES\\FOO.ZIP (FOO.ZIP)\r\n\r\n";
    std::filesystem::remove(path("FOO.UD"));
    if (appended) writeFile(path("FOO.UD"), older);
    FileOptions options;
    // The rename setting is what makes the descriptor an addition, so it selects which of the two
    // ways back is tested.
    options.fileResultExist = appended ? kExistRename : kExistOverwrite;
    FaultPlatform faults(platform);
    faults.fail({FaultOp::kWrite, "FOO.UD", 1, ENOSPC, 20});
    DecodeContext faulty(faults, console, log, context, context.stats, context.decodedNames);
    clearScreen();
    EXPECT_FALSE(writeDescriptor(faulty, options, path("SECT.UUE"), path("FOO.UD"),
                                 "C:\\FILES\\FOO.000", "FOO.ZIP"));
    // With no older descriptor the file must be gone altogether; otherwise it must still be there,
    // with its old bytes.
    EXPECT_EQ(fileExists(path("FOO.UD")), appended);
    if (appended) {
      EXPECT_EQ(readFile(path("FOO.UD")), older);
    }
    EXPECT_EQ(screen(), "Creating descriptor...Error!\r\n");
  }
}

TEST_F(FileListsTest, ADescriptorTellsTheFileItDescribes) {
  struct Case {
    const char* label;
    std::string text;
    std::string path;  // empty: no descriptor
    std::string name;
  };
  // The path runs up to the last opening bracket of the heading, so "(old)" inside a directory
  // name does not cut it short. The name is taken from the end of that path and not from the
  // brackets: FOO.000 is found although the heading says (FOO.ZIP). A drive letter counts as a
  // separator, which makes "D:FOO.ZIP" yield "FOO.ZIP". The heading may end in CR LF, in LF or
  // with the file.
  const Case cases[] = {
      {"a heading", "* Description of file C:\\FILES\\FOO.000 (FOO.ZIP)\r\n\r\ntext\r\n",
       "C:\\FILES\\FOO.000", "FOO.000"},
      {"brackets in the path", "* Description of file /srv/my (old) files/FOO.ZIP (FOO.ZIP)\n",
       "/srv/my (old) files/FOO.ZIP", "FOO.ZIP"},
      {"a heading and nothing else", "* Description of file D:FOO.ZIP (FOO.ZIP)", "D:FOO.ZIP",
       "FOO.ZIP"},
      {"no heading: a file of that name", "* Description of nothing\r\n", "", ""},
      {"an empty file", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(path("FOO.UD"), c.text);
    std::optional<DescribedFile> described = describedFile(platform, path("FOO.UD"));
    // Presence is asserted first, so that a wrong answer in either direction stops the test
    // instead of passing over the comparisons below.
    ASSERT_EQ(described.has_value(), !c.path.empty());
    if (described) {
      EXPECT_EQ(described->path, c.path);
      EXPECT_EQ(described->name, c.name);
    }
  }
  EXPECT_FALSE(describedFile(platform, path("MISSING.UD")));
  ASSERT_EQ(::mkfifo(path("FIFO.UD").c_str(), 0600), 0);
  // As with a missing file, the answer is that nothing is described; reading the FIFO would wait
  // forever.
  EXPECT_FALSE(describedFile(platform, path("FIFO.UD")));

  // The extension is replaced, or added where there is none. A name that already ends in the
  // descriptor's extension, in either case, gets it once more: replacing it would turn notes.ud
  // into notes.UD, the same name wherever case is ignored.
  EXPECT_EQ(descriptorNameFor("FOO.ZIP", "UD"), "FOO.UD");
  EXPECT_EQ(descriptorNameFor("README", "UD"), "README.UD");
  EXPECT_EQ(descriptorNameFor("notes.ud", "UD"), "notes.ud.UD");
}

TEST_F(FileListsTest, DescriptorSkipEnds) {
  struct Case {
    const char* label;
    std::string text;
    std::string body;  // what follows the heading and its empty line
  };
  // A skip ends in different ways. A line of one or two grave accents and a closing {$End} belong
  // to the block and vanish with it, while a tear line belongs to the message and is copied. If
  // nothing ends the block, the marker stands for the rest of the text. Lines read with a bare LF
  // are written with CR LF.
  const Case cases[] = {
      {"one grave accent", "begin 644 a\nM1\n`\nend\n",
       "[n/s uu-code of FOO.ZIP skipped]\r\nend\r\n"},
      {"two grave accents", "begin 644 a\nM1\n``\ntext\n",
       "[n/s uu-code of FOO.ZIP skipped]\r\ntext\r\n"},
      {"tear line ends it and is copied", "begin 644 a\nM1\n---\n",
       "[n/s uu-code of FOO.ZIP skipped]\r\n---\r\n"},
      {"a block end in any case", "{$uue_descr}\nx\n{$End}\nafter\n",
       "[uu-description skipped]\r\nafter\r\n"},
      {"no end: the rest is skipped", "begin 644 a\nM1\nM2\n",
       "[n/s uu-code of FOO.ZIP skipped]\r\n"},
      {"a missing section file", "", ""},
  };
  FileOptions options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty text stands for a section file that was never created. The descriptor is still
    // made, with its heading and no body, and the call succeeds.
    std::string section = c.text.empty() ? path("NONE.UUE") : path("SECT.UUE");
    if (!c.text.empty()) writeFile(section, c.text);
    EXPECT_TRUE(
        writeDescriptor(context, options, section, path("FOO.UD"), "D:\\FOO.ZIP", "FOO.ZIP"));
    // Each round expects a single heading although the file of the round before is still there, so
    // default options must replace it.
    EXPECT_EQ(readFile(path("FOO.UD")),
              "* Description of file D:\\FOO.ZIP (FOO.ZIP)\r\n\r\n" + c.body + "\r\n");
  }
}

TEST_F(FileListsTest, FileTimeFromTheIndexOrTheMessageDate) {
  // One record serves all cases. The message time stays fixed through the table, and only the file
  // time and the two settings change.
  IndexRecord record;
  SectionEntry first;
  first.setNumber(1);
  first.setMessageTime(0x58A96000);
  record.sections.push_back(first);

  struct Case {
    std::uint32_t fileTime;
    bool correct;
    bool useMessageDate;
    std::optional<std::uint32_t> time;
  };
  // correctFileTime decides first: when it is off there is no time at all, even with a valid one
  // in the index. After that the index's time wins, and the message time is used only if that one
  // is 0 or impossible and useMessageDate is on.
  const Case cases[] = {
      {0x58B16C20, true, false, 0x58B16C20},
      {0x58B16C20, true, true, 0x58B16C20},  // the index's time comes first
      {0, true, true, 0x58A96000},
      {0, true, false, std::nullopt},
      {0x58B16C20, false, true, std::nullopt},
      // A time that names no real moment counts as none: the message date
      // stands in when it is asked for.
      {0xFFFFFFFF, true, true, 0x58A96000},
      {0xFFFFFFFF, true, false, std::nullopt},
      {packDosTime({2001, 2, 30, 4, 5, 6}), true, true, 0x58A96000},
      {packDosTime({2001, 2, 3, 4, 5, 62}), true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The time is printed in hex so that a failing case can be found in the table.
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.fileTime << " " << c.correct << " " << c.useMessageDate);
    record.setFileTime(c.fileTime);
    context.settings.correctFileTime = c.correct;
    context.settings.useMessageDate = c.useMessageDate;
    EXPECT_EQ(decodedFileTime(context.settings, record), c.time);
  }
  // Nor does a message date that names no real moment.
  record.setFileTime(0);
  context.settings.useMessageDate = true;
  // The packed form has room for impossible values: 30 February fits its day field, and 62 seconds
  // fit as 31 because seconds are stored halved. So a nonzero number still has to be checked as a
  // date.
  record.sections[0].setMessageTime(packDosTime({2001, 2, 30, 4, 5, 6}));
  EXPECT_EQ(decodedFileTime(context.settings, record), std::nullopt);

  writeFile(path("FOO.ZIP"), "data");
  // Two different times are set one after the other, so the second round also shows that a time
  // set earlier is replaced.
  for (std::uint32_t time : {0x58B16C20u, 0x58A96000u}) {
    EXPECT_TRUE(setFileTime(context, path("FOO.ZIP"), time));
    std::uint32_t got = 0;
    ASSERT_TRUE(platform.getFileTime(path("FOO.ZIP"), got));
    EXPECT_EQ(got, time);
  }
  // A missing file is no failure on the screen.
  clearScreen();
  // The false result is what tells the caller; the message on the screen still ends in "Ok".
  EXPECT_FALSE(setFileTime(context, path("MISSING.ZIP"), 0x58B16C20));
  EXPECT_EQ(screen(), "Correcting file time...Ok\r\n");
}

}  // namespace
}  // namespace zumbra
