// DOS 8.3 wildcards and simple patterns, single and in lists.
//
// All comparisons are byte for byte and case-sensitive; callers pass
// upper-case texts where case is to be ignored. A wildcard or pattern that
// holds `kSubstituteChar` (a character typed on the host that the system's
// code page lacks) matches nothing.
#pragma once

#include <string_view>

namespace zumbra {

/// True when the file name (name part up to 8 characters, extension part
/// with or without its ".") matches one 8.3 wildcard: "?" matches any one
/// character or none, "*" turns its position and all after it in its part
/// into "?".
bool matchWildcard(std::string_view name, std::string_view extension, std::string_view wildcard);

/// Splits a file name at its last "." and matches it against a wildcard.
bool matchFileName(std::string_view fileName, std::string_view wildcard);

/// Splits a file name at its last "." and matches it against a wildcard
/// list (see matchWildcardList).
bool matchFileNameList(std::string_view fileName, std::string_view list);

/// True when one of the words (blank or comma separated, at most 255) is
/// satisfied: a plain wildcard that matches or a "!" wildcard that does not.
/// An empty list gives false.
bool matchWildcardList(std::string_view name, std::string_view extension, std::string_view list);

/// True when `text` matches a pattern with optional "*" at its start and
/// end (the pattern is trimmed first; "*" alone matches every text).
bool matchPattern(std::string_view text, std::string_view pattern);

/// True when one of the comma separated words (at most 20; an empty word
/// ends the list) is satisfied: a plain pattern that matches or a "!"
/// pattern that does not. An empty list gives false.
bool matchPatternList(std::string_view text, std::string_view list);

}  // namespace zumbra
