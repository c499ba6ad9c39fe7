// The packets a scan has taken: the text file "zumbra-scan.state" in the
// home, one line per packet ("size crc time flag name": the size in
// decimal, the CRC-32 of the whole packet and its packed DOS time in eight
// hex digits, "D" for a damaged packet or "-", its path). A packet is known by name, size and time
// at no cost, else by size and CRC (a copy under another name). The file is written anew by a
// temporary file, synced and renamed; a lost one costs a rescan.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Platform;

inline constexpr std::string_view kScanStateFile = "zumbra-scan.state";

struct PacketRecord {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint32_t time = 0;
  /// Read only up to its damage: left for the tosser, never deleted.
  bool damaged = false;
  std::string name;
};

class ScanState {
 public:
  /// Reads `path`; a missing or unreadable file is an empty state, and
  /// lines that do not have the form are passed over.
  void load(Platform& platform, const std::string& path);
  /// The packet of this name, size and time, if recorded.
  const PacketRecord* byName(std::string_view name, std::uint64_t size, std::uint32_t time) const;
  /// A packet of this size and CRC, if recorded.
  const PacketRecord* bySum(std::uint64_t size, std::uint32_t crc) const;
  /// True when a packet of this size is recorded: only then can `bySum`
  /// find one.
  bool knowsSize(std::uint64_t size) const;
  /// Records a packet taken (replacing an entry of its name).
  void record(const PacketRecord& packet);
  /// Drops the entries whose packets are not in `present` (paths).
  void keepOnly(const std::vector<std::string>& present);
  /// Writes the state atomically. False when it could not be written.
  [[nodiscard]] bool save(Platform& platform, const std::string& path) const;

  std::size_t size() const { return records_.size(); }

 private:
  std::map<std::string, PacketRecord> records_;  // by name
};

}  // namespace zumbra
