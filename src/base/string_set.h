// A sorted list of distinct texts compared byte by byte; adding a text
// already present changes nothing. Every list-valued setting is one.
#pragma once

#include <set>
#include <string>

namespace zumbra {

using StringSet = std::set<std::string>;

}  // namespace zumbra
