#include "decode/decode_driver.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/wildcard.h"
#include "decode/decode_context.h"
#include "decode/decoder_input.h"
#include "decode/destination.h"
#include "decode/file_lists.h"
#include "decode/index_file.h"
#include "decode/missing_sections.h"
#include "decode/place_marker.h"
#include "decode/replacing.h"
#include "decode/result_check.h"
#include "decode/section_damage.h"
#include "decode/section_gathering.h"
#include "output/console.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "publish/archive_context.h"
#include "publish/archive_descriptor.h"
#include "publish/archiver_list.h"
#include "publish/description_index.h"
#include "publish/file_id_diz.h"
#include "publish/new_files_report.h"
#include "publish/process_rules.h"
#include "publish/shell_commands.h"
#include "publish/tic_file.h"
#include "support/crc32.h"
#include "support/dupe_base.h"
#include "support/file_utils.h"
#include "support/uu_decoder.h"

namespace zumbra {

namespace {

constexpr std::string_view kFilesBbsName = "FILES.BBS";
constexpr std::string_view kDescriptIonName = "DESCRIPT.ION";
constexpr std::size_t kSectionPrefixLength = 5;
// First section files up to this size are read once and held in memory.
constexpr std::uint64_t kHeldSectionLimit = 8u << 20;

bool fits(std::string_view path) {
  return path.size() <= kStr255;
}

// Size of an ordinary file, -1 when there is none.
std::int64_t sizeOf(Platform& platform, std::string_view path) {
  FileInfo info;
  if (!platform.stat(path, info) || info.isDirectory) return -1;
  return static_cast<std::int64_t>(info.size);
}

// The file lists of an area: a decoded file never takes their names, or
// it would replace the list or be appended to as one.
bool isFileListName(std::string_view name) {
  return equalsNoCase(name, kFilesBbsName) || equalsNoCase(name, kDescriptIonName);
}

// True when a descriptor copy of the file placed at `placedPath` may go
// to `path`: nothing is there, or a descriptor of a file of that very name,
// or of a file that is gone (neither at the path its heading names nor
// beside the descriptor). A descriptor of another file (the older FOO.ZIP
// beside a renamed FOO.000), or a decoded file that happens to have the
// descriptor's name, is never replaced.
bool descriptorMayGoTo(Platform& platform, std::string_view path, std::string_view placedPath) {
  if (!platform.exists(path)) return true;
  std::optional<DescribedFile> described = describedFile(platform, path);
  if (!described) return false;
  if (equalsNoCase(described->name, justFileName(placedPath))) return true;
  if (described->name.empty()) return true;
  return !platform.exists(described->path) &&
         !platform.exists(addBackslash(justPathName(path)) + described->name);
}

// One encoded file on its way through the driver. Each step that ends the
// file's way says what became of it; `process` returns that one outcome.
class FileJob {
 public:
  FileJob(const DecodeContext& run, DupeBase* dupes, DecoderStatus& decoders,
          DirectoryIdentities& directories, DeferredErases& erases, MissingList& missing,
          IndexRecord& record)
      : run_(run),
        platform_(run.platform),
        console_(run.console),
        log_(run.log),
        settings_(run.settings),
        options_(run.options),
        dupes_(dupes),
        decoders_(decoders),
        directories_(directories),
        erases_(erases),
        missing_(missing),
        record_(record) {}

  FileOutcome process(const std::string& indexPath);

 private:
  // --- Steps ---
  bool admit(const std::string& indexPath);
  bool prepareDestination(const std::string& indexPath);
  bool prepareSections();
  bool decode();
  bool decodeExternally();
  bool runDecoder(const std::string& program, const std::string& parameters);
  bool repairFromCopies();
  void checkDupe();
  [[nodiscard]] bool repack();
  bool preparePaths();
  [[nodiscard]] bool addDescriptorToFile();
  ArchiveContext archiveContext();
  void takeFileIdDiz(std::vector<std::string>& dizLines);
  void placeDescriptor();
  void descriptorExists(std::string_view path);
  void place();
  void placeDupe();
  bool replacesOwnFile();
  bool settleExisting();
  void moveToDestination();
  void finishPlaced();
  void writeListEntry(PlaceStep step, std::string_view listName, const std::string& placedName,
                      const std::vector<std::string>& lines);
  void writeDescriptionIndexEntry();
  void runProcessRules();
  void hatchPlaced(const std::string& placedName);
  void reportPlaced();
  void replaceOlderVersions();
  void settlePlaced();
  void settleMovedDupe();

  // --- The place marker and the resume road ---
  bool resumePlaced();
  void writeMarker(bool dupe);
  void noteStep(PlaceStep step);
  bool stepDone(PlaceStep step) const { return marker_.hasDone(step); }
  void settleMarker();
  void dropMarker();

  // --- Outcomes ---
  FileOutcome failure();
  void report(std::string_view reason, std::string_view what);
  FileOutcome notDecoded(std::string_view reason, std::string_view what);
  void notPlaced();
  void settleIndex(bool erase);
  bool eraseAfterPlacing(std::string_view placedPath, bool updateOtherwise);
  void eraseIndex();
  void updateIndex();
  [[nodiscard]] bool recordDupe();

  bool clearWorkPath();
  bool isTemporaryDirectory(std::string_view directory);
  void holdFirstSection(File& file);
  const std::string& temporaryDirectory() const;

  // --- Faults that no decoder can help ---
  void stop(std::string_view reason, std::string_view what);
  void internalFault(const DecodeResult& result);
  [[nodiscard]] bool inputReady();
  [[nodiscard]] bool roomFor(std::uint64_t need);
  FileOutcome leftForNextRun();

  const DecodeContext& run_;
  Platform& platform_;
  Console& console_;
  LogWriter& log_;
  const Settings& settings_;
  const RunOptions& options_;
  DupeBase* dupes_;
  DecoderStatus& decoders_;
  DirectoryIdentities& directories_;
  DeferredErases& erases_;
  // The files whose sections must be posted again.
  MissingList& missing_;
  // The first section file's bytes, read once for the gathering and the
  // internal decoder; dropped when the file on disk changes.
  std::optional<std::string> firstBytes_;
  // The FILE_ID.DIZ lines of the placed archive (control bytes blanked),
  // for the lists, the TIC's LDESC and the report; empty: none.
  std::vector<std::string> dizLines_;
  IndexRecord& record_;

  FileOutcome outcome_ = FileOutcome::kNone;
  FileOptions fileOptions_;
  GatheredDescription description_;
  std::string basePath_;
  std::string workPath_;
  std::string destPath_;
  std::string descriptorPath_;
  std::string descriptorCopyPath_;
  std::string firstPath_;
  std::int64_t decodedBytes_ = -1;
  bool decoderRan_ = false;
  // A decoder's result failed the whole file's check: the sections are
  // looked at one by one, once.
  bool failedOnData_ = false;
  bool damageExamined_ = false;
  // The damaged sections to ask for again when the file is given up.
  std::string askAgain_;
  // Decoding stopped by a fault of the system or an unsafe begin line:
  // no further decoder runs and the index is not marked.
  bool stopped_ = false;
  // Free bytes an external decoder needs for its output.
  std::uint64_t outputNeed_ = 0;
  // What the dupe check measured: recorded once the file is placed.
  std::optional<DupeRecord> pendingDupe_;
  bool crcKnown_ = false;
  std::uint32_t decodedCrc_ = 0;
  std::uint32_t decodedSize_ = 0;
  bool isDupe_ = false;
  bool replaceExisting_ = false;
  // The REPLACES requests, weighed against the destination name.
  ReplacePlan replacePlan_;
  // The move replaced an older file of the name because REPLACES named it.
  bool replacedOwnName_ = false;
  // The placed file is surely on the disk; or making it so failed.
  bool placedDurable_ = false;
  bool durableFailed_ = false;
  // The marker beside the index: its path, what it says, whether it is on
  // the disk, and the marker open for the steps to be noted in.
  std::string markerPath_;
  PlaceMarker marker_;
  bool markerWritten_ = false;
  std::unique_ptr<File> markerFile_;
  // The file was placed by an earlier run and is completed by this one.
  bool resuming_ = false;
  // A list entry or the dupe record could not be written: the index stays
  // with its marker for the next run.
  bool entryFailed_ = false;
  // The last status rewrite of the index succeeded.
  bool statusWritten_ = false;
  // The name by which FILE_ID.DIZ picks its archiver: the decoded name, or
  // the repacked archive's.
  std::string listName_;
  // The repacker made the file an archive of its type.
  bool repacked_ = false;
  // The file to be placed is not the file decoded (repacked, or given its
  // descriptor): the marker names both.
  bool fileChanged_ = false;
};

FileOutcome FileJob::process(const std::string& indexPath) {
  if (!admit(indexPath)) return outcome_;
  // A file that an earlier run placed is completed, never decoded again.
  if (resumePlaced()) return outcome_;
  bool decoded = decode();
  // Should the cleaning of the first section file ever have cut the file's
  // own code (its cuts stop at the file's own header and begin lines), the
  // file as received gets a second chance, its result checked like any
  // other. A true foreign section stays out of it, or its code could be
  // decoded under this file's name.
  if (!decoded && !stopped_ && description_.cleaning.pending() &&
      description_.cleaning.cutOwnCode &&
      restoreOriginalSection(platform_, description_.cleaning)) {
    console_.writePlain("Trying the section file as received...\r\n");
    log_.line("Decoding uncleaned: " + shownPath(platform_, firstPath_), logkind::kAction);
    decoded = decode();
  }
  if (!decoded) return failure();

  // The file is decoded: the cleaned first section file stays. Should
  // keeping it fail, the original is still kept beside it and put back by
  // the next run's gathering, which decodes the same file again.
  [[maybe_unused]] bool kept = keepCleanedSection(platform_, description_.cleaning);
  outcome_ = FileOutcome::kDecoded;
  console_.writePlain(numberText(decodedBytes_) + " bytes decoded: ");
  console_.writeColored("Ok\r\n", color::kLightGreen);

  checkDupe();

  // Archives of other types become archives of the repacker's type; the
  // file then goes on under the repacked archive's name.
  if (!repack()) return outcome_;

  if (!preparePaths()) return outcome_;
  if (!addDescriptorToFile()) return outcome_;
  place();
  return outcome_;
}

bool FileJob::admit(const std::string& indexPath) {
  basePath_ = settings_.basePath;
  const std::string& fileName = record_.fileName;

  // The -F and -A masks are upper case: names and tags match in any case.
  if (!options_.fileWildcard.empty() &&
      !matchFileNameList(upperCase(fileName), options_.fileWildcard)) {
    return false;
  }

  bool complete = isComplete(record_);
  if (complete && record_.freezed() != 0) {
    log_.line("Freezed file: " + shownPath(platform_, indexPath) + ", erased.", logkind::kDetail);
    console_.writeColored("Freezed file " + shownPath(platform_, indexPath) + " (" + fileName +
                              ").\r\nErasing uue & index...\r\n",
                          color::kLightCyan);
    if (log_.full()) log_.line("Erasing freezed...", logkind::kDetail);
    eraseIndex();
    console_.writeColored("Ok.\r\n", color::kLightGreen);
    return false;
  }
  if (!complete || record_.freezed() != 0 || record_.sections.empty() ||
      record_.badErrorLevel() != 0) {
    if (log_.full()) log_.line("Incomplete: " + fileName, logkind::kDupe);
    outcome_ = FileOutcome::kIncomplete;
    return false;
  }
  if (!options_.onlyArea.empty() &&
      !matchPatternList(upperCase(record_.areaTag), options_.onlyArea)) {
    return false;
  }

  return prepareDestination(indexPath) && prepareSections();
}

// The destination of the admitted file, announced; false (the file bad)
// when it cannot be had or lies where the decoders work.
bool FileJob::prepareDestination(const std::string& indexPath) {
  const std::string& fileName = record_.fileName;
  bool destinationFits =
      resolveDestination(run_, directories_, record_.areaTag, fileName, fileOptions_);

  console_.writeColored(
      "\r\n\xFE Uuencode: '" + fileName + "', Index: " + shownPath(platform_, indexPath) + "\r\n",
      color::kLightCyan);
  log_.line("\xFE Decode " + justFileName(indexPath) + " (" + fileName + ")", logkind::kAction);

  if (!destinationFits) {
    // An area directory that could not be made: the next run tries again.
    if (!fileOptions_.failure.empty()) {
      notDecoded("Can't create directory: ", fileOptions_.failure);
    } else {
      notDecoded("Path too long: ", fileOptions_.destDir);
    }
    return false;
  }
  // The decoded file lies in the temporary directory until it is placed:
  // as its own destination it would be found there, taken for an
  // identical result and deleted.
  if (isTemporaryDirectory(fileOptions_.destDir)) {
    notDecoded("Destination is the temporary directory: ", fileOptions_.destDir);
    return false;
  }
  // Each decoder starts by deleting the file at workPath: in the base
  // directory a file name chosen by a message could name another file's
  // section file or index.
  if (isTemporaryDirectory(basePath_)) {
    notDecoded("Temporary directory is the base: ", temporaryDirectory());
    return false;
  }
  return true;
}

// The work path and the first section file, its description gathered and
// its foreign code cleaned out; false when the file cannot go on.
bool FileJob::prepareSections() {
  workPath_ = settings_.tempPath + record_.fileName;
  const SectionEntry* first = findSection(record_, 1);
  firstPath_ = basePath_ + first->sectionFile;
  if (!fits(workPath_) || !fits(firstPath_)) {
    notDecoded("Path too long: ", fits(workPath_) ? firstPath_ : workPath_);
    return false;
  }
  // The gathering reads the first section file to its end: a device or a
  // FIFO under its name would be read for ever, so only a regular file is
  // opened. A file of usual size is read once here, for the description
  // and the decoder both.
  std::unique_ptr<File> firstFile = platform_.open(firstPath_, OpenMode::kReadRegular);
  if (!firstFile) {
    const bool notRegular = platform_.lastHostError() == kHostNotRegular;
    FileInfo info;
    bool missing = notRegular ? platform_.stat(firstPath_, info) && info.isDirectory
                              : !platform_.exists(firstPath_);
    if (missing) {
      console_.writeColored("\r\nFile not found: " + first->sectionFile + "\r\n", color::kLightRed);
      log_.line("File not found: " + first->sectionFile, logkind::kAction);
      return false;
    }
    if (notRegular) {
      notDecoded("Not a regular file: ", firstPath_);
      return false;
    }
  } else {
    holdFirstSection(*firstFile);
  }

  description_ = gatherDescription(run_, fileOptions_, firstPath_, record_, &firstBytes_);
  if (!description_.pathsFit) {
    notDecoded("Path too long: ", firstPath_);
    return false;
  }
  // The section file still holds the foreign code the cleaning was to
  // cut: decoded now, it could be taken for this file.
  if (!description_.cleaningFailure.empty()) {
    notDecoded("Can't clean: ", description_.cleaningFailure);
    return false;
  }
  return true;
}

// Reads the open first section file whole into `firstBytes_` when it is
// no larger than `kHeldSectionLimit`; otherwise, or when a read fails,
// holds nothing and the readers open the file themselves (and meet the
// fault there).
void FileJob::holdFirstSection(File& file) {
  std::int64_t size = file.size();
  if (size < 0 || static_cast<std::uint64_t>(size) > kHeldSectionLimit) return;
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    long n = file.read(bytes.data() + got, bytes.size() - got);
    if (n < 0) return;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > static_cast<std::size_t>(size)) return;  // grew while read: read it as a file
  bytes.resize(got);
  firstBytes_ = std::move(bytes);
}

// True for the run's private working directory and for the temporary
// directory of the settings that holds it.
bool FileJob::isTemporaryDirectory(std::string_view directory) {
  return directories_.same(platform_, directory, settings_.tempPath) ||
         (!settings_.tempParentPath.empty() &&
          directories_.same(platform_, directory, settings_.tempParentPath));
}

// The temporary directory as the settings name it.
const std::string& FileJob::temporaryDirectory() const {
  return settings_.tempParentPath.empty() ? settings_.tempPath : settings_.tempParentPath;
}

// A stale file, or what an earlier decoder left, must never be taken for
// the result of the next decoder.
bool FileJob::clearWorkPath() {
  if (deleteIfExists(platform_, workPath_)) return true;
  log_.line("Can't erase: " + shownPath(platform_, workPath_), logkind::kError);
  return false;
}

bool FileJob::decode() {
  if (settings_.internalDecoder) {
    if (!clearWorkPath()) return false;
    DecodeRequest request{sectionPathsInOrder(record_, basePath_), record_.sections.size(),
                          record_.fileName, firstBytes_ ? &*firstBytes_ : nullptr};
    DecodeResult result = decodeInternal(platform_, console_, log_, request, workPath_);
    if (result.fault != DecodeFault::kNone) {
      internalFault(result);
      return false;
    }
    // A good result has the size written; a failed one was deleted.
    decodedBytes_ =
        result.ok ? static_cast<std::int64_t>(result.decodedSize) : sizeOf(platform_, workPath_);
    // A result that is not what the sections say is refused and deleted;
    // the external decoders still get their turn.
    bool accepted =
        result.ok && decodedBytes_ > 0 &&
        acceptResult(run_, result.expectation, result.decodedSize, result.sum, workPath_);
    if (accepted) {
      crcKnown_ = true;
      decodedCrc_ = result.crc;
      decodedSize_ = result.decodedSize;
      log_.line("INT: " + numberText(result.decodedSize) + "b, Ok!", logkind::kResult);
      return true;
    }
    failedOnData_ = true;
  }
  return decodeExternally() || repairFromCopies();
}

bool FileJob::runDecoder(const std::string& program, const std::string& parameters) {
  const SectionEntry* first = findSection(record_, 1);
  std::string prefixPath = basePath_ + cut(first->sectionFile, kSectionPrefixLength);
  DecoderMacros macros = decoderMacros(platform_, firstPath_, workPath_, fileOptions_.destDir,
                                       record_.fileName, prefixPath, mergedSectionPath(settings_));
  std::string tail;
  if (!expandDecoderParams(parameters, macros, tail)) {
    log_.line("Decoder command cannot be formed for " + record_.fileName, logkind::kError);
    return false;
  }
  if (!clearWorkPath()) return false;
  decoderRan_ = true;
  // A decoder that writes under the name of the begin line writes it in
  // the private temporary directory.
  bool ok =
      runExternalDecoder(platform_, console_, log_, program, tail, decoders_, settings_.tempPath);
  decodedBytes_ = sizeOf(platform_, workPath_);
  if (!ok || decodedBytes_ <= 0) {
    // Measured before the next clean start frees what the decoder left: a
    // decoder that failed on a disk without room failed on the disk.
    [[maybe_unused]] bool room = roomFor(outputNeed_);  // stops the file when below the need
    return false;
  }
  // The one read of the result gives the dupe check its CRC as well.
  CheckedResult checked = checkExternalResult(run_, record_, basePath_, workPath_);
  if (!checked.accepted) {
    decodedBytes_ = -1;
    failedOnData_ = true;
    return false;
  }
  crcKnown_ = checked.measured;
  decodedCrc_ = checked.crc;
  decodedSize_ = checked.size;
  return true;
}

bool FileJob::decodeExternally() {
  if (!inputReady()) return false;
  bool merged = true;
  if (settings_.decoderTakesList) merged = mergeSections(run_, record_);
  if (!merged) {
    // The sections were all read just before: the merged file could not
    // be written.
    std::string mergedPath = mergedSectionPath(settings_);
    if (fits(mergedPath)) {
      stop("Can't write: ", mergedPath + " (" + platform_.lastErrorText() + ")");
    } else {
      stop("Path too long: ", mergedPath);
    }
  }
  bool ok = merged && runDecoder(run_.foundDecoder, settings_.decoderParams);
  if (!ok && merged && !stopped_ && !run_.foundAltDecoder.empty()) {
    console_.writeColored("\r\nStandard decoder error - running alternative decoder...\r\n\n",
                          color::kRed);
    ok = runDecoder(run_.foundAltDecoder, settings_.altDecoderParams);
  }
  if (settings_.decoderTakesList) {
    // A merged file left behind is deleted by the next merge before it
    // writes (it is created anew).
    [[maybe_unused]] bool removed = deleteIfExists(platform_, mergedSectionPath(settings_));
  }
  return ok;
}

// A file that failed its whole-file check: its sections are checked one by
// one against their own sum lines and the damaged ones logged; a good
// duplicate copy of each damaged section is tried in its place. The file
// counts as decoded when a combination decodes whole and passes the check;
// otherwise it goes to the list of files to ask for again.
bool FileJob::repairFromCopies() {
  if (!failedOnData_ || damageExamined_ || stopped_) return false;
  damageExamined_ = true;
  std::vector<std::string> paths = sectionPathsInOrder(record_, basePath_);
  SectionDamage damage = checkSections(platform_, paths, record_.fileName);
  logDamage(log_, record_.fileName, damage);
  std::vector<UsedCopy> used;
  bool repaired = tryCopies(
      platform_, record_, basePath_, damage,
      [&](const std::vector<std::string>& combination) {
        if (!clearWorkPath()) return false;
        DecodeRequest request{combination, record_.sections.size(), record_.fileName,
                              combination[0] == paths[0] && firstBytes_ ? &*firstBytes_ : nullptr};
        DecodeResult result = decodeInternal(platform_, console_, log_, request, workPath_);
        if (result.fault != DecodeFault::kNone) return false;
        decodedBytes_ = sizeOf(platform_, workPath_);
        if (!result.ok || decodedBytes_ <= 0 ||
            !acceptResult(run_, result.expectation, result.decodedSize, result.sum, workPath_)) {
          return false;
        }
        crcKnown_ = true;
        decodedCrc_ = result.crc;
        decodedSize_ = result.decodedSize;
        return true;
      },
      used);
  if (repaired) {
    for (const UsedCopy& copy : used) {
      log_.line("Using copy " + copy.sectionFile + " for section " + numberText(copy.number),
                logkind::kAction);
    }
    log_.line("INT: " + numberText(decodedSize_) + "b, Ok!", logkind::kResult);
    return true;
  }
  decodedBytes_ = -1;
  askAgain_ = damagedToAskFor(damage);
  return false;
}

void FileJob::checkDupe() {
  if (settings_.dupeCheckMode == kDupeNo || options_.noDupeCheck || !dupes_) return;
  if (!crcKnown_) {
    FileCrc measured = fileCrc32(platform_, workPath_);
    // A file that cannot be read is no dupe and leaves no record.
    if (!measured.ok) return;
    decodedCrc_ = measured.crc;
    decodedSize_ = measured.size;
  }
  if (decodedSize_ == 0 || dupes_->lookup(decodedSize_, decodedCrc_)) {
    isDupe_ = true;
    return;
  }
  pendingDupe_ = DupeRecord{decodedSize_, dupeNameValue(record_.fileName), decodedCrc_};
}

// Writes the dupe record of the placed file. A record that cannot be
// written is cut off again by the dupe base, shown and logged: false.
bool FileJob::recordDupe() {
  bool ok = true;
  if (pendingDupe_ && dupes_ &&
      !dupes_->append(pendingDupe_->size, pendingDupe_->nameValue, pendingDupe_->crc)) {
    ok = false;
    std::string reason = platform_.lastErrorText();
    console_.writePlain("Updating dupebase...");
    console_.writeColored("Error!\r\n", color::kLightRed);
    log_.line("Can't update: " + dupes_->path() + " (" + reason + ")", logkind::kError);
  }
  pendingDupe_.reset();
  return ok;
}

// The destination, descriptor and descriptor-copy paths; false (and the
// file not placed) when one is too long.
bool FileJob::preparePaths() {
  destPath_ = fileOptions_.destDir + justFileName(workPath_);
  std::string descriptorName = descriptorNameFor(record_.fileName, settings_.udExtension);
  descriptorPath_ = settings_.tempPath + descriptorName;
  descriptorCopyPath_ = addBackslash(justPathName(destPath_)) + justFileName(descriptorPath_);
  for (const std::string* path : {&destPath_, &descriptorPath_, &descriptorCopyPath_}) {
    if (!fits(*path)) {
      report("Path too long: ", *path);
      notPlaced();
      return false;
    }
  }
  return true;
}

ArchiveContext FileJob::archiveContext() {
  ArchiveContext context{platform_, console_, log_, settings_, run_.archivers, options_.quiet};
  context.workspace = run_.archiveWorkspace;
  return context;
}

// Repacks the decoded file into the repacker's archive type when it is of
// another type (of any type not listed, or, with REARCHKNOWN, of a listed
// one too). A failed repack leaves the file as it was; a repacker that took
// its input with it leaves nothing to place: the file is bad, its index
// kept for the next run. False when the file cannot go on.
bool FileJob::repack() {
  listName_ = record_.fileName;
  const Repacker& repacker = run_.archivers.repacker;
  if (!repacker.defined) return true;
  // An ignored dupe is deleted anyway.
  if (isDupe_ && settings_.dupeCheckMode == kDupeIgnore) return true;
  const std::string extension = upperCase(cut(justExtension(justFileName(workPath_)), 3));
  if (extension == upperCase(repacker.typeName)) return true;
  if (!settings_.rearchKnown && isKnownArchiveType(run_.archivers, extension)) return true;
  const std::string decoded = workPath_;
  ArchiveContext archive = archiveContext();
  repacked_ = repackArchive(archive, workPath_);
  if (repacked_) {
    fileChanged_ = true;
    // The repacker's input is a work file of the run: it goes.
    if (!sameFile(platform_, decoded, workPath_)) {
      [[maybe_unused]] bool removed = deleteIfExists(platform_, decoded);
    }
  } else if (!platform_.exists(workPath_)) {
    report("Repacker removed its input: ", shownPath(platform_, workPath_));
    notPlaced();
    return false;
  }
  listName_ = justFileName(workPath_);
  if (!fits(workPath_)) {
    report("Path too long: ", workPath_);
    notPlaced();
    return false;
  }
  return true;
}

// The descriptor into the archive (descriptor modes COPY and MOVE of the
// area), before the move: the file placed is the archive holding it, and
// the marker written before the move names that file, so a run stopped
// after the move is completed, never packed again. False when the file
// cannot go on.
bool FileJob::addDescriptorToFile() {
  const std::uint8_t mode = fileOptions_.fileDescriptorMode;
  if (mode != kDescriptorCopy && mode != kDescriptorMove) return true;
  if (!run_.archivers.created) return true;
  if (isDupe_ && settings_.dupeCheckMode == kDupeIgnore) return true;
  if (!writeDescriptor(run_, fileOptions_, firstPath_, descriptorPath_, destPath_,
                       record_.fileName)) {
    return true;  // nothing to add: the file goes on as it is
  }
  ArchiveWish wish{fileOptions_.archiveType, fileOptions_.archivePlus, fileOptions_.descriptorName};
  ArchiveContext archive = archiveContext();
  DescriptorResult result =
      addDescriptorToArchive(archive, workPath_, descriptorPath_, repacked_, wish);
  fileOptions_.archiveType = wish.archiveType;
  // The descriptor in the temporary directory is written anew once the
  // file has its final name.
  [[maybe_unused]] bool removed = deleteIfExists(platform_, descriptorPath_);
  if (result.changed) fileChanged_ = true;
  workPath_ = result.path;
  destPath_ = fileOptions_.destDir + justFileName(workPath_);
  if (!fits(destPath_) || !fits(workPath_)) {
    report("Path too long: ", destPath_);
    notPlaced();
    return false;
  }
  return true;
}

// FILE_ID.DIZ of the placed file, when DIZINFO is on, a file list is
// wanted and the index does not forbid it.
void FileJob::takeFileIdDiz(std::vector<std::string>& dizLines) {
  if (!settings_.dizInfo || !run_.archivers.created) return;
  if (fileOptions_.skipFilesBbs && fileOptions_.skipDescriptIon) return;
  if (record_.noDescription() != 0) return;
  ArchiveContext archive = archiveContext();
  if (getFileIdDiz(archive, workPath_, listName_, dizLines)) ++run_.stats.dizFiles;
}

// The descriptor text of the placed file, under its final name, and its
// copies beside the file and in the description directory. A descriptor is
// an extra: failing to write or copy one never stops the file.
void FileJob::placeDescriptor() {
  [[maybe_unused]] bool written =
      writeDescriptor(run_, fileOptions_, firstPath_, descriptorPath_, destPath_, record_.fileName,
                      firstBytes_ ? &*firstBytes_ : nullptr);
  if (settings_.descriptorMode == kDescriptorNormal ||
      settings_.descriptorMode == kDescriptorCopy) {
    if (fileOptions_.fileResultExist == kExistSkip && platform_.exists(descriptorCopyPath_)) {
      // SKIP keeps whatever has the name already.
    } else if (descriptorMayGoTo(platform_, descriptorCopyPath_, destPath_)) {
      [[maybe_unused]] bool copied =
          moveFile(platform_, descriptorPath_, descriptorCopyPath_, false);
    } else {
      descriptorExists(descriptorCopyPath_);
    }
  }
  if (settings_.copyDescription == kCopyDescYes) {
    std::string collected = settings_.descriptionPath + justFileName(descriptorPath_);
    if (descriptorMayGoTo(platform_, collected, destPath_)) {
      [[maybe_unused]] bool copied = moveFile(platform_, descriptorPath_, collected, false);
    } else {
      descriptorExists(collected);
    }
  }
  // The descriptor went into the archive before the move (descriptor
  // modes COPY and MOVE, addDescriptorToFile): the placed file holds it.
}

// A descriptor copy that would replace the descriptor of another file (or
// a file that is none) is not made.
void FileJob::descriptorExists(std::string_view path) {
  console_.writeColored("Descriptor exists: " + shownPath(platform_, path) + "\r\n",
                        color::kYellow);
  log_.line("Descriptor exists: " + shownPath(platform_, path), logkind::kAction);
}

void FileJob::place() {
  if (isDupe_) {
    placeDupe();
    return;
  }
  // REPLACES is weighed before the name is settled and carried out only
  // once the new file is in its place: a move that fails, or a name that
  // is skipped, must never leave the area without either version.
  replacePlan_ = planReplaces(description_.replaceRequests, justFileName(destPath_));
  if (!replacesOwnFile() && !settleExisting()) return;
  moveToDestination();
}

// A REPLACES request names the destination itself, where an older file of
// that name lies: the move replaces that file atomically, as OVERWRITE
// does, whatever RESULTEXIST says. True when it does.
bool FileJob::replacesOwnFile() {
  if (!replacePlan_.ownName) return false;
  FileInfo info;
  if (!platform_.stat(destPath_, info) || info.isDirectory) return false;
  // A descriptor is never taken for an older version.
  if (describedFile(platform_, destPath_)) return false;
  console_.writeColored("Replacing older version...\r\n", color::kYellow);
  replaceExisting_ = true;
  replacedOwnName_ = true;
  return true;
}

// A dupe by the dupe base: ignored (its index settled) or moved into the
// dupe directory under a free name.
void FileJob::placeDupe() {
  console_.writeColored("CRC Dupecheck: ", color::kCyan);
  if (settings_.dupeCheckMode == kDupeIgnore) {
    console_.writeColored("Dupe ignored.\r\n", color::kYellow);
    log_.line("Dupe ignored.", logkind::kDupe);
    record_.setDupe(1);
    settleIndex(settings_.eraseAfterDecoding);
    cleanUpWorkFiles(platform_, workPath_, descriptorPath_);
    return;
  }
  console_.writeColored("Dupe moved.\r\n", color::kYellow);
  std::string name;
  std::string wanted = settings_.dupePath + justFileName(destPath_);
  if (!fits(wanted) || !freeNumberedName(platform_, wanted, name) ||
      !fits(settings_.dupePath + name)) {
    report("No free name for: ", wanted);
    notPlaced();
    return;
  }
  destPath_ = settings_.dupePath + name;
  log_.line("Dupe moved: " + name, logkind::kDupe);
  writeMarker(true);
  if (!moveFile(platform_, workPath_, destPath_, true)) {
    dropMarker();
    console_.writeColored("Error!\r\n", color::kLightRed);
    log_.line("Error moving to destination!", logkind::kError);
    notPlaced();
    return;
  }
  settleMovedDupe();
  cleanUpWorkFiles(platform_, workPath_, descriptorPath_);
}

// A dupe in the dupe directory: its index is erased, or marked as a moved
// dupe; then its marker goes.
void FileJob::settleMovedDupe() {
  record_.setDupe(1);
  record_.setMovedToDupes(1);
  if (settings_.eraseAfterDecoding) {
    eraseAfterPlacing(destPath_, true);
  } else {
    updateIndex();
  }
  settleMarker();
}

// A file of the destination's name exists already: skipped, overwritten,
// found identical, or given a numbered name, as RESULTEXIST says. True when
// the file goes on to be moved.
bool FileJob::settleExisting() {
  const bool listName = isFileListName(justFileName(destPath_));
  if (!listName && !platform_.exists(destPath_)) return true;
  console_.writeColored("Comparing dupe...", color::kCyan);
  // A file named like a file list always gets a numbered name.
  switch (listName ? kExistRename : fileOptions_.fileResultExist) {
    case kExistSkip:
      console_.writeColored("dupe skipped.\r\n", color::kYellow);
      log_.line("Dupe skipped", logkind::kDupe);
      cleanUpWorkFiles(platform_, workPath_, descriptorPath_);
      return false;
    case kExistOverwrite:
      console_.writeColored("overwriting...\r\n", color::kYellow);
      log_.line("dupe, previous erased", logkind::kDupe);
      replaceExisting_ = true;
      return true;
    default:
      break;
  }
  if (!listName && filesEqual(platform_, console_, destPath_, workPath_)) {
    console_.writeColored("ignored.\r\n", color::kYellow);
    log_.line("Match Ok - ignored", logkind::kDupe);
    // The file is in its place already: it counts as known. Without its
    // record the index stays, and the next run records it.
    bool recorded = recordDupe();
    if (settings_.eraseBadDecoded && recorded) eraseAfterPlacing(destPath_, false);
    cleanUpWorkFiles(platform_, workPath_, descriptorPath_);
    return false;
  }
  std::string name;
  std::string taken = listName ? forceExtension(destPath_, "000") : destPath_;
  if (!freeNumberedName(platform_, taken, name) || !fits(fileOptions_.destDir + name)) {
    report("No free name for: ", destPath_);
    notPlaced();
    return false;
  }
  destPath_ = fileOptions_.destDir + name;
  console_.writePlain("renamed to ");
  console_.writeColored("'" + name + "'\r\n", color::kYellow);
  log_.line("Dupe, renamed: " + name, logkind::kDupe);
  return true;
}

void FileJob::moveToDestination() {
  console_.writeColored("Move to destination: " + shownPath(platform_, destPath_) + "...",
                        color::kCyan);
  log_.line("Move: " + shownPath(platform_, destPath_), logkind::kAction);
  writeMarker(false);
  bool moved = replaceExisting_ ? moveReplacing(platform_, workPath_, destPath_)
                                : moveFile(platform_, workPath_, destPath_, true);
  if (!moved) {
    dropMarker();
    console_.writeColored("Error!\r\n", color::kLightRed);
    log_.line("Error moving to destination!", logkind::kError);
    notPlaced();
    return;
  }
  console_.writeColored("Ok\r\n", color::kLightGreen);
  workPath_ = destPath_;
  finishPlaced();
}

// The steps after the move, in their order: the list entries, the
// descriptor, the TIC file and the report, the process rules, the dupe
// record, the older versions REPLACES names, and the index's fate. Each
// step done is noted in the marker; on the resume road the steps noted
// there are passed over.
void FileJob::finishPlaced() {
  if (std::optional<std::uint32_t> time = decodedFileTime(settings_, record_)) {
    // The file keeps the time it was decoded at.
    [[maybe_unused]] bool set = setFileTime(run_, destPath_, *time);
  }
  // Kept only for the list of the files decoded in this run.
  if (!settings_.lastDecodedList.empty()) run_.decodedNames.insert(platform_.hostPath(workPath_));

  // FILE_ID.DIZ of an archive describes it in FILES.BBS; DESCRIPT.ION
  // takes its first line only when that reads as words. A list entry that
  // cannot be written is shown and logged by the list writer.
  std::vector<std::string>& dizLines = dizLines_;
  takeFileIdDiz(dizLines);
  const std::vector<std::string>& filesBbsLines = dizLines.empty() ? description_.lines : dizLines;
  const std::vector<std::string>& descriptIonLines =
      !dizLines.empty() && hasLetterRun(dizLines.front()) ? dizLines : description_.lines;
  std::string placedName = justFileName(workPath_);
  // The older file that this one replaced takes its entries and its
  // descriptor with it, before the new ones are written: never once one
  // of them is, or it would go too.
  if (replacedOwnName_ && !stepDone(PlaceStep::kOldEntries) && !stepDone(PlaceStep::kDescriptIon) &&
      !stepDone(PlaceStep::kFilesBbs)) {
    dropReplacedFile(run_, fileOptions_, placedName);
    noteStep(PlaceStep::kOldEntries);
  }
  if (!fileOptions_.skipDescriptIon && !descriptIonLines.empty()) {
    writeListEntry(PlaceStep::kDescriptIon, kDescriptIonName, placedName, descriptIonLines);
  }
  if (!fileOptions_.skipFilesBbs && !filesBbsLines.empty()) {
    writeListEntry(PlaceStep::kFilesBbs, kFilesBbsName, placedName, filesBbsLines);
  }
  // Written once the file has its final name, which its heading names.
  // Nobody reads a descriptor that goes nowhere: none is written then.
  const bool descriptorWanted =
      settings_.descriptorMode != kDescriptorNone || settings_.copyDescription != kCopyDescNo;
  if (descriptorWanted && !stepDone(PlaceStep::kDescriptor)) {
    placeDescriptor();
    // Only a descriptor that is kept somewhere makes a step of its own.
    if (settings_.descriptorMode == kDescriptorNormal ||
        settings_.descriptorMode == kDescriptorCopy || settings_.copyDescription == kCopyDescYes) {
      noteStep(PlaceStep::kDescriptor);
    }
  }
  if (!stepDone(PlaceStep::kTic)) hatchPlaced(placedName);
  if (fileOptions_.redirected) ++run_.stats.redirectedFiles;
  if (!stepDone(PlaceStep::kReport)) reportPlaced();
  writeDescriptionIndexEntry();
  [[maybe_unused]] bool removed = deleteIfExists(platform_, descriptorPath_);
  runProcessRules();

  // The dupe base knows the file only once its entries are written: a file
  // whose entry failed is completed by the next run, never taken there for
  // a dupe of itself.
  if (pendingDupe_ && !entryFailed_ && !stepDone(PlaceStep::kDupeRecord)) {
    if (recordDupe()) {
      noteStep(PlaceStep::kDupeRecord);
    } else {
      entryFailed_ = true;
    }
  }
  replaceOlderVersions();
  settlePlaced();
}

// The entry of the placed file in one list of its area. On the resume road
// it is written only when the list does not hold it already: the earlier
// run may have written it just before it was stopped. An entry that fails
// keeps the index for the next run.
void FileJob::writeListEntry(PlaceStep step, std::string_view listName,
                             const std::string& placedName, const std::vector<std::string>& lines) {
  if (stepDone(step)) return;
  std::string path = fileOptions_.destDir + std::string(listName);
  EntryWrite mode = resuming_ ? EntryWrite::kUnlessListed : EntryWrite::kAppend;
  bool written = step == PlaceStep::kDescriptIon
                     ? appendDescriptIon(run_, path, placedName, lines, mode)
                     : appendFilesBbs(run_, path, placedName, lines, mode);
  if (written) {
    noteStep(step);
  } else {
    entryFailed_ = true;
  }
}

// The description index of the placed file (COPYDESCRIPTION INDEX, unless
// "$I-"), from the descriptor in the temporary directory, which it takes.
// On the resume road the descriptor is written again when the earlier run
// left none, and a description index that run wrote already counts. One
// that cannot be written keeps the index for the next run, as a list entry
// does.
void FileJob::writeDescriptionIndexEntry() {
  if (settings_.copyDescription != kCopyDescIndex || options_.indexCopySwitch == 2) return;
  if (!run_.processes || stepDone(PlaceStep::kDescIndex)) return;
  if (!platform_.exists(descriptorPath_)) {
    [[maybe_unused]] bool written = writeDescriptor(run_, fileOptions_, firstPath_, descriptorPath_,
                                                    destPath_, record_.fileName);
  }
  static_assert(kStatusBlockSize == kDescriptionStatusSize);
  DescriptionIndexEntry entry;
  std::copy(record_.status.begin(), record_.status.end(), entry.status.begin());
  entry.areaTag = record_.areaTag;
  entry.fromName = record_.fromName;
  entry.toName = record_.toName;
  entry.subject = record_.subject;
  entry.messageDate = record_.messageDate;
  entry.fileName = record_.fileName;
  entry.indexName = record_.indexName;
  DescribedDecodedFile file;
  file.path = workPath_;
  file.descriptorPath = descriptorPath_;
  file.extension = justExtension(destPath_);
  if (resuming_) {
    file.size = marker_.size;
  } else if (decodedBytes_ > 0) {
    file.size = static_cast<std::uint32_t>(decodedBytes_);
  }
  DescriptionIndexWrite mode =
      resuming_ ? DescriptionIndexWrite::kUnlessWritten : DescriptionIndexWrite::kNew;
  switch (
      writeDescriptionIndex(platform_, log_, run_.processes->descriptionPath, entry, file, mode)) {
    case DescriptionIndexOutcome::kWritten:
      noteStep(PlaceStep::kDescIndex);
      break;
    case DescriptionIndexOutcome::kFailed:
      entryFailed_ = true;
      break;
    case DescriptionIndexOutcome::kNoFreeName:
    case DescriptionIndexOutcome::kPathTooLong:
      // Logged; another run would meet the same.
      break;
  }
}

// The operator's programs on the placed file. Noted once they ran, so the
// resume road never runs them a second time.
void FileJob::runProcessRules() {
  if (!run_.processes || run_.processes->rules.empty() || stepDone(PlaceStep::kProcesses)) return;
  runProcesses(*run_.processes, ProcessRun{platform_, console_, log_}, destPath_, record_.fileName);
  noteStep(PlaceStep::kProcesses);
}

// The TIC file of the placed file, when its area rule carries $T or
// TICMODE hatches files of its area. A TIC that could not be written keeps
// the index for the next run, which makes it; one already made by an
// earlier run is found waiting and not made again.
void FileJob::hatchPlaced(const std::string& placedName) {
  if (!run_.tic) return;
  const bool redirected = fileOptions_.redirected;
  const bool wanted = (redirected && fileOptions_.ticFlag) ||
                      (settings_.ticMode != kTicNo && (!redirected || settings_.autoCreateResult));
  if (!wanted) return;
  TicRequest request;
  request.area = redirected && !fileOptions_.ruleTicArea.empty()
                     ? fileOptions_.ruleTicArea
                     : ticAreaName(settings_.ticAreaMap, record_.areaTag);
  if (request.area.empty()) return;
  request.fileName = placedName;
  request.fileDir = fileOptions_.destDir;
  // DESC is the message's description; LDESC the FILE_ID.DIZ lines of an
  // archive that has them, else the message's description again.
  request.shortLines = description_.lines;
  request.longLines = dizLines_.empty() ? description_.lines : dizLines_;
  request.hatch = settings_.ticMode == kTicHatch;
  request.resuming = resuming_;
  switch (run_.tic->makeTic(request)) {
    case TicResult::kMade:
      ++run_.stats.ticFiles;
      noteStep(PlaceStep::kTic);
      break;
    case TicResult::kWaiting:
      noteStep(PlaceStep::kTic);
      break;
    case TicResult::kRefused:
      break;
    case TicResult::kFailed:
      entryFailed_ = true;
      break;
  }
}

// The report entry of the placed file, for a file that either file list
// wanted. An entry that cannot be written keeps the index for the next run.
void FileJob::reportPlaced() {
  if (!run_.report || (fileOptions_.skipDescriptIon && fileOptions_.skipFilesBbs)) return;
  ReportEntry entry;
  entry.fileName = record_.fileName;
  entry.areaTag = record_.areaTag;
  entry.size = decodedBytes_ >= 0 ? decodedBytes_ : static_cast<std::int64_t>(marker_.size);
  entry.lines = dizLines_.empty() ? description_.lines : dizLines_;
  entry.resuming = resuming_;
  if (run_.report->addFile(entry)) {
    noteStep(PlaceStep::kReport);
  } else {
    // Kept for the next run, which writes the entry.
    entryFailed_ = true;
  }
}

// The older versions that REPLACES names go only once the new file is
// surely on the disk, so that no moment leaves the area with neither.
void FileJob::replaceOlderVersions() {
  if (stepDone(PlaceStep::kReplaces)) return;
  ReplacePlan plan = replacePlan_;
  if (!plan.names.empty() && !placedDurable_ && !durableFailed_) {
    placedDurable_ = makeDurable(platform_, workPath_);
    durableFailed_ = !placedDurable_;
    if (durableFailed_)
      log_.line("Can't sync: " + shownPath(platform_, workPath_), logkind::kError);
  }
  if (!plan.names.empty() && durableFailed_) {
    log_.line("Older versions kept, not synced: " + shownPath(platform_, workPath_),
              logkind::kError);
    plan.names.clear();
  }
  if (plan.names.empty() && plan.refused.empty()) return;
  carryOutReplaces(run_, fileOptions_, plan, justFileName(workPath_));
  if (!plan.names.empty()) noteStep(PlaceStep::kReplaces);
}

// The index gets the fate of a placed file: erased, or left as it is.
// When an entry or the dupe record could not be written, it stays with
// its marker instead, and the next run writes what is missing.
void FileJob::settlePlaced() {
  if (entryFailed_) {
    log_.line("Kept for the next run: " + shownPath(platform_, basePath_ + record_.indexName),
              logkind::kAction);
    return;
  }
  if (settings_.eraseAfterDecoding && !placedDurable_) {
    // The index goes with a group of placed files, once one sync has made
    // them all durable; until then its marker stays on the disk.
    if (markerFile_) {
      [[maybe_unused]] bool closed = markerFile_->close();  // only notes went to it
      markerFile_.reset();
    }
    erases_.add({basePath_, record_, workPath_, markerWritten_ ? markerPath_ : std::string()});
    markerWritten_ = false;
    return;
  }
  if (settings_.eraseAfterDecoding) {
    console_.writePlain("Erasing index and uue files...");
    if (eraseAfterPlacing(workPath_, false)) {
      if (log_.full()) log_.line("Erased uue & index.", logkind::kDetail);
      console_.writeColored("Ok\r\n", color::kLightGreen);
    } else {
      // Not on the disk for sure: the index and its sections stay.
      console_.writeColored("Error!\r\n", color::kLightRed);
    }
  }
  settleMarker();
}

// An index whose marker names a destination that holds the file (its size
// and CRC) was placed by a run that stopped before it had finished: the
// steps not yet done are completed, whatever RESULTEXIST and DUPECHECK say,
// and the index gets a placed file's fate. A marker whose destination does
// not hold the file is stale (the run stopped before the move): it goes,
// and the file takes the ordinary road. True when the file was resumed.
bool FileJob::resumePlaced() {
  markerPath_ = basePath_ + placeMarkerName(record_.indexName);
  if (!fits(markerPath_) || !platform_.exists(markerPath_)) return false;
  std::optional<PlaceMarker> marker = readPlaceMarker(platform_, markerPath_);
  bool placed = false;
  if (marker && fits(marker->destination)) {
    FileCrc there = fileCrc32(platform_, marker->destination);
    placed = there.ok && there.size == marker->size && there.crc == marker->crc;
  }
  if (!placed) {
    if (platform_.removeFile(markerPath_)) {
      log_.line("Stale marker removed: " + shownPath(platform_, markerPath_), logkind::kAction);
    } else {
      log_.line("Can't erase: " + shownPath(platform_, markerPath_), logkind::kError);
    }
    return false;
  }
  marker_ = std::move(*marker);
  markerWritten_ = true;
  resuming_ = true;
  outcome_ = FileOutcome::kDecoded;
  // The file came from the section file as it is now.
  [[maybe_unused]] bool kept = keepCleanedSection(platform_, description_.cleaning);
  destPath_ = marker_.destination;
  console_.writeColored("Placed by an earlier run: " + destPath_ + "\r\n", color::kLightGreen);
  log_.line("Resume: " + shownPath(platform_, destPath_), logkind::kAction);
  if (marker_.dupe) {
    settleMovedDupe();
    return true;
  }
  // The lists are the ones of the directory the file lies in.
  fileOptions_.destDir = destPath_.substr(0, destPath_.find_last_of("\\/:") + 1);
  descriptorPath_ = settings_.tempPath + descriptorNameFor(record_.fileName, settings_.udExtension);
  descriptorCopyPath_ = fileOptions_.destDir + justFileName(descriptorPath_);
  if (!fits(descriptorPath_) || !fits(descriptorCopyPath_)) {
    // The earlier run could not have placed the file with these paths.
    marker_.done.push_back(PlaceStep::kDescriptor);
  }
  replacedOwnName_ = marker_.replacesOwnName;
  replacePlan_.names = marker_.replaces;
  const std::uint32_t decodedSize = marker_.decodedDiffers ? marker_.decodedSize : marker_.size;
  const std::uint32_t decodedCrc = marker_.decodedDiffers ? marker_.decodedCrc : marker_.crc;
  if (dupes_ && settings_.dupeCheckMode != kDupeNo && !options_.noDupeCheck && decodedSize != 0 &&
      !dupes_->lookup(decodedSize, decodedCrc)) {
    pendingDupe_ = DupeRecord{decodedSize, dupeNameValue(record_.fileName), decodedCrc};
  }
  // The archiver is picked by the name the file was placed under.
  listName_ = justFileName(destPath_);
  workPath_ = destPath_;
  finishPlaced();
  return true;
}

// Before the move: the marker beside the index names the destination and
// the file (size and CRC, measured here only when neither the decoder nor
// the dupe check did), so that a run stopped after the move is completed
// by the next one. A base that takes no marker still gets its file placed,
// as it would without the marker.
void FileJob::writeMarker(bool dupe) {
  markerPath_ = basePath_ + placeMarkerName(record_.indexName);
  bool measured = crcKnown_ || isDupe_ || pendingDupe_.has_value();
  if (!measured) {
    FileCrc crc = fileCrc32(platform_, workPath_);
    if (crc.ok) {
      decodedCrc_ = crc.crc;
      decodedSize_ = crc.size;
      crcKnown_ = measured = true;
    }
  }
  marker_ = PlaceMarker{};
  marker_.destination = destPath_;
  marker_.size = decodedSize_;
  marker_.crc = decodedCrc_;
  if (fileChanged_ && measured) {
    // The resume knows the placed file by its own size and CRC; the dupe
    // record keeps those of the file as decoded.
    FileCrc placed = fileCrc32(platform_, workPath_);
    measured = placed.ok;
    marker_.size = placed.size;
    marker_.crc = placed.crc;
    marker_.decodedDiffers = true;
    marker_.decodedSize = decodedSize_;
    marker_.decodedCrc = decodedCrc_;
  }
  marker_.dupe = dupe;
  marker_.replacesOwnName = replacedOwnName_;
  marker_.replaces = replacePlan_.names;
  if (measured && fits(markerPath_)) {
    markerFile_ = createPlaceMarker(platform_, markerPath_, marker_);
  }
  markerWritten_ = markerFile_ != nullptr;
  if (!markerWritten_) {
    log_.line("Can't write: " + markerPath_ + " (" +
                  (fits(markerPath_) ? platform_.lastErrorText() : std::string("Path too long")) +
                  ")",
              logkind::kError);
  }
}

// Notes a finished step in the marker. A note that cannot be written only
// makes a later resume look at the step again, which finds it done: list
// entries in their list, the record in the dupe base; the other steps
// come out the same when repeated.
void FileJob::noteStep(PlaceStep step) {
  marker_.done.push_back(step);
  if (!markerWritten_) return;
  if (!markerFile_) markerFile_ = openPlaceMarker(platform_, markerPath_);
  if (markerFile_) {
    [[maybe_unused]] bool noted = notePlaceStep(*markerFile_, step);
  }
}

// The index has its fate: the marker goes once nothing is left to resume,
// that is when the index is gone, or without erasing when a new file's
// index is left as it is or a dupe's status is written. An index still
// there after a failed erase, or whose status could not be written, keeps
// its marker, and the next run settles it again.
void FileJob::settleMarker() {
  if (!markerWritten_) return;
  bool settled = settings_.eraseAfterDecoding ? !platform_.exists(basePath_ + record_.indexName)
                                              : !marker_.dupe || statusWritten_;
  if (settled) dropMarker();
}

void FileJob::dropMarker() {
  if (markerFile_) {
    // Only notes went to it, and the marker goes now.
    [[maybe_unused]] bool closed = markerFile_->close();
    markerFile_.reset();
  }
  if (!markerWritten_) return;
  markerWritten_ = false;
  if (!platform_.removeFile(markerPath_)) {
    log_.line("Can't erase: " + shownPath(platform_, markerPath_), logkind::kError);
  }
}

// Erases the index and its sections once the file at `placedPath` is
// surely on the disk and returns true; otherwise leaves them for the next
// run (rewritten with the record's status when `updateOtherwise`).
bool FileJob::eraseAfterPlacing(std::string_view placedPath, bool updateOtherwise) {
  if (placedDurable_ || makeDurable(platform_, placedPath)) {
    placedDurable_ = true;
    eraseIndex();
    return true;
  }
  durableFailed_ = true;
  log_.line("Can't sync: " + shownPath(platform_, placedPath), logkind::kError);
  if (updateOtherwise) updateIndex();
  return false;
}

void FileJob::settleIndex(bool erase) {
  if (erase) {
    eraseIndex();
  } else {
    updateIndex();
  }
}

void FileJob::eraseIndex() {
  std::string failed;
  if (!eraseIndexFiles(platform_, basePath_, record_, &failed)) {
    log_.line("Can't erase: " + failed, logkind::kError);
  }
}

void FileJob::updateIndex() {
  statusWritten_ = updateIndexStatus(platform_, log_, basePath_, record_);
  if (!statusWritten_) {
    log_.line("Can't update index: " + shownPath(platform_, basePath_ + record_.indexName),
              logkind::kError);
  }
}

// A reason of its own why the file cannot go on (a path too long, no free
// name): shown and logged.
void FileJob::report(std::string_view reason, std::string_view what) {
  console_.writeColored("\r\n" + std::string(reason) + std::string(what) + "\r\n",
                        color::kLightRed);
  log_.line(std::string(reason) + std::string(what), logkind::kError);
}

// The file cannot be decoded: it counts as bad, its index stays as it is.
FileOutcome FileJob::notDecoded(std::string_view reason, std::string_view what) {
  report(reason, what);
  outcome_ = FileOutcome::kBad;
  // Put back for the next run's gathering when this fails.
  [[maybe_unused]] bool restored = restoreOriginalSection(platform_, description_.cleaning);
  return outcome_;
}

// A decoded file that could not be placed: it counts as bad, not as
// decoded; the index and its sections stay for the next run; the file goes
// to the temporary bad directory or away, and no dupe record is made.
void FileJob::notPlaced() {
  outcome_ = FileOutcome::kBad;
  if (!settings_.tempBadPath.empty() && platform_.exists(workPath_)) {
    std::string name;
    std::string wanted = settings_.tempBadPath + justFileName(workPath_);
    if (freeNumberedName(platform_, wanted, name) && fits(settings_.tempBadPath + name) &&
        moveFile(platform_, workPath_, settings_.tempBadPath + name, true)) {
      log_.line("Kept in bad path: " + shownPath(platform_, settings_.tempBadPath + name),
                logkind::kAction);
    }
  }
  cleanUpWorkFiles(platform_, workPath_, descriptorPath_);
}

FileOutcome FileJob::failure() {
  outcome_ = FileOutcome::kBad;
  if (!askAgain_.empty()) missing_.add(record_.areaTag, record_.fileName, askAgain_);
  if (stopped_) return leftForNextRun();
  console_.writeColored("\r\nError running external decoder!\r\n", color::kLightRed);
  log_.line("Error running external decoder!", logkind::kError);
  // Put back for the next run's gathering when this fails.
  [[maybe_unused]] bool restored = restoreOriginalSection(platform_, description_.cleaning);
  // Only the exit code of a decoder that ran for this very file marks it.
  std::uint16_t errorLevel = decoderRan_ ? lastErrorLevel(decoders_) : 0;
  if (errorLevel != 0) {
    record_.setBadErrorLevel(errorLevel);
    if (!settings_.tempBadPath.empty() && platform_.exists(workPath_)) {
      std::string name;
      std::string wanted = settings_.tempBadPath + justFileName(workPath_);
      if (freeNumberedName(platform_, wanted, name) && fits(settings_.tempBadPath + name)) {
        // A bad result that cannot be kept is deleted below.
        [[maybe_unused]] bool kept =
            moveFile(platform_, workPath_, settings_.tempBadPath + name, true);
      }
    }
    settleIndex(settings_.eraseBadDecoded);
  }
  // A bad result left behind is deleted by the next decoder's clean start.
  [[maybe_unused]] bool removed = deleteIfExists(platform_, workPath_);
  return outcome_;
}

// The decoding of the file ends on a fault that no other decoder can help:
// shown and logged with `what` (the path and the system's error text).
void FileJob::stop(std::string_view reason, std::string_view what) {
  report(reason, what);
  stopped_ = true;
}

void FileJob::internalFault(const DecodeResult& result) {
  if (result.fault == DecodeFault::kNotRegular) {
    stop("Not a regular file: ", result.faultPath);
    return;
  }
  const bool output = result.faultPath == workPath_;
  stop(output ? "Can't write: " : "Can't read: ", result.faultPath + " (" + result.faultText + ")");
}

// Looks at the section files before an external decoder is given them, and
// at the room it needs in the temporary directory.
bool FileJob::inputReady() {
  if (!checkSectionFiles(platform_, log_, record_, basePath_)) return false;
  DecoderInput input = checkDecoderInput(platform_, record_, basePath_);
  switch (input.verdict) {
    case InputVerdict::kReady:
      break;
    case InputVerdict::kMissing:
      log_.line("Section not exist: " + shownPath(platform_, input.path), logkind::kError);
      return false;
    case InputVerdict::kNotRegular:
      stop("Not a regular file: ", input.path);
      return false;
    case InputVerdict::kUnreadable:
      stop("Can't read: ", input.path + " (" + input.detail + ")");
      return false;
    case InputVerdict::kUnsafeName:
      stop("Unsafe name in begin line: ", input.detail);
      return false;
  }
  // The decoded file takes about three quarters of the encoded bytes; with
  // %M the merged copy of all sections is written first.
  outputNeed_ = input.sectionBytes - input.sectionBytes / 4;
  return roomFor(outputNeed_ + (settings_.decoderTakesList ? input.sectionBytes : 0));
}

// True when the temporary directory has `need` bytes free, or when its free
// space cannot be told; otherwise the decoding of the file stops.
bool FileJob::roomFor(std::uint64_t need) {
  std::uint64_t free = 0;
  if (!platform_.freeSpace(settings_.tempPath, free) || free >= need) return true;
  stop("Not enough free space: ", settings_.tempPath + " (" +
                                      numberText(static_cast<long long>(free)) + " bytes free, " +
                                      numberText(static_cast<long long>(need)) + " needed)");
  return false;
}

// Decoding stopped by the system or by an unsafe begin line: the file is
// bad in this run, its index stays as it is, unmarked and not erased, so
// that the next run tries it again once the fault is gone.
FileOutcome FileJob::leftForNextRun() {
  console_.writeColored("Left in the base for the next run.\r\n", color::kLightRed);
  // Put back for the next run's gathering when this fails.
  [[maybe_unused]] bool restored = restoreOriginalSection(platform_, description_.cleaning);
  [[maybe_unused]] bool removed = deleteIfExists(platform_, workPath_);
  return outcome_;
}

}  // namespace

bool freeNumberedName(Platform& platform, std::string_view path, std::string& name) {
  if (!platform.exists(path)) {
    name = justFileName(path);
    return true;
  }
  for (int n = 0; n < kNumberedNames; ++n) {
    std::string candidate = forceExtension(path, formatText("%03x", {n}));
    if (!platform.exists(candidate)) {
      name = justFileName(candidate);
      return true;
    }
  }
  return false;
}

void cleanUpWorkFiles(Platform& platform, std::string_view workPath,
                      std::string_view descriptorPath) {
  // What is left behind is deleted by the next file's clean start.
  if (!workPath.empty()) {
    [[maybe_unused]] bool removed = deleteIfExists(platform, workPath);
  }
  if (!descriptorPath.empty()) {
    [[maybe_unused]] bool removed = deleteIfExists(platform, descriptorPath);
  }
}

DecodeDriver::DecodeDriver(const DecodeContext& run, DupeBase* dupes, std::size_t eraseGroup)
    : run_(run), dupes_(dupes), erases_(eraseGroup) {}

void DecodeDriver::decodeIndexFile(const std::string& fullName, IndexRecord* record) {
  run_.console.setColor(color::kCyan);
  // Kept as the walk found it: the base may be named in UTF-8.
  std::string indexPath = trimBlanks(fullName);
  ++run_.stats.scannedIndexes;
  FileOutcome outcome = FileOutcome::kInvalid;
  if (!record) {
    run_.console.writeColored(
        "Invalid file format: " + shownPath(run_.platform, indexPath) + "\r\n", color::kLightRed);
    run_.log.line("Invalid format: " + shownPath(run_.platform, indexPath), logkind::kError);
  } else {
    FileJob job(run_, dupes_, decoders_, directories_, erases_, missing_, *record);
    outcome = job.process(indexPath);
    if (outcome == FileOutcome::kIncomplete && record->complete() == 0) {
      reportIncomplete(indexPath, *record);
    }
  }
  countOutcome(run_.stats, outcome);
  if (erases_.full()) erases_.startGroup(run_);
  // The file's lines go out together; a closed pipe is found here, before
  // the next file is begun.
  run_.platform.consoleFlush();
}

void DecodeDriver::passedOver(const std::string& fullName, IndexRecord& record) {
  // The -F mask holds here as in the driver; the -A mask does not, since
  // incomplete files of every area are reported.
  if (!run_.options.fileWildcard.empty() &&
      !matchFileNameList(upperCase(record.fileName), run_.options.fileWildcard)) {
    return;
  }
  if (!isComplete(record)) reportIncomplete(trimBlanks(fullName), record);
}

void DecodeDriver::reportIncomplete(const std::string& indexPath, const IndexRecord& record) {
  // Once a run for each index, whichever walks meet it.
  if (!incompleteSeen_.insert(run_.platform.hostPath(indexPath)).second) return;
  MissingSections missing = missingSections(record);
  run_.log.line(incompleteText(record, missing), logkind::kAction);
  std::string ask = sectionsToAskFor(missing);
  if (!ask.empty()) missing_.add(record.areaTag, record.fileName, ask);
}

bool DecodeDriver::writeMissingList() {
  const std::string& path = run_.settings.missingList;
  if (path.empty()) return true;
  if (missing_.write(run_.platform, path)) return true;
  run_.log.line(
      "Can't write: " + shownPath(run_.platform, path) + " (" + run_.platform.lastErrorText() + ")",
      logkind::kError);
  return false;
}

void countOutcome(RunStats& stats, FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kNone:
      break;
    case FileOutcome::kDecoded:
      ++stats.decodedFiles;
      break;
    case FileOutcome::kBad:
      ++stats.badFiles;
      break;
    case FileOutcome::kIncomplete:
      ++stats.incompleteFiles;
      break;
    case FileOutcome::kInvalid:
      ++stats.invalidIndexes;
      break;
  }
}

}  // namespace zumbra
