// A temporary directory for one test, removed with everything in it.
#pragma once

#include <string>

namespace zumbra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// Host path of the directory, with a trailing "/".
  const std::string& path() const { return path_; }
  /// path() + relative.
  std::string operator/(const std::string& relative) const { return path_ + relative; }

 private:
  std::string path_;
};

/// Writes `content` to the host file `path` (parents must exist).
void writeFile(const std::string& path, const std::string& content);
/// Whole content of the host file `path`; empty when missing.
std::string readFile(const std::string& path);
/// True when the host path exists.
bool fileExists(const std::string& path);
/// Creates the host directory and its parents.
void makeDirs(const std::string& path);

}  // namespace zumbra::testing
