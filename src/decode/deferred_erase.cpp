#include "decode/deferred_erase.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "decode/decode_context.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"

namespace zumbra {

void DeferredErases::flush(const DecodeContext& run) {
  if (pending_.empty()) return;
  Platform& platform = run.platform;
  std::vector<PendingErase> group = std::move(pending_);
  pending_.clear();

  // One sync for each directory the files went to: they mostly share one
  // file system, whose second sync finds nothing left to write.
  struct Synced {
    std::string directory;
    bool ok;
  };
  std::vector<Synced> synced;
  auto durable = [&](const std::string& placedPath) {
    std::string directory = justPathName(placedPath);
    auto found = std::find_if(synced.begin(), synced.end(),
                              [&](const Synced& s) { return s.directory == directory; });
    if (found != synced.end()) return found->ok;
    bool ok = platform.syncFileSystem(placedPath);
    synced.push_back({directory, ok});
    return ok;
  };

  for (PendingErase& entry : group) {
    run.console.writePlain("Erasing index and uue files...");
    if (!durable(entry.placedPath)) {
      // Not on the disk for sure: the index, its sections and the marker
      // stay for the next run.
      run.log.line("Can't sync: " + shownPath(platform, entry.placedPath), logkind::kError);
      run.console.writeColored("Error!\r\n", color::kLightRed);
      continue;
    }
    std::string failed;
    if (!eraseIndexFiles(platform, entry.basePath, entry.record, &failed)) {
      run.log.line("Can't erase: " + failed, logkind::kError);
    }
    if (run.log.full()) run.log.line("Erased uue & index.", logkind::kDetail);
    run.console.writeColored("Ok\r\n", color::kLightGreen);
    // The marker goes once nothing is left to resume: the index is gone.
    if (!entry.markerPath.empty() && !platform.exists(entry.basePath + entry.record.indexName) &&
        !platform.removeFile(entry.markerPath)) {
      run.log.line("Can't erase: " + shownPath(platform, entry.markerPath), logkind::kError);
    }
  }
}

}  // namespace zumbra
