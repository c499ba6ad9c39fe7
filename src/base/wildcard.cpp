/*
 * Decides whether file names and texts match wildcards or patterns, singly or in lists, without
 * keeping state between calls. File names are split at their last dot, and both parts go to
 * matchWildcard, which compares them as fixed arrays of 8 and 3 bytes. The list functions take one
 * word at a time and reverse the result for a word that begins with "!". Patterns take a separate
 * path through matchPattern, where "?" is an ordinary character.
 */
#include "base/wildcard.h"

#include <array>
#include <string>
#include <utility>

#include "base/text.h"

namespace zumbra {

namespace {

// Fills `out` with `part` cut to its size and padded with 0 bytes.
template <std::size_t N>
void fixedPart(std::string_view part, std::array<char, N>& out) {
  out.fill('\0');
  for (std::size_t i = 0; i < N && i < part.size(); ++i) out[i] = part[i];
}

template <std::size_t N>
void starToQuestion(std::array<char, N>& pattern) {
  for (std::size_t i = 0; i < N; ++i) {
    if (pattern[i] == '*') {
      for (std::size_t j = i; j < N; ++j) pattern[j] = '?';
      return;
    }
  }
}

// Padding is compared like any other byte, so pattern "AB" rejects ABC, while "?" accepts a 0 byte
// and "AB?" matches AB.
template <std::size_t N>
bool partMatches(const std::array<char, N>& name, const std::array<char, N>& pattern) {
  for (std::size_t i = 0; i < N; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

bool matchWildcard(std::string_view name, std::string_view extension, std::string_view wildcard) {
  if (wildcard.find(kSubstituteChar) != std::string_view::npos) return false;
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string_view namePattern = wildcard;
  std::string_view extPattern;
  // Without a dot the extension pattern stays all 0 bytes, so "*" matches README but not A.TXT.
  std::size_t dot = wildcard.find('.');
  if (dot != std::string_view::npos) {
    namePattern = wildcard.substr(0, dot);
    extPattern = wildcard.substr(dot + 1);
  }
  std::array<char, 8> n{}, np{};
  std::array<char, 3> e{}, ep{};
  fixedPart(name, n);
  fixedPart(extension, e);
  fixedPart(namePattern, np);
  fixedPart(extPattern, ep);
  starToQuestion(np);
  starToQuestion(ep);
  return partMatches(n, np) && partMatches(e, ep);
}

namespace {

// The name part and the extension of a file name, split at its last ".".
std::pair<std::string_view, std::string_view> splitAtLastDot(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {fileName, {}};
  return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

}  // namespace

bool matchFileName(std::string_view fileName, std::string_view wildcard) {
  auto [name, extension] = splitAtLastDot(fileName);
  return matchWildcard(name, extension, wildcard);
}

bool matchFileNameList(std::string_view fileName, std::string_view list) {
  auto [name, extension] = splitAtLastDot(fileName);
  return matchWildcardList(name, extension, list);
}

bool matchWildcardList(std::string_view name, std::string_view extension, std::string_view list) {
  int count = 0;
  for (std::size_t i = 1; i <= 255; ++i) {
    std::string word = extractWord(i, list, " ,");
    if (word.empty()) break;  // words are consecutive: the rest are empty too
    bool negated = word[0] == '!';
    if (negated) word.erase(0, 1);
    // A lone "!" is passed over and does not end the list.
    if (word.empty()) continue;
    // A satisfied "!" word is enough by itself: "*.ARJ,!*.ZIP" also accepts A.TXT.
    if (matchWildcard(name, extension, word) != negated) ++count;
  }
  return count > 0;
}

bool matchPattern(std::string_view text, std::string_view pattern) {
  if (pattern.find(kSubstituteChar) != std::string_view::npos) return false;
  std::string p = trimBlanks(pattern);
  if (p == "*") return true;
  bool starStart = !p.empty() && p.front() == '*';
  if (starStart) p.erase(0, 1);
  bool starEnd = !p.empty() && p.back() == '*';
  if (starEnd) p.pop_back();
  if (starStart && starEnd) return text.find(p) != std::string_view::npos;
  // The size test comes first because the unsigned subtraction would wrap for a shorter text and
  // make substr throw.
  if (starStart) return text.size() >= p.size() && text.substr(text.size() - p.size()) == p;
  if (starEnd) return text.substr(0, p.size()) == p;
  // A star left inside the pattern is compared literally.
  return text == p;
}

bool matchPatternList(std::string_view text, std::string_view list) {
  for (std::size_t i = 1; i <= 20; ++i) {
    std::string word = extractWord(i, list, ",");
    if (word.empty()) return false;
    bool negated = word[0] == '!';
    if (negated) word.erase(0, 1);
    if (matchPattern(text, word) != negated) return true;
  }
  return false;
}

}  // namespace zumbra
