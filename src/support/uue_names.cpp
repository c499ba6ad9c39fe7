/*
 * Finds the name that a section header or a begin line carries and weighs it against the name of
 * the file wanted. The weighing sorts a name into exact, 8.3 short form or other, and both the
 * search through a section file and the test of a single line build on it. The search must run
 * first, because its result decides whether a short form still counts as the wanted file. Apart
 * from the reader, which the search moves forward, nothing is kept between calls.
 */
#include "support/uue_names.h"

#include "base/text.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

// The first letter is left out so that "Section " and "section " both match; the rest is compared
// with its case as written.
constexpr std::string_view kHeaderMark = "ection ";
constexpr std::string_view kOfFile = " of file ";
constexpr std::string_view kBegin = "begin ";

bool isBlank(char c) {
  // Without the cast, bytes above 127 would be negative where char is signed and would count as
  // blanks.
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// What follows the last "/", "\" or ":": a name never keeps the directory
// or drive of the machine it was encoded on.
std::string_view namePart(std::string_view path) {
  std::size_t at = path.find_last_of("/\\:");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool isHeaderLine(std::string_view line) {
  // The line must not be empty, since substr(1) would throw; the length test in judgeLine sees to
  // it. "Section 1" matches at offset 1, "[Section 1" at offset 2.
  return line.substr(1, kHeaderMark.size()) == kHeaderMark ||
         (line.size() > 2 && line.substr(2, kHeaderMark.size()) == kHeaderMark);
}

NameMatch matchName(std::string_view name, std::string_view fileName) {
  if (name.empty()) return NameMatch::kNone;
  if (equalsNoCase(name, fileName)) return NameMatch::kExact;
  if (equalsNoCase(dosShortName(name), fileName)) return NameMatch::kShort;
  return NameMatch::kOther;
}

// A header's text after " of file ": names that hold blanks ("MY FILE.ZIP")
// are found by comparing its start; its first word stands for the name
// otherwise.
void judgeHeader(std::string_view text, std::string_view fileName, LineNaming& naming) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  std::size_t wordEnd = 0;
  while (wordEnd < text.size() && !isBlank(text[wordEnd]) && text[wordEnd] != '<') ++wordEnd;
  std::string_view word = namePart(text.substr(0, wordEnd));
  naming.name = std::string(word);
  // With "MY FILE.ZIP" wanted, "my file.zip <x" matches by its first 11 characters and the blank
  // after them, while "MY FILE.ZIPX" fails on the X.
  if (text.size() >= fileName.size() && equalsNoCase(text.substr(0, fileName.size()), fileName) &&
      (text.size() == fileName.size() || isBlank(text[fileName.size()]) ||
       text[fileName.size()] == '<')) {
    naming.match = NameMatch::kExact;
    return;
  }
  naming.match = matchName(word, fileName);
  // The exact name was not at the start: only its short form may stand
  // for it here, never the same name after a path.
  if (naming.match == NameMatch::kExact) naming.match = NameMatch::kShort;
}

}  // namespace

std::optional<std::string> beginLineName(std::string_view line) {
  std::string_view rest = trimmed(line.substr(0, kNamedLineLimit));
  if (!rest.starts_with(kBegin)) return std::nullopt;
  rest.remove_prefix(kBegin.size());
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  // Only 0 to 7 count as digits: "begin 644 a.zip" leaves " a.zip", but "begin 689 a.zip" stops at
  // the 8, which is no blank, and is rejected.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '7') ++digits;
  if (digits == 0) return std::nullopt;
  rest.remove_prefix(digits);
  if (rest.empty()) return std::string();
  if (!isBlank(rest.front())) return std::nullopt;
  return std::string(namePart(trimmed(rest)));
}

std::string dosShortName(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return upperCase(name.substr(0, 8));
  return upperCase(name.substr(0, dot).substr(0, 8)) + "." +
         upperCase(name.substr(dot + 1).substr(0, 3));
}

LineNaming judgeLine(std::string_view line, std::string_view fileName) {
  LineNaming naming;
  line = line.substr(0, kNamedLineLimit);
  if (line.size() > kHeaderMark.size() && isHeaderLine(line)) {
    std::size_t of = line.find(kOfFile);
    if (of == std::string_view::npos) return naming;
    naming.header = true;
    judgeHeader(line.substr(of + kOfFile.size()), fileName, naming);
  } else if (std::optional<std::string> name = beginLineName(line)) {
    naming.begin = true;
    naming.name = std::move(*name);
    naming.match = matchName(naming.name, fileName);
  }
  // An empty wanted name would match a header whose text is empty or begins with "<", so the
  // verdict is set anew here.
  if (fileName.empty()) naming.match = naming.name.empty() ? NameMatch::kNone : NameMatch::kOther;
  return naming;
}

OwnCodeSearch findOwnCode(LineReader& reader, std::string_view fileName, OwnCodeScope scope) {
  OwnCodeSearch search;
  bool shortSeen = false;
  std::string_view line;
  while (reader.next(line)) {
    LineNaming naming = judgeLine(line, fileName);
    if (naming.match != NameMatch::kExact && naming.match != NameMatch::kShort) continue;
    search.found = true;
    if (naming.header && naming.match == NameMatch::kExact) {
      search.exactHeader = true;
      break;
    }
    // An exact name first begins the code whatever follows.
    if (naming.match == NameMatch::kExact && !shortSeen && scope == OwnCodeScope::kStart) break;
    // Once a short form was seen, an exact begin line no longer ends a kStart search: a later
    // exact header would still turn that short form into another file's name.
    if (naming.match == NameMatch::kShort) shortSeen = true;
  }
  return search;
}

bool startsOwnCode(std::string_view line, std::string_view fileName, const OwnCodeSearch& search) {
  LineNaming naming = judgeLine(line, fileName);
  return (naming.header || naming.begin) && namesTheFile(naming.match, search.exactHeader);
}

}  // namespace zumbra
