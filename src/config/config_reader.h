// The configuration reader: the line syntax shared with the companion
// scanner (comments, blanks and tabs, upper-casing, "##" continuation,
// system-specific lines, includes) and the "@" list files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_set.h"

namespace zumbra {

class Console;
class Platform;
struct Settings;

/// Longest path value a setting keeps; a longer one is a fatal error.
inline constexpr std::size_t kMaxPathLength = 255;
/// Deepest nesting of INCLUDE files.
inline constexpr int kMaxIncludeDepth = 16;

/// What the reader fills and works with while it reads; shared by every
/// level of includes.
struct ConfigContext {
  ConfigContext(Settings& s, Platform& p, Console& c, bool noCheck)
      : settings(s), platform(p), console(c), noDirCheck(noCheck) {}

  Settings& settings;
  Platform& platform;
  Console& console;
  bool noDirCheck;  ///< -NoCheck: no directory checks
  /// Relative paths of the configuration, of INCLUDE files and "@" list
  /// names are taken against this host directory (ending in "/"): the
  /// directory of the main configuration file. Empty: against the current
  /// directory.
  std::string baseDirectory;
  std::string keyword;                 ///< keyword of the line being read (100)
  std::vector<std::string> openFiles;  ///< host paths of the files being read
};

/// One configuration line ready for the keyword table.
struct ConfigLine {
  std::string text;  ///< trimmed, tabs made blanks, upper-cased
  /// The same columns as written: the values that name files, directories
  /// and programs are taken from here.
  std::string raw;
  std::string keyword;  ///< word 1 of `text` (blank and "=" delimited)
};

/// Applies the line rules to one physical line. Returns false for a line
/// that is skipped (empty, comment, other system's line); `prefix` and
/// `rawPrefix` carry the "##" continuation prefix from line to line.
bool prepareLine(std::string_view physical, std::string& prefix, std::string& rawPrefix,
                 ConfigLine& out);

/// Reads a configuration file into ctx.settings, INCLUDE files at once
/// where they stand. Stops the run through fatalError on any error; only
/// regular files are read.
void readConfiguration(const std::string& fileName, ConfigContext& ctx);

/// Adds each usable line of the list file `fileName` (trimmed, upper-cased;
/// empty and ";" lines skipped) to `set`. Stops the run when it is missing
/// or no regular file; a read error in the middle ends the process as a
/// run-time failure.
void includeList(const std::string& fileName, StringSet& set, Platform& platform, Console& console);

}  // namespace zumbra
