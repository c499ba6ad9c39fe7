/*
 * Keeps a directory of index files and section files as a list in memory and changes it one
 * section at a time. `load` fills the list, its lookup by name CRC and the sets of used names and
 * stems; the other methods rely on these, so it runs first. `place` matches an offer to an entry,
 * moves the section's temporary into the base and marks the entry dirty, while `expire` erases
 * entries that stayed incomplete too long. What `place` changes in an index reaches the disk only
 * through `flush`. The free functions convert the names, dates and byte fields that this matching
 * uses.
 */
#include "decode/index_writer.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "output/log_writer.h"
#include "platform/platform.h"
#include "support/crc32.h"
#include "support/file_utils.h"
#include "support/uue_names.h"

namespace zumbra {

namespace {

// Five stem characters and three digits fill the eight characters of a DOS name: stem ABCDE and
// section 7 give ABCDE007.
constexpr std::size_t kStemLength = 5;
constexpr std::string_view kStemAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kMaxCopies = 99;
constexpr std::size_t kIndexBuffer = 4096;

bool isStemChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "<stem><NNN>.UUE" or ".U01" to ".U99", in any case: the form of the
// section files this scanner writes.
bool hasSectionFileForm(std::string_view upper) {
  // 5 stem characters, 3 digits, the dot and 3 extension characters make 12. This test must come
  // first, as the fixed positions below are read without another length check.
  if (upper.size() != 12 || upper[8] != '.') return false;
  for (std::size_t i = 0; i < kStemLength; ++i) {
    if (!isStemChar(upper[i])) return false;
  }
  for (std::size_t i = 5; i < 8; ++i) {
    if (upper[i] < '0' || upper[i] > '9') return false;
  }
  std::string_view ext = upper.substr(9);
  if (ext == "UUE") return true;
  return ext[0] == 'U' && ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9' &&
         ext != "U00";
}

// Pads to three digits but never cuts: 7 gives "007", 1234 stays "1234".
std::string threeDigits(std::int32_t n) {
  std::string s = numberText(n);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}

// Days from 1970-01-01 to a civil date.
long civilDays(int y, int m, int d) {
  // Years are counted from March, which puts a leap day at the end of its year. 1970-01-01 gives y
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Integer division rounds towards zero, so a negative year is shifted by 399 to round down: -1
  // gives era -1, not 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Packed DOS times order as plain integers, so the maximum is the latest. The result is 0 when
// neither the entry nor a copy nested in it carries a receipt time.
std::uint32_t newestReceipt(const SectionEntry& entry) {
  std::uint32_t newest = readLe32(entry.block.data() + kReceiptOffset);
  for (const SectionEntry& copy : entry.duplicates) newest = std::max(newest, newestReceipt(copy));
  return newest;
}

// A message may have supplied the listed section or one of its duplicates, so the search descends
// through the copies.
bool listsIdentity(const SectionEntry& entry, std::uint32_t identity) {
  if (readLe32(entry.block.data() + kIdentityOffset) == identity) return true;
  for (const SectionEntry& copy : entry.duplicates) {
    if (listsIdentity(copy, identity)) return true;
  }
  return false;
}

// Names go in upper-cased because `load` compares them with upper-cased directory names; a listed
// file missed here would be removed as a leftover.
void collectNames(const SectionEntry& entry, std::set<std::string>& names) {
  names.insert(upperCase(entry.sectionFile));
  for (const SectionEntry& copy : entry.duplicates) collectNames(copy, names);
}

// Stores the CRC, identity and receipt in the block itself, so they are saved with the index and a
// later run can match against them.
SectionEntry makeEntry(const SectionOffer& offer, std::string file) {
  SectionEntry entry;
  entry.sectionFile = std::move(file);
  entry.setNumber(offer.number);
  entry.setMessageTime(offer.messageTime);
  writeLe32(entry.block.data() + kCodeCrcOffset, offer.codeCrc);
  writeLe32(entry.block.data() + kIdentityOffset, offer.identity);
  writeLe32(entry.block.data() + kReceiptOffset, offer.receipt);
  return entry;
}

// Runs `isComplete` on a scratch record that holds only the section blocks and the status block.
// The caller's record stays untouched, and names and duplicates have no part in the verdict.
bool completeNow(const IndexRecord& record) {
  IndexRecord copy;
  copy.sections.reserve(record.sections.size());
  for (const SectionEntry& s : record.sections) {
    SectionEntry bare;
    bare.block = s.block;
    copy.sections.push_back(std::move(bare));
  }
  copy.status = record.status;
  return isComplete(copy);
}

}  // namespace

// Builds the value byte by byte, so neither host byte order nor alignment matters. The casts come
// before the shifts because a byte of 128 or more shifted by 24 would not fit a signed int.
std::uint32_t readLe32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Low byte first: 0x12345678 is stored as 78 56 34 12.
void writeLe32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string indexFileName(std::string_view posted) {
  if (posted.empty() || posted == "." || posted == ".." || posted.size() > 255) return {};
  for (char c : posted) {
    // Where char is signed, a byte above 127 would be negative and fail the test below 32; the
    // cast lets such names through.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\' || c == ':') return {};
  }
  std::string name(posted);
  const std::size_t dot = name.rfind('.');
  // The last dot divides the name. "A.TAR.GZ" has a stem of 5 and an extension of 2 and stays as
  // posted; "ARCHIVE.TAR.GZ" has a stem of 11 and is shortened.
  const std::size_t stem = dot == std::string::npos ? name.size() : dot;
  const std::size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (stem > 8 || ext > 3) name = dosShortName(name);
  // The decoder takes no index whose name it could not place safely.
  if (!isSafeFileName(name)) return {};
  return name;
}

std::uint32_t messageDosTime(std::string_view date) {
  static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::string text = trimBlanks(date);
  // "Www DD Mon YY HH:MM" begins with a weekday: dropped.
  if (text.size() > 4 && !(text[0] >= '0' && text[0] <= '9')) text = trimBlanks(text.substr(4));
  const std::string dayWord = extractWord(1, text, " ");
  const std::string monthWord = upperCase(extractWord(2, text, " "));
  const std::string yearWord = extractWord(3, text, " ");
  const std::string timeWord = extractWord(4, text, " ");
  long long day = 0;
  long long year = 0;
  // The year must be two characters long, because the century is chosen from it below.
  if (!parseNumber(dayWord, day) || !parseNumber(yearWord, year) || yearWord.size() != 2) return 0;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    // An unknown month word leaves `month` at 0, which the range check further down refuses.
    if (monthWord == kMonths[i]) month = i + 1;
  }
  long long hour = 0;
  long long minute = 0;
  long long second = 0;
  if (!parseNumber(extractWord(1, timeWord, ":"), hour) ||
      !parseNumber(extractWord(2, timeWord, ":"), minute)) {
    return 0;
  }
  const std::string secondWord = extractWord(3, timeWord, ":");
  // Seconds are optional: "18:49" leaves them at 0, but a third part that is no number spoils the
  // whole date.
  if (!secondWord.empty() && !parseNumber(secondWord, second)) return 0;
  if (month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
  LocalTime t;
  // 97 becomes 1997 and 5 becomes 2005. The split at 80 fits packed DOS time, whose years begin at
  // 1980.
  t.year = static_cast<int>(year >= 80 ? 1900 + year : 2000 + year);
  t.month = month;
  t.day = static_cast<int>(day);
  t.hour = static_cast<int>(hour);
  t.minute = static_cast<int>(minute);
  t.second = static_cast<int>(second);
  return packDosTime(t);
}

// Only the calendar dates count, not the time of day: 23:59 to 00:01 the next morning is one day.
long daysBetween(std::uint32_t from, std::uint32_t to) {
  LocalTime a = unpackDosTime(from);
  LocalTime b = unpackDosTime(to);
  return civilDays(b.year, b.month, b.day) - civilDays(a.year, a.month, a.day);
}

ScanBase::ScanBase(Platform& platform, std::string basePath)
    : platform_(platform), basePath_(std::move(basePath)) {}

// `nameCrc` must be set before the call, since it is the lookup key. The raw pointer in `byName_`
// stays good when `indexes_` grows, because the entry itself lives on the heap and only its owner
// moves.
void ScanBase::add(std::unique_ptr<Entry> entry) {
  entry->order = ++added_;
  byName_.emplace(entry->nameCrc, entry.get());
  indexes_.push_back(std::move(entry));
}

void ScanBase::load(LogWriter& log) {
  // Erasures begun earlier are finished before the directory is read, so the lists below describe
  // the base after them.
  finishEraseJournals(platform_, log, basePath_);
  std::set<std::string> listed;
  // The stems of index files that could not be read whole: what they list
  // is not known, so none of their section files is taken for a leftover.
  std::set<std::string> unread;
  for (const DirEntry& found : platform_.findFiles(basePath_ + "*.J*", attr::kArchive)) {
    std::unique_ptr<File> file = platform_.open(basePath_ + found.name, OpenMode::kReadRegular);
    IndexLoadResult loaded = loadIndex(file.get());
    if (!file || loaded.status != IndexLoadStatus::kOk || loaded.readFailed) {
      unread.insert(upperCase(found.name.substr(0, kStemLength)));
    }
    if (loaded.status != IndexLoadStatus::kOk) continue;
    if (loaded.readFailed) {
      // Cut short: its sections are kept, but nothing joins it.
      for (const SectionEntry& s : loaded.record->sections) collectNames(s, listed);
      continue;
    }
    auto entry = std::make_unique<Entry>();
    entry->record = std::move(*loaded.record);
    entry->nameCrc = readLe32(entry->record.status.data() + kNameCrcOffset);
    // An index another scanner wrote knows its file by its name only.
    if (entry->nameCrc == 0) entry->nameCrc = crc32Of(upperCase(entry->record.fileName));
    for (const SectionEntry& s : entry->record.sections) collectNames(s, listed);
    add(std::move(entry));
  }
  std::set<std::string> ownForm;
  for (const std::string& name : platform_.listNames(basePath_, "")) {
    const std::string upper = upperCase(name);
    // Every name in the base is reserved, whatever its form, so that no new file is given a name
    // that differs from an old one only in case.
    usedNames_.insert(upper);
    if (upper.size() >= kStemLength) usedStems_.insert(upper.substr(0, kStemLength));
    // The scanner writes its names in upper case: another spelling is
    // somebody else's file.
    if (name == upper) ownForm.insert(upper);
  }
  // A scan killed between a section file and its index left the file: no
  // index lists it, and none ever will.
  for (const std::string& upper : ownForm) {
    // A file goes only if it has the section form, no index lists it and its stem is not that of
    // an index that could not be read whole.
    if (!hasSectionFileForm(upper) || listed.count(upper) != 0 ||
        unread.count(upper.substr(0, kStemLength)) != 0) {
      continue;
    }
    const std::string path = basePath_ + upper;
    if (platform_.removeFile(path)) {
      log.line("Removed unlisted section file: " + shownPath(platform_, path), logkind::kAction);
      // The name is free again, but its stem stays in `usedStems_`, so `newStem` will not hand it
      // out in this run.
      usedNames_.erase(upper);
    }
  }
}

int ScanBase::expire(int days, std::uint32_t now, LogWriter& log) {
  int removed = 0;
  for (auto it = indexes_.begin(); it != indexes_.end();) {
    Entry& e = **it;
    // A complete index does not expire, and a fresh one has no index file on disk yet.
    if (completeNow(e.record) || e.fresh) {
      ++it;
      continue;
    }
    std::uint32_t newest = 0;
    for (const SectionEntry& s : e.record.sections) newest = std::max(newest, newestReceipt(s));
    if (newest == 0) {
      // Not written here: the newest of its section files tells.
      for (const SectionEntry& s : e.record.sections) {
        FileInfo info;
        if (platform_.stat(basePath_ + s.sectionFile, info))
          newest = std::max(newest, info.dosTime);
      }
    }
    // An entry of unknown age is kept. The limit is inclusive: with `days` 30, an index 30 days
    // old stays and one 31 days old goes.
    if (newest == 0 || daysBetween(newest, now) <= days) {
      ++it;
      continue;
    }
    std::string failed;
    // When erasing fails the entry stays in the list, so memory still matches an index that may be
    // on disk.
    if (!eraseIndexFiles(platform_, basePath_, e.record, &failed)) {
      log.line(
          "Can't erase: " + shownPath(platform_, failed) + " (" + platform_.lastErrorText() + ")",
          logkind::kError);
      ++it;
      continue;
    }
    log.line("Expired after " + numberText(days) + " days: " + e.record.indexName + " (" +
                 e.record.fileName + ", " + e.record.areaTag + ")",
             logkind::kAction);
    ++removed;
    // The lookup entry must go before `indexes_.erase` destroys the object it points to. Several
    // indexes can share one CRC, so the pointer picks the right one.
    auto [from, to] = byName_.equal_range(e.nameCrc);
    for (auto n = from; n != to; ++n) {
      if (n->second == &e) {
        byName_.erase(n);
        break;
      }
    }
    it = indexes_.erase(it);
  }
  return removed;
}

// Returns the latest added index that is still incomplete and agrees in area and sender, or null.
ScanBase::Entry* ScanBase::findIndex(const SectionOffer& offer, std::uint32_t nameCrc) {
  Entry* newest = nullptr;
  auto [from, to] = byName_.equal_range(nameCrc);
  for (auto it = from; it != to; ++it) {
    Entry& e = *it->second;
    if (e.record.areaTag != offer.areaTag || e.record.fromName != offer.fromName) continue;
    const std::int32_t total = e.record.totalSections();
    // Totals clash only when both are known: 5 against 7 is refused, 0 against 7 passes.
    if (total != 0 && offer.total != 0 && total != offer.total) continue;
    if (newest != nullptr && newest->order > e.order) continue;
    // Tested last, as it copies every section block of the record.
    if (completeNow(e.record)) continue;
    newest = &e;
  }
  return newest;
}

// Looks through complete indexes too, unlike `findIndex`, so a message read again after its file
// was finished is still recognised. Number and identity must both match, because one message may
// carry several sections.
bool ScanBase::taken(const SectionOffer& offer) const {
  const std::uint32_t nameCrc = crc32Of(upperCase(offer.postedName));
  auto [from, to] = byName_.equal_range(nameCrc);
  for (auto it = from; it != to; ++it) {
    const Entry* e = it->second;
    if (e->record.areaTag != offer.areaTag) continue;
    for (const SectionEntry& s : e->record.sections) {
      if (s.number() == offer.number && listsIdentity(s, offer.identity)) return true;
    }
  }
  return false;
}

// Takes five base-36 digits from one random number. The insert both tests and reserves the stem,
// and a stem in use leads to another draw.
std::string ScanBase::newStem() {
  for (;;) {
    std::uint64_t r = platform_.randomNumber();
    std::string stem;
    for (std::size_t i = 0; i < kStemLength; ++i) {
      stem += kStemAlphabet[r % kStemAlphabet.size()];
      r /= kStemAlphabet.size();
    }
    if (usedStems_.insert(stem).second) return stem;
  }
}

// Tries ABCDE007.U01 up to .U99 and returns an empty string when all are in use. The stem must be
// upper case, as `usedNames_` is; the disk is asked as well, for files that appeared after `load`.
std::string ScanBase::freeDuplicateName(const std::string& stem, std::int32_t number) {
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    std::string name =
        stem + threeDigits(number) + ".U" + (copy < 10 ? "0" : "") + numberText(copy);
    if (usedNames_.count(name) == 0 && !platform_.exists(basePath_ + name)) return name;
  }
  return {};
}

PlaceResult ScanBase::place(const SectionOffer& offer, const std::string& tempPath, CopyRule rule) {
  PlaceResult result;
  // Each path that adds nothing ends here, so the temporary does not stay behind and `record`
  // stays null.
  auto drop = [&](Placement placement) {
    [[maybe_unused]] bool gone = platform_.removeFile(tempPath);  // a sweep takes what stays
    result.placement = placement;
    return result;
  };
  const std::string fileName = indexFileName(offer.postedName);
  if (fileName.empty()) return drop(Placement::kRefusedName);
  // Must come before the search for an index, or a message read twice would be stored as a
  // duplicate of itself.
  if (taken(offer)) return drop(Placement::kTaken);
  const std::uint32_t nameCrc = crc32Of(upperCase(offer.postedName));
  Entry* target = findIndex(offer, nameCrc);
  SectionEntry* listed = target ? findSection(target->record, offer.number) : nullptr;
  if (listed && readLe32(listed->block.data() + kCodeCrcOffset) != offer.codeCrc) {
    // Other code under the same number: another posting of the file.
    target = nullptr;
    listed = nullptr;
  }
  if (listed) {
    // Taken from the listed file rather than the index name, so a copy sorts beside the section it
    // repeats.
    const std::string stem = listed->sectionFile.substr(0, kStemLength);
    if (rule == CopyRule::kSkip) return drop(Placement::kSkippedCopy);
    if (rule == CopyRule::kOverwrite) {
      if (!platform_.replace(tempPath, basePath_ + listed->sectionFile)) {
        return drop(Placement::kFailed);
      }
      const std::string keep = listed->sectionFile;
      *listed = makeEntry(offer, keep);
      result.placement = Placement::kOverwritten;
      result.sectionFile = keep;
    } else {
      std::string name = freeDuplicateName(upperCase(stem), offer.number);
      if (name.empty() || !platform_.rename(tempPath, basePath_ + name)) {
        return drop(Placement::kFailed);
      }
      usedNames_.insert(name);
      listed->duplicates.push_back(makeEntry(offer, name));
      result.placement = Placement::kDuplicate;
      result.sectionFile = name;
    }
    target->dirty = true;
  } else {
    std::string stem;
    if (target) {
      // The section joins under its index's stem: section 3 of ABCDE.J01 becomes ABCDE003.UUE.
      stem = upperCase(target->record.indexName.substr(0, kStemLength));
    } else {
      stem = newStem();
    }
    const std::string name = stem + threeDigits(offer.number) + ".UUE";
    if (usedNames_.count(name) != 0 || !platform_.rename(tempPath, basePath_ + name)) {
      return drop(Placement::kFailed);
    }
    usedNames_.insert(name);
    if (!target) {
      auto entry = std::make_unique<Entry>();
      IndexRecord& r = entry->record;
      r.fileName = fileName;
      r.areaTag = offer.areaTag;
      r.indexName = stem + ".J01";
      r.fromName = offer.fromName;
      r.toName = offer.toName;
      r.messageDate = offer.messageDate;
      r.subject = offer.subject;
      // `fileName` may be a shortened form, so the CRC of the full posted name is saved for
      // matching in later runs.
      writeLe32(r.status.data() + kNameCrcOffset, nameCrc);
      entry->nameCrc = nameCrc;
      entry->fresh = true;
      usedNames_.insert(r.indexName);
      // The pointer is taken before `add` moves the ownership away; the entry keeps its address.
      target = entry.get();
      add(std::move(entry));
      result.placement = Placement::kNewIndex;
    } else {
      result.placement = Placement::kJoined;
    }
    target->record.sections.push_back(makeEntry(offer, name));
    target->dirty = true;
    result.sectionFile = name;
  }
  // The first total given is kept. Later offers with another known total no longer reach this
  // index through `findIndex`.
  if (offer.total != 0 && target->record.totalSections() == 0) {
    target->record.setTotalSections(offer.total);
  }
  // Points into the live entry: later calls of `place` show through it, and it dies if `expire`
  // removes the entry.
  result.record = &target->record;
  result.complete = completeNow(target->record);
  return result;
}

bool ScanBase::flush(std::string& failed) {
  bool ok = true;
  // Only the first failure is named; later ones just keep the result false.
  auto note = [&](const std::string& path) {
    if (ok) failed = path;
    ok = false;
  };
  std::vector<Entry*> dirty;
  for (auto& e : indexes_) {
    if (e->dirty) dirty.push_back(e.get());
  }
  if (dirty.empty()) return true;
  // An index written but not yet in place: its temporary stays locked (a
  // sweep leaves it) until it is renamed.
  struct Written {
    Entry* entry;
    std::string path;
    std::string tempPath;
    std::unique_ptr<File> file;
  };
  // 150 changed indexes go in rounds of 64, 64 and 22, each with its own sync before its renames.
  for (std::size_t from = 0; from < dirty.size(); from += kIndexesPerSync) {
    const std::size_t to = std::min(dirty.size(), from + kIndexesPerSync);
    std::vector<Written> batch;
    for (std::size_t i = from; i < to; ++i) {
      Written w{dirty[i], basePath_ + dirty[i]->record.indexName, {}, nullptr};
      w.file = createTemporaryBeside(platform_, w.path, w.tempPath);
      if (!w.file) {
        // The entry stays dirty, so the next `flush` tries it again.
        note(w.path);
        continue;
      }
      BufferedWriter writer(*w.file, kIndexBuffer);
      bool wrote = storeIndex(w.entry->record, writer);
      // `close` stands first so that it runs even when `storeIndex` failed; a failure of either
      // one counts.
      wrote = writer.close() && wrote;
      if (!wrote) {
        note(w.path);
        [[maybe_unused]] bool gone = platform_.removeFile(w.tempPath);  // else swept
        continue;
      }
      batch.push_back(std::move(w));
    }
    // One sync makes the section files placed so far and these indexes
    // durable before any index names them under its own name: a crash
    // leaves either the index before or the index after, never one that
    // lists a section file that may be lost.
    if (!platform_.syncFileSystem(basePath_)) {
      note(basePath_);
      for (Written& w : batch) {
        w.file.reset();
        [[maybe_unused]] bool gone = platform_.removeFile(w.tempPath);  // else swept
      }
      // Later rounds are not tried. Indexes renamed in earlier rounds stay in place, and those of
      // this round stay dirty.
      return false;
    }
    for (Written& w : batch) {
      if (!platform_.replace(w.tempPath, w.path)) {
        note(w.path);
        w.file.reset();
        [[maybe_unused]] bool gone = platform_.removeFile(w.tempPath);  // else swept
        continue;
      }
      // Cleared only after the rename, so an index that did not get into place is written again
      // and, if new, is still spared by `expire`.
      w.entry->dirty = false;
      w.entry->fresh = false;
    }
  }
  // The new names durable too: only then may the packet be recorded.
  if (!platform_.syncFileSystem(basePath_)) note(basePath_);
  return ok;
}

}  // namespace zumbra
