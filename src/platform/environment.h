// The process environment as the host layer reads it: one lookup function,
// so that tests can hand the layer an environment of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zumbra {

/// Value of an environment variable, empty when unset.
using Environment = std::function<std::string(std::string_view name)>;

/// The environment of this process.
Environment processEnvironment();

}  // namespace zumbra
