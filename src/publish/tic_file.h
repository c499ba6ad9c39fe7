// TIC files: a decoded file announced to a FidoNet file echo. The lines
// come from the operator's template (TICTEMPLATE in FAKE mode, with a copy
// of the file in the TIC directory; HATCHTEMPLATE in HATCH mode, no copy),
// their markers filled with the file's area, name, directory, CRC, the
// system's address, the password and the descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/settings.h"

namespace zumbra {

class Console;
class LogWriter;
class Platform;

/// Every byte 0x8D (the CP866 capital En) becomes "H".
std::string replaceEnWithH(std::string_view text);

/// The TIC area of `areaTag` from the TICAREANAME entries: the first whose
/// pattern list matches, every "%AREA%" of its name replaced by the tag;
/// empty when none matches.
std::string ticAreaName(const std::vector<TicAreaEntry>& map, std::string_view areaTag);

/// True when `area` can be a TIC area: not empty, and no blank, control
/// byte, "/", "\" or "..", which would make another line of the TIC or a
/// path of the tosser.
bool safeTicArea(std::string_view area);

/// What a template line gives, markers filled; see `TicMaker`.
struct TicValues {
  std::string version;
  std::string area;
  std::string file;
  std::string path;  ///< the file's directory as a host path ending in "/"
  std::string address;
  std::string crc;  ///< 8 upper-case hex digits
  std::string password;
  std::vector<std::string> shortLines;  ///< DESC
  std::vector<std::string> longLines;   ///< LDESC
};

/// The TIC text of `templateText` for `values`: lines trimmed, comments
/// (";") and empty lines dropped, the markers looked for in any letter case
/// in the template's own text only, each line ended by CR LF.
std::string ticText(std::string_view templateText, const TicValues& values);

/// One file to hatch.
struct TicRequest {
  std::string area;
  std::string fileName;
  std::string fileDir;  ///< ends in a separator
  std::vector<std::string> shortLines;
  std::vector<std::string> longLines;
  bool hatch = false;  ///< HATCH mode: the hatch template, no copy
  /// Completing a file an earlier run placed: a TIC of the same text, or a
  /// copy of the same file, waiting already is that run's.
  bool resuming = false;
};

enum class TicResult {
  kMade,     ///< a TIC file written
  kWaiting,  ///< the earlier run's TIC is waiting already (resuming)
  kRefused,  ///< no TIC can be made for this file (logged); nothing written
  kFailed,   ///< the TIC could not be written (logged): worth another try
};

/// Makes the TIC files of one run; the TIC counter lives as long as it.
class TicMaker {
 public:
  /// `banner` is the product banner of the VERSION marker.
  TicMaker(Platform& platform, Console& console, LogWriter& log, const Settings& settings,
           std::string banner);

  /// The template of the active mode (`hatch`), fatal when it cannot be
  /// read: "TIC or HATCH template not found!".
  void checkTemplate(bool hatch);

  TicResult makeTic(const TicRequest& request);

 private:
  TicResult refuse(const std::string& reason);
  TicResult fail(const std::string& reason);
  bool sameTicWaiting(const std::string& directory, const std::string& text);

  Platform& platform_;
  Console& console_;
  LogWriter& log_;
  const Settings& settings_;
  std::string banner_;
  std::uint32_t counter_ = 0;
};

}  // namespace zumbra
