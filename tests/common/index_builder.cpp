/*
 * Turns a TestIndex into the bytes of an index file and reads the status of such a file back. The
 * writer appends a signature, seven texts with a length byte each, a section count, the sections
 * with their nested duplicates and a 61-byte status block. The reader walks the same order, and
 * its failure flag, once set, stays set, so one check at the end covers the whole walk. A change
 * to the layout has to be made on both sides.
 */
#include "common/index_builder.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zumbra::testing {

namespace {

void putText(std::string& out, const std::string& text) {
  // The length is stored in one byte: a text of 256 bytes would be stored as length 0 and shift
  // everything read after it.
  if (text.size() > 255) throw std::invalid_argument("index text over 255 bytes");
  out += static_cast<char>(text.size());
  out += text;
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putSection(std::string& out, const TestSection& section) {
  putText(out, section.file);
  // Number and time replace the first eight bytes, so the block stays at the 44 bytes that
  // `Reader::section` skips.
  std::string block(44, '\0');
  std::string head;
  put32(head, static_cast<std::uint32_t>(section.number));
  put32(head, section.messageTime);
  block.replace(0, 8, head);
  out += block;
  put32(out, static_cast<std::uint32_t>(section.duplicates.size()));
  for (const TestSection& dup : section.duplicates) putSection(out, dup);
}

// Reads the layout back; every step checks that the bytes are there.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  bool ok() const { return ok_; }
  std::uint8_t byte() {
    if (pos_ + 1 > data_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::string text() {
    std::size_t n = byte();
    if (pos_ + n > data_.size()) {
      ok_ = false;
      return {};
    }
    std::string s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void skip(std::size_t n) {
    if (pos_ + n > data_.size()) {
      ok_ = false;
      return;
    }
    pos_ += n;
  }
  void section(int depth) {
    // The nesting comes from the file, so a limit keeps damaged data from using up the stack.
    if (depth > 64) {
      ok_ = false;
      return;
    }
    text();
    skip(44);
    auto dups = static_cast<std::int32_t>(u32());
    // A damaged count may be huge: the loop ends at the first failed read, and a negative count
    // reads nothing.
    for (std::int32_t i = 0; ok_ && i < dups; ++i) section(depth + 1);
  }

 private:
  const std::string& data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  }
  return v;
}

}  // namespace

std::string indexBytes(const TestIndex& index) {
  std::string out = std::string("\0\0\0\x14", 4);
  putText(out, index.fileName);
  putText(out, index.areaTag);
  putText(out, index.indexName);
  putText(out, index.fromName);
  putText(out, index.toName);
  putText(out, index.messageDate);
  putText(out, index.subject);
  // An override changes only the stored number; the listed sections still follow it.
  put32(out, static_cast<std::uint32_t>(index.sectionCountOverride.value_or(
                 static_cast<std::int32_t>(index.sections.size()))));
  for (const TestSection& section : index.sections) putSection(out, section);
  std::string status;
  put32(status, 0);
  put32(status, static_cast<std::uint32_t>(index.totalSections
                                               ? index.totalSections
                                               : static_cast<std::int32_t>(index.sections.size())));
  put32(status, index.fileTime);
  put32(status, static_cast<std::uint32_t>(index.badErrorLevel));
  put32(status, 0);
  put32(status, 0);
  // The six numbers before this fill offsets 0 to 23, which puts this flag at 24, dupe at 45 and
  // movedToDupes at 46, where `readIndexStatus` looks for them.
  status += static_cast<char>(index.freezed);
  status += '\0';
  status += static_cast<char>(index.noDescription);
  status += '\0';
  status += std::string(17, '\0');
  status += static_cast<char>(index.dupe);
  status += static_cast<char>(index.movedToDupes);
  status += std::string(14, '\0');
  out += status;
  return out;
}

void writeIndex(const std::string& path, const TestIndex& index) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  std::string bytes = indexBytes(index);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TestIndexStatus readIndexStatus(const std::string& path) {
  TestIndexStatus result;
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  Reader reader(data);
  if (reader.u32() != 0x14000000u) return result;
  result.fileName = reader.text();
  reader.text();
  result.indexName = reader.text();
  for (int i = 0; i < 4; ++i) reader.text();
  auto count = static_cast<std::int32_t>(reader.u32());
  for (std::int32_t i = 0; reader.ok() && i < count; ++i) reader.section(0);
  result.sectionCount = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::string status(61, '\0');
  for (char& c : status) c = static_cast<char>(reader.byte());
  // Names and section count are filled in by now, so a file cut short can return them with `valid`
  // still false.
  if (!reader.ok()) return result;
  result.valid = true;
  result.totalSections = static_cast<std::int32_t>(le32(status, 4));
  result.fileTime = le32(status, 8);
  result.badErrorLevel = static_cast<std::int32_t>(le32(status, 12));
  result.freezed = static_cast<std::uint8_t>(status[24]);
  result.complete = static_cast<std::uint8_t>(status[27]);
  result.dupe = static_cast<std::uint8_t>(status[45]);
  result.movedToDupes = static_cast<std::uint8_t>(status[46]);
  return result;
}

// Date in the high word, time in the low one, with seconds halved, so odd seconds round down. 24
// Dec 1997 18:49:00 gives date 0x2398 and time 0x9620, together 0x23989620. Nothing is
// range-checked; years must be 1980 to 2107.
std::uint32_t dosTime(int year, int month, int day, int hour, int minute, int second) {
  std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

}  // namespace zumbra::testing
