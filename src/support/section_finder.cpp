/*
 * Splits a message, fed line by line, into plain text and UUE sections and passes both to a sink
 * in their order. In the text, a header line, a begin line or a run of data lines opens a section;
 * inside one, each line either extends it or ends it and is then judged again as text. Blank lines
 * and possible first data lines are held until a later line decides where they belong, and go out
 * before that line does. finish() must follow the last line, or held lines and an open section's
 * end never reach the sink.
 */
#include "support/section_finder.h"

#include <cstring>
#include <utility>

#include "base/text.h"
#include "support/crc32.h"
#include "support/uue_names.h"

namespace zumbra {

namespace {

// Blank lines held inside code at most; more end the section before them.
constexpr std::size_t kMaxHeldBlanks = 256;
// Code lines are summed in blocks of this size.
constexpr std::size_t kCodeBlock = 32 * 1024;
// ... and at most this many bytes of them (a blank line may be long).
constexpr std::size_t kMaxHeldBlankBytes = 64 * 1024;

// Control characters count as blanks too. The cast keeps characters above 127 from comparing as
// negative and being cut where char is signed.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string_view trimBoth(std::string_view s) {
  s = trimRight(s);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  return s;
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upperChar(static_cast<unsigned char>(text[i])) !=
        upperChar(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t from = 0) {
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    if (startsNoCase(text.substr(i), what)) return i;
  }
  return std::string_view::npos;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the digits at `at` (at most 6 of them, so the value stays small).
bool readNumber(std::string_view text, std::size_t& at, std::int32_t& value) {
  std::size_t begin = at;
  value = 0;
  while (at < text.size() && isDigit(text[at]) && at - begin < 6) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  // A seventh digit fails the number instead of cutting it short, so "1234567" is refused and not
  // read as 123456.
  if (at < text.size() && isDigit(text[at])) return false;
  return at > begin;
}

bool isTearLine(std::string_view line) {
  return line.substr(0, 3) == "---" && (line.size() == 3 || line[3] == ' ');
}

bool isOriginLine(std::string_view line) {
  return line.substr(0, 11) == " * Origin: ";
}

bool isEndMarker(std::string_view trimmed) {
  return trimmed == "`" || trimmed == "``";
}

bool isSumLine(std::string_view trimmed) {
  return trimmed.substr(0, 6) == "sum -r";
}

}  // namespace

// The leftmost complete counter wins; a broken one only moves the search on. "X.ZIP [2/5]" gives
// number 2, total 5, at 6 and length 5. "[0/5]" ends the search too, but its number 0 reads as no
// counter.
SubjectCounter findSubjectCounter(std::string_view subject) {
  SubjectCounter counter;
  for (std::size_t i = 0; i < subject.size(); ++i) {
    std::size_t at = i;
    std::int32_t n = 0;
    std::int32_t m = 0;
    if (subject[i] == '[' || subject[i] == '(') {
      const char close = subject[i] == '[' ? ']' : ')';
      ++at;
      if (!readNumber(subject, at, n) || at >= subject.size() || subject[at] != '/') continue;
      ++at;
      if (!readNumber(subject, at, m) || at >= subject.size() || subject[at] != close) continue;
      ++at;
    } else if (startsNoCase(subject.substr(i), "part ")) {
      at += 5;
      if (!readNumber(subject, at, n) || !startsNoCase(subject.substr(at), " of ")) continue;
      at += 4;
      if (!readNumber(subject, at, m)) continue;
    } else {
      continue;
    }
    counter.number = n;
    counter.total = m;
    counter.at = i;
    counter.length = at - i;
    return counter;
  }
  return counter;
}

bool isUueDataLine(std::string_view line) {
  line = trimRight(line);
  if (line.size() < 2) return false;
  const auto first = static_cast<unsigned char>(line[0]);
  if (first < 33 || first > 96) return false;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 96) return false;
  }
  // The mask makes the grave accent (96) a count of 0, while "M" (77) gives 45, the largest count
  // taken.
  const std::size_t count = (first - 32u) & 63u;
  if (count > 45) return false;
  // Three bytes make four characters. For "M" both full and least are 60, so 56 to 62 characters
  // may follow it; for "!" (count 1) full is 4 and least is 2.
  const std::size_t full = (count + 2) / 3 * 4;
  const std::size_t least = (count * 4 + 2) / 3;
  const std::size_t chars = line.size() - 1;
  // Blanks at the end of a line (zero values) may have been cut in transit;
  // an encoder may add a check character or two.
  return chars + 4 >= least && chars <= full + 2;
}

bool parseSectionHeader(std::string_view line, SectionHeader& header) {
  std::size_t start = 0;
  while (start < 3 && start < line.size() && line[start] == ' ') ++start;
  if (start > 2 || !startsNoCase(line.substr(start), "section ")) return false;
  std::size_t at = start + 8;
  while (at < line.size() && line[at] == ' ') ++at;
  SectionHeader h;
  if (!readNumber(line, at, h.number)) return false;
  // In "section 2 of 5 of file X.ZIP" the number read is 2 and the part up to " of file " is "of
  // 5", which gives the total 5. With "of uuencode" there instead, the total stays 0, unknown.
  const std::size_t ofFile = findNoCase(line, " of file ", at);
  if (ofFile == std::string_view::npos) return false;
  std::string_view between = trimBoth(line.substr(at, ofFile - at));
  if (!startsNoCase(between, "of ")) return false;
  between = trimBoth(between.substr(3));
  std::size_t digits = 0;
  std::int32_t total = 0;
  if (readNumber(between, digits, total) && digits == between.size()) {
    h.total = total;
  } else if (!startsNoCase(between, "uuencode")) {
    return false;
  }
  // The name as the decoder's test reads it, when the line has its form.
  LineNaming naming = judgeLine(" " + std::string(line.substr(start)), "");
  if (naming.header) {
    h.name = naming.name;
  } else {
    std::string_view rest = trimBoth(line.substr(ofFile + 9));
    std::size_t end = rest.find_first_of(" <");
    h.name = justFileName(rest.substr(0, end));
  }
  header = std::move(h);
  return true;
}

// counter_ is computed from options_.subject, not from the moved-from parameter, so options_ must
// stay declared before counter_ in the class.
SectionFinder::SectionFinder(SectionFinderOptions options, SectionSink& sink)
    : options_(std::move(options)), sink_(sink), counter_(findSubjectCounter(options_.subject)) {}

// Opens the section at the sink before any of its lines, which the caller passes on next. A
// refused section runs on like any other, so its lines don't fall back into the text. A total of 0
// is unknown and is not compared with the number.
void SectionFinder::start(FoundSection section) {
  if (section.number <= 0) {
    section.refused = "section number 0";
  } else if (section.total > kMaxSections || section.number > kMaxSections) {
    section.refused = "more than 999 sections";
  } else if (section.total != 0 && section.number > section.total) {
    section.refused = "section " + numberText(section.number) + " of " + numberText(section.total);
  }
  current_ = std::move(section);
  crc_ = 0xFFFFFFFFu;
  codeBuffer_.clear();
  state_ = State::kSection;
  sink_.sectionStart(current_);
}

// Sums what is left in the buffer before the CRC is inverted. Blank lines still held are not
// touched: each caller flushes them as text afterwards, so the sink gets them after the section's
// end.
void SectionFinder::endSection() {
  crc_ = crc32Update(crc_, codeBuffer_);
  codeBuffer_.clear();
  current_.codeCrc = ~crc_;
  // A section 4 of unknown total that held "end" and an " entire " sum line gets the total 4.
  if (current_.total == 0 && current_.sawEnd &&
      (current_.sawEntire || (current_.begin && current_.number == 1 && counter_.number == 0))) {
    // The last section tells the count by its number; a lone begin ... end
    // without any counter is a file of one section.
    current_.total = current_.number;
  }
  state_ = State::kText;
  sink_.sectionEnd(current_);
}

bool SectionFinder::holdBlank(std::string_view line) {
  // Both limits apply, so a single blank line over 64 KB is refused even when none is held. After
  // a false the caller must place the line itself.
  if (blanks_.size() >= kMaxHeldBlanks || blankBytes_ + line.size() > kMaxHeldBlankBytes) {
    return false;
  }
  blanks_.emplace_back(line);
  blankBytes_ += line.size();
  return true;
}

// Held blanks reach the sink but not code(), so blank lines added or lost between code lines leave
// the section's CRC unchanged.
void SectionFinder::flushBlanks(bool intoSection) {
  if (blanks_.empty()) return;
  for (const std::string& blank : blanks_) {
    if (intoSection) {
      sink_.sectionLine(blank);
    } else {
      sink_.text(blank);
    }
  }
  blanks_.clear();
  blankBytes_ = 0;
}

void SectionFinder::code(std::string_view trimmed) {
  // Gathered and summed in blocks: the CRC of a long run goes at memory
  // speed, that of one short line at a time would not.
  codeBuffer_.append(trimmed);
  // The newline keeps line borders in the sum: without it "AB", "C" and "A", "BC" would give the
  // same CRC.
  codeBuffer_ += '\n';
  if (codeBuffer_.size() >= kCodeBlock) {
    crc_ = crc32Update(crc_, codeBuffer_);
    codeBuffer_.clear();
  }
  ++current_.codeLines;
}

void SectionFinder::flushCandidates(bool asSection) {
  if (candidates_.empty()) return;
  if (asSection) {
    FoundSection section;
    section.number = counter_.number;
    section.total = counter_.total;
    // The counter is cut out before the first word is taken: "[2/5] PIC.GIF" leaves " PIC.GIF",
    // hence the name PIC.GIF.
    std::string rest = options_.subject.substr(0, counter_.at) +
                       options_.subject.substr(counter_.at + counter_.length);
    section.postedName = justFileName(extractWord(1, trimBlanks(rest), " "));
    start(std::move(section));
    for (const std::string& l : candidates_) {
      code(trimRight(l));
      sink_.sectionLine(l);
    }
  } else {
    for (const std::string& l : candidates_) sink_.text(l);
  }
  candidates_.clear();
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes of `x` lies outside 32 to 96: a byte
// below 32 borrows into its high bit, one above 96 carries into it.
bool outsideUueRange(std::uint64_t x) {
  // A borrow or carry can spill into the next byte, but only from a byte itself out of range, so
  // the answer for all eight together still holds.
  const std::uint64_t below = (x - kOnes * 32) & ~x;
  // 96 + 31 is 127, with the high bit clear; 97 + 31 is 128, with it set. Bytes from 128 up are
  // caught by "| x", as their sum may wrap.
  const std::uint64_t above = (x + kOnes * (127 - 96)) | x;
  return ((below | above) & kHighs) != 0;
}

// memcpy allows an address that is not aligned, and the byte order does not matter because all
// eight bytes get the same test.
std::uint64_t load8(const char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The common line inside a section: "M" and 60 characters of the UUE
// range, perhaps with blanks after them. Eight characters at a time.
bool isFullDataLine(std::string_view line) {
  if (line.size() < 61 || line[0] != 'M') return false;
  // A line with a check character, or one whose last characters were blanks and are trimmed away,
  // fails here or below and is left to isUueDataLine.
  if (line.size() > 61 && static_cast<unsigned char>(line[61]) > ' ') return false;
  line = trimRight(line);
  if (line.size() != 61) return false;
  const char* p = line.data();
  bool bad = false;
  for (std::size_t at = 0; at < 56; at += 8) bad |= outsideUueRange(load8(p + at));
  // The loop covers characters 0 to 55. This last load takes 53 to 60, overlapping three of them
  // so as not to read past the line.
  bad |= outsideUueRange(load8(p + 53));
  return !bad;
}

}  // namespace

void SectionFinder::line(std::string_view line) {
  // A shortcut with the same outcome as the data line branch of sectionLine. It holds only in
  // kSection: after "end" or a sum line, a data line must end the section instead.
  if (state_ == State::kSection && isFullDataLine(line)) {
    flushBlanks(true);
    code(trimRight(line));
    sink_.sectionLine(line);
    return;
  }
  const std::string_view trimmed = trimBoth(line);
  if (state_ == State::kText) {
    textLine(line, trimmed);
  } else {
    sectionLine(line, trimmed);
  }
}

void SectionFinder::textLine(std::string_view line, std::string_view trimmed) {
  SectionHeader header;
  if (parseSectionHeader(line, header)) {
    flushCandidates(false);
    FoundSection section;
    section.header = true;
    section.number = header.number;
    // The header's own total goes before the subject's. If neither has one it stays 0, and
    // endSection may still work it out.
    section.total = header.total != 0 ? header.total : counter_.total;
    section.postedName = header.name;
    start(std::move(section));
    sink_.sectionLine(line);
    return;
  }
  if (std::optional<std::string> name = beginLineName(trimmed)) {
    flushCandidates(false);
    FoundSection section;
    section.begin = true;
    section.number = counter_.number != 0 ? counter_.number : 1;
    section.total = counter_.total;
    section.postedName = *name;
    start(std::move(section));
    sink_.sectionLine(line);
    return;
  }
  // Without a counter in the subject, a headerless run would have no section number, so its lines
  // stay text.
  if (options_.checkUuCode && counter_.number != 0) {
    if (isUueDataLine(trimmed)) {
      candidates_.emplace_back(line);
      if (candidates_.size() >= options_.checkDepth) flushCandidates(true);
      return;
    }
    // A short last part may have fewer than checkDepth data lines; the end marker or "end" after
    // them settles it early. The flush has opened the section, so this line goes to sectionLine.
    if (!candidates_.empty() && (isEndMarker(trimmed) || trimmed == "end")) {
      flushCandidates(true);
      sectionLine(line, trimmed);
      return;
    }
    flushCandidates(false);
  }
  sink_.text(line);
}

void SectionFinder::sectionLine(std::string_view line, std::string_view trimmed) {
  const bool blank = trimmed.empty();
  if (state_ == State::kAfterEnd || state_ == State::kAfterSum) {
    if (blank && holdBlank(line)) return;
    // Blank lines before a sum line belong to the section after all. The state accepts further sum
    // lines, so one for the section and one with " entire " can both be taken.
    if (isSumLine(trimmed)) {
      flushBlanks(true);
      if (trimmed.find(" entire ") != std::string_view::npos) current_.sawEntire = true;
      state_ = State::kAfterSum;
      sink_.sectionLine(line);
      return;
    }
    // The line that ends a section is judged again as text, as it may itself open the next one.
    endSection();
    flushBlanks(false);
    textLine(line, trimmed);
    return;
  }
  // Inside the code.
  SectionHeader header;
  // Tested before the data lines, since a tear line can look like one: "-" counts 13 bytes, so
  // upper-case text with 14 to 22 characters after that first "-" would pass.
  if (isTearLine(line) || isOriginLine(line) || parseSectionHeader(line, header)) {
    endSection();
    flushBlanks(false);
    textLine(line, trimmed);
    return;
  }
  if (std::optional<std::string> name = beginLineName(trimmed)) {
    // A second begin line, or one after code, belongs to a new section.
    if (!current_.begin && current_.codeLines == 0) {
      // The begin line of the section a header began.
      current_.begin = true;
      if (!name->empty()) current_.postedName = *name;
      flushBlanks(true);
      sink_.sectionLine(line);
      return;
    }
    endSection();
    flushBlanks(false);
    textLine(line, trimmed);
    return;
  }
  if (blank) {
    if (holdBlank(line)) return;
    endSection();
    flushBlanks(false);
    sink_.text(line);
    return;
  }
  if (trimmed == "end") {
    flushBlanks(true);
    code(trimmed);
    current_.sawEnd = true;
    state_ = State::kAfterEnd;
    sink_.sectionLine(line);
    return;
  }
  // A section that is not the last may have no "end", so its sum line closes the code as well.
  if (isSumLine(trimmed)) {
    flushBlanks(true);
    if (trimmed.find(" entire ") != std::string_view::npos) current_.sawEntire = true;
    state_ = State::kAfterSum;
    sink_.sectionLine(line);
    return;
  }
  if (isEndMarker(trimmed) || isUueDataLine(trimmed)) {
    flushBlanks(true);
    code(trimRight(trimmed));
    sink_.sectionLine(line);
    return;
  }
  // Allowed only until a begin line or the first code line; from then on such text ends the
  // section.
  if (current_.codeLines == 0 && !current_.begin) {
    // Text between a header and its code (a comment of the poster).
    flushBlanks(true);
    sink_.sectionLine(line);
    return;
  }
  // Text that is no code ends the code before it.
  endSection();
  flushBlanks(false);
  textLine(line, trimmed);
}

// Candidates are held only in the text state, and a run still too short at the end of the message
// goes out as text.
void SectionFinder::finish() {
  if (state_ != State::kText) {
    endSection();
    flushBlanks(false);
  }
  flushCandidates(false);
}

}  // namespace zumbra
