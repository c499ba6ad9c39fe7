/*
 * Turns the reasons a run gathers into one process exit code. Weight and code are separate tables
 * because their orders differ: a closed console (141) outweighs SIGTERM (143).
 */
#include "app/exit_status.h"

#include "platform/platform.h"

namespace zumbra {

namespace {

// The weight of a reason: the two interrupt signals weigh the same.
int weightOf(ExitReason reason) {
  switch (reason) {
    case ExitReason::kDone:
      return 0;
    case ExitReason::kMissingInput:
      return 1;
    case ExitReason::kLocked:
      return 2;
    case ExitReason::kInterrupted:
    case ExitReason::kTerminated:
      return 3;
    case ExitReason::kConsoleClosed:
      return 4;
    case ExitReason::kRuntimeFailure:
      return 5;
    case ExitReason::kFatal:
      return 6;
  }
  return 0;
}

}  // namespace

int exitCodeOf(ExitReason reason) {
  switch (reason) {
    case ExitReason::kDone:
      return 0;
    case ExitReason::kMissingInput:
      return 1;
    case ExitReason::kLocked:
      return 75;
    case ExitReason::kInterrupted:
      return 130;
    case ExitReason::kTerminated:
      return 143;
    case ExitReason::kConsoleClosed:
      return 141;
    case ExitReason::kRuntimeFailure:
      return 254;
    case ExitReason::kFatal:
      return 255;
  }
  return 0;
}

void ExitStatus::note(ExitReason reason) {
  // Strictly greater, so the first of two equal weights stays: kTerminated noted after
  // kInterrupted leaves 130.
  if (weightOf(reason) > weightOf(reason_)) reason_ = reason;
}

void ExitStatus::noteStops(const StopCauses& causes) {
  // The order matters for equal weights: with both signals set, the interrupt is noted first and
  // 130 wins over 143.
  if (causes.interrupt) note(ExitReason::kInterrupted);
  if (causes.terminate) note(ExitReason::kTerminated);
  if (causes.consoleClosed) note(ExitReason::kConsoleClosed);
}

}  // namespace zumbra
