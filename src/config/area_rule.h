// One per-area rule line (RESULTRULES / RESULTDIR) and the description
// field choice that rules and the global settings share.
#pragma once

#include <cstdint>
#include <string>

namespace zumbra {

/// Which index fields make up a description.
struct DescFields {
  bool from = false;
  bool to = false;
  bool subject = false;
  bool area = false;
  bool info = false;

  friend bool operator==(const DescFields&, const DescFields&) = default;
};

/// Per-rule tri-state of the FILES.BBS and DESCRIPT.ION decisions.
constexpr std::uint8_t kRuleFlagNone = 0;    ///< rule does not decide
constexpr std::uint8_t kRuleFlagUpdate = 1;  ///< "+": update
constexpr std::uint8_t kRuleFlagSkip = 2;    ///< "-": do not update

/// `ruleDescriptorMode` value that leaves the global descriptor mode alone;
/// the other values are the descriptor mode codes of Settings.
constexpr std::uint8_t kRuleDescriptorKeep = 0;

/// One rule line: which files (area and file masks) go where, and how they
/// are described, hatched and packed.
struct AreaRule {
  std::string areaMask;                          ///< word 2, a pattern list
  std::string fileMask = "*.*";                  ///< $MF
  std::string destination;                       ///< word 3 as written, with a trailing separator
  std::string hatchArea;                         ///< $T file area name; empty = none
  std::string descFileName;                      ///< $MD descriptor name; empty = none
  std::uint8_t descriptIonFlag = kRuleFlagNone;  ///< $D+ / $D-
  std::uint8_t filesBbsFlag = kRuleFlagNone;     ///< $F+ / $F-
  DescFields ruleFields;                         ///< global descFields at read time, or $P
  std::uint8_t ruleResultExist = 1;              ///< $E, else global resultExist at read time
  std::uint8_t ruleDescriptorMode = kRuleDescriptorKeep;  ///< $MD
  bool archivePlus = false;                               ///< "+" after the $A type
  bool hatchFlag = false;                                 ///< $T present
  bool rOption = false;                                   ///< $R present
  std::string archiveType;                                ///< $A, at most 4 characters

  friend bool operator==(const AreaRule&, const AreaRule&) = default;
};

struct Settings;

/// Which list a rule line belongs to.
enum class RuleList { resultRules, resultDirRules };

struct ConfigContext;
struct ConfigLine;

/// Builds the rule of one RESULTRULES / RESULTDIR line (its options read
/// upper-cased, its destination as written and taken like every directory
/// of the configuration) and appends it to its list in `ctx.settings`;
/// checks the destination directory. Stops the run through fatalError on a
/// bad option or a missing destination.
void parseAreaRule(const ConfigLine& line, RuleList list, ConfigContext& ctx);

}  // namespace zumbra
