/*
 * Finds the damaged sections of a file and looks for duplicate copies that make it whole. Each
 * section is first checked against its own sum line; the outcome feeds the log, the text of what
 * to ask for again, and the search through the copies. That search checks each copy by its own
 * line too, then leaves the verdict on the whole file to the caller's `decode`.
 */
#include "decode/section_damage.h"

#include "base/text.h"
#include "decode/index_file.h"
#include "output/log_writer.h"
#include "platform/platform.h"

namespace zumbra {

SectionDamage checkSections(Platform& platform, const std::vector<std::string>& paths,
                            std::string_view fileName) {
  SectionDamage damage;
  // An empty list must not pass for sections that all agree.
  bool everyLine = !paths.empty();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    CheckedSection checked;
    checked.number = static_cast<std::int32_t>(i + 1);
    checked.path = paths[i];
    checked.read = checkSectionFile(platform, paths[i], fileName, i == 0, checked.sum);
    // A section unread or without a sum line is not called damaged, as nothing proves it; it only
    // rules out `allAgree`.
    if (checked.read && checked.sum.lineSeen && !checked.sum.matches()) {
      damage.damaged.push_back(checked.number);
    }
    if (!checked.read || !checked.sum.lineSeen) everyLine = false;
    damage.sections.push_back(std::move(checked));
  }
  damage.allAgree = everyLine && damage.damaged.empty();
  return damage;
}

namespace {

std::string figures(std::uint16_t sum, std::uint32_t size) {
  return numberText(sum) + "/" + numberText(static_cast<long long>(size));
}

}  // namespace

void logDamage(LogWriter& log, std::string_view fileName, const SectionDamage& damage) {
  for (const CheckedSection& s : damage.sections) {
    if (!s.read || !s.sum.lineSeen || s.sum.matches()) continue;
    log.line("Damaged section: " + numberText(s.number) + " of " + std::string(fileName) +
                 " (sum " + figures(s.sum.expectedSum, s.sum.expectedSize) + " expected, " +
                 figures(s.sum.sum, s.sum.size) + " decoded)",
             logkind::kAction);
  }
  if (damage.allAgree) log.line("Damaged: sections agree, whole file differs", logkind::kAction);
}

std::string damagedToAskFor(const SectionDamage& damage) {
  std::string out;
  if (!damage.damaged.empty()) {
    // Sections 2 and 5 damaged give "2, 5".
    for (std::int32_t n : damage.damaged) out += (out.empty() ? "" : ", ") + numberText(n);
    return out;
  }
  if (!damage.allAgree) return out;
  const auto count = static_cast<long long>(damage.sections.size());
  // Three sections that all agree give "1-3".
  return count == 1 ? "1" : "1-" + numberText(count);
}

bool tryCopies(Platform& platform, const IndexRecord& record, std::string_view basePath,
               const SectionDamage& damage,
               const std::function<bool(const std::vector<std::string>& paths)>& decode,
               std::vector<UsedCopy>& used) {
  used.clear();
  if (damage.damaged.empty()) return false;
  // The copies of each damaged section that hold what their own line says.
  struct Choices {
    std::int32_t number;
    // These point into `record`, which must stay unchanged until the search returns, also while
    // `decode` runs.
    std::vector<const SectionEntry*> copies;
  };
  std::vector<Choices> choices;
  for (std::int32_t n : damage.damaged) {
    const SectionEntry* entry = findSection(record, n);
    if (!entry) return false;
    Choices c{n, {}};
    for (const SectionEntry& copy : entry->duplicates) {
      // More good copies than combinations can be tried are not read.
      if (c.copies.size() >= kMostCopyCombinations) break;
      if (!isSafeFileName(copy.sectionFile)) continue;
      const std::string path = std::string(basePath) + copy.sectionFile;
      if (path.size() > 255) continue;
      SectionSum sum;
      if (checkSectionFile(platform, path, record.fileName, n == 1, sum) && sum.matches()) {
        c.copies.push_back(&copy);
      }
    }
    // A damaged section without a good copy leaves no combination whose
    // sections all hold what their lines say.
    if (c.copies.empty()) return false;
    choices.push_back(std::move(c));
  }
  std::vector<std::string> paths;
  // Section n stands at index n - 1, which the replacement below relies on.
  for (const CheckedSection& s : damage.sections) paths.push_back(s.path);
  // An odometer over the choices, the last damaged section turning fastest.
  std::vector<std::size_t> at(choices.size(), 0);
  for (std::size_t tried = 0; tried < kMostCopyCombinations; ++tried) {
    // Each try starts from the original paths.
    std::vector<std::string> combination = paths;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      combination[static_cast<std::size_t>(choices[k].number - 1)] =
          std::string(basePath) + choices[k].copies[at[k]]->sectionFile;
    }
    if (decode(combination)) {
      for (std::size_t k = 0; k < choices.size(); ++k) {
        used.push_back({choices[k].number, choices[k].copies[at[k]]->sectionFile});
      }
      return true;
    }
    // With two copies of the first damaged section and three of the second, `at` runs 0,0 0,1 0,2
    // 1,0 1,1 1,2. The next step wraps the first position as well, which means that all six were
    // tried.
    std::size_t k = choices.size();
    while (k > 0) {
      --k;
      if (++at[k] < choices[k].copies.size()) break;
      at[k] = 0;
      if (k == 0) return false;
    }
  }
  // Reached only when the limit ends the search with combinations left: three sections of five
  // copies make 125, of which 64 are tried.
  return false;
}

}  // namespace zumbra
