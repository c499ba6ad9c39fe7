// Section files for tests, made from the output of the real `uuencode`:
// the encoded lines cut into sections, each wrapped in a message text with
// the section headers and "sum -r/size" trailers that multi-part posts
// carry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zumbra::testing {

/// The lines "begin ..." to "end" that `uuencode` makes of `data` under
/// `name` (no line ends). Throws when uuencode cannot be run.
std::vector<std::string> uuencodeLines(const std::string& data, const std::string& name);

/// The BSD `sum -r` checksum of `data`.
std::uint16_t bsdSum(const std::string& data);

/// Deterministic pseudo-random bytes.
std::string randomBytes(std::size_t size, std::uint32_t seed);

struct SectionTextOptions {
  /// Message text before the section header of every section (CR LF
  /// lines); the first section's text is what the description comes from.
  std::vector<std::string> firstMessageLines;
  std::vector<std::string> otherMessageLines;
  /// Lines after the last section's trailers (tear line, origin...).
  std::vector<std::string> trailerLines{"", "--- Test 1.0", " * Origin: Test (2:5020/1)"};
  /// Writes the "section N of ..." header lines.
  bool headers = true;
  /// The header line of section `s` of `count` for `name`; when empty, the
  /// "section N of uuencode 5.25 of file NAME    by R.E.M." form.
  std::function<std::string(int s, int count, const std::string& name)> header;
  /// Writes the "sum -r/size ... section ..." line of every section: the BSD
  /// sum and size of the section's encoded lines, each with a line feed.
  bool sectionSums = true;
  /// Writes the "sum -r/size ... entire input file" line of the last section.
  bool entireSum = true;
  /// Line end of the section files.
  std::string lineEnd = "\r\n";
};

/// The texts of `count` section files holding `data` encoded under `name`.
std::vector<std::string> makeSectionTexts(const std::string& data, const std::string& name,
                                          int count, const SectionTextOptions& options = {});

}  // namespace zumbra::testing
