// Index files: the binary description of one encoded file and its
// sections, written by the companion scanner into the base directory.
//
// Layout (little-endian): the signature 00 00 00 14; seven texts, each a
// length byte and that many bytes (fileName, areaTag, indexName, fromName,
// toName, messageDate, subject); a signed 32-bit section count and the
// section entries; the 61-byte status block. A section entry is its
// sectionFile text, a 44-byte block (number, messageTime, 36 reserved
// bytes), a signed 32-bit duplicate count and the duplicates, each again a
// section entry. Bytes after the status block are ignored.
//
// Index files arrive through echomail, which anyone can write to: loading
// never recurses, builds no more entries than the data holds, and refuses
// names that could leave the base directory or act as wildcards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class File;
class LogWriter;
class Platform;

/// The signature that begins every index file (the bytes 00 00 00 14).
inline constexpr std::uint32_t kIndexSignature = 0x14000000;
inline constexpr std::size_t kSectionBlockSize = 44;
inline constexpr std::size_t kStatusBlockSize = 61;

/// One section of an encoded file, with the further copies of it that
/// came in other messages.
struct SectionEntry {
  SectionEntry() = default;
  /// Copies the whole tree of duplicates, without recursion.
  SectionEntry(const SectionEntry& other);
  SectionEntry(SectionEntry&& other) noexcept = default;
  SectionEntry& operator=(const SectionEntry& other);
  SectionEntry& operator=(SectionEntry&& other) noexcept = default;
  /// Frees the whole tree of duplicates, without recursion.
  ~SectionEntry();

  /// Section number: 1 for the first section.
  std::int32_t number() const;
  void setNumber(std::int32_t value);
  /// Packed DOS date and time of the message that carried the section.
  std::uint32_t messageTime() const;
  void setMessageTime(std::uint32_t value);

  std::string sectionFile;  ///< name of the section file in the base directory
  std::array<std::uint8_t, kSectionBlockSize> block{};  ///< kept byte for byte
  std::vector<SectionEntry> duplicates;
};

/// One encoded file as described by an index file. The status fields are
/// views of the 61-byte status block, which a rewrite reproduces byte for
/// byte.
struct IndexRecord {
  std::string fileName;
  std::string areaTag;
  std::string indexName;
  std::string fromName;
  std::string toName;
  std::string messageDate;
  std::string subject;
  std::vector<SectionEntry> sections;
  std::array<std::uint8_t, kStatusBlockSize> status{};

  std::int32_t totalSections() const;
  void setTotalSections(std::int32_t value);
  /// Packed DOS date and time for the decoded file; 0 for none.
  std::uint32_t fileTime() const;
  void setFileTime(std::uint32_t value);
  /// 0, or the exit code of the external decoder that failed on the file.
  std::int32_t badErrorLevel() const;
  void setBadErrorLevel(std::int32_t value);
  std::int32_t fileSize() const;
  void setFileSize(std::int32_t value);
  std::uint8_t freezed() const;
  void setFreezed(std::uint8_t value);
  std::uint8_t noDescription() const;
  void setNoDescription(std::uint8_t value);
  /// The result of the last `isComplete`.
  std::uint8_t complete() const;
  void setComplete(std::uint8_t value);
  std::uint8_t dupe() const;
  void setDupe(std::uint8_t value);
  std::uint8_t movedToDupes() const;
  void setMovedToDupes(std::uint8_t value);
};

enum class IndexLoadStatus {
  kOk,            ///< a record was read
  kBadSignature,  ///< the file does not begin with the signature
  kBadName,       ///< a file name in it is empty, begins with ".", or holds
                  ///< a control character or one of < > : " / \ | ? *
};

struct IndexLoadResult {
  IndexLoadStatus status = IndexLoadStatus::kBadSignature;
  /// The record when `status` is kOk, else null.
  std::unique_ptr<IndexRecord> record;
  /// True when some read could not be served in full (a short file, a
  /// read error, a file that is not open): that item and everything after
  /// it read as zeros. This is the stream's error state of the walks.
  bool readFailed = false;
};

/// True when `name` may name a file inside the base directory: not empty,
/// not beginning with "." (so neither "." nor ".." nor a hidden name), no
/// control character and none of < > : " / \ | ? *.
bool isSafeFileName(std::string_view name);

/// Reads an index file from `file` (null: a file that could not be opened,
/// which reads as all zeros) through a 4096-byte buffer. Counts larger than
/// the data end at the end of the data; an entry cut by the end is dropped.
IndexLoadResult loadIndex(File* file);
inline IndexLoadResult loadIndex(File& file) {
  return loadIndex(&file);
}

/// Writes `record` in the index layout, starting with the signature (texts
/// cut to 255 bytes, counts of the lists as they are). False when a write
/// failed.
bool storeIndex(const IndexRecord& record, File& file);

/// True when totalSections (its low 16 bits as N) is at least 1, no more
/// sections are listed than totalSections, and sections 1 to N are all
/// listed. The result is also stored in `complete`.
bool isComplete(IndexRecord& record);

/// The first listed section with this number, or null (duplicates are not
/// searched). A number with any of its high 16 bits set is never found.
const SectionEntry* findSection(const IndexRecord& record, std::int32_t number);
SectionEntry* findSection(IndexRecord& record, std::int32_t number);

/// `directory` + the section file of sections 1, 2, ... in order (each path
/// cut at 255 characters), up to the first number the record does not list
/// or its number of listed sections.
std::vector<std::string> sectionPathsInOrder(const IndexRecord& record, std::string_view directory);

/// Rewrites `basePath` + indexName with the record (atomically: a temporary
/// file beside it replaces it) and logs "Status updated!" with kind 2. False
/// when the file could not be written (nothing reported) or indexName is not
/// a safe name.
[[nodiscard]] bool updateIndexStatus(Platform& platform, LogWriter& log, std::string_view basePath,
                                     const IndexRecord& record);

/// The hidden name under which an index is kept while its files are erased.
std::string eraseJournalName(std::string_view indexName);

/// Erases `basePath` + indexName and its section files so that a run killed
/// on the way can finish the work: the index is first renamed to its erase
/// journal (`eraseJournalName`), then the section files are deleted
/// (`eraseSectionFiles`), then the journal. False when a step failed (an
/// index that cannot be renamed keeps everything; a section that cannot be
/// deleted keeps the journal); `failedPath` (when given) then names the
/// first file that could not be renamed or deleted.
[[nodiscard]] bool eraseIndexFiles(Platform& platform, std::string_view basePath,
                                   const IndexRecord& record, std::string* failedPath = nullptr);

/// Deletes `basePath` + sectionFile of every listed section and of its
/// direct duplicates, in list order (duplicates of duplicates stay). False
/// when a deletion failed (`failedPath` as above); missing files are no
/// failure.
[[nodiscard]] bool eraseSectionFiles(Platform& platform, std::string_view basePath,
                                     const IndexRecord& record, std::string* failedPath = nullptr);

/// Finishes the erases that a killed run left in `basePath` (ending in a
/// separator): a section file an erase journal lists is deleted when no
/// index file of the base lists it and it is not newer than the journal;
/// then the journal goes. Logs each finished journal. Section files that no
/// journal names are never touched: they may be the scanner's unfinished
/// work.
void finishEraseJournals(Platform& platform, LogWriter& log, std::string_view basePath);

}  // namespace zumbra
