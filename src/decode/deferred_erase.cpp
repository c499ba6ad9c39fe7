#include "decode/deferred_erase.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "decode/decode_context.h"
#include "output/console.h"
#include "output/log_writer.h"

namespace zumbra {

DeferredErases::Group DeferredErases::start(Platform& platform) {
  Group group;
  group.entries = std::move(waiting_);
  waiting_.clear();
  // One sync for each directory the files went to, through its first
  // placed file: they mostly share one file system, synced once.
  std::vector<std::string> firstFiles;
  for (const PendingErase& entry : group.entries) {
    std::string directory = justPathName(entry.placedPath);
    if (std::find(group.directories.begin(), group.directories.end(), directory) !=
        group.directories.end()) {
      continue;
    }
    group.directories.push_back(directory);
    firstFiles.push_back(entry.placedPath);
  }
  group.syncs = platform.startFileSystemSyncs(firstFiles);
  return group;
}

void DeferredErases::startGroup(const DecodeContext& run) {
  // The new syncs run while the last group is erased, and after.
  Group last = std::move(syncing_);
  syncing_ = Group();
  if (!waiting_.empty()) syncing_ = start(run.platform);
  if (last.syncs) erase(run, last);
}

void DeferredErases::flush(const DecodeContext& run) {
  if (syncing_.syncs) erase(run, syncing_);
  syncing_ = Group();
  if (waiting_.empty()) return;
  Group rest = start(run.platform);
  erase(run, rest);
}

void DeferredErases::erase(const DecodeContext& run, Group& group) {
  Platform& platform = run.platform;
  const std::vector<bool> synced = group.syncs->wait();
  auto durable = [&](const std::string& placedPath) {
    auto found =
        std::find(group.directories.begin(), group.directories.end(), justPathName(placedPath));
    auto at = static_cast<std::size_t>(found - group.directories.begin());
    return at < synced.size() && synced[at];
  };

  for (PendingErase& entry : group.entries) {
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
  group.entries.clear();
}

}  // namespace zumbra
