// A packet written anew in place with some of its bytes replaced: the UUE
// sections the scanner took out, each left as one line that says so, so
// that the tosser that reads the packet next stores the messages without
// their code. Everything else stays byte for byte.
//
// The new packet goes into a hidden temporary beside the old one, takes
// its attributes, permission bits, owner (where the run may give it) and
// time of the last write, is synced, and then replaces the old one by one
// rename: a process killed at any point leaves either the old packet or
// the new one, whole, under the packet's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

class Platform;

/// The bytes [offset, offset + length) of a packet, replaced by `text`.
struct PacketCut {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string text;
};

struct RepackRequest {
  std::string path;  ///< the packet
  /// In the order of their offsets, none overlapping another, all inside
  /// the packet.
  std::vector<PacketCut> cuts;
  /// The packet as it was read: one of another size or CRC-32 (changed
  /// since) is left as it is.
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  /// Not empty: the old packet is first kept under this name (replacing
  /// an older copy), stamped with `backupTime`, so that its age tells when
  /// it may go.
  std::string backupPath;
  std::uint32_t backupTime = 0;
};

struct RepackResult {
  std::uint64_t size = 0;  ///< of the new packet
  std::uint32_t crc = 0;
  std::uint32_t dosTime = 0;
  /// What failed and why, for the log.
  std::string failure;
};

/// The name of the kept original of the packet `path`: its whole name and
/// ".BAK", beside it, which no tosser's packet mask takes.
std::string packetBackupPath(std::string_view path);

/// Writes the packet of `request` anew with its cuts. False, with
/// `result.failure` set and the packet (and any older backup) as it was,
/// when any step fails before the packet is replaced. A packet that is a
/// symbolic link is left alone: what it points to may be read elsewhere.
[[nodiscard]] bool repackPacket(Platform& platform, const RepackRequest& request,
                                RepackResult& result);

}  // namespace zumbra
