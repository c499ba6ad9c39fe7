// CRC-32 of the reflected polynomial 0xEDB88320 (the zip archive CRC),
// shared by the dupe base, the decoder and the archive and TIC steps.
//
// `crc32Update` works on the bare register: the caller starts it at
// 0xFFFFFFFF and complements the end result itself. "abc" from 0xFFFFFFFF
// gives the register 0xCADBBE3D, whose complement 0x352441C2 is the CRC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zumbra {

class Platform;

/// The 256-entry table: entry k is k after eight rounds of "shift right by
/// one, exclusive-or 0xEDB88320 when a 1 was shifted out".
const std::array<std::uint32_t, 256>& crc32Table();

/// For each byte: reg := table[(reg xor byte) and 0xFF] xor (reg shr 8).
/// No initial value, no final complement; 0 bytes return `reg` unchanged.
std::uint32_t crc32Update(std::uint32_t reg, const void* data, std::size_t size);
/// The same over the bytes of a text.
inline std::uint32_t crc32Update(std::uint32_t reg, std::string_view text) {
  return crc32Update(reg, text.data(), text.size());
}

/// The CRC-32 of a whole run of bytes (register from 0xFFFFFFFF, complemented).
inline std::uint32_t crc32Of(std::string_view bytes) {
  return ~crc32Update(0xFFFFFFFFu, bytes);
}

/// Size (modulo 2^32) and CRC-32 of a file's contents.
struct FileCrc {
  bool ok = false;  ///< false: the file could not be opened or read
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
};

/// Reads the file at `path` read-only from start to end in large blocks,
/// handing each to `block`; returns the bytes read, or -1 when the file
/// could not be opened or read.
std::int64_t readFileBlocks(Platform& platform, std::string_view path,
                            const std::function<void(const unsigned char*, std::size_t)>& block);

/// Reads the file read-only from start to end and returns its size and CRC.
FileCrc fileCrc32(Platform& platform, std::string_view path);

/// The implementations behind `crc32Update`, for tests and benchmarks; all
/// give identical results.
namespace crc32impl {
/// One table lookup per byte.
std::uint32_t bytewise(std::uint32_t reg, const void* data, std::size_t size);
/// Eight bytes per step through eight tables.
std::uint32_t slicingBy8(std::uint32_t reg, const void* data, std::size_t size);
/// True when the CPU has carry-less multiplication (and SSE4.1).
bool haveCarryless();
/// Carry-less multiplication folding; only when `haveCarryless()`.
std::uint32_t carryless(std::uint32_t reg, const void* data, std::size_t size);
}  // namespace crc32impl

}  // namespace zumbra
