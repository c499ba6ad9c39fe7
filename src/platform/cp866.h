// Code page 866, the character set of the system's texts, and its way to
// UTF-8 for terminals that expect it.
#pragma once

#include <string>
#include <string_view>

namespace zumbra {

/// The Unicode code point of a code-page-866 byte; bytes below 0x80 are
/// ASCII and stand for themselves (control characters included).
char32_t cp866CodePoint(unsigned char byte);

/// `text` (code page 866) converted to UTF-8.
std::string cp866ToUtf8(std::string_view text);

/// `text` (UTF-8, as typed on the host) converted to code page 866; each
/// character the code page lacks, and each byte that is no part of a UTF-8
/// character, becomes `kSubstituteChar`.
std::string utf8ToCp866(std::string_view text);

/// A text of the system for the console: its CP866 pieces converted to
/// UTF-8 when `utf8` is set, its host pieces (see `hostText`) as they are,
/// the marks dropped.
std::string consoleText(std::string_view text, bool utf8);

}  // namespace zumbra
