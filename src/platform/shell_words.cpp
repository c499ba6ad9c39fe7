#include "platform/shell_words.h"

namespace zumbra {

namespace {

constexpr std::string_view kToNull = ">/dev/null";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Characters that mean something to the shell outside quotes. Some of them
// mean something only in some places ("=" before the program, "#" or "~"
// at the start of a word); all of them send the line to the shell, which
// costs a little time and never a wrong word.
bool isShellCharacter(char c) {
  switch (c) {
    case '|':
    case '&':
    case ';':
    case '<':
    case '>':
    case '(':
    case ')':
    case '$':
    case '`':
    case '\\':
    case '"':
    case '*':
    case '?':
    case '[':
    case ']':
    case '{':
    case '}':
    case '~':
    case '#':
    case '=':
    case '%':
    case '!':
    case '\n':
    case '\0':
      return true;
    default:
      return false;
  }
}

// True when `rest` begins with the word ">/dev/null" standing alone.
bool startsWithNullOutput(std::string_view rest) {
  return rest.substr(0, kToNull.size()) == kToNull &&
         (rest.size() == kToNull.size() || isBlank(rest[kToNull.size()]));
}

}  // namespace

bool splitDirectCommand(std::string_view command, DirectCommand& out) {
  out = DirectCommand{};
  if (command.size() > kDirectCommandLimit) return false;
  const std::size_t n = command.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && isBlank(command[i])) ++i;
    if (i == n) break;
    if (startsWithNullOutput(command.substr(i))) {
      out.outputToNull = true;
      i += kToNull.size();
      continue;
    }
    std::string word;
    while (i < n && !isBlank(command[i])) {
      char c = command[i];
      if (c == '\'') {
        std::size_t close = command.find('\'', i + 1);
        if (close == std::string_view::npos) return false;
        std::string_view quoted = command.substr(i + 1, close - i - 1);
        // A NUL would end the line the shell is handed.
        if (quoted.find('\0') != std::string_view::npos) return false;
        word.append(quoted);
        i = close + 1;
        continue;
      }
      // A quote inside a quoted value: shellQuote writes it as '\''.
      if (c == '\\' && i + 1 < n && command[i + 1] == '\'') {
        word += '\'';
        i += 2;
        continue;
      }
      if (isShellCharacter(c)) return false;
      word += c;
      ++i;
    }
    out.argv.push_back(std::move(word));
  }
  if (out.argv.empty() || out.argv.front().find('/') == std::string::npos) return false;
  return true;
}

}  // namespace zumbra
