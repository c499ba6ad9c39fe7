/*
 * Text helpers that build new strings and leave their input alone: words, trimming, case, path
 * parts, numbers and a small formatter. They work byte by byte and treat bytes as unsigned where
 * ranges matter. The path functions share one search for the last separator and one for the
 * extension dot, so they agree on where a name is split. `parseNumber` reports failure by its
 * result, while the others return an empty or unchanged text when there is nothing to do.
 */
#include "base/text.h"

#include <cstdio>

namespace zumbra {

std::string cut(std::string_view text, std::size_t max) {
  return std::string(text.substr(0, max));
}

namespace {

bool isDelimiter(char c, std::string_view delimiters) {
  return delimiters.find(c) != std::string_view::npos;
}

}  // namespace

// Words count from 1, and a run of delimiters separates only once, so no word is empty: word 2 of
// " a,,b" with delimiters " ," is "b". An `n` of 0 or beyond the last word gives an empty text.
std::string extractWord(std::size_t n, std::string_view text, std::string_view delimiters) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i], delimiters)) ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !isDelimiter(text[i], delimiters)) ++i;
    if (++count == n) return std::string(text.substr(start, i - start));
  }
  return {};
}

// Splits as `extractWord` does, so its result is the highest `n` that finds a word.
std::size_t wordCount(std::string_view text, std::string_view delimiters) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i], delimiters)) ++i;
    if (i >= text.size()) break;
    ++count;
    while (i < text.size() && !isDelimiter(text[i], delimiters)) ++i;
  }
  return count;
}

std::string trimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

// The two upper ranges move by different distances: 0xA5 becomes 0x85, but 0xE5 becomes 0x95.
// Other bytes from 0x80 up stay as they are.
unsigned char upperChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<unsigned char>(c - 0x50);
  return c;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(upperChar(static_cast<unsigned char>(c)));
  return out;
}

std::string blankControls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // blanked too.
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperChar(static_cast<unsigned char>(a[i])) != upperChar(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Marks already inside are dropped, so the result holds exactly one pair, even for a text that was
// marked before.
std::string hostText(std::string_view hostBytes) {
  std::string out;
  out.reserve(hostBytes.size() + 2);
  out += kHostTextBegin;
  for (char c : hostBytes) {
    if (c != kHostTextBegin && c != kHostTextEnd) out += c;
  }
  out += kHostTextEnd;
  return out;
}

std::string withoutMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != kHostTextBegin && c != kHostTextEnd) out += c;
  }
  return out;
}

// An empty text stays empty, since a lone backslash would mean the root. "C:" also stays, because
// "C:\" is a different directory.
std::string addBackslash(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  char last = out.back();
  if (last == ':' || last == '/' || last == '\\') return out;
  out += '\\';
  return out;
}

// A backslash anywhere or a colon in second place selects the DOS form: "C:in" becomes "C:in\",
// while "in/echo" becomes "in/echo/".
std::string addSeparator(std::string_view text) {
  const bool dosForm =
      text.find('\\') != std::string_view::npos || (text.size() >= 2 && text[1] == ':');
  if (dosForm) return addBackslash(text);
  std::string out(text);
  if (out.empty()) return out;
  const char last = out.back();
  if (last != ':' && last != '/') out += '/';
  return out;
}

namespace {

// Position of the last ":", "/" or backslash, or npos.
std::size_t lastSeparator(std::string_view path) {
  return path.find_last_of(":/\\");
}

}  // namespace

std::string justFileName(std::string_view path) {
  std::size_t pos = lastSeparator(path);
  std::string_view name = pos == std::string_view::npos ? path : path.substr(pos + 1);
  return cut(name, 64);
}

std::string justPathName(std::string_view path) {
  std::size_t pos = lastSeparator(path);
  if (pos == std::string_view::npos) return {};
  std::string dir(path.substr(0, pos + 1));
  // The trailing separator goes unless it marks a root: "C:\in\a" gives "C:\in", but "C:\a" keeps
  // "C:\" and "/a" keeps "/".
  if (dir.size() > 1 && isPathSeparator(dir.back()) && dir[dir.size() - 2] != ':') dir.pop_back();
  return dir;
}

namespace {

// A dot counts only in the last path part: "a.b/c" has no extension. A leading dot does count, so
// `stripExtension` turns ".x" into an empty text.
std::size_t extensionDot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  if (name.find_first_of("/\\", dot) != std::string_view::npos) return std::string_view::npos;
  return dot;
}

}  // namespace

bool hasExtension(std::string_view name) {
  return extensionDot(name) != std::string_view::npos;
}

// Gives at most three characters, "jpe" for "a.jpeg", whereas `forceExtension` and
// `stripExtension` remove the whole extension.
std::string justExtension(std::string_view name) {
  std::size_t dot = extensionDot(name);
  if (dot == std::string_view::npos) return {};
  return cut(name.substr(dot + 1), 3);
}

// `ext` comes without its dot. Only the last extension is replaced: "a.tar.gz" with "idx" gives
// "a.tar.idx".
std::string forceExtension(std::string_view name, std::string_view ext) {
  std::size_t dot = extensionDot(name);
  std::string out(dot == std::string_view::npos ? name : name.substr(0, dot));
  out += '.';
  out += ext;
  return out;
}

std::string stripExtension(std::string_view name) {
  std::size_t dot = extensionDot(name);
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string numberText(long long value) {
  return std::to_string(value);
}

// Trailing blanks are allowed, leading ones are not, and a sign needs a digit after it. `value` is
// set only on success.
bool parseNumber(std::string_view text, long long& value) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text = text.substr(0, end);
  if (text.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return false;
  long long result = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    // Checked before multiplying, so the result stays below about 2^62 plus one digit and can't
    // overflow, nor can its negation.
    if (result > (1LL << 62) / 10) return false;
    result = result * 10 + (c - '0');
  }
  value = negative ? -result : result;
  return true;
}

// The value's own kind decides how `%s` and `%d` print, so the two are interchangeable. A field
// with no value left is empty but still padded to its width.
std::string formatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false;
    bool zero = false;
    for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j) {
      if (format[j] == '-')
        left = true;
      else
        zero = true;
    }
    std::size_t width = 0;
    bool hasWidth = false;
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) {
      width = width * 10 + static_cast<std::size_t>(format[j] - '0');
      hasWidth = true;
    }
    // A field cut off by the end of the format is copied as written.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char kind = format[j];
    if (kind != 's' && kind != 'd' && kind != 'x' && kind != 'c') {
      // Not a field: the text stays as written and takes no value.
      out.append(format.substr(i, j - i + 1));
      i = j;
      continue;
    }
    std::string value;
    if (next != args.end()) {
      const FormatArg& arg = *next++;
      switch (kind) {
        case 's':
        case 'd':
          value = arg.kind == FormatArg::Kind::kText ? arg.text : numberText(arg.number);
          break;
        case 'x': {
          char buf[32];
          // Digits are upper case although the field is a small x, and `parseHex` in the scan
          // state relies on that.
          std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(arg.number));
          value = buf;
          break;
        }
        case 'c':
          value = arg.kind == FormatArg::Kind::kText
                      ? arg.text.substr(0, 1)
                      : std::string(1, static_cast<char>(arg.number));
          break;
      }
    }
    if (hasWidth) {
      // Width is a maximum as well as a minimum. Left-aligned fields keep their start, others
      // their end: 12345 in `%3d` gives "345".
      if (value.size() > width) {
        value = left ? value.substr(0, width) : value.substr(value.size() - width);
      } else if (value.size() < width) {
        std::string pad(width - value.size(), zero && !left ? '0' : ' ');
        // Zeros go after the minus sign: -5 in `%04d` gives "-005".
        bool negative = zero && !left && !value.empty() && value[0] == '-';
        if (negative)
          value.insert(1, pad);
        else if (left)
          value += pad;
        else
          value.insert(0, pad);
      }
    }
    out += value;
    i = j;
  }
  return cut(out);
}

}  // namespace zumbra
