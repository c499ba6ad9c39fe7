// The base scan: walks the index files of the base directory that match a
// mask, in directory order or sorted by area tag, and hands each one to
// the per-file decode driver. Also the Escape check of the walks and the
// list of decoded files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_set.h"

namespace zumbra {

class Console;
class LogWriter;
class Platform;
struct IndexRecord;
struct RunStats;

/// The per-file decode driver as the walks see it.
class IndexFileHandler {
 public:
  virtual ~IndexFileHandler() = default;
  /// Takes one index file: `fullName` is the base path followed by the
  /// file's name; `record` is null when the file is invalid (wrong
  /// signature, unsafe names in it or a found name that no DOS file may
  /// have, or an indexName other than the file's own name), and the
  /// handler then reports it. The record stays owned by the
  /// walk; the handler may change its status fields.
  virtual void decodeIndexFile(const std::string& fullName, IndexRecord* record) = 0;
  /// An index of the base that the sorted walk's filter keeps from being
  /// decoded (incomplete, freezed, marked bad or a dupe); it must not be
  /// changed. Nothing by default.
  virtual void passedOver(const std::string& fullName, IndexRecord& record) {
    static_cast<void>(fullName);
    static_cast<void>(record);
  }
};

/// The values a walk reads.
struct BaseScanSettings {
  std::string basePath;     ///< UUE_PATH, ending in a backslash
  bool sortByArea = false;  ///< "-Sort"
  std::string onlyArea;     ///< "-A" as typed (shown), empty when not given
};

/// What a walk works with; all owned by the caller.
struct BaseScanContext {
  Platform& platform;
  Console& console;
  LogWriter& log;
  RunStats& stats;
  IndexFileHandler& handler;
};

/// The list of the sorted walk: records ordered by area tag (byte order,
/// a prefix first), records of one area in the reverse of the order in
/// which they were inserted. Insertion is O(1); the order is made when the
/// items are asked for, in O(n log n).
class IndexList {
 public:
  /// What orders a record, without the record: the walk reads it again
  /// when its turn comes, so a base of 100,000 indexes is sorted in a few
  /// megabytes.
  struct Item {
    std::string areaTag;
    std::string fileName;  ///< name of the file the record was read from
    std::uint64_t sequence = 0;
  };

  IndexList();
  ~IndexList();

  /// The insertion filter: complete (`isComplete`, which stores its result
  /// in the record), not freezed, not marked bad, not a dupe.
  static bool admits(IndexRecord& record);
  /// Takes the place of `record` when `admits` it and returns true;
  /// otherwise returns false. The record itself is freed either way.
  bool insert(std::unique_ptr<IndexRecord> record, std::string fileName);
  /// The records in list order.
  const std::vector<Item>& items();
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Item> items_;
  std::uint64_t nextSequence_ = 0;
  bool sorted_ = true;
};

/// Announces the base and walks it with `mask` (the counters go on from
/// the walks before, so a run's summary counts all of its walks):
/// with an area given, in directory order (also with "-Sort"); otherwise
/// sorted when "-Sort" was given, else in directory order.
void scanBase(BaseScanContext& context, const BaseScanSettings& settings, std::string_view mask);

/// The walk in directory order: each file read in full goes to the
/// handler (null record when invalid); a file whose reading failed is
/// skipped silently. Escape ends the walk before the next file.
void walkUnsorted(BaseScanContext& context, const BaseScanSettings& settings,
                  std::string_view mask);

/// The walk sorted by area tag: invalid files go to the handler at once,
/// records that `IndexList::admits` are decoded in list order afterwards,
/// the others are dropped silently. Escape is checked before and after
/// each decode.
void walkSorted(BaseScanContext& context, const BaseScanSettings& settings, std::string_view mask);

/// True when Escape was pressed (or an interrupt asked the run to stop):
/// then "Aborted by user!" is shown in colour 12 and logged.
bool abortRequested(Platform& platform, Console& console, LogWriter& log);

/// Writes every name, each followed by CR LF, to the file `fileName`, by a
/// temporary file that replaces it. False when it could not be written (the
/// old file is then left whole).
[[nodiscard]] bool writeLastDecodedList(Platform& platform, std::string_view fileName,
                                        const StringSet& decodedNames);

}  // namespace zumbra
