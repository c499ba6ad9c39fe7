#include "app/base_walk.h"

#include <memory>
#include <string>

#include "app/run_context.h"
#include "config/startup_locks.h"
#include "decode/base_scan.h"
#include "decode/decode_driver.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/dupe_base.h"
#include "support/file_utils.h"
#include "support/line_reader.h"
#include "support/run_locks.h"
#include "base/text.h"

namespace zumbra {

namespace {

// The lock of the base is taken when its walk begins (the configured base
// has it from the start). A base held by another run is skipped, the run
// ending with exit code 75; the temporaries of dead runs in it are swept.
bool claimBase(RunContext& run, const std::string& basePath) {
  switch (run.locks.lockDirectory(run.platform, basePath)) {
    case RunLocks::Taken::kHeld: break;
    case RunLocks::Taken::kBusy: {
      std::string message = anotherRunMessage(shownDirectory(run.platform, basePath));
      run.platform.errorWrite(message);
      run.log.line(message.substr(0, message.size() - 1), logkind::kError);
      run.baseRefused = true;
      return false;
    }
    case RunLocks::Taken::kFailed: baseNotWritable(run.platform, basePath);
  }
  sweepTemporaries(run.platform, basePath);
  return true;
}

// Notes whether the walks saw a request to stop, so that the walk over a
// list ends with the walk that was stopped.
class AbortWatch : public PlatformWrapper {
 public:
  explicit AbortWatch(Platform& target) : PlatformWrapper(target) {}
  bool escapeRequested() override {
    bool requested = PlatformWrapper::escapeRequested();
    if (requested) aborted_ = true;
    return requested;
  }
  bool aborted() const { return aborted_; }

 private:
  bool aborted_ = false;
};

class Walker {
 public:
  Walker(RunContext& run, IndexFileHandler& handler)
      : run_(run), watch_(run.platform),
        context_{watch_, run.console, run.log, run.stats, handler} {}

  bool aborted() const { return watch_.aborted(); }

  // One walk of the base directory `basePath` with `mask`; the base
  // directory stays changed for the driver and for later list lines.
  void scan(const std::string& basePath, const std::string& mask) {
    run_.settings.basePath = basePath;
    if (!claimBase(run_, basePath)) return;
    BaseScanSettings settings;
    settings.basePath = basePath;
    settings.sortByArea = run_.options.sortByArea;
    settings.onlyArea = run_.options.onlyArea;
    scanBase(context_, settings, mask);
  }

  // A name or mask with or without a directory: its absolute form gives
  // the base directory and the mask.
  void scanPath(const std::string& path) {
    std::string full = run_.platform.absolutePath(path);
    scan(addBackslash(justPathName(full)), justFileName(full));
  }

 private:
  RunContext& run_;
  AbortWatch watch_;
  BaseScanContext context_;
};

void walkList(RunContext& run, Walker& walker) {
  Platform& platform = run.platform;
  std::unique_ptr<File> file = platform.open(run.options.indexListFile, OpenMode::kRead);
  if (!file) {
    run.console.writeColored("Can't open index list: " + run.options.indexListFile + "\r\n",
                             color::kLightRed);
    run.log.line("Can't open index list: " + run.options.indexListFile, logkind::kError);
    return;
  }
  LineReader reader(*file);
  std::string_view line;
  while (!walker.aborted() && reader.next(line)) {
    std::string entry = trimBlanks(line);
    // An empty line names nothing; as a mask it would walk the whole base.
    if (entry.empty()) continue;
    if (justPathName(entry).empty()) entry.insert(0, run.settings.basePath);
    walker.scanPath(entry);
  }
  file->close();
}

}  // namespace

void walkBase(RunContext& run, IndexFileHandler& handler) {
  Walker walker(run, handler);
  if (!run.options.indexArguments.empty()) {
    for (const std::string& argument : run.options.indexArguments) {
      if (walker.aborted()) break;
      walker.scanPath(argument);
    }
  } else if (run.options.indexListFile.empty()) {
    walker.scan(run.settings.basePath, std::string(kDefaultIndexMask));
  } else {
    walkList(run, walker);
  }
}

DecodeSession::DecodeSession(RunContext& run)
    : run_(run), dupes_(openDupeBase(run.platform, run.programDir)) {
  driver_ = std::make_unique<DecodeDriver>(run.decodeContext(), dupes_.get());
}

DecodeSession::~DecodeSession() = default;

void DecodeSession::walk() { walkBase(run_, *driver_); }

void DecodeSession::finish() {
  closeDupeBase(dupes_);
  if (!run_.decodedNames.empty() && !run_.settings.lastDecodedList.empty() &&
      !writeLastDecodedList(run_.platform, run_.settings.lastDecodedList, run_.decodedNames)) {
    run_.log.line("Can't write: " + run_.settings.lastDecodedList + " (" +
                      run_.platform.lastErrorText() + ")",
                  logkind::kError);
  }
}

}  // namespace zumbra
