#include "decode/base_scan.h"

#include <algorithm>

#include "base/text.h"
#include "config/run_options.h"
#include "decode/index_file.h"
#include "decode/place_marker.h"
#include "decode/run_stats.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

// Reads one index file of the base; the file is closed right after. A
// found name that no DOS file may have (a backslash or ":" in it would
// reach another directory once the name is mapped) is not opened: it
// reads as a file with a wrong signature.
IndexLoadResult readIndexFile(Platform& platform, const std::string& basePath,
                              const std::string& name) {
  if (!isSafeFileName(name)) return IndexLoadResult{};
  std::unique_ptr<File> file = platform.open(basePath + name, OpenMode::kRead);
  IndexLoadResult load = loadIndex(file.get());
  if (file) file->close();
  return load;
}

// updateIndexStatus and eraseIndexFiles act on indexName: a record that
// names another file than its own is refused.
bool namesItself(const IndexRecord& record, std::string_view fileName) {
  return equalsNoCase(record.indexName, fileName);
}

}  // namespace

// --- IndexList ---------------------------------------------------------------

IndexList::IndexList() {
  items_.reserve(500);
}
IndexList::~IndexList() = default;

bool IndexList::admits(IndexRecord& record) {
  return isComplete(record) && record.freezed() == 0 && record.badErrorLevel() == 0 &&
         record.dupe() == 0;
}

bool IndexList::insert(std::unique_ptr<IndexRecord> record, std::string fileName) {
  if (!record || !admits(*record)) return false;
  items_.push_back({std::move(record->areaTag), std::move(fileName), nextSequence_++});
  sorted_ = false;
  return true;
}

const std::vector<IndexList::Item>& IndexList::items() {
  if (!sorted_) {
    // A record inserted later goes before the records of its area that are
    // there already: equal tags in descending insertion order.
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      int order = a.areaTag.compare(b.areaTag);
      if (order != 0) return order < 0;
      return a.sequence > b.sequence;
    });
    sorted_ = true;
  }
  return items_;
}

// --- Walks -------------------------------------------------------------------

void scanBase(BaseScanContext& context, const BaseScanSettings& settings, std::string_view mask) {
  context.console.writeColored(
      "\xFE Searching base at '" + shownPath(context.platform, settings.basePath) + "'...\r\n",
      color::kLightCyan);
  // An erase that a killed run left half done is finished before the walk.
  finishEraseJournals(context.platform, context.log, settings.basePath);
  // A marker whose index went with such an erase has nothing left to resume.
  dropOrphanPlaceMarkers(context.platform, context.log, settings.basePath);
  if (!settings.onlyArea.empty()) {
    context.console.writeColored(
        "\xFE Decoding from area '" + hostText(settings.onlyArea) + "'\r\n", color::kLightCyan);
    if (context.log.full())
      context.log.line("Forced area scan of '" + hostText(settings.onlyArea) + "'",
                       logkind::kForced);
    walkUnsorted(context, settings, mask);
  } else if (settings.sortByArea) {
    walkSorted(context, settings, mask);
  } else {
    walkUnsorted(context, settings, mask);
  }
}

void walkUnsorted(BaseScanContext& context, const BaseScanSettings& settings,
                  std::string_view mask) {
  std::vector<DirEntry> found =
      context.platform.findFiles(settings.basePath + std::string(mask), attr::kArchive);
  for (const DirEntry& entry : found) {
    std::string path = settings.basePath + entry.name;
    IndexLoadResult load = readIndexFile(context.platform, settings.basePath, entry.name);
    if (abortRequested(context.platform, context.console, context.log)) return;
    if (load.readFailed) continue;
    IndexRecord* record = load.record.get();
    if (record && !namesItself(*record, entry.name)) record = nullptr;
    context.handler.decodeIndexFile(path, record);
  }
}

void walkSorted(BaseScanContext& context, const BaseScanSettings& settings, std::string_view mask) {
  IndexList list;
  context.console.writeColored("\xFE Sorting indexes...\r\n", color::kLightCyan);
  std::vector<DirEntry> found =
      context.platform.findFiles(settings.basePath + std::string(mask), attr::kArchive);
  for (const DirEntry& entry : found) {
    std::string path = settings.basePath + entry.name;
    IndexLoadResult load = readIndexFile(context.platform, settings.basePath, entry.name);
    if (!load.record) {
      context.handler.decodeIndexFile(path, nullptr);
      continue;
    }
    // Records the filter rejects are dropped silently, before any other
    // test: such a file is never touched by this walk. A short file always
    // lands here, since its status block reads as zeros.
    if (!IndexList::admits(*load.record)) {
      if (namesItself(*load.record, entry.name)) context.handler.passedOver(path, *load.record);
      continue;
    }
    if (!namesItself(*load.record, entry.name)) {
      context.handler.decodeIndexFile(path, nullptr);
      continue;
    }
    list.insert(std::move(load.record), entry.name);
  }
  for (const IndexList::Item& item : list.items()) {
    if (abortRequested(context.platform, context.console, context.log)) return;
    // Read again in its turn, as it is now: a file gone or changed since the
    // listing takes the way it would take in a walk begun now.
    std::string path = settings.basePath + item.fileName;
    IndexLoadResult load = readIndexFile(context.platform, settings.basePath, item.fileName);
    if (load.readFailed) continue;
    if (load.record && !IndexList::admits(*load.record)) continue;
    IndexRecord* record = load.record.get();
    if (record && !namesItself(*record, item.fileName)) record = nullptr;
    context.handler.decodeIndexFile(path, record);
    if (abortRequested(context.platform, context.console, context.log)) return;
  }
}

bool abortRequested(Platform& platform, Console& console, LogWriter& log) {
  if (!platform.escapeRequested()) return false;
  console.writeColored("Aborted by user!\r\n", color::kLightRed);
  log.line("! Aborted by user", logkind::kDetail);
  return true;
}

bool writeLastDecodedList(Platform& platform, std::string_view fileName,
                          const StringSet& decodedNames) {
  // Written whole under a temporary name and renamed over the old list:
  // whoever reads it never finds a list cut short.
  return replaceFileAtomically(platform, fileName, [&](File& out) {
    bool ok = true;
    for (const std::string& name : decodedNames) ok = writeLine(out, name) && ok;
    return ok;
  });
}

}  // namespace zumbra
