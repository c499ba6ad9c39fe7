// Helpers for the host layer tests: environment variables and the current
// directory set for one test and put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace zumbra::testing {

/// Sets (or, with nullopt, unsets) an environment variable until the end of
/// the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Changes the current directory until the end of the scope.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& directory) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) old_ = buffer;
    if (::chdir(directory.c_str()) != 0) old_.clear();
  }
  ~ScopedCurrentDirectory() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string old_;
};

}  // namespace zumbra::testing
