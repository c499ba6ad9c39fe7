/*
 * Feeds reasons for ending into an exit status and checks which code comes out. The code follows
 * the weight of a reason, not the size of its number nor the order of arrival, save that the first
 * of two equally heavy ones stays.
 */
#include "app/exit_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace zumbra {
namespace {

using R = ExitReason;

TEST(ExitStatusTest, TheWeightiestReasonGivesTheCodeWhateverTheOrder) {
  struct Case {
    std::vector<ExitReason> noted;
    int code;
  };
  // Read together, the rows rank the reasons from light to heavy: done, missing input, locked, the
  // two signals, closed console, runtime failure, fatal.
  const Case cases[] = {
      {{}, 0},
      {{R::kDone}, 0},
      {{R::kMissingInput, R::kDone}, 1},
      {{R::kMissingInput, R::kLocked}, 75},
      {{R::kLocked, R::kMissingInput}, 75},
      {{R::kLocked, R::kInterrupted}, 130},
      {{R::kTerminated, R::kLocked, R::kMissingInput}, 143},
      // A closed console outweighs a signal, though 143 is the larger number.
      {{R::kTerminated, R::kConsoleClosed}, 141},
      {{R::kConsoleClosed, R::kTerminated}, 141},
      {{R::kConsoleClosed, R::kRuntimeFailure}, 254},
      {{R::kFatal, R::kRuntimeFailure, R::kConsoleClosed}, 255},
      {{R::kMissingInput, R::kFatal}, 255},
      // The two signals weigh the same: the first stays.
      {{R::kInterrupted, R::kTerminated}, 130},
      {{R::kTerminated, R::kInterrupted}, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    ExitStatus status;
    for (ExitReason reason : c.noted) status.note(reason);
    EXPECT_EQ(status.code(), c.code);
  }
}

TEST(ExitStatusTest, StopCausesBecomeTheirCodes) {
  struct Case {
    StopCauses causes;
    int code;
  };
  const Case cases[] = {
      {{false, false, false}, 0},  {{true, false, false}, 130}, {{false, true, false}, 143},
      {{false, false, true}, 141}, {{true, false, true}, 141},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ExitStatus status;
    // Noted first, so a row without a stop cause must leave code 1 standing, while each stop cause
    // outweighs it.
    status.note(ExitReason::kMissingInput);
    status.noteStops(c.causes);
    EXPECT_EQ(status.code(), c.code == 0 ? 1 : c.code);
  }
}

}  // namespace
}  // namespace zumbra
