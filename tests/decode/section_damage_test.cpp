#include "decode/section_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/uue_sections.h"
#include "decode/index_file.h"
#include "platform/platform.h"

namespace zumbra {
namespace {

using testing::TempDir;
using testing::writeFile;

// One character of the fifth data line changed: the section no longer
// holds what its own line says.
std::string damaged(std::string text) {
  std::size_t at = 0;
  for (int line = 0; line < 5; ++line) at = text.find("\r\nM", at + 1);
  text[at + 12] = text[at + 12] == 'A' ? 'B' : 'A';
  return text;
}

class SectionDamageTest : public ::testing::Test {
 protected:
  SectionDamageTest() : host_(makePosixPlatform("zumbra")) {
    texts_ = testing::makeSectionTexts(testing::randomBytes(20000, 3), "foo.zip", 3);
  }

  std::string base() const { return dir_.path() + "/"; }

  // Sections 1 to 3, with `copies[n]` the copies of section n: "G" a good
  // one, "D" a damaged one.
  IndexRecord write(const std::vector<int>& damagedSections,
                    const std::vector<std::string>& copies) {
    IndexRecord record;
    record.fileName = "FOO.ZIP";
    record.setTotalSections(3);
    for (int n = 1; n <= 3; ++n) {
      SectionEntry entry;
      entry.sectionFile = "S" + std::to_string(n) + ".UUE";
      entry.setNumber(n);
      bool bad =
          std::find(damagedSections.begin(), damagedSections.end(), n) != damagedSections.end();
      const std::string& text = texts_[static_cast<std::size_t>(n - 1)];
      writeFile(base() + entry.sectionFile, bad ? damaged(text) : text);
      const std::string& kinds = copies[static_cast<std::size_t>(n - 1)];
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        SectionEntry copy;
        copy.sectionFile =
            "C" + std::to_string(n) + std::string(1, static_cast<char>('A' + k)) + ".UUE";
        copy.setNumber(n);
        writeFile(base() + copy.sectionFile, kinds[k] == 'G' ? text : damaged(text));
        entry.duplicates.push_back(copy);
      }
      record.sections.push_back(std::move(entry));
    }
    return record;
  }

  SectionDamage check(const IndexRecord& record) {
    return checkSections(*host_, sectionPathsInOrder(record, base()), record.fileName);
  }

  // The section files of each combination tried, by their names.
  std::vector<std::string> tried_;
  std::function<bool(const std::vector<std::string>&)> acceptWhen(std::string wanted) {
    return [this, wanted](const std::vector<std::string>& paths) {
      std::string names;
      for (const std::string& p : paths)
        names += (names.empty() ? "" : " ") + p.substr(base().size());
      tried_.push_back(names);
      return names == wanted;
    };
  }

  TempDir dir_;
  std::unique_ptr<Platform> host_;
  std::vector<std::string> texts_;
};

TEST_F(SectionDamageTest, DamagedSectionsAreFoundAndAskedFor) {
  IndexRecord record = write({1, 3}, {"", "", ""});
  SectionDamage damage = check(record);
  EXPECT_EQ(damage.damaged, (std::vector<std::int32_t>{1, 3}));
  EXPECT_FALSE(damage.allAgree);
  EXPECT_EQ(damagedToAskFor(damage), "1, 3");

  SectionDamage whole = check(write({}, {"", "", ""}));
  EXPECT_TRUE(whole.damaged.empty());
  EXPECT_TRUE(whole.allAgree);
  EXPECT_EQ(damagedToAskFor(whole), "1-3");
}

TEST_F(SectionDamageTest, GoodCopiesAreTriedInListOrder) {
  // Section 1 has a damaged and two good copies, section 3 two good ones:
  // the damaged copy is never tried; the combinations go in list order,
  // the last damaged section turning fastest.
  IndexRecord record = write({1, 3}, {"DGG", "", "GG"});
  SectionDamage damage = check(record);
  std::vector<UsedCopy> used;
  ASSERT_TRUE(
      tryCopies(*host_, record, base(), damage, acceptWhen("C1C.UUE S2.UUE C3A.UUE"), used));
  EXPECT_EQ(tried_, (std::vector<std::string>{"C1B.UUE S2.UUE C3A.UUE", "C1B.UUE S2.UUE C3B.UUE",
                                              "C1C.UUE S2.UUE C3A.UUE"}));
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0].number, 1);
  EXPECT_EQ(used[0].sectionFile, "C1C.UUE");
  EXPECT_EQ(used[1].number, 3);
  EXPECT_EQ(used[1].sectionFile, "C3A.UUE");
}

TEST_F(SectionDamageTest, NoCombinationWithoutAGoodCopyOfEveryDamagedSection) {
  IndexRecord record = write({1, 3}, {"GG", "", "D"});
  std::vector<UsedCopy> used;
  EXPECT_FALSE(tryCopies(*host_, record, base(), check(record), acceptWhen(""), used));
  EXPECT_TRUE(tried_.empty());
  EXPECT_TRUE(used.empty());
}

TEST_F(SectionDamageTest, TheCombinationsTriedAreBounded) {
  // Ten good copies of each of two damaged sections are a hundred
  // combinations; a hostile index could list far more.
  IndexRecord record = write({1, 2}, {"GGGGGGGGGG", "GGGGGGGGGG", ""});
  std::vector<UsedCopy> used;
  EXPECT_FALSE(tryCopies(*host_, record, base(), check(record), acceptWhen("none"), used));
  EXPECT_EQ(tried_.size(), kMostCopyCombinations);
}

}  // namespace
}  // namespace zumbra
