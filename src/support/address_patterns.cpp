/*
 * Decides whether an address satisfies a list: the list walk handles "!" negation, the entry test
 * brings both sides to one form, and a glob match over the whole text decides.
 */
#include "support/address_patterns.h"

#include <string>

namespace zumbra {

namespace {

bool globMatch(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Only the latest star is retried, taking one more character per mismatch: "2:5*0" on
      // "2:5020" first stops at the middle 0, then reaches the last.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool matchAddressEntry(std::string_view address, std::string_view entry) {
  std::string pattern(entry);
  if (pattern.empty()) return false;
  if (pattern.find('.') == std::string::npos && pattern.back() != '*') pattern += ".0";
  if (pattern.find(':') == std::string::npos) {
    const std::size_t colon = address.find(':');
    if (colon != std::string_view::npos) address.remove_prefix(colon + 1);
  }
  return globMatch(address, pattern);
}

bool matchAddressList(std::string_view address, const StringSet& entries) {
  for (const std::string& entry : entries) {
    // A lone "!" is satisfied by every address, since its empty rest never matches.
    if (!entry.empty() && entry[0] == '!') {
      if (!matchAddressEntry(address, std::string_view(entry).substr(1))) return true;
    } else if (matchAddressEntry(address, entry)) {
      return true;
    }
  }
  return false;
}

}  // namespace zumbra
