/*
 * Strips part counters and listed words from a subject line, and tests an area tag against a set
 * of pattern lists. cleanSubject drives the cutting: bracketed groups, then bare number counters,
 * then listed words, then trimming. The functions share no state.
 */
#include "support/subject_cleaning.h"

#include "base/text.h"
#include "base/wildcard.h"

namespace zumbra {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string removeBracketCounter(std::string_view text, char open, char close) {
  std::size_t first = text.find(open);
  std::size_t last = text.find(close);
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first)
    return std::string(text);
  std::string_view group = text.substr(first, last - first + 1);
  // A group with neither mark is ordinary text: "(new)" stays, "(2 of 9)" goes.
  if (group.find('/') == std::string_view::npos && group.find(" of ") == std::string_view::npos)
    return std::string(text);
  std::string result(text.substr(0, first));
  result += text.substr(last + 1, 128);
  return result;
}

std::string removeNumberCounters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (!isDigit(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t runEnd = i;
    while (runEnd < n && isDigit(text[runEnd])) ++runEnd;
    std::size_t second = std::string_view::npos;
    if (runEnd < n && text[runEnd] == '/') {
      if (runEnd + 1 < n && isDigit(text[runEnd + 1])) {
        second = runEnd + 1;
      } else if (runEnd + 2 < n && isDigit(text[runEnd + 2])) {
        second = runEnd + 2;
      }
    }
    if (second == std::string_view::npos) {
      out.append(text.substr(i, runEnd - i));
      i = runEnd;
      continue;
    }
    std::size_t end = second;
    while (end < n && isDigit(text[end])) ++end;
    i = end;
    // In "a 1/2 b" this skips the second blank, giving "a b".
    if (!out.empty() && out.back() == ' ' && i < n && text[i] == ' ') ++i;
  }
  return out;
}

std::string cleanSubject(std::string_view subject, bool cutNumbers, const StringSet& cutWords) {
  if (subject.empty()) return {};
  std::string text(subject);
  if (cutNumbers) {
    // Must precede removeNumberCounters, which would turn "[1/5]" into "[]", with no "/" left to
    // mark the group.
    text = removeBracketCounter(text, '[', ']');
    text = removeBracketCounter(text, '(', ')');
    text = removeBracketCounter(text, '{', '}');
    text = removeNumberCounters(text);
  }
  // Each pass cuts one occurrence, so the loop ends after at most
  // text.size() passes; empty entries are never looked for.
  for (;;) {
    // Rebuilt each pass because a cut shifts later positions; they index text directly, so both
    // strings must line up.
    std::string upper = upperCase(text);
    bool cutOne = false;
    for (const std::string& word : cutWords) {
      if (word.empty()) continue;
      std::size_t at = upper.find(word);
      if (at == std::string::npos) continue;
      text.erase(at, word.size());
      cutOne = true;
      // Start over, since a cut can form a new match: "AABB" without "AB" is "AB" again.
      break;
    }
    if (!cutOne) break;
  }
  return cut(trimBlanks(text));
}

bool matchesAnyAreaPattern(const StringSet& patterns, std::string_view areaTag) {
  for (const std::string& entry : patterns) {
    if (matchPatternList(areaTag, entry)) return true;
  }
  return false;
}

}  // namespace zumbra
