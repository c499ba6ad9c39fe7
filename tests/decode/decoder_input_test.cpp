// The look at the section files before an external decoder runs: the names
// of begin lines, and sections that are missing, no regular files, cannot
// be read or name a file outside the decoder's directory.
#include "decode/decoder_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fault_platform.h"
#include "common/recording_platform.h"
#include "common/temp_dir.h"
#include "decode/index_file.h"

namespace zumbra {
namespace {

using testing::Fault;
using testing::FaultOp;
using testing::FaultPlatform;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::writeFile;

TEST(BeginLineName, TheNameAfterTheMode) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: no begin line
  };
  // Pairs accepted lines with near misses. Trailing blanks and the carriage return are cut from
  // the name while inner spaces stay, and the keyword matches in either letter case. The mode has
  // to be octal digits, so "begin 8 x" is refused, and a mode without a name after it is no begin
  // line.
  const Case cases[] = {
      {"begin 644 FOO.ZIP", "FOO.ZIP"},
      {"begin 644 FOO.ZIP \t\r", "FOO.ZIP"},
      {"  \tbegin 0755 my file.txt", "my file.txt"},
      {"BEGIN 644 ../../EVIL.TXT", "../../EVIL.TXT"},
      {"begin-base64 644 /etc/passwd", "/etc/passwd"},
      {"begin 644 a\x1b"
       "b",
       "a\x1b"
       "b"},
      {"begin 644", nullptr},
      {"begin 644   ", nullptr},
      {"begin to write", nullptr},
      {"begin 8 x", nullptr},
      {"beginning 644 x", nullptr},
      {"begin644 x", nullptr},
      {"> begin 644 x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The preset value shows that a refused line leaves the caller's string alone.
    std::string name = "unchanged";
    EXPECT_EQ(beginLineName(c.line, name), c.name != nullptr);
    EXPECT_EQ(name, c.name ? c.name : "unchanged");
  }
}

TEST(IsPlainFileName, OnlyANameInTheWorkingDirectory) {
  struct Case {
    // A std::string, not a C string, because one case holds a NUL: "nul\0l" with length 5 would
    // otherwise end after "nul" and pass as a plain name.
    std::string name;
    bool plain;
  };
  // Two dots are refused anywhere, even inside "A..B", while single dots, spaces and a leading
  // dash are fine. Both kinds of slash and the drive colon count as path syntax whatever the host
  // system is.
  const Case cases[] = {
      {"FOO.ZIP", true},
      {"my file.txt", true},
      {"a.b.c", true},
      {"-dash", true},
      {"../../EVIL.TXT", false},
      {"..", false},
      {"A..B", false},
      {".", false},
      {"", false},
      {"/etc/passwd", false},
      {"sub/EVIL.TXT", false},
      {"sub\\EVIL.TXT", false},
      {"C:EVIL.TXT", false},
      {"c:\\EVIL.TXT", false},
      {"~", false},
      {"~root", false},
      {"a\x1b"
       "b",
       false},
      {"tab\there", false},
      {std::string("nul\0l", 5), false},
      {"del\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printableName(c.name));
    EXPECT_EQ(isPlainFileName(c.name), c.plain);
  }
  // Control characters appear in caret form, the code with bit 0x40 flipped: 0x1B becomes "^[" and
  // 0x7F becomes "^?". The "[2J" after the escape is ordinary text and stays.
  EXPECT_EQ(printableName("a\x1b[2J\x7f"), "a^[[2J^?");
}

// Three section files in a temporary directory, listed by a record.
struct SectionBase {
  SectionBase() {
    for (int i = 1; i <= 3; ++i) {
      SectionEntry s;
      s.sectionFile = "SECT" + std::to_string(i) + ".UUE";
      s.setNumber(i);
      record.sections.push_back(s);
      // Each file is 11 bytes: nine characters of text and the line end. The size check below
      // counts on this.
      writeFile(base() + s.sectionFile, "section " + std::to_string(i) + "\r\n");
    }
    // Replaces the first file with one that has a begin line with a plain name. Its size is 7 + 19
    // + 6 = 32 bytes.
    writeFile(base() + "SECT1.UUE", "Hello\r\nbegin 644 FOO.ZIP\r\nM...\r\n");
  }
  std::string base() const { return dir.path(); }

  TempDir dir;
  IndexRecord record;
  RecordingPlatform real;
};

TEST(CheckDecoderInput, ReadySectionsAreCountedOnce) {
  SectionBase t;
  // The same file listed twice counts once.
  t.record.sections.push_back(t.record.sections[2]);
  DecoderInput input = checkDecoderInput(t.real, t.record, t.base());
  EXPECT_EQ(input.verdict, InputVerdict::kReady);
  EXPECT_EQ(input.path, "");
  // Counting the repeated third section again would give 65 instead of 54.
  EXPECT_EQ(input.sectionBytes, 32u + 11u + 11u);
}

TEST(CheckDecoderInput, TheFirstSectionNotReadyGivesTheVerdict) {
  struct Case {
    const char* name;
    // Receives both objects because some cases change the files on disk and others make the
    // platform's calls fail.
    std::function<void(SectionBase&, FaultPlatform&)> arrange;
    InputVerdict verdict;
    const char* section;
    std::string detail;
  };
  const Case cases[] = {
      {"missing",
       [](SectionBase& t, FaultPlatform&) { std::filesystem::remove(t.base() + "SECT2.UUE"); },
       InputVerdict::kMissing, "SECT2.UUE", ""},
      {"directory",
       [](SectionBase& t, FaultPlatform&) {
         // A directory in the place of a section counts as missing, not as a file of the wrong
         // kind.
         std::filesystem::remove(t.base() + "SECT2.UUE");
         std::filesystem::create_directory(t.base() + "SECT2.UUE");
       },
       InputVerdict::kMissing, "SECT2.UUE", ""},
      {"device",
       [](SectionBase& t, FaultPlatform&) {
         std::filesystem::remove(t.base() + "SECT3.UUE");
         // The link itself is harmless to look at, but its target never reaches an end of file, so
         // the type has to be judged by the target and before reading.
         std::filesystem::create_symlink("/dev/zero", t.base() + "SECT3.UUE");
       },
       InputVerdict::kNotRegular, "SECT3.UUE", "Not a regular file"},
      {"fifo",
       [](SectionBase& t, FaultPlatform&) {
         // A blocking open of a FIFO for reading waits for a writer, and there is none here. The
         // test would hang if the type were checked only after such an open.
         std::filesystem::remove(t.base() + "SECT2.UUE");
         ::mkfifo((t.base() + "SECT2.UUE").c_str(), 0644);
       },
       InputVerdict::kNotRegular, "SECT2.UUE", "Not a regular file"},
      {"open denied",
       [](SectionBase&, FaultPlatform& f) {
         // The expected detail is the system's text for the error number, so it follows the
         // wording of the C library.
         f.fail({FaultOp::kOpen, "SECT2.UUE", 1, EACCES});
       },
       InputVerdict::kUnreadable, "SECT2.UUE", "Permission denied"},
      {"read error",
       [](SectionBase&, FaultPlatform& f) {
         f.fail({FaultOp::kRead, "SECT1.UUE", 1, EIO});
       },
       InputVerdict::kUnreadable, "SECT1.UUE", "Input/output error"},
      {"name up two directories",
       [](SectionBase& t, FaultPlatform&) {
         // The begin line is the second line, so a look at the first line alone would miss it.
         writeFile(t.base() + "SECT2.UUE", "text\r\nbegin 644 ../../EVIL.TXT\r\n");
       },
       InputVerdict::kUnsafeName, "SECT2.UUE", "../../EVIL.TXT"},
      {"control character",
       [](SectionBase& t, FaultPlatform&) {
         // Covers a leading blank and a bare line feed as well. The file holds the raw escape
         // byte, while the expected detail has it in printable form.
         writeFile(t.base() + "SECT3.UUE", " begin 600 EVIL\x1b.TXT\n");
       },
       InputVerdict::kUnsafeName, "SECT3.UUE", "EVIL^[.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionBase t;
    // Wraps the platform inside t, so it has to be declared after t and go away before it.
    FaultPlatform faults(t.real);
    c.arrange(t, faults);
    DecoderInput input = checkDecoderInput(faults, t.record, t.base());
    EXPECT_EQ(input.verdict, c.verdict);
    EXPECT_EQ(input.path, t.base() + c.section);
    EXPECT_EQ(input.detail, c.detail);
    // Nothing after the section with the verdict is opened.
    if (std::string(c.section) != "SECT3.UUE") {
      // Sections are looked at in record order. Cases about SECT3 itself are left out because that
      // file may have been opened to reach the verdict.
      EXPECT_FALSE(faults.touchedPath(FaultOp::kOpen, "SECT3.UUE"));
    }
  }
}

}  // namespace
}  // namespace zumbra
