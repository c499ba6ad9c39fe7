// The exit code of a run: the reasons a run gathered on its way, of which
// the weightiest decides, so that cron and the scripts around the program
// can read what happened.
#pragma once

namespace zumbra {

struct StopCauses;

/// Why a run ends as it does, from the lightest to the weightiest.
enum class ExitReason {
  kDone,            ///< 0: the run completed (Escape and Bad files included)
  kMissingInput,    ///< 1: an index argument named no file, or the -L list was unreadable
  kLocked,          ///< 75: another run held a base
  kInterrupted,     ///< 130: SIGINT stopped the run after the file in progress
  kTerminated,      ///< 143: SIGTERM did
  kConsoleClosed,   ///< 141: the console went away (the reader of a pipe ended)
  kRuntimeFailure,  ///< 254: a run-time failure (recorded in uu_error.log)
  kFatal,           ///< 255: a fatal error
};

/// The process exit code of `reason`.
int exitCodeOf(ExitReason reason);

/// Gathers the reasons of one run; `code` is that of the weightiest:
/// 255 > 254 > 141 > 130 and 143 > 75 > 1 > 0 (130 and 143 weigh the same;
/// the first one noted stays).
class ExitStatus {
 public:
  void note(ExitReason reason);
  /// Notes the interrupt signals and a closed console that stopped the run.
  void noteStops(const StopCauses& causes);
  ExitReason reason() const { return reason_; }
  int code() const { return exitCodeOf(reason_); }

 private:
  ExitReason reason_ = ExitReason::kDone;
};

}  // namespace zumbra
