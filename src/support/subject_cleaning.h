// Part counters and noise words taken out of message subjects, and area
// tags tested against lists of pattern lists.
#pragma once

#include <string>
#include <string_view>

#include "base/string_set.h"

namespace zumbra {

/// `text` without its first bracketed group (from the first `open` to the
/// first `close` after it) when that group holds "/" or " of "; at most
/// 128 characters after the group are kept. Otherwise `text` unchanged.
std::string removeBracketCounter(std::string_view text, char open, char close);

/// `text` without its number counters: digits, "/", at most one other
/// character, digits. Where a removal leaves two blanks side by side, one
/// of them goes too.
std::string removeNumberCounters(std::string_view text);

/// A subject made fit for a file description: with `cutNumbers` the
/// bracketed counters ([], (), {} in turn) and the number counters go;
/// then every occurrence of an entry of `cutWords` (upper-case texts,
/// searched in the upper-cased subject, in the set's order) is cut out one
/// by one; the result is trimmed and keeps the subject's letter case.
std::string cleanSubject(std::string_view subject, bool cutNumbers, const StringSet& cutWords);

/// True when `matchPatternList` of `areaTag` and some entry of `patterns`
/// is true; false for an empty set.
bool matchesAnyAreaPattern(const StringSet& patterns, std::string_view areaTag);

}  // namespace zumbra
