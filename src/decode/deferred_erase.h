// Erasing placed files' indexes in groups. Before an index and its section
// files may go, the placed file must be on the disk for sure; one sync of
// the file system for many placed files costs what a sync per file would
// cost once, and it runs on another thread while the next group is
// decoded. The placed files wait here with their indexes and place
// markers; a killed run leaves each of them with its marker, and the next
// run finds it placed and erases it then.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "decode/index_file.h"
#include "platform/platform.h"

namespace zumbra {

struct DecodeContext;

/// A placed file whose index waits to be erased.
struct PendingErase {
  std::string basePath;    ///< the base the index lies in
  IndexRecord record;      ///< the index (its name and section files)
  std::string placedPath;  ///< where the decoded file was placed
  std::string markerPath;  ///< its place marker, empty when none was written
};

class DeferredErases {
 public:
  /// Placed files that wait at most before their syncs start.
  static constexpr std::size_t kGroupSize = 256;

  explicit DeferredErases(std::size_t groupSize = kGroupSize) : groupSize_(groupSize) {}

  void add(PendingErase entry) { waiting_.push_back(std::move(entry)); }
  bool full() const { return waiting_.size() >= groupSize_; }

  /// Erases the group whose syncs the last call started, once they are
  /// done, and starts the syncs of the files waiting now (one per file
  /// system, asked through the first placed file of each directory); the
  /// run goes on meanwhile.
  void startGroup(const DecodeContext& run);
  /// Erases every file waiting: the group being synced once its syncs are
  /// done, then the rest after syncs made now.
  void flush(const DecodeContext& run);

 private:
  struct Group {
    std::vector<PendingErase> entries;
    std::vector<std::string> directories;  // where the placed files went
    std::unique_ptr<PendingSync> syncs;    // one per directory
  };
  // The syncs of the files waiting now, started; they become the group.
  Group start(Platform& platform);
  // Erases each index of `group` whose file is on the disk for sure; a
  // file that could not be synced keeps its index and marker ("Can't
  // sync: "), so the next run completes it.
  static void erase(const DecodeContext& run, Group& group);

  std::size_t groupSize_;
  std::vector<PendingErase> waiting_;
  Group syncing_;
};

}  // namespace zumbra
