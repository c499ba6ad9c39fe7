// The names that UUE code in echomail gives its files: the name of a
// "begin" line, the file a section header names, and the DOS 8.3 form by
// which an index may know a longer name. One judge for every reader of
// section files: the cleaning of the first section file, the start of the
// internal decoder, the check of a decoded result and the scanner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zumbra {

class LineReader;

/// Characters of a line that are looked at for names.
inline constexpr std::size_t kNamedLineLimit = 255;

/// The name a begin line gives: the text after "begin", the mode (octal
/// digits) and a blank, trimmed and reduced to its name part (what follows
/// the last "/", "\" or ":"). Nothing when `line` (blanks before it
/// ignored) is no begin line; an empty name when the line gives none.
std::optional<std::string> beginLineName(std::string_view line);

/// The DOS 8.3 form of a name: split at its last ".", the first eight
/// characters of the name and the first three of the extension, upper-cased
/// ("longername.zip" gives "LONGERNA.ZIP").
std::string dosShortName(std::string_view name);

/// How a line names the file in question.
enum class NameMatch {
  kNone,   ///< no header or begin line, or one that names no file
  kExact,  ///< names the file itself (letter case aside)
  kShort,  ///< names a longer name whose 8.3 form is the file's name
  kOther,  ///< names another file
};

/// What one line of a section file says about names.
struct LineNaming {
  bool header =
      false;           ///< a section header: "ection " as its 2nd or 3rd character, and " of file "
  bool begin = false;  ///< a begin line
  NameMatch match = NameMatch::kNone;
  /// The name as the line gives it: a begin line's name, or the first word
  /// of a header's text after " of file ", reduced to its name part.
  std::string name;
};

/// Judges one line (its first 255 characters) for the file `fileName`. A
/// header names the file exactly when its text after " of file " begins
/// with `fileName` (letter case aside) followed by a blank, "<" or the end
/// of the line; a begin line when its name is `fileName`. Either names it
/// by its short form when its name (a header's first word) reduces to
/// `fileName` by `dosShortName`. A line with "ection " and no " of file "
/// is no header. An empty `fileName` is named by nothing.
LineNaming judgeLine(std::string_view line, std::string_view fileName);

/// True when a line so judged names the file: exactly, or by its short
/// form as long as no header names it exactly (`exactHeader`).
inline bool namesTheFile(NameMatch match, bool exactHeader) {
  return match == NameMatch::kExact || (match == NameMatch::kShort && !exactHeader);
}
/// True when it names another file: a name of its own, or the short form
/// while a header names the file exactly.
inline bool namesAnotherFile(NameMatch match, bool exactHeader) {
  return match == NameMatch::kOther || (match == NameMatch::kShort && exactHeader);
}

/// What the lines of a first section file say about where the file's own
/// code is.
struct OwnCodeSearch {
  /// A header or begin line names the file (`namesTheFile`).
  bool found = false;
  /// A header names it exactly; then a short form names another file.
  bool exactHeader = false;
};

/// How far `findOwnCode` reads.
enum class OwnCodeScope {
  /// Up to the first header that names the file exactly, or to the end:
  /// `exactHeader` holds for the whole file (what a cleaning needs).
  kWholeFile,
  /// Only until the line where the file's own code begins is certain (a
  /// line that names it exactly with none of the short form before it);
  /// `exactHeader` is then true only when it was seen (what a decoder
  /// needs, without reading a large file twice).
  kStart,
};

/// Reads the lines of `reader` as far as `scope` says.
OwnCodeSearch findOwnCode(LineReader& reader, std::string_view fileName,
                          OwnCodeScope scope = OwnCodeScope::kWholeFile);

/// True when `line` is a header or begin line that names the file: where
/// its own code begins when `search.found`.
bool startsOwnCode(std::string_view line, std::string_view fileName, const OwnCodeSearch& search);

}  // namespace zumbra
