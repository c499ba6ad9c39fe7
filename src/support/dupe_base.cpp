#include "support/dupe_base.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/fatal_error.h"
#include "base/text.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/file_utils.h"

namespace zumbra {
namespace {

constexpr const char* kCannotWork = "Can't work with dupebase!";
// Records read from the base per block while it is copied and indexed.
constexpr std::size_t kReadRecords = 87381;  // just under 1 MB
// Slots prefetched ahead while a block of records is indexed.
constexpr std::size_t kPrefetchDistance = 16;

inline std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void put32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::size_t hashOf(std::uint64_t key) {
  // The CRC half is well mixed already; the multiplication spreads the
  // size half as well. The high bits are the well-mixed ones.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

// The base (or its backup) cannot be used: the run stops, naming the file
// and the reason, so that a base in a directory the user may not write
// (beside an installed program) is told at once.
[[noreturn]] void cannotWork(Platform& platform, const std::string& path) {
  const std::string reason = failureReason(platform, path);
  fatalError(std::string(kCannotWork) + " " + shownPath(platform, path) + " (" + reason + ")");
}

// The backup could not be written: the temporary goes, the old backup
// stays, and the run stops.
[[noreturn]] void backupFailed(Platform& platform, const std::string& temporary,
                               const std::string& backupPath) {
  const std::string reason = failureReason(platform, temporary);
  [[maybe_unused]] bool removed = platform.removeFile(temporary);
  fatalError(std::string(kCannotWork) + " " + shownPath(platform, backupPath) + " (" + reason +
             ")");
}

}  // namespace

std::uint32_t dupeNameValue(std::string_view fileName) {
  return crc32Update(0xFFFFFFFFu, fileName);
}

DupeBase::DupeBase(std::unique_ptr<File> file, std::uint64_t length, std::string path)
    : file_(std::move(file)), length_(length), path_(std::move(path)) {
  grow(16);
}

DupeBase::~DupeBase() {
  if (file_) file_->close();
}

std::size_t DupeBase::slotOf(std::uint64_t key) const {
  std::size_t i = hashOf(key) & mask_;
  while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & mask_;
  return i;
}

void DupeBase::grow(std::size_t capacity) {
  std::vector<std::uint64_t> old;
  old.swap(slots_);
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  for (std::uint64_t key : old)
    if (key != 0) slots_[slotOf(key)] = key;
}

void DupeBase::reserve(std::size_t records) {
  // Keep the table at most three quarters full.
  std::size_t capacity = slots_.size();
  while (capacity / 4 * 3 < records) capacity *= 2;
  if (capacity != slots_.size()) grow(capacity);
}

void DupeBase::index(std::uint32_t size, std::uint32_t crc) {
  std::uint64_t key = keyOf(size, crc);
  if (key == 0) {
    hasZeroKey_ = true;
    return;
  }
  if (count_ + 1 > slots_.size() / 4 * 3) grow(slots_.size() * 2);
  std::size_t i = slotOf(key);
  if (slots_[i] == 0) {
    slots_[i] = key;
    ++count_;
  }
}

bool DupeBase::lookup(std::uint32_t size, std::uint32_t crc) const {
  std::uint64_t key = keyOf(size, crc);
  if (key == 0) return hasZeroKey_;
  return slots_[slotOf(key)] == key;
}

bool DupeBase::append(std::uint32_t size, std::uint32_t nameValue, std::uint32_t crc) {
  unsigned char record[kDupeRecordSize];
  put32(record, size);
  put32(record + 4, nameValue);
  put32(record + 8, crc);
  // Each record goes to the file at once, behind the last whole record: a
  // run that is killed keeps every record of the files it has placed.
  // After a whole record the file stands at its end already.
  if (!file_ || (!atEnd_ && !file_->seek(length_)) || !file_->write(record, sizeof record)) {
    // A torn record would shift every later one: cut it off again.
    atEnd_ = false;
    if (file_) file_->truncate(length_);
    return false;
  }
  atEnd_ = true;
  length_ += kDupeRecordSize;
  index(size, crc);
  return true;
}

bool DupeBase::close() {
  if (!file_) return true;
  bool ok = file_->close();
  file_.reset();
  return ok;
}

std::unique_ptr<DupeBase> openDupeBase(Platform& platform, std::string_view stateDir) {
  std::string dir = addBackslash(stateDir);
  std::string basePath = dir + std::string(kDupeBaseName);
  std::string backupPath = dir + std::string(kDupeBackupName);

  FileInfo baseInfo;
  FileInfo backupInfo;
  bool haveBase = platform.stat(basePath, baseInfo);
  bool haveBackup = platform.stat(backupPath, backupInfo) && !backupInfo.isDirectory;
  bool damaged = haveBase && !baseInfo.isDirectory &&
                 (baseInfo.size == 0 || baseInfo.size % kDupeRecordSize != 0);
  if ((!haveBase || damaged) && haveBackup) {
    // The backup takes the place of a missing or damaged base in one step,
    // so there is never a moment without a base.
    if (!platform.replace(backupPath, basePath)) cannotWork(platform, basePath);
  }

  // Opened for appending: created when missing, every record goes to the end.
  std::unique_ptr<File> appendFile = platform.open(basePath, OpenMode::kAppend);
  if (!appendFile) cannotWork(platform, basePath);
  std::int64_t length = appendFile->size();
  if (length < 0) cannotWork(platform, basePath);
  // Without a backup a damaged base loses only its torn last record.
  std::uint64_t whole =
      static_cast<std::uint64_t>(length) - static_cast<std::uint64_t>(length) % kDupeRecordSize;
  if (whole != static_cast<std::uint64_t>(length) && !appendFile->truncate(whole))
    cannotWork(platform, basePath);

  auto base = std::make_unique<DupeBase>(std::move(appendFile), whole, basePath);
  base->reserve(static_cast<std::size_t>(whole / kDupeRecordSize));

  // The backup is written whole under a temporary name and then takes the
  // old one's place: a run that fails or is killed meanwhile leaves the old
  // backup as it was. `backup` keeps the temporary locked until then.
  std::string backupTemp;
  std::unique_ptr<File> backup = createTemporaryBeside(platform, backupPath, backupTemp);
  if (!backup) cannotWork(platform, backupPath);
  if (whole > 0) {
    std::unique_ptr<File> reader = platform.open(basePath, OpenMode::kRead);
    if (!reader) backupFailed(platform, backupTemp, backupPath);
    std::vector<unsigned char> buffer(kReadRecords * kDupeRecordSize);
    std::uint64_t done = 0;
    std::size_t have = 0;  // bytes at the front of buffer not yet indexed
    while (done < whole) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - have, whole - done));
      long got = reader->read(buffer.data() + have, want);
      if (got <= 0) backupFailed(platform, backupTemp, backupPath);
      if (!backup->write(buffer.data() + have, static_cast<std::size_t>(got)))
        backupFailed(platform, backupTemp, backupPath);
      done += static_cast<std::uint64_t>(got);
      have += static_cast<std::size_t>(got);
      std::size_t records = have / kDupeRecordSize;
      base->indexRecords(buffer.data(), records);
      std::size_t used = records * kDupeRecordSize;
      std::memmove(buffer.data(), buffer.data() + used, have - used);
      have -= used;
    }
    [[maybe_unused]] bool closed = reader->close();  // read to its end already
  }
  if (!backup->sync()) backupFailed(platform, backupTemp, backupPath);
  if (!backup->close()) backupFailed(platform, backupTemp, backupPath);
  if (!platform.replace(backupTemp, backupPath)) backupFailed(platform, backupTemp, backupPath);
  return base;
}

void DupeBase::indexRecords(const unsigned char* records, std::size_t count) {
  // Each new key lands in a random slot of a table far larger than the
  // cache: fetch the slots a few records ahead so the misses overlap.
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kPrefetchDistance < count) {
      const unsigned char* ahead = records + (i + kPrefetchDistance) * kDupeRecordSize;
      __builtin_prefetch(&slots_[hashOf(keyOf(get32(ahead), get32(ahead + 8))) & mask_]);
    }
    const unsigned char* r = records + i * kDupeRecordSize;
    index(get32(r), get32(r + 8));
  }
}

bool dupeCheck(DupeBase& base, std::uint32_t size, std::uint32_t crc, std::string_view fileName) {
  if (size == 0) return true;
  if (base.lookup(size, crc)) return true;
  // A record that cannot be written leaves the file new: the next run
  // checks it again.
  [[maybe_unused]] bool recorded = base.append(size, dupeNameValue(fileName), crc);
  return false;
}

bool dupeCheck(DupeBase& base, Platform& platform, std::string_view path,
               std::string_view fileName) {
  FileCrc measured = fileCrc32(platform, path);
  if (!measured.ok) return false;
  return dupeCheck(base, measured.size, measured.crc, fileName);
}

void closeDupeBase(std::unique_ptr<DupeBase>& base) {
  // Every record was written at once; the close has nothing left to lose.
  if (base) {
    [[maybe_unused]] bool closed = base->close();
  }
  base.reset();
}

}  // namespace zumbra
