/*
 * Keeps the packet records in a map by name and carries them between runs as a text file. `load`
 * replaces the map with the lines that parse, the lookups and `record` work on memory alone, and
 * changes reach the disk only through `save`. Pointers from the lookups point into the map, so
 * they end when `keepOnly` erases their entry or `load` clears it.
 */
#include "app/scan_state.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/text.h"
#include "platform/platform.h"
#include "support/file_utils.h"
#include "support/line_reader.h"

namespace zumbra {

namespace {

// Takes exactly eight upper-case digits, the form `hex8` writes, so the shifts just fill 32 bits.
// `value` may be overwritten even on failure.
bool parseHex(std::string_view text, std::uint32_t& value) {
  if (text.size() != 8) return false;
  value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return true;
}

std::string hex8(std::uint32_t v) {
  return formatText("%08x", {static_cast<long long>(v)});
}

}  // namespace

void ScanState::load(Platform& platform, const std::string& path) {
  records_.clear();
  std::unique_ptr<File> file = platform.open(path, OpenMode::kReadRegular);
  if (!file) return;
  LineReaderOptions options;
  // A Ctrl-Z byte inside a name must not end the reading early.
  options.stopAtCtrlZ = false;
  LineReader reader(*file, options);
  std::string_view line;
  while (reader.next(line)) {
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    const std::size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    // A missing blank passes npos down the chain to `c`, so one test covers all three.
    if (c == std::string_view::npos || c + 1 >= line.size()) continue;
    PacketRecord r;
    long long size = 0;
    if (!parseNumber(line.substr(0, a), size) || size < 0 ||
        !parseHex(line.substr(a + 1, b - a - 1), r.crc) ||
        !parseHex(line.substr(b + 1, c - b - 1), r.time)) {
      continue;
    }
    r.size = static_cast<std::uint64_t>(size);
    std::string_view rest = line.substr(c + 1);
    // A line without a flag still loads, as undamaged. Only one flag is removed, so a name "D x",
    // saved as "- D x", comes back whole.
    if (rest.size() > 2 && (rest.starts_with("- ") || rest.starts_with("D "))) {
      r.damaged = rest[0] == 'D';
      rest.remove_prefix(2);
    }
    r.name = std::string(rest);
    records_[r.name] = r;
  }
}

const PacketRecord* ScanState::byName(std::string_view name, std::uint64_t size,
                                      std::uint32_t time) const {
  // The same name with another size or time counts as unknown.
  auto it = records_.find(std::string(name));
  if (it == records_.end() || it->second.size != size || it->second.time != time) return nullptr;
  return &it->second;
}

const PacketRecord* ScanState::bySum(std::uint64_t size, std::uint32_t crc) const {
  for (const auto& [name, r] : records_) {
    if (r.size == size && r.crc == crc) return &r;
  }
  return nullptr;
}

bool ScanState::knowsSize(std::uint64_t size) const {
  for (const auto& [name, r] : records_) {
    if (r.size == size) return true;
  }
  return false;
}

void ScanState::record(const PacketRecord& packet) {
  records_[packet.name] = packet;
}

void ScanState::keepOnly(const std::vector<std::string>& present) {
  std::set<std::string> keep(present.begin(), present.end());
  for (auto it = records_.begin(); it != records_.end();) {
    // `erase` returns the following entry, which keeps the loop valid.
    it = keep.count(it->first) != 0 ? std::next(it) : records_.erase(it);
  }
}

bool ScanState::save(Platform& platform, const std::string& path) const {
  if (!replaceFileAtomically(platform, path, [&](File& out) {
        for (const auto& [name, r] : records_) {
          // A name that would break its line is left out: that packet is
          // read again next time, which adds nothing twice.
          if (name.find_first_of("\r\n") != std::string::npos) continue;
          if (!writeLine(out, numberText(static_cast<long long>(r.size)) + " " + hex8(r.crc) + " " +
                                  hex8(r.time) + (r.damaged ? " D " : " - ") + name)) {
            return false;
          }
        }
        return true;
      })) {
    return false;
  }
  // The rename itself lasts through a crash only once the directory is synced.
  return platform.syncDirectory(justPathName(path) + "/");
}

}  // namespace zumbra
