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

}  // namespace zumbra
