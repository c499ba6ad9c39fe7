// Where one decoded file goes and how it is treated: the global settings,
// then the first matching RESULTRULES rule, then the first matching
// RESULTDIR rule, then the auto-created area directory, the command-line
// destination and the command-line switches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/area_rule.h"

namespace zumbra {

class DirectoryIdentities;
struct DecodeContext;

/// The destination and per-file flags of the file being decoded; holds for
/// exactly one file.
struct FileOptions {
  std::string destDir;                  ///< ends in a separator
  bool skipFilesBbs = false;            ///< FILES.BBS is not updated
  bool skipDescriptIon = false;         ///< DESCRIPT.ION is not updated
  DescFields fields;                    ///< message fields of the description
  std::uint8_t fileDescriptorMode = 0;  ///< descriptor mode codes of Settings
  std::string descriptorName;           ///< descriptor name inside archives
  std::uint8_t fileResultExist = 0;     ///< 0 overwrite, 1 rename, 2 skip
  bool ticFlag = false;                 ///< the matching rule carries $T
  std::string ruleTicArea;              ///< file area name of the rule's $T
  std::string archiveType;              ///< the rule's $A type, at most 3
  bool archivePlus = false;             ///< the rule's $A type carries "+"
  /// destDir is another directory than resultPath and the last applied rule's area
  /// mask holds no "*": the description gets no "Area: " line.
  bool specificRule = false;
  bool redirected = false;  ///< destDir is another directory than resultPath
  /// Why the auto-created area directory could not be made: its host path
  /// and the reason; empty otherwise.
  std::string failure;
};

/// The first rule of `rules` whose area mask accepts the upper-cased
/// `areaTag` and whose file mask accepts the upper-cased `fileName`; null
/// if none.
const AreaRule* findAreaRule(const std::vector<AreaRule>& rules, std::string_view areaTag,
                             std::string_view fileName);

/// Fills `options` for the file `fileName` of the area `areaTag` from the
/// settings, rules, auto-creation (which may create a directory) and
/// command line of `context`. Directories are compared as directories
/// (`sameDirectory`), so a rule naming RESULT_PATH in another spelling is
/// no redirection. False when the destination directory would exceed 255
/// characters or could not be made (`options.failure` tells why): the file
/// cannot be placed; `options` is filled all the same.
[[nodiscard]] bool resolveDestination(const DecodeContext& context,
                                      DirectoryIdentities& directories, std::string_view areaTag,
                                      std::string_view fileName, FileOptions& options);

}  // namespace zumbra
