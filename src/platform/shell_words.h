// The words of a shell command line that needs no shell: the form the
// system writes itself, a program and its arguments each plain or in
// single quotes (`shellQuote`), with standard output sent to /dev/null.
// Such a line is started directly, saving a shell per child; every other
// line goes to /bin/sh as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

/// A command line taken apart into what exec needs.
struct DirectCommand {
  /// The words, as /bin/sh would hand them to the program; the first one
  /// names the program with a "/" in it.
  std::vector<std::string> argv;
  /// The line holds ">/dev/null": standard output goes there.
  bool outputToNull = false;
};

/// Longest line taken apart: a longer one goes to the shell, so that a
/// line too long for exec stays a start error as it always was.
inline constexpr std::size_t kDirectCommandLimit = 128 * 1024 - 1;

/// Splits the /bin/sh command line `command` into `out` when the shell
/// would do nothing with it but run one program with these words: words
/// separated by blanks or tabs, each made of plain characters, single-
/// quoted parts and "\'" (a quote, as `shellQuote` writes one), plus whole
/// ">/dev/null" words. False (fall back to
/// the shell) for anything else: any other shell character outside quotes
/// (| & ; < > ( ) $ ` \ " * ? [ ] { } ~ # = % ! and newline), an unclosed
/// quote, a NUL byte, a first word without "/" (a builtin, or searched in
/// PATH by the shell), no word at all, or a line longer than
/// `kDirectCommandLimit`.
[[nodiscard]] bool splitDirectCommand(std::string_view command, DirectCommand& out);

}  // namespace zumbra
