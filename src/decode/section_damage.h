// Which sections of a file that failed its whole-file check arrived
// damaged: each section file against its own "sum -r/size ... section"
// line, and the duplicate copies of the damaged ones tried in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/uu_decoder.h"

namespace zumbra {

class LogWriter;
class Platform;
struct IndexRecord;

/// One section as checked.
struct CheckedSection {
  std::int32_t number = 0;
  std::string path;   ///< the section file checked
  bool read = false;  ///< the file could be read
  SectionSum sum;
};

/// What the sections of a file say of its damage.
struct SectionDamage {
  std::vector<CheckedSection> sections;  ///< sections 1, 2, ... in order
  std::vector<std::int32_t> damaged;     ///< sections that differ from their own line
  /// Every section has its own line and holds what it says: the whole
  /// differs by something no section shows (one missing from the middle, a
  /// wrong order).
  bool allAgree = false;
};

/// Checks the section files `paths` (sections 1, 2, ... in order) of the
/// file `fileName` one by one.
SectionDamage checkSections(Platform& platform, const std::vector<std::string>& paths,
                            std::string_view fileName);

/// Logs "Damaged section: N of FILE (sum S/N expected, s/n decoded)" for
/// each damaged section, or "Damaged: sections agree, whole file differs".
void logDamage(LogWriter& log, std::string_view fileName, const SectionDamage& damage);

/// What to ask for again of a damaged file: the damaged sections, or all
/// of them when each agrees with its line and the whole still differs;
/// empty when the sections say nothing.
std::string damagedToAskFor(const SectionDamage& damage);

/// A copy put in the place of a damaged section.
struct UsedCopy {
  std::int32_t number = 0;
  std::string sectionFile;  ///< the copy's section file, as the index names it
};

/// Most combinations of copies tried for one file: copies come by mail,
/// and a hostile index could list thousands of them.
inline constexpr std::size_t kMostCopyCombinations = 64;

/// Tries the direct duplicates of the damaged sections of `record` in
/// their place: only copies that hold what their own line says, each
/// combination in list order (the first damaged section's copies the
/// outer choice), at most `kMostCopyCombinations` (and as many good
/// copies read of each section). `decode` gets the
/// section paths of a combination and says whether the whole decoded and
/// passed its check; the first that does is kept and its copies returned
/// in `used`. False when no combination did.
bool tryCopies(Platform& platform, const IndexRecord& record, std::string_view basePath,
               const SectionDamage& damage,
               const std::function<bool(const std::vector<std::string>& paths)>& decode,
               std::vector<UsedCopy>& used);

}  // namespace zumbra
