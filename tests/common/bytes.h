// Byte builders for binary fixtures, written independently of the code
// under test.
#pragma once

#include <cstdint>
#include <string>

namespace zumbra::testing {

/// The four little-endian bytes of `v`.
inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

}  // namespace zumbra::testing
