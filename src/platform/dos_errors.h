// errno values of the host turned into the DOS error codes that the rest of
// the system tests (see the `dos` constants in platform.h). The one place
// where that mapping lives.
#pragma once

#include <string>

namespace zumbra {

/// The error of the last failed operation: its DOS code and the host's
/// errno (0 when no host call failed), shared by the layer and its files.
struct ErrorState {
  int dos = 0;
  int host = 0;
  /// A missing file whose code (2, or 3 when its directory is missing too)
  /// is told only when somebody asks for it: most callers of a failed open
  /// or stat only want to know that the file is not there, and telling the
  /// codes apart costs a look at the parent directory.
  std::string missingPath;
};

/// The DOS code of `state`, settling a pending missing path first.
int settledDosCode(ErrorState& state);

/// What the failed call was doing; a few errno values mean different DOS
/// codes for reads, writes and renames.
enum class IoContext { kGeneral, kRead, kWrite, kRename };

/// The DOS code for `errnoValue`. ENOENT gives 2 (file not found); use
/// `dosErrorFor` to tell a missing parent directory (3) apart.
int dosErrorFromErrno(int errnoValue, IoContext context = IoContext::kGeneral);

/// 2 when the directory that holds `hostPath` exists, else 3 (a parent is
/// missing or is not a directory).
int notFoundCode(const std::string& hostPath);

/// `dosErrorFromErrno`, with ENOENT refined through `notFoundCode`.
int dosErrorFor(int errnoValue, const std::string& hostPath,
                IoContext context = IoContext::kGeneral);

}  // namespace zumbra
