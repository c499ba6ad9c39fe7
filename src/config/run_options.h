// The command-line options of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zumbra {

/// Options read from the command line; filled once, then only read.
struct RunOptions {
  /// Index files or masks named on the command line, as typed, in the
  /// order given (each at most 255 characters). The shell expands
  /// wildcards, so several may stand; each is walked in turn.
  std::vector<std::string> indexArguments;
  std::string indexListFile;  ///< -L as typed, at most 255
  /// -A in the system's code page and upper case (matched in any letter
  /// case), at most 255.
  std::string onlyArea;
  std::string onlyAreaTyped;           ///< -A as typed, for the screen and the log
  std::string fileWildcard;            ///< -F like onlyArea, at most 255
  std::string destinationOverride;     ///< -D, completed and checked
  std::string optionB;                 ///< -B, kept, unused
  bool noDupeCheck = false;            ///< -C
  bool sortByArea = false;             ///< -Sort
  bool runRequested = false;           ///< /RUN
  bool quiet = false;                  ///< -Quiet
  bool noColor = false;                ///< -NoColor
  bool noDirCheck = false;             ///< -NoCheck
  std::uint8_t eraseSwitch = 0;        ///< 0 none, 1 $E+, 2 $E-
  std::uint8_t filesBbsSwitch = 0;     ///< 0 none, 1 $F+, 2 $F-
  std::uint8_t descriptIonSwitch = 0;  ///< 0 none, 1 $U+, 2 $U-
  std::uint8_t descriptorSwitch = 0;   ///< $D+ / $D-, kept, unused
  std::uint8_t indexCopySwitch = 0;    ///< 0 none, 1 $I+, 2 $I-
};

}  // namespace zumbra
