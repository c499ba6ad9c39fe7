// Directories of their own for echo areas: an 8.3 directory name built from
// the area tag, below the AUTOCREATERESULT directory, made the first time a
// file of the area needs it.
#pragma once

#include <string>
#include <string_view>

namespace zumbra {

class Console;
class LogWriter;
class Platform;

/// Directory name used for a tag that holds no usable word.
inline constexpr std::string_view kNoAreaName = "NOAREA";

/// The 8.3 directory name of an area tag, upper-cased: the tag split at
/// dots, each word without the characters a file name cannot hold (codes
/// up to 32, < > : " / \ | ? * and 127), words left empty dropped; of w
/// words the first 11 div w characters each (at least 1), until 11
/// characters are taken; a "." after the 8th. "NOAREA" when no word is left.
std::string areaDirectoryName(std::string_view areaTag);

/// The area's directory in `directory`: `autoCreatePath` (ending in a
/// separator, its spelling kept) followed by `areaDirectoryName` and a
/// separator. When it does not exist it is announced ("■ Autocreated area:
/// "), created with makePath and logged ("A/C: '"). False when it cannot be
/// used: longer than 255 characters (`reason` empty, nothing created), or
/// not made (`reason` tells why).
[[nodiscard]] bool areaDirectory(Platform& platform, Console& console, LogWriter& log,
                                 std::string_view autoCreatePath, std::string_view areaTag,
                                 std::string& directory, std::string& reason);

}  // namespace zumbra
