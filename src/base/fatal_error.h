// Fatal errors: the one way a Part stops the run.
#pragma once

#include <stdexcept>
#include <string>

namespace zumbra {

/// Thrown by `fatalError`; the entry point catches it, shows the message,
/// logs it when the log is open and ends the process with exit code 255.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

/// Stops the run with `message`. Never returns.
[[noreturn]] inline void fatalError(const std::string& message) {
  throw FatalError(message);
}

}  // namespace zumbra
