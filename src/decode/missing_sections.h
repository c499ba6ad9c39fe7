// What a sysop must ask to be posted again: the sections an incomplete
// index lacks, the sections of a file that arrived damaged, and the list
// of them all (MISSINGLIST) that the run writes at its end, a text to be
// pasted into a request to the poster or the echo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Platform;
struct IndexRecord;

/// The sections an index lacks, by the completeness test of its record.
struct MissingSections {
  /// The numbers not listed: 1 to the total when it is known, else 1 to
  /// the highest number listed.
  std::vector<std::int32_t> missing;
  /// False when the index gives no total (0) or lists a number above it.
  bool totalKnown = true;
  std::int32_t total = 0;    ///< the total (its low 16 bits), when known
  std::int32_t highest = 0;  ///< the highest number listed
  /// Packed DOS date and time of the newest listed section; 0: none.
  std::uint32_t newestTime = 0;
};

/// Numbers above this are never listed by a section (the lookup by number
/// takes only the low 16 bits), so they are not asked for either.
inline constexpr std::int32_t kHighestSection = 0xFFFF;

MissingSections missingSections(const IndexRecord& record);

/// Ascending distinct numbers as a compact list: "2, 5-7"; "none" when
/// there are none.
std::string compactNumberList(const std::vector<std::int32_t>& numbers);

/// A packed DOS date and time as "09 Mar 1997 18:49"; "unknown" when it
/// names no moment.
std::string sectionTimeText(std::uint32_t packed);

/// The log line of an incomplete index: "Incomplete: FOO.ZIP (AREA),
/// missing 2, 5-6 of 6, newest section 09 Mar 1997 18:49" ("of total
/// unknown" when the index gives no usable total).
std::string incompleteText(const IndexRecord& record, const MissingSections& missing);

/// What to ask for of an incomplete file: the missing numbers, and with
/// an unknown total "from N on" behind the highest listed; empty when
/// nothing is to be asked for (every section listed, some twice).
std::string sectionsToAskFor(const MissingSections& missing);

/// The files of a run whose sections must be posted again.
class MissingList {
 public:
  /// One line: the area, the file name and what to ask for.
  void add(std::string_view area, std::string_view fileName, std::string_view sections);
  bool empty() const { return entries_.empty(); }
  /// The lines, sorted by area (byte order; a file's place in the walk
  /// within its area), each "AREA FILE.ZIP sections 2, 5-6" and CR LF.
  std::string text() const;
  /// Writes the list to `path` by a hidden temporary file renamed over
  /// it, so a reader never sees half a list; with nothing to ask for, a
  /// list of an earlier run is removed. False when that failed (an old
  /// list is then left whole).
  [[nodiscard]] bool write(Platform& platform, std::string_view path) const;

 private:
  struct Entry {
    std::string area;
    std::string line;
  };
  std::vector<Entry> entries_;
};

}  // namespace zumbra
