// Index files for tests, written byte by byte without the system's own
// writer, so that a fault in the writer cannot hide a fault in the reader;
// and the status block of an index file read back for the checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zumbra::testing {

/// One section entry of a test index.
struct TestSection {
  std::string file;  ///< section file name in the base directory
  std::int32_t number = 1;
  std::uint32_t messageTime = 0;  ///< packed DOS date and time
  std::vector<TestSection> duplicates;
};

/// Everything an index file holds, with values a scanner would write.
struct TestIndex {
  std::string fileName;
  std::string areaTag = "TEST.AREA";
  std::string indexName;
  std::string fromName = "Ivan Petrov";
  std::string toName = "All";
  std::string messageDate = "09 Mar 97  18:49:00";
  std::string subject;
  std::vector<TestSection> sections;
  /// 0 means "as many as listed".
  std::int32_t totalSections = 0;
  std::uint32_t fileTime = 0;
  std::int32_t badErrorLevel = 0;
  std::uint8_t freezed = 0;
  std::uint8_t noDescription = 0;
  std::uint8_t dupe = 0;
  std::uint8_t movedToDupes = 0;
  /// Written instead of the real section count when set (damage tests).
  std::optional<std::int32_t> sectionCountOverride;
};

/// The bytes of the index file.
std::string indexBytes(const TestIndex& index);
/// Writes the index file to the host path `path`.
void writeIndex(const std::string& path, const TestIndex& index);

/// The status block fields of an index file as read back.
struct TestIndexStatus {
  bool valid = false;  ///< signature and layout could be read
  std::string fileName;
  std::string indexName;
  std::size_t sectionCount = 0;
  std::int32_t totalSections = 0;
  std::uint32_t fileTime = 0;
  std::int32_t badErrorLevel = 0;
  std::uint8_t freezed = 0;
  std::uint8_t complete = 0;
  std::uint8_t dupe = 0;
  std::uint8_t movedToDupes = 0;
};

/// Parses the index file at the host path `path` (missing: not valid).
TestIndexStatus readIndexStatus(const std::string& path);

/// A packed DOS date and time.
std::uint32_t dosTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace zumbra::testing
