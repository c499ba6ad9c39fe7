// The scanner's side of the base: index files and section files written,
// and the base itself as the state by which sections of one file are
// joined across messages, packets and runs.
//
// Matching state lives in reserved bytes of the index, which the decoder
// keeps unchanged: in each section block at 8 the CRC-32 of the section's
// code lines, at 12 the CRC-32 of the message's identity, at 16 the packed
// time of receipt; in the status block at 28 the CRC-32 of the posted name
// upper-cased.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decode/index_file.h"

namespace zumbra {

class File;
class LogWriter;
class Platform;

inline constexpr std::size_t kCodeCrcOffset = 8;
inline constexpr std::size_t kIdentityOffset = 12;
inline constexpr std::size_t kReceiptOffset = 16;
inline constexpr std::size_t kNameCrcOffset = 28;
/// Indexes that `ScanBase::flush` writes between two syncs at most: each
/// holds an open temporary until it is renamed, so a packet of any size
/// keeps few descriptors.
inline constexpr std::size_t kIndexesPerSync = 64;

std::uint32_t readLe32(const std::uint8_t* bytes);
void writeLe32(std::uint8_t* bytes, std::uint32_t value);

/// The name an index gives a posted name: the name as posted, or its 8.3
/// form when its name part is longer than eight characters or its
/// extension longer than three. Empty when the name cannot be taken: empty,
/// "." or "..", longer than 255, holding "/", "\", ":", a NUL or a control
/// character, or (once reduced) a name the decoder would not take.
std::string indexFileName(std::string_view posted);

/// The packed DOS time of a message date ("DD Mon YY  HH:MM:SS" or "Www DD
/// Mon YY HH:MM"; years 80 to 99 are 19xx, others 20xx); 0 when it cannot
/// be read.
std::uint32_t messageDosTime(std::string_view date);

/// Whole days from the packed time `from` to `to` (negative when earlier).
long daysBetween(std::uint32_t from, std::uint32_t to);

/// One section found in mail, ready to be placed in the base.
struct SectionOffer {
  std::string areaTag;  ///< upper case
  std::string postedName;
  std::string fromName;
  std::string toName;
  std::string messageDate;
  std::string subject;
  std::int32_t number = 0;
  std::int32_t total = 0;  ///< 0 while unknown
  std::uint32_t codeCrc = 0;
  std::uint32_t identity = 0;
  std::uint32_t receipt = 0;
  std::uint32_t messageTime = 0;
};

enum class Placement {
  kNewIndex,     ///< the first section of a new index
  kJoined,       ///< a section the index did not list yet
  kDuplicate,    ///< a second copy, stored as a duplicate entry
  kOverwritten,  ///< a second copy that replaced the listed section file
  kSkippedCopy,  ///< a second copy dropped (SECTIONEXIST SKIP)
  kTaken,        ///< the message was taken already: nothing added
  kRefusedName,  ///< the posted name cannot be a file name
  kFailed,       ///< the section file could not be put in place
};

struct PlaceResult {
  Placement placement = Placement::kFailed;
  const IndexRecord* record = nullptr;  ///< the index it went to
  bool complete = false;                ///< the index is complete now
  std::string sectionFile;              ///< its name in the base
};

/// What a copy of a listed section becomes.
enum class CopyRule { kRename, kOverwrite, kSkip };

class ScanBase {
 public:
  /// `basePath` ends in a separator.
  ScanBase(Platform& platform, std::string basePath);

  /// Finishes erase journals of killed runs, loads every index of the base,
  /// and removes section files a killed scan left that no index lists.
  void load(LogWriter& log);
  /// Removes incomplete indexes (and their sections) whose newest section
  /// was received more than `days` days before `now`. Returns how many.
  int expire(int days, std::uint32_t now, LogWriter& log);

  /// True when a message of this identity gave this section already.
  bool taken(const SectionOffer& offer) const;
  /// Places `offer`, whose text is the closed temporary file `tempPath`
  /// beside the base: it is renamed into place (or removed when nothing is
  /// added). The index goes to disk with `flush`, which makes the section
  /// file durable before any index lists it; a section file not yet
  /// durable lies under a name no index on disk lists, so a scan after a
  /// crash removes it. Under `CopyRule::kOverwrite` it may take the name
  /// of a listed section file: the caller syncs it first then.
  PlaceResult place(const SectionOffer& offer, const std::string& tempPath, CopyRule rule);
  /// Writes every index changed since the last flush, each as a temporary
  /// file, then syncs the file system of the base (the section files and
  /// the indexes durable), renames the indexes into place and syncs again
  /// (their names durable). At most `kIndexesPerSync` indexes wait for one
  /// sync. False when one failed; `failed` names it (or the base, when a
  /// sync failed: then no index of that round was put in place).
  [[nodiscard]] bool flush(std::string& failed);

  std::size_t indexCount() const { return indexes_.size(); }

 private:
  struct Entry {
    IndexRecord record;
    std::uint32_t nameCrc = 0;
    bool dirty = false;
    bool fresh = false;     ///< not on disk yet
    std::size_t order = 0;  ///< later indexes are newer
  };
  void add(std::unique_ptr<Entry> entry);
  Entry* findIndex(const SectionOffer& offer, std::uint32_t nameCrc);
  std::string newStem();
  std::string freeDuplicateName(const std::string& stem, std::int32_t number);

  Platform& platform_;
  std::string basePath_;
  std::vector<std::unique_ptr<Entry>> indexes_;
  /// The indexes by the CRC of their posted name: a section is matched
  /// against the few of its name, not the whole base.
  std::unordered_multimap<std::uint32_t, Entry*> byName_;
  std::size_t added_ = 0;
  std::set<std::string> usedStems_;  // upper case
  std::set<std::string> usedNames_;  // upper case
};

}  // namespace zumbra
