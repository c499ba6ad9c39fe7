// The dupe base: every file ever decoded, by size and CRC-32, in the flat
// file "vorlanx.dup" of 12-byte little-endian records (size, name value,
// content CRC) beside the program, backed up at each start into
// "vorlanx.dbk".
//
// Checks are answered from an in-memory hash index of (size, content CRC)
// built when the base is opened; new records go to the file and the index
// at once, so a check never reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class File;
class Platform;

inline constexpr std::string_view kDupeBaseName = "vorlanx.dup";
inline constexpr std::string_view kDupeBackupName = "vorlanx.dbk";
inline constexpr std::size_t kDupeRecordSize = 12;

/// One record of the base.
struct DupeRecord {
  std::uint32_t size = 0;       ///< size of the decoded file
  std::uint32_t nameValue = 0;  ///< CRC-32 register after the name, not complemented
  std::uint32_t crc = 0;        ///< CRC-32 of the decoded file's contents
};

/// The register after the characters of `fileName`, from 0xFFFFFFFF,
/// without the final complement.
std::uint32_t dupeNameValue(std::string_view fileName);

/// The open base with its index. Made by `openDupeBase`.
class DupeBase {
 public:
  /// Takes the base opened for appending, its length in whole records and
  /// its path (for messages).
  DupeBase(std::unique_ptr<File> file, std::uint64_t length, std::string path = {});
  ~DupeBase();
  DupeBase(const DupeBase&) = delete;
  DupeBase& operator=(const DupeBase&) = delete;

  /// True when a record with this size and content CRC exists.
  bool lookup(std::uint32_t size, std::uint32_t crc) const;
  /// Appends a record to the file and the index. False when the write
  /// failed; the file is then cut back to its whole records and the
  /// index stays as it was.
  [[nodiscard]] bool append(std::uint32_t size, std::uint32_t nameValue, std::uint32_t crc);
  /// Number of distinct (size, CRC) pairs in the index.
  std::size_t distinctEntries() const { return count_ + (hasZeroKey_ ? 1 : 0); }
  /// Closes the file; false when it reported an error.
  [[nodiscard]] bool close();
  /// The path of the base, as it was opened.
  const std::string& path() const { return path_; }

  /// Adds a pair to the index only (used while the base is read).
  void index(std::uint32_t size, std::uint32_t crc);
  /// Adds the pairs of `count` records in the file layout to the index.
  void indexRecords(const unsigned char* records, std::size_t count);
  /// Makes room for `records` pairs without growing while they are added.
  void reserve(std::size_t records);

 private:
  static std::uint64_t keyOf(std::uint32_t size, std::uint32_t crc) {
    return (static_cast<std::uint64_t>(size) << 32) | crc;
  }
  std::size_t slotOf(std::uint64_t key) const;
  void grow(std::size_t capacity);

  std::unique_ptr<File> file_;
  std::uint64_t length_;
  // The file stands at `length_` (the last append succeeded).
  bool atEnd_ = false;
  std::string path_;
  // Open addressing with linear probing; 0 marks a free slot, so the key 0
  // (size 0, CRC 0) is kept aside.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  bool hasZeroKey_ = false;
};

/// Opens the base in `stateDir`, the home's state directory (with a
/// trailing separator): a missing
/// base is restored from the backup or started empty; a damaged one (size 0
/// or not a multiple of 12) is replaced by the backup when there is one,
/// else cut back to its last whole record. Then writes the backup anew and
/// builds the index. A base that cannot be opened, read or backed up stops
/// the run with the fatal error "Can't work with dupebase!", followed by the
/// file's host path and the reason in parentheses.
std::unique_ptr<DupeBase> openDupeBase(Platform& platform, std::string_view stateDir);

/// Checks a file of known size and content CRC: size 0 is a dupe and is not
/// recorded; a pair already in the base is a dupe; otherwise the record is
/// appended and the answer is false.
bool dupeCheck(DupeBase& base, std::uint32_t size, std::uint32_t crc, std::string_view fileName);

/// Checks the decoded file at `path` (its size and CRC measured by
/// `fileCrc32`). A file that cannot be read is no dupe and is not recorded.
bool dupeCheck(DupeBase& base, Platform& platform, std::string_view path,
               std::string_view fileName);

/// Closes the base and frees it.
void closeDupeBase(std::unique_ptr<DupeBase>& base);

}  // namespace zumbra
