/*
 * Works out which sections an index lacks and puts the result into words. `missingSections` does
 * the counting, and its result feeds both the log line and the request text, which share one
 * compact number format. `MissingList` collects finished request lines during a run and writes
 * them out sorted, or removes the old list when there are none.
 */
#include "decode/missing_sections.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "decode/index_file.h"
#include "platform/dos_time.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

// Marks the listed numbers in a table, then walks it, so order and repeats do not matter. Sections
// 4, 1, 3 with total 6 lack 2, 5 and 6; with total 0 they lack only 2.
MissingSections missingSections(const IndexRecord& record) {
  MissingSections result;
  // A listed number is one whose high 16 bits are 0, as the lookup takes it.
  std::vector<bool> listed(static_cast<std::size_t>(kHighestSection) + 1, false);
  for (const SectionEntry& entry : record.sections) {
    std::int32_t n = entry.number();
    // Keeps the table index in range; a skipped entry does not count for the newest time either.
    if (n < 1 || n > kHighestSection) continue;
    listed[static_cast<std::size_t>(n)] = true;
    result.highest = std::max(result.highest, n);
    result.newestTime = std::max(result.newestTime, entry.messageTime());
  }
  const auto total =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(record.totalSections()) & 0xFFFFu);
  result.totalKnown = total >= 1 && result.highest <= total;
  result.total = result.totalKnown ? total : 0;
  // Both values are at most 65535, so the walk stays inside the table.
  const std::int32_t last = result.totalKnown ? total : result.highest;
  for (std::int32_t n = 1; n <= last; ++n) {
    if (!listed[static_cast<std::size_t>(n)]) result.missing.push_back(n);
  }
  return result;
}

std::string compactNumberList(const std::vector<std::int32_t>& numbers) {
  if (numbers.empty()) return "none";
  std::string out;
  // Each round takes one run of consecutive numbers. For 2, 5, 6, 7 the first gives "2", the
  // second moves `j` from 1 to 3 and gives "5-7".
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += numberText(numbers[i]);
    if (j > i) out += "-" + numberText(numbers[j]);
    i = j + 1;
  }
  return out;
}

std::string sectionTimeText(std::uint32_t packed) {
  // This test must come first: the month is used as an array index below.
  if (!isValidDosTime(packed)) return "unknown";
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalTime t = unpackDosTime(packed);
  return formatText("%02d %s %04d %02d:%02d",
                    {t.day, std::string(kMonths[static_cast<std::size_t>(t.month - 1)]), t.year,
                     t.hour, t.minute});
}

std::string incompleteText(const IndexRecord& record, const MissingSections& missing) {
  std::string total = missing.totalKnown ? numberText(missing.total) : "total unknown";
  return "Incomplete: " + record.fileName + " (" + record.areaTag + "), missing " +
         compactNumberList(missing.missing) + " of " + total + ", newest section " +
         sectionTimeText(missing.newestTime);
}

// With 2 missing, 4 the highest and no total, the text is "2, from 5 on"; with no section listed
// it is "from 1 on".
std::string sectionsToAskFor(const MissingSections& missing) {
  std::string out = missing.missing.empty() ? "" : compactNumberList(missing.missing);
  if (!missing.totalKnown) {
    if (!out.empty()) out += ", ";
    out += "from " + numberText(missing.highest + 1) + " on";
  }
  return out;
}

// The line is built at once; the area is kept apart only as the sort key.
void MissingList::add(std::string_view area, std::string_view fileName, std::string_view sections) {
  entries_.push_back({std::string(area), std::string(area) + " " + std::string(fileName) +
                                             " sections " + std::string(sections)});
}

std::string MissingList::text() const {
  std::vector<const Entry*> order;
  for (const Entry& e : entries_) order.push_back(&e);
  // The stable sort keeps the order of the `add` calls within an area, and sorting pointers leaves
  // `entries_` unchanged.
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->area < b->area; });
  std::string out;
  for (const Entry* e : order) out += e->line + "\r\n";
  return out;
}

bool MissingList::write(Platform& platform, std::string_view path) const {
  if (entries_.empty()) return deleteIfExists(platform, path);
  const std::string content = text();
  return replaceFileAtomically(
      platform, path, [&](File& out) { return out.write(content.data(), content.size()); });
}

}  // namespace zumbra
