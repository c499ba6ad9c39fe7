// Which lines of a message text make which UUE sections. The finder is fed
// the lines of one message in order and tells a sink, line by line, what
// each is: text of the message, the start of a section, a line of the
// current section, or its end. It holds at most a few hundred lines (the
// blank lines inside code, the run of data lines of a headerless section
// until it is certain), whatever the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zumbra {

/// The most sections a file may have (three digits of a section file).
inline constexpr std::int32_t kMaxSections = 999;

/// A part counter of a subject: "[2/5]", "(2/5)" or "part 2 of 5".
struct SubjectCounter {
  std::int32_t number = 0;  ///< 0: no counter
  std::int32_t total = 0;
  std::size_t at = 0;  ///< where it begins in the subject
  std::size_t length = 0;
};
SubjectCounter findSubjectCounter(std::string_view subject);

/// True when `line` (trailing blanks aside) is a UUE data line: a count
/// character and the characters it needs, every one from the space to the
/// grave accent. The end marker "`" is none.
bool isUueDataLine(std::string_view line);

/// What a header line says: "section N of M of file NAME" or "section N of
/// uuencode V of file NAME" ("section" in any case at column 1 to 3).
struct SectionHeader {
  std::int32_t number = 0;
  std::int32_t total = 0;  ///< 0: no total given
  std::string name;        ///< the first word after " of file "
};
bool parseSectionHeader(std::string_view line, SectionHeader& header);

/// One section as the finder saw it.
struct FoundSection {
  std::int32_t number = 0;
  /// Sections of the file in all; 0 while unknown.
  std::int32_t total = 0;
  /// The begin line's name when it has one, else the header's first word,
  /// else (a headerless continuation) the subject's first word.
  std::string postedName;
  bool header = false;        ///< started by a header line
  bool begin = false;         ///< holds a begin line
  bool sawEnd = false;        ///< holds the "end" line
  bool sawEntire = false;     ///< holds a "sum -r" line with " entire "
  std::uint32_t codeCrc = 0;  ///< CRC-32 of its code lines, trailing blanks cut
  std::size_t codeLines = 0;
  /// Not empty: why the section cannot be taken (its lines still come).
  std::string refused;
};

class SectionSink {
 public:
  virtual ~SectionSink() = default;
  /// A line of the message outside every section.
  virtual void text(std::string_view line) = 0;
  virtual void sectionStart(const FoundSection& section) = 0;
  /// A line of the section begun last (its header and begin line too).
  virtual void sectionLine(std::string_view line) = 0;
  /// The section begun last ends; `section` is complete now.
  virtual void sectionEnd(const FoundSection& section) = 0;
};

struct SectionFinderOptions {
  std::string subject;
  /// Headerless sections are looked for (when the subject has a counter).
  bool checkUuCode = true;
  /// How many data lines in a row make a headerless section.
  std::size_t checkDepth = 10;
};

class SectionFinder {
 public:
  SectionFinder(SectionFinderOptions options, SectionSink& sink);
  void line(std::string_view line);
  /// The end of the message: a section still open ends, held lines go out.
  void finish();

 private:
  enum class State { kText, kSection, kAfterEnd, kAfterSum };
  void textLine(std::string_view line, std::string_view trimmed);
  void sectionLine(std::string_view line, std::string_view trimmed);
  void start(FoundSection section);
  void endSection();
  /// Holds a blank line inside code; false when no more may be held.
  bool holdBlank(std::string_view line);
  void flushBlanks(bool intoSection);
  void flushCandidates(bool asSection);
  void code(std::string_view trimmed);

  SectionFinderOptions options_;
  SectionSink& sink_;
  SubjectCounter counter_;
  State state_ = State::kText;
  FoundSection current_;
  std::uint32_t crc_ = 0xFFFFFFFFu;
  std::string codeBuffer_;          // code lines not yet summed
  std::deque<std::string> blanks_;  // blank lines inside code, held
  std::size_t blankBytes_ = 0;
  std::deque<std::string> candidates_;  // data lines that may begin a section
};

}  // namespace zumbra
