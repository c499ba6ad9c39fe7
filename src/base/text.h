// Text helpers shared by every subsystem.
//
// Every text of the system is a byte string of at most 255 characters in
// code page 866 (a `Str255`). We keep texts in std::string and cut them where
// they are assigned to a field with a smaller maximum, using `cut`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zumbra {

/// Longest text the system keeps in a `Str255` field.
inline constexpr std::size_t kStr255 = 255;

/// The first `max` bytes of `text` (the whole text when it is shorter).
std::string cut(std::string_view text, std::size_t max = kStr255);

/// The N-th word (1-based) of `text`, words separated by runs of any of the
/// characters in `delimiters`; empty when there are fewer words.
std::string extractWord(std::size_t n, std::string_view text, std::string_view delimiters);

/// Number of words of `text` for the delimiter set.
std::size_t wordCount(std::string_view text, std::string_view delimiters);

/// `text` without leading and trailing characters with codes up to 32.
std::string trimBlanks(std::string_view text);

/// One byte upper-cased: a-z and the CP866 Cyrillic lower-case letters
/// (0xA0-0xAF to 0x80-0x8F, 0xE0-0xEF to 0x90-0x9F); other bytes unchanged.
unsigned char upperChar(unsigned char c);

/// `text` with every byte passed through `upperChar`.
std::string upperCase(std::string_view text);

/// `text` with every byte below 32 (CR, LF, Ctrl-A, ESC, tab) made a
/// blank: a description line from mail can then never start a new line, a
/// keyword or a control line of the file it is written into.
std::string blankControls(std::string_view text);

/// True when `a` and `b` are equal after `upperCase`.
bool equalsNoCase(std::string_view a, std::string_view b);

/// `text` with a backslash appended unless it is empty or ends in ":", "/"
/// or a backslash.
std::string addBackslash(std::string_view text);

/// Marks that enclose a piece of host text inside a text of the system: a
/// path as the host names it, or a value as the operator typed it. Those
/// bytes are the host's (UTF-8 on Linux), the rest of a text is CP866: the
/// console shows the piece as it is and converts only the rest, and files
/// get the text without the marks. SO and SI, the shift codes of ISO 2022,
/// which no name and no text of the system holds.
inline constexpr char kHostTextBegin = '\x0E';
inline constexpr char kHostTextEnd = '\x0F';

/// `hostBytes` as a piece of host text (marks inside it are dropped).
std::string hostText(std::string_view hostBytes);

/// `text` without the marks of its host pieces: the bytes as they are, for
/// the log and other files.
std::string withoutMarks(std::string_view text);

/// The character that stands for one the system's code page lacks, when a
/// text typed on the host is converted to it (ASCII SUB). No name holds it:
/// a wildcard or pattern word that holds it matches nothing.
inline constexpr char kSubstituteChar = '\x1A';

/// `text` with a separator appended unless it is empty or ends in ":", "/"
/// or a backslash: a backslash when the text is in DOS form (it holds one,
/// or begins with a drive), else "/".
std::string addSeparator(std::string_view text);

/// True for the characters no DOS file name may hold: the control
/// characters, DEL and < > : " / \ | ? * (a separator, a drive or a
/// wildcard).
inline bool isForbiddenInFileName(unsigned char c) {
  if (c < 32 || c == 127) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

/// True for the path separators of the system's texts: "\" and "/".
inline bool isPathSeparator(char c) {
  return c == '\\' || c == '/';
}

/// The part after the last ":", "/" or backslash, at most 64 characters.
std::string justFileName(std::string_view path);

/// The part before the last ":", "/" or backslash. A final separator is
/// dropped unless it follows a drive colon or is the whole path ("/").
std::string justPathName(std::string_view path);

/// True when the name holds a "." with no path separator after the last ".".
bool hasExtension(std::string_view name);

/// The extension: at most the three characters after the last "."; empty
/// when the name has none.
std::string justExtension(std::string_view name);

/// The name with its extension replaced by `ext` (or ".ext" appended).
std::string forceExtension(std::string_view name, std::string_view ext);

/// The name without its extension and its ".".
std::string stripExtension(std::string_view name);

/// A number in decimal without padding.
std::string numberText(long long value);

/// Reads a whole signed decimal number after dropping trailing blanks.
/// Returns false (and leaves `value` alone) when the text is not one.
bool parseNumber(std::string_view text, long long& value);

/// One value for `formatText`: a text, a number or a character.
struct FormatArg {
  enum class Kind { kText, kNumber, kChar };
  Kind kind;
  std::string text;
  long long number = 0;

  FormatArg(std::string_view s) : kind(Kind::kText), text(s) {}
  FormatArg(const std::string& s) : kind(Kind::kText), text(s) {}
  FormatArg(const char* s) : kind(Kind::kText), text(s) {}
  FormatArg(char c) : kind(Kind::kChar), number(static_cast<unsigned char>(c)) {}
  FormatArg(int n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned n) : kind(Kind::kNumber), number(n) {}
  FormatArg(long n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned long n) : kind(Kind::kNumber), number(static_cast<long long>(n)) {}
  FormatArg(long long n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned long long n) : kind(Kind::kNumber), number(static_cast<long long>(n)) {}
};

/// Builds a text from `format` and `args`. Fields: "%" [-][0][width] and one
/// of s (text), d (signed decimal), x (upper-case hex), c (character); "%%"
/// gives "%". A value longer than its width is cut to the width: a
/// right-aligned field keeps the last characters ("%02d" of 1997 is "97"),
/// a left-aligned one the first. The result is cut to 255 characters.
std::string formatText(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace zumbra
