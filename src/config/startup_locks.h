// The start-up steps that keep a run to itself: the locks of the configured
// base and of the dupe base, taken before anything is made or opened, and
// the private temporary directory, locked for the run.
#pragma once

#include <stdexcept>
#include <string>

namespace zumbra {

class Platform;
struct RunSetup;

/// Thrown at start when another run, or the scanner, holds a lock the run
/// needs: the run then ends at once with exit code 75, having touched
/// nothing and written no log.
class AnotherRunWorking : public std::runtime_error {
 public:
  explicit AnotherRunWorking(const std::string& path)
      : std::runtime_error("Another run is working on " + path), path_(path) {}
  /// The directory, as its host path.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The text shown on standard error for a base or dupe base held by
/// another run, with its line end.
std::string anotherRunMessage(const std::string& path);

/// The message of a base whose lock file cannot be made: its walk would
/// place files that it could never erase.
[[noreturn]] void baseNotWritable(Platform& platform, const std::string& basePath);

/// Takes the locks of the configured base (unless index arguments name the
/// bases to walk; theirs are taken when each walk begins) and of the
/// directory of the dupe base (the home's state directory). Throws
/// AnotherRunWorking when one is held; a lock file that cannot be made
/// stops the run ("Can't write to base directory: ", "Can't work with
/// dupebase!" with the directory and the reason).
void takeStartLocks(RunSetup& run, Platform& platform);

/// Makes the private temporary directory of the run inside the host
/// directory `parent` and keeps it locked for the run, after the
/// temporaries and private directories of dead runs there have been swept.
/// Returns its host path with a trailing "/", empty when none can be made.
std::string makePrivateDirectory(RunSetup& run, Platform& platform, const std::string& parent);

}  // namespace zumbra
