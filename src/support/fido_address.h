// FidoNet addresses as text: zone ":" net "/" node "." point, optionally
// followed by "@" and a domain.
#pragma once

#include <cstdint>
#include <string_view>

namespace zumbra {

/// The four numbers of a FidoNet address; -1 marks a part that is missing
/// or not a number (a missing point is 0).
struct FidoAddressNumbers {
  std::int16_t zone = -1;
  std::int16_t net = -1;
  std::int16_t node = -1;
  std::int16_t point = 0;
};

/// Reads an address. Never fails: callers look for -1 in the parts. A
/// missing zone or net is -1, an empty node is -1, a missing point 0 and
/// an empty one -1; a part that is not a decimal number in the 16-bit
/// range is -1. Everything from the first "@" on is ignored.
FidoAddressNumbers parseAddress(std::string_view text);

}  // namespace zumbra
