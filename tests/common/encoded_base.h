// Encoded files written into a base as the scanner leaves them: section
// files of real UUE lines and an index file, for tests of the decode.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/index_builder.h"
#include "common/uue_sections.h"

namespace zumbra::testing {

/// One encoded file to put into the base.
struct EncodedFile {
  std::string name = "FOO.ZIP";  ///< fileName of the index
  /// The name in the headers and the begin line; `name` in lower case when
  /// empty.
  std::string postedName;
  std::string data;  ///< the decoded contents; random when empty
  int sections = 1;
  std::string prefix;     ///< 5-character section prefix; chosen when empty
  std::string indexName;  ///< name of the index file; prefix + "000.J01" when empty
  SectionTextOptions text;
  TestIndex index;  ///< everything else of the index
  /// Sections listed in the index, by number (default 1..sections).
  std::vector<int> listed;
  /// Changes the index as a scanner might have written it (duplicates, a
  /// total of 0, numbers in another order) just before it is written.
  std::function<void(TestIndex&)> editIndex;
};

/// What the fixture wrote for an encoded file.
struct WrittenFile {
  std::string data;
  std::string indexName;                  ///< name of the index file
  std::vector<std::string> sectionFiles;  ///< names, in section order
};

/// Writes the sections and the index of `file` into the host directory
/// `baseDir` (ending in "/"). `serial` picks the section prefix ("F0001")
/// and the random contents when they are not given.
WrittenFile writeEncodedFile(const std::string& baseDir, EncodedFile file, int serial);

}  // namespace zumbra::testing
