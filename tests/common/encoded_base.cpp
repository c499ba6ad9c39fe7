/*
 * Turns the description of an encoded file into files on disk: gaps in the description are filled
 * in, the data is encoded into section texts, these are written out, and the index that lists them
 * follows last. The returned contents and names let a test compare a decode with what went in.
 */
#include "common/encoded_base.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/temp_dir.h"

namespace zumbra::testing {

WrittenFile writeEncodedFile(const std::string& baseDir, EncodedFile file, int serial) {
  WrittenFile written;
  if (file.prefix.empty()) {
    char buf[16];
    // The remainder keeps the default prefix at five characters; with three section digits the
    // name fills the eight of DOS 8.3, as in F0012003.UUE.
    std::snprintf(buf, sizeof buf, "F%04d", serial % 10000);
    file.prefix = buf;
  }
  if (file.data.empty()) {
    file.data = randomBytes(3000 + 517 * static_cast<std::size_t>(serial),
                            static_cast<std::uint32_t>(serial));
  }
  written.data = file.data;
  std::string lower = file.name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> texts = makeSectionTexts(
      file.data, file.postedName.empty() ? lower : file.postedName, file.sections, file.text);
  TestIndex index = file.index;
  index.fileName = file.name;
  index.indexName = file.indexName.empty() ? file.prefix + "000.J01" : file.indexName;
  if (index.subject.empty()) index.subject = file.name + " test file";
  if (file.listed.empty()) {
    for (int i = 1; i <= file.sections; ++i) file.listed.push_back(i);
  }
  if (index.totalSections == 0) index.totalSections = file.sections;
  for (int i = 1; i <= file.sections; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%03d.UUE", file.prefix.c_str(), i);
    written.sectionFiles.push_back(buf);
    writeFile(baseDir + buf, texts[static_cast<std::size_t>(i - 1)]);
  }
  for (int n : file.listed) {
    TestSection s;
    // Listed numbers start at 1 and must not exceed the section count, as they index sectionFiles.
    s.file = written.sectionFiles[static_cast<std::size_t>(n - 1)];
    s.number = n;
    s.messageTime = dosTime(1997, 3, 9, 18, 49, 0);
    index.sections.push_back(s);
  }
  // Runs after the defaults are set, so its changes, a new indexName included, are what gets
  // written and returned.
  if (file.editIndex) file.editIndex(index);
  written.indexName = index.indexName;
  writeIndex(baseDir + index.indexName, index);
  return written;
}

}  // namespace zumbra::testing
