// Address lists of the scanner's keywords (IGNOREPACKET, IGNORENETMAIL,
// TWITADDRESS): entries against an address written Z:N/F.P.
#pragma once

#include <string_view>

#include "base/string_set.h"

namespace zumbra {

/// True when `address` ("Z:N/F.P") matches the entry: "*" matches any run
/// of characters; an entry without a zone matches any zone, one without a
/// point (and no "*" at its end) a node's point 0.
bool matchAddressEntry(std::string_view address, std::string_view entry);

/// True when one entry of the list is satisfied: a plain one that
/// matches, or a "!" one that does not. An empty list gives false.
bool matchAddressList(std::string_view address, const StringSet& entries);

}  // namespace zumbra
