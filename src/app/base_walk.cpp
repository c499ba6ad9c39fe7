#include "app/base_walk.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/run_context.h"
#include "base/fatal_error.h"
#include "base/text.h"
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

namespace zumbra {

namespace {

// The lock of the base is taken when its walk begins (the configured base
// has it from the start). A base held by another run is skipped, the run
// ending with exit code 75; the temporaries of dead runs in it are swept.
bool claimBase(RunContext& run, const std::string& basePath) {
  switch (run.locks.lockDirectory(run.platform, basePath)) {
    case RunLocks::Taken::kHeld:
      break;
    case RunLocks::Taken::kBusy: {
      std::string message = anotherRunMessage(shownDirectory(run.platform, basePath));
      run.console.writeError(message, color::kLightRed);
      run.log.line(message.substr(0, message.size() - 1), logkind::kError);
      run.exitStatus.note(ExitReason::kLocked);
      return false;
    }
    case RunLocks::Taken::kFailed:
      baseNotWritable(run.platform, basePath);
  }
  sweepTemporaries(run.platform, basePath);
  return true;
}

// A base whose files cannot be erased or rewritten would have the same
// files placed again in every run while the summary says "Ok": the run
// stops before such a base is walked. A hidden temporary is made in the
// base and deleted again, as erasing and rewriting index files need (one
// left by a kill is swept). A base that does not exist has nothing to walk
// and is left to the walk.
void requireWritableBase(Platform& platform, const std::string& basePath) {
  if (!platform.isDirectory(basePath)) return;
  std::string probe;
  std::unique_ptr<File> file = createTemporaryBeside(platform, addBackslash(basePath), probe);
  bool written = file && file->close();
  if (written && !platform.removeFile(probe)) written = false;
  if (!written) {
    const std::string reason = failureReason(platform, basePath);
    fatalError("Can't write to base directory: " + shownPath(platform, basePath) + " (" + reason +
               ")");
  }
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
      : run_(run),
        watch_(run.platform),
        context_{watch_, run.console, run.log, run.stats, handler} {}

  bool aborted() const { return watch_.aborted(); }

  // One walk of the base directory `basePath` with `mask`; the base
  // directory stays changed for the driver and for later list lines.
  void scan(const std::string& basePath, const std::string& mask) {
    run_.settings.basePath = basePath;
    if (!claimBase(run_, basePath)) return;
    requireWritable(basePath);
    BaseScanSettings settings;
    settings.basePath = basePath;
    settings.sortByArea = run_.options.sortByArea;
    settings.onlyArea = run_.options.onlyAreaTyped;
    scanBase(context_, settings, mask);
  }

  // A name or mask with or without a directory: its absolute form gives
  // the base directory and the mask.
  void scanPath(const std::string& path) {
    std::string full = run_.platform.absolutePath(path);
    scan(addBackslash(justPathName(full)), justFileName(full));
  }

  // Each base directory is looked at once, when its first walk begins.
  void requireWritable(const std::string& basePath) {
    std::string host = run_.platform.hostPath(basePath);
    if (std::find(checked_.begin(), checked_.end(), host) != checked_.end()) return;
    requireWritableBase(run_.platform, basePath);
    checked_.push_back(std::move(host));
  }

 private:
  RunContext& run_;
  AbortWatch watch_;
  BaseScanContext context_;
  std::vector<std::string> checked_;  // host paths of the bases looked at
};

// Something the command line named is missing: told on the error stream
// (cron mails it) and in the log, and the run ends with exit code 1.
void reportMissingInput(RunContext& run, const std::string& message) {
  run.console.writeError(message + "\r\n", color::kLightRed);
  run.log.line(message, logkind::kError);
  run.exitStatus.note(ExitReason::kMissingInput);
}

// An index argument without wildcards names one index file; false (and
// reported) when no such file is there.
bool indexArgumentFound(RunContext& run, const std::string& argument) {
  if (argument.find_first_of("*?") != std::string::npos) return true;
  const std::string full = run.platform.absolutePath(argument);
  FileInfo info;
  if (run.platform.stat(full, info) && !info.isDirectory) return true;
  reportMissingInput(run, "Index file not found: " + shownPath(run.platform, full));
  return false;
}

void walkList(RunContext& run, Walker& walker) {
  Platform& platform = run.platform;
  // Only a regular file: a FIFO named by mistake would hang the run.
  std::unique_ptr<File> file = platform.open(run.options.indexListFile, OpenMode::kReadRegular);
  if (!file) {
    const std::string reason = failureReason(platform, run.options.indexListFile);
    reportMissingInput(run, "Can't open index list: " +
                                shownPath(platform, run.options.indexListFile) + ": " + reason);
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
  // The lines after a read error are lost: the list counts as unreadable.
  // (Its reason is gone by now: the walks made other calls since.)
  if (reader.failed()) {
    reportMissingInput(run,
                       "Can't read index list: " + shownPath(platform, run.options.indexListFile));
  }
  file->close();
}

}  // namespace

void walkBase(RunContext& run, IndexFileHandler& handler) {
  Walker walker(run, handler);
  // The configured base at start, whichever bases are walked.
  walker.requireWritable(run.settings.basePath);
  if (!run.options.indexArguments.empty()) {
    for (const std::string& argument : run.options.indexArguments) {
      if (walker.aborted()) break;
      if (!indexArgumentFound(run, argument)) continue;
      walker.scanPath(argument);
    }
  } else if (run.options.indexListFile.empty()) {
    walker.scan(run.settings.basePath, std::string(kDefaultIndexMask));
  } else {
    walkList(run, walker);
  }
}

DecodeSession::DecodeSession(RunContext& run)
    : run_(run), dupes_(openDupeBase(run.platform, run.home.state)) {
  driver_ = std::make_unique<DecodeDriver>(run.decodeContext(), dupes_.get());
}

DecodeSession::~DecodeSession() = default;

void DecodeSession::walk() {
  walkBase(run_, *driver_);
}

void DecodeSession::finish() {
  driver_->finish();
  closeDupeBase(dupes_);
  // A list that cannot be written is logged; the old one is left whole.
  [[maybe_unused]] bool listed = driver_->writeMissingList();
  if (!run_.decodedNames.empty() && !run_.settings.lastDecodedList.empty() &&
      !writeLastDecodedList(run_.platform, run_.settings.lastDecodedList, run_.decodedNames)) {
    run_.log.line("Can't write: " + run_.settings.lastDecodedList + " (" +
                      run_.platform.lastErrorText() + ")",
                  logkind::kError);
  }
}

}  // namespace zumbra
