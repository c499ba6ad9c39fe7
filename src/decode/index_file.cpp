#include "decode/index_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/file_utils.h"

namespace zumbra {

namespace {

std::uint32_t getU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Offsets in the section block and the status block.
constexpr std::size_t kNumberAt = 0;
constexpr std::size_t kMessageTimeAt = 4;
constexpr std::size_t kTotalSectionsAt = 4;
constexpr std::size_t kFileTimeAt = 8;
constexpr std::size_t kBadErrorLevelAt = 12;
constexpr std::size_t kFileSizeAt = 20;
constexpr std::size_t kFreezedAt = 24;
constexpr std::size_t kNoDescriptionAt = 26;
constexpr std::size_t kCompleteAt = 27;
constexpr std::size_t kDupeAt = 45;
constexpr std::size_t kMovedToDupesAt = 46;

constexpr std::size_t kReadBufferSize = 4096;

// The buffered read stream of index files: a read that cannot be served in
// full yields zeros for the whole item, and so does every later read.
class IndexReader {
 public:
  explicit IndexReader(File* file) : file_(file), buffer_(kReadBufferSize) {
    if (!file_) failed_ = true;
  }

  bool failed() const { return failed_; }

  bool read(void* out, std::size_t size) {
    auto* dst = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (!failed_ && done < size) {
      if (position_ == end_ && !refill()) failed_ = true;
      if (failed_) break;
      std::size_t n = std::min(size - done, end_ - position_);
      std::memcpy(dst + done, buffer_.data() + position_, n);
      position_ += n;
      done += n;
    }
    if (failed_) {
      if (size > 0) std::memset(dst, 0, size);
      return false;
    }
    return true;
  }

  std::int32_t readInt32() {
    std::uint8_t bytes[4];
    read(bytes, 4);
    return static_cast<std::int32_t>(getU32(bytes));
  }

  // A length byte and that many bytes; empty when either could not be read.
  // Returns false when the text was not read in full.
  bool readText(std::string& text) {
    std::uint8_t length = 0;
    text.clear();
    if (!read(&length, 1)) return false;
    text.resize(length);
    if (!read(text.data(), length)) {
      text.clear();
      return false;
    }
    return true;
  }

 private:
  bool refill() {
    long got = file_->read(buffer_.data(), buffer_.size());
    if (got <= 0) return false;
    position_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  File* file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

// Reads a name; false when it was read in full and is not safe. A name
// lost to a failed read is left empty and not judged here: everything
// after it reads as zeros and the caller sees the failed read.
bool readName(IndexReader& reader, std::string& name) {
  if (!reader.readText(name)) return true;
  return isSafeFileName(name);
}

void putText(std::string& out, std::string_view text) {
  text = text.substr(0, std::min<std::size_t>(text.size(), 255));
  out += static_cast<char>(text.size());
  out.append(text);
}

void putInt32(std::string& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  putU32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

std::int32_t listCount(std::size_t size) {
  return size > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(size);
}

}  // namespace

// --- SectionEntry ------------------------------------------------------------

SectionEntry::SectionEntry(const SectionEntry& other)
    : sectionFile(other.sectionFile), block(other.block) {
  // Each destination list is sized before its entries are queued, so the
  // queued pointers stay valid.
  std::vector<std::pair<const SectionEntry*, SectionEntry*>> work{{&other, this}};
  while (!work.empty()) {
    auto [source, target] = work.back();
    work.pop_back();
    target->duplicates.resize(source->duplicates.size());
    for (std::size_t i = 0; i < source->duplicates.size(); ++i) {
      const SectionEntry& from = source->duplicates[i];
      SectionEntry& to = target->duplicates[i];
      to.sectionFile = from.sectionFile;
      to.block = from.block;
      if (!from.duplicates.empty()) work.emplace_back(&from, &to);
    }
  }
}

SectionEntry& SectionEntry::operator=(const SectionEntry& other) {
  if (this != &other) {
    SectionEntry copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SectionEntry::~SectionEntry() {
  // A chain of duplicates may be as deep as the file was long: take the
  // tree apart level by level instead of letting destructors nest.
  if (duplicates.empty()) return;
  std::vector<SectionEntry> pending = std::move(duplicates);
  while (!pending.empty()) {
    SectionEntry entry = std::move(pending.back());
    pending.pop_back();
    for (SectionEntry& child : entry.duplicates) pending.push_back(std::move(child));
    entry.duplicates.clear();
  }
}

std::int32_t SectionEntry::number() const {
  return static_cast<std::int32_t>(getU32(block.data() + kNumberAt));
}
void SectionEntry::setNumber(std::int32_t value) {
  putU32(block.data() + kNumberAt, static_cast<std::uint32_t>(value));
}
std::uint32_t SectionEntry::messageTime() const {
  return getU32(block.data() + kMessageTimeAt);
}
void SectionEntry::setMessageTime(std::uint32_t value) {
  putU32(block.data() + kMessageTimeAt, value);
}

// --- IndexRecord status fields -----------------------------------------------

std::int32_t IndexRecord::totalSections() const {
  return static_cast<std::int32_t>(getU32(status.data() + kTotalSectionsAt));
}
void IndexRecord::setTotalSections(std::int32_t value) {
  putU32(status.data() + kTotalSectionsAt, static_cast<std::uint32_t>(value));
}
std::uint32_t IndexRecord::fileTime() const {
  return getU32(status.data() + kFileTimeAt);
}
void IndexRecord::setFileTime(std::uint32_t value) {
  putU32(status.data() + kFileTimeAt, value);
}
std::int32_t IndexRecord::badErrorLevel() const {
  return static_cast<std::int32_t>(getU32(status.data() + kBadErrorLevelAt));
}
void IndexRecord::setBadErrorLevel(std::int32_t value) {
  putU32(status.data() + kBadErrorLevelAt, static_cast<std::uint32_t>(value));
}
std::int32_t IndexRecord::fileSize() const {
  return static_cast<std::int32_t>(getU32(status.data() + kFileSizeAt));
}
void IndexRecord::setFileSize(std::int32_t value) {
  putU32(status.data() + kFileSizeAt, static_cast<std::uint32_t>(value));
}
std::uint8_t IndexRecord::freezed() const {
  return status[kFreezedAt];
}
void IndexRecord::setFreezed(std::uint8_t value) {
  status[kFreezedAt] = value;
}
std::uint8_t IndexRecord::noDescription() const {
  return status[kNoDescriptionAt];
}
void IndexRecord::setNoDescription(std::uint8_t value) {
  status[kNoDescriptionAt] = value;
}
std::uint8_t IndexRecord::complete() const {
  return status[kCompleteAt];
}
void IndexRecord::setComplete(std::uint8_t value) {
  status[kCompleteAt] = value;
}
std::uint8_t IndexRecord::dupe() const {
  return status[kDupeAt];
}
void IndexRecord::setDupe(std::uint8_t value) {
  status[kDupeAt] = value;
}
std::uint8_t IndexRecord::movedToDupes() const {
  return status[kMovedToDupesAt];
}
void IndexRecord::setMovedToDupes(std::uint8_t value) {
  status[kMovedToDupesAt] = value;
}

// --- Loading and storing -----------------------------------------------------

bool isSafeFileName(std::string_view name) {
  // A name beginning with "." is hidden: the run's own lock files and
  // temporaries, which no index may name.
  if (name.empty() || name.front() == '.') return false;
  for (char ch : name) {
    if (isForbiddenInFileName(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

IndexLoadResult loadIndex(File* file) {
  IndexLoadResult result;
  IndexReader reader(file);
  auto done = [&](IndexLoadStatus status) {
    result.status = status;
    result.readFailed = reader.failed();
    if (status != IndexLoadStatus::kOk) result.record.reset();
    return std::move(result);
  };

  std::uint8_t signature[4];
  reader.read(signature, 4);
  if (getU32(signature) != kIndexSignature) return done(IndexLoadStatus::kBadSignature);

  result.record = std::make_unique<IndexRecord>();
  IndexRecord& record = *result.record;
  if (!readName(reader, record.fileName)) return done(IndexLoadStatus::kBadName);
  reader.readText(record.areaTag);
  if (!readName(reader, record.indexName)) return done(IndexLoadStatus::kBadName);
  reader.readText(record.fromName);
  reader.readText(record.toName);
  reader.readText(record.messageDate);
  reader.readText(record.subject);

  // Entries nest to any depth the data holds; an explicit stack of the
  // lists being filled replaces recursion. A list's address stays valid
  // while it is on the stack: its owner is the last entry of the list
  // below, and that list grows again only after this one is done.
  struct Level {
    std::vector<SectionEntry>* list;
    std::int32_t remaining;
  };
  std::vector<Level> stack;
  std::int32_t count = reader.readInt32();
  if (count > 0) stack.push_back({&record.sections, count});
  while (!stack.empty() && !reader.failed()) {
    Level& level = stack.back();
    if (level.remaining <= 0) {
      stack.pop_back();
      continue;
    }
    --level.remaining;
    SectionEntry entry;
    if (!readName(reader, entry.sectionFile)) return done(IndexLoadStatus::kBadName);
    reader.read(entry.block.data(), entry.block.size());
    std::int32_t duplicates = reader.readInt32();
    // An entry cut by the end of the data is dropped, and so is every
    // entry the counts still promise.
    if (reader.failed()) break;
    std::vector<SectionEntry>* list = level.list;
    list->push_back(std::move(entry));
    if (duplicates > 0) stack.push_back({&list->back().duplicates, duplicates});
  }

  reader.read(record.status.data(), record.status.size());
  return done(IndexLoadStatus::kOk);
}

bool storeIndex(const IndexRecord& record, File& file) {
  std::string out;
  putInt32(out, kIndexSignature);
  putText(out, record.fileName);
  putText(out, record.areaTag);
  putText(out, record.indexName);
  putText(out, record.fromName);
  putText(out, record.toName);
  putText(out, record.messageDate);
  putText(out, record.subject);
  putInt32(out, static_cast<std::uint32_t>(listCount(record.sections.size())));

  struct Level {
    const std::vector<SectionEntry>* list;
    std::size_t next;
  };
  std::vector<Level> stack;
  if (!record.sections.empty()) stack.push_back({&record.sections, 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.list->size()) {
      stack.pop_back();
      continue;
    }
    const SectionEntry& entry = (*level.list)[level.next++];
    putText(out, entry.sectionFile);
    out.append(reinterpret_cast<const char*>(entry.block.data()), entry.block.size());
    putInt32(out, static_cast<std::uint32_t>(listCount(entry.duplicates.size())));
    if (!entry.duplicates.empty()) stack.push_back({&entry.duplicates, 0});
  }

  out.append(reinterpret_cast<const char*>(record.status.data()), record.status.size());
  return file.write(out.data(), out.size());
}

// --- Queries -----------------------------------------------------------------

bool isComplete(IndexRecord& record) {
  std::int32_t total = record.totalSections();
  std::size_t needed = static_cast<std::uint16_t>(total & 0xFFFF);
  bool complete = needed >= 1 && static_cast<std::int64_t>(record.sections.size()) <= total;
  if (complete) {
    std::vector<bool> seen(needed + 1, false);
    std::size_t found = 0;
    for (const SectionEntry& section : record.sections) {
      std::int32_t n = section.number();
      if (n >= 1 && static_cast<std::size_t>(n) <= needed && !seen[n]) {
        seen[n] = true;
        ++found;
      }
    }
    complete = found == needed;
  }
  record.setComplete(complete ? 1 : 0);
  return complete;
}

const SectionEntry* findSection(const IndexRecord& record, std::int32_t number) {
  // Section numbers count in 16 bits: a number with any of its high 16
  // bits set names no section.
  if (number < 0 || number > 0xFFFF) return nullptr;
  for (const SectionEntry& section : record.sections) {
    if (section.number() == number) return &section;
  }
  return nullptr;
}

SectionEntry* findSection(IndexRecord& record, std::int32_t number) {
  return const_cast<SectionEntry*>(findSection(std::as_const(record), number));
}

std::vector<std::string> sectionPathsInOrder(const IndexRecord& record,
                                             std::string_view directory) {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i <= record.sections.size(); ++i) {
    const SectionEntry* entry = findSection(record, static_cast<std::int32_t>(i));
    if (!entry) break;
    paths.push_back(cut(std::string(directory) + entry->sectionFile, kStr255));
  }
  return paths;
}

// --- Files of the base -------------------------------------------------------

bool updateIndexStatus(Platform& platform, LogWriter& log, std::string_view basePath,
                       const IndexRecord& record) {
  if (!isSafeFileName(record.indexName)) return false;
  std::string path = std::string(basePath) + record.indexName;
  bool ok = replaceFileAtomically(
      platform, path, [&](File& out) { return storeIndex(record, out); }, 4096);
  if (ok) log.line("Status updated!", logkind::kAction);
  return ok;
}

namespace {

constexpr std::string_view kEraseJournalPrefix = ".zumbra-erase-";

// Deletes `basePath` + `name`; a failure is kept in `ok` and, the first
// time, in `failedPath`.
void eraseOne(Platform& platform, std::string_view basePath, const std::string& name, bool& ok,
              std::string* failedPath) {
  if (isSafeFileName(name) && deleteIfExists(platform, std::string(basePath) + name)) return;
  if (ok && failedPath) *failedPath = std::string(basePath) + name;
  ok = false;
}

}  // namespace

std::string eraseJournalName(std::string_view indexName) {
  return std::string(kEraseJournalPrefix) + std::string(indexName);
}

bool eraseIndexFiles(Platform& platform, std::string_view basePath, const IndexRecord& record,
                     std::string* failedPath) {
  const std::string index = std::string(basePath) + record.indexName;
  if (!isSafeFileName(record.indexName)) {
    if (failedPath) *failedPath = index;
    return false;
  }
  std::string journal;
  if (platform.exists(index)) {
    journal = std::string(basePath) + eraseJournalName(record.indexName);
    // Until the index is out of the way, nothing is erased: the next run
    // finds the file as it was.
    // The journal bears the moment the erase began: a section file of the
    // index that the run itself rewrote (a cleaned first section) is not
    // newer than that, one that a later posting brought is. The index is
    // stamped before it becomes the journal, so that a kill in between
    // leaves no journal of another time. Should the time not be set, the
    // journal keeps the index's, and such a section stays.
    [[maybe_unused]] bool stamped = platform.setFileTime(index, packDosTime(platform.now()));
    if (!platform.replace(index, journal)) {
      if (failedPath) *failedPath = index;
      return false;
    }
  }
  if (!eraseSectionFiles(platform, basePath, record, failedPath)) return false;
  if (!journal.empty() && !platform.removeFile(journal)) {
    if (failedPath) *failedPath = journal;
    return false;
  }
  return true;
}

bool eraseSectionFiles(Platform& platform, std::string_view basePath, const IndexRecord& record,
                       std::string* failedPath) {
  bool ok = true;
  auto erase = [&](const SectionEntry& entry) {
    eraseOne(platform, basePath, entry.sectionFile, ok, failedPath);
  };
  for (const SectionEntry& section : record.sections) {
    erase(section);
    for (const SectionEntry& duplicate : section.duplicates) erase(duplicate);
  }
  return ok;
}

namespace {

// The record of the index file `name` in `basePath`, null when it cannot be
// read or is invalid. An erase journal is judged by the index name it holds.
std::unique_ptr<IndexRecord> readRecord(Platform& platform, const std::string& basePath,
                                        const std::string& name) {
  std::string_view judged = name;
  if (judged.size() > kEraseJournalPrefix.size() &&
      equalsNoCase(judged.substr(0, kEraseJournalPrefix.size()), kEraseJournalPrefix)) {
    judged.remove_prefix(kEraseJournalPrefix.size());
  }
  if (!isSafeFileName(judged)) return nullptr;
  std::unique_ptr<File> file = platform.open(basePath + name, OpenMode::kReadRegular);
  if (!file) return nullptr;
  IndexLoadResult load = loadIndex(file.get());
  [[maybe_unused]] bool closed = file->close();  // only read
  return load.readFailed ? nullptr : std::move(load.record);
}

void collectSections(const IndexRecord& record, std::vector<std::string>& names) {
  for (const SectionEntry& section : record.sections) {
    names.push_back(upperCase(section.sectionFile));
    for (const SectionEntry& duplicate : section.duplicates) {
      names.push_back(upperCase(duplicate.sectionFile));
    }
  }
}

}  // namespace

void finishEraseJournals(Platform& platform, LogWriter& log, std::string_view basePath) {
  const std::string base(basePath);
  // One listing of names, nothing looked at per file: the journals are
  // this system's own, always named with the prefix as written.
  std::vector<std::string> journals = platform.listNames(base, kEraseJournalPrefix);
  if (journals.empty()) return;

  // What the indexes of the base still need.
  std::vector<std::string> listed;
  for (const DirEntry& entry : platform.findFiles(base + "*.J*", attr::kArchive)) {
    if (entry.name.starts_with('.')) continue;  // a journal or another hidden file
    if (std::unique_ptr<IndexRecord> record = readRecord(platform, base, entry.name)) {
      collectSections(*record, listed);
    }
  }
  std::sort(listed.begin(), listed.end());

  for (const std::string& journal : journals) {
    FileInfo journalInfo;
    if (!platform.stat(base + journal, journalInfo) || journalInfo.isDirectory) continue;
    std::unique_ptr<IndexRecord> record = readRecord(platform, base, journal);
    bool done = true;
    if (record) {
      std::vector<std::string> sections;
      collectSections(*record, sections);
      for (const std::string& name : sections) {
        if (!isSafeFileName(name) || std::binary_search(listed.begin(), listed.end(), name)) {
          continue;
        }
        FileInfo info;
        if (!platform.stat(base + name, info) || info.isDirectory) continue;
        // A section file written after the erase began is a new posting's.
        if (info.dosTime > journalInfo.dosTime) continue;
        if (!platform.removeFile(base + name)) done = false;
      }
    }
    const std::string journalPath = base + journal;
    if (done && platform.removeFile(journalPath)) {
      log.line("Erase finished: " + shownPath(platform, journalPath), logkind::kAction);
    } else {
      log.line("Can't erase: " + shownPath(platform, journalPath), logkind::kError);
    }
  }
}

}  // namespace zumbra
