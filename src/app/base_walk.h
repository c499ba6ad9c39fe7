// The walk of the main run over the base: the index files named on the
// command line, the lines of an index list file (-L), or the whole base
// directory with the default mask.
#pragma once

#include <memory>
#include <string_view>

namespace zumbra {

class DecodeDriver;
class DupeBase;
class IndexFileHandler;
struct RunContext;

/// The mask of the index files of a base.
inline constexpr std::string_view kDefaultIndexMask = "*.J*";

/// Walks the base, handing every index file to `handler`. Index arguments
/// are made absolute against the current directory, each one's directory
/// becoming the base directory (for the rest of the run) and its name the
/// mask. Without arguments, the -L list is read line by line (a bare name
/// lies in the base directory left by the line before); without a list,
/// the configured base is walked with "*.J*". Escape (or an interrupt)
/// ends the walk after the file in progress, and no further walk starts.
/// An index argument without wildcards that names no file, and a list
/// that cannot be read, are told of on the error stream and logged, and
/// make the exit code 1.
void walkBase(RunContext& run, IndexFileHandler& handler);

/// The decoding part of the main run: the dupe base, open from start-up to
/// the summary, and the decode driver that the walk hands the files to.
class DecodeSession {
 public:
  /// Opens the dupe base beside the program (fatal when it is unusable).
  explicit DecodeSession(RunContext& run);
  ~DecodeSession();
  DecodeSession(const DecodeSession&) = delete;
  DecodeSession& operator=(const DecodeSession&) = delete;

  /// The walk over the base (`walkBase`) with the decode driver.
  void walk();
  /// Closes the dupe base and writes the list of decoded files when
  /// LASTDECODEDLIST is set and a file was placed.
  void finish();

 private:
  RunContext& run_;
  std::unique_ptr<DupeBase> dupes_;
  std::unique_ptr<DecodeDriver> driver_;
};

}  // namespace zumbra
