// External decoder programs: the check that every section file is there,
// the command tail built from a parameter template, the run of the program
// and the comparison of a new result with an existing file.
//
// A decoder is a Linux program that knows nothing of the system's DOS
// paths, so every path put into a command tail is its host path. Programs
// are started directly (never through a shell); the host layer splits the
// tail into arguments at blanks and groups double-quoted words, so a value
// with blanks is put in double quotes, and a value that holds a double
// quote or a control character cannot be handed over at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zumbra {

class Console;
class LogWriter;
class Platform;
struct IndexRecord;

/// Longest command tail handed to a decoder (what a `Str255` holds).
inline constexpr std::size_t kMaxCommandTail = 255;

/// The values the macros of a parameter template stand for. Paths are host
/// paths already (see `decoderMacros`).
struct DecoderMacros {
  std::string section;      ///< %S: the first section file
  std::string output;       ///< %F: the file the decoder is to write
  std::string destination;  ///< %D: the destination directory
  std::string fileName;     ///< %R: the encoded file's name
  std::string prefix;       ///< %A: base directory + 5 characters of %S's name
  std::string merged;       ///< %M: the merged section file
};

/// Fills the macros from the system's paths, each turned into its host
/// path; `fileName` is taken as it is.
DecoderMacros decoderMacros(Platform& platform, std::string_view firstPath,
                            std::string_view workPath, std::string_view destDir,
                            std::string_view fileName, std::string_view prefixPath,
                            std::string_view mergedPath);

/// True when the file of every listed section exists in `basePath`
/// (duplicates are not looked at). The first missing one is logged as
/// "Section not exist: " and its path (kind 4) and gives false.
[[nodiscard]] bool checkSectionFiles(Platform& platform, LogWriter& log, const IndexRecord& record,
                                     std::string_view basePath);

/// Expands `parameters` into `tail`: "%S %F %D %R %A %M" (either case) by
/// the macro values, "%%" by "%", "%" and any other character by nothing, a
/// final lone "%" by nothing. A value holding a blank is put in double
/// quotes. False (and `tail` unusable) when a value holds a double quote or
/// a character below 32 or begins with "-", or the tail would exceed
/// `kMaxCommandTail`.
bool expandDecoderParams(std::string_view parameters, const DecoderMacros& macros,
                         std::string& tail);

/// What the decoder programs left behind: kept for the whole run.
struct DecoderStatus {
  /// Exit code of the decoder run last (0 before any; 128 + signal number
  /// for one killed by a signal). Not reset between files.
  std::uint16_t lastErrorLevel = 0;
  /// DOS error of the last start (0 when it started).
  int lastStartError = 0;
};

/// The exit code of the external decoder run last in this run.
inline std::uint16_t lastErrorLevel(const DecoderStatus& status) {
  return status.lastErrorLevel;
}

/// Runs `program` (a full name found at start) with `tail` in the
/// directory `workingDirectory` (empty: the current one) and waits for it;
/// the console shows the program's own output in light grey. True when it
/// started and ended with exit code 0. Sets `status` and logs a non-zero
/// exit code ("External '", name, "', ErrorLevel: ", code) and a start
/// error ("Exec error #", number), both kind 4.
[[nodiscard]] bool runExternalDecoder(Platform& platform, Console& console, LogWriter& log,
                                      std::string_view program, std::string_view tail,
                                      DecoderStatus& status,
                                      std::string_view workingDirectory = {});

}  // namespace zumbra
