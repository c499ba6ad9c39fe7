// The per-file decode driver: takes one index file of the base through the
// whole life of its encoded file, from the admission checks to the erasing
// of the index or the rewrite of its status.
//
// No way through the driver loses an encoded file: until a decoded file is
// placed in its destination (and made durable there when the index is to
// be erased), the index and its section files stay as they are, and a
// decoded file that cannot be placed goes to the temporary bad directory
// while its sections stay in the base for the next run.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "decode/base_scan.h"
#include "decode/decode_context.h"
#include "decode/deferred_erase.h"
#include "decode/external_decoder.h"
#include "decode/missing_sections.h"
#include "support/file_utils.h"

namespace zumbra {

class DupeBase;
class Platform;
struct IndexRecord;

/// What became of one index file, counted once in the summary.
enum class FileOutcome {
  kNone,        ///< not counted: filtered out, freezed and erased, first section missing
  kDecoded,     ///< "Ok": decoded (placed, a dupe, skipped or found identical)
  kBad,         ///< "Bad": not decoded, or decoded and not placed
  kIncomplete,  ///< "Inc": sections missing, freezed or marked bad
  kInvalid,     ///< "Inv": the index file cannot be read
};

/// Raises the one counter of `stats` that `outcome` names.
void countOutcome(RunStats& stats, FileOutcome outcome);

/// Number of numbered names ("NAME.000" to "NAME.FFF") tried for one path.
inline constexpr int kNumberedNames = 4096;

/// The name (without directory) under which a file can be put at `path`:
/// the name part of `path` when nothing exists there, else the first of
/// `path` with the extension 000, 001, ... FFF (hexadecimal, upper case)
/// under which nothing exists. Hidden files and directories take a name
/// too. False when all 4096 are taken.
bool freeNumberedName(Platform& platform, std::string_view path, std::string& name);

/// Deletes the decoded file and the descriptor in the temporary directory
/// when they exist; reports nothing.
void cleanUpWorkFiles(Platform& platform, std::string_view workPath,
                      std::string_view descriptorPath);

/// The driver for one run: raises the counters of `run.stats`, adds the
/// placed files to `run.decodedNames`, and keeps the exit code of the
/// external decoders from file to file.
class DecodeDriver : public IndexFileHandler {
 public:
  /// `dupes` is the open dupe base of the run (null: no dupe check);
  /// `eraseGroup` placed files are synced together before their indexes
  /// are erased.
  DecodeDriver(const DecodeContext& run, DupeBase* dupes,
               std::size_t eraseGroup = DeferredErases::kGroupSize);

  /// Processes one index file (`record` null: an invalid one).
  void decodeIndexFile(const std::string& fullName, IndexRecord* record) override;
  /// An index the sorted walk does not decode: an incomplete one is
  /// reported as the directory-order walk reports it.
  void passedOver(const std::string& fullName, IndexRecord& record) override;

  /// Writes the list of files whose sections must be posted again to
  /// MISSINGLIST (when set); false, logged, when it cannot be written.
  [[nodiscard]] bool writeMissingList();

  /// Erases the indexes of the placed files that still wait for the sync
  /// of their group; called once the walks are over.
  void finish() { erases_.flush(run_); }

  const DecoderStatus& decoderStatus() const { return decoders_; }

 private:
  DecodeContext run_;
  DupeBase* dupes_;
  DecoderStatus decoders_;
  DirectoryIdentities directories_;
  DeferredErases erases_;
  MissingList missing_;
  // The indexes reported incomplete in this run (host paths).
  std::set<std::string> incompleteSeen_;

  /// Logs what an incomplete index lacks and lists it for MISSINGLIST.
  void reportIncomplete(const std::string& indexPath, const IndexRecord& record);
};

}  // namespace zumbra
