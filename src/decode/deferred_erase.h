// Erasing placed files' indexes in groups. Before an index and its section
// files may go, the placed file must be on the disk for sure; one sync of
// the file system for many placed files costs what a sync per file would
// cost once. The placed files wait here with their indexes and place
// markers; a killed run leaves each of them with its marker, and the next
// run finds it placed and erases it then.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "decode/index_file.h"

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
  /// Placed files that wait at most before they are synced and their
  /// indexes erased.
  static constexpr std::size_t kGroupSize = 256;

  void add(PendingErase entry) { pending_.push_back(std::move(entry)); }
  bool full() const { return pending_.size() >= kGroupSize; }
  bool empty() const { return pending_.empty(); }

  /// Makes the placed files durable, one sync per file system (asked
  /// through the first placed file of each directory), then erases each
  /// index whose file is on the disk for sure and removes its marker.
  /// A file that could not be synced keeps its index and marker ("Can't
  /// sync: "), so the next run completes it.
  void flush(const DecodeContext& run);

 private:
  std::vector<PendingErase> pending_;
};

}  // namespace zumbra
