/*
 * Checks the two halves of failure reporting: a signal or an uncaught exception is turned into a
 * numeric failure code, and a code is turned into a text and a one-line record with an address.
 * The number is all that joins the halves, so a code that the mapping yields should have a text in
 * the table, or the record reads "Unknown error" and the number.
 */
#include "output/error_record.h"

#include <csignal>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime_failure.h"

namespace zumbra {
namespace {

TEST(ErrorRecordTest, TextsOfTheFailureCodes) {
  const std::pair<int, std::string> cases[] = {
      {1, "Invalid function number"},
      {2, "File not found"},
      {18, "No more files"},
      {100, "Disk read error"},
      {101, "Disk write error"},
      {106, "Invalid numeric format"},
      {150, "Disk is write-protected"},
      {162, "Hardware failure"},
      {200, "Division by zero"},
      {203, "Heap overflow error"},
      {207, "Invalid floating point operation"},
      {213, "Collection index out of range"},
      {216, "General Protection fault"},
      // Not in the table.
      {7, "Unknown error 7"},
      {217, "Unknown error 217"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(errorText(code), text);
  }
}

TEST(ErrorRecordTest, EveryTextFitsItsField) {
  // The range takes in codes without a text of their own too, so the "Unknown error" form is held
  // to the same 60 characters.
  for (int code = 0; code < 300; ++code) {
    SCOPED_TRACE(code);
    EXPECT_LE(errorText(code).size(), 60u);
  }
}

// A small address is padded with zeros on the left, so 0 still prints eight digits. The prefix is
// the same line up to and including the space before the address.
TEST(ErrorRecordTest, LineHoldsTheAddressAsEightUpperCaseHexDigits) {
  EXPECT_EQ(errorRecordLine(200, 0x0007012A), "VORLANX: Division by zero at 0007012A");
  EXPECT_EQ(errorRecordLine(216, 0xDEADBEEF), "VORLANX: General Protection fault at DEADBEEF");
  EXPECT_EQ(errorRecordLine(203, 0), "VORLANX: Heap overflow error at 00000000");
  EXPECT_EQ(errorRecordPrefix(101), "VORLANX: Disk write error at ");
}

TEST(RuntimeFailureTest, SignalsMapToFailureCodes) {
  struct Case {
    int signal;
    int siCode;
    int code;
  };
  // For SIGFPE the si_code picks the result, so an integer and a floating point division by zero
  // both give 200 while the overflows differ. The other three signals share 216.
  const Case cases[] = {
      {SIGFPE, FPE_INTDIV, 200},   {SIGFPE, FPE_FLTDIV, 200}, {SIGFPE, FPE_INTOVF, 215},
      {SIGFPE, FPE_FLTOVF, 205},   {SIGFPE, FPE_FLTUND, 206}, {SIGFPE, FPE_FLTINV, 207},
      {SIGSEGV, SEGV_MAPERR, 216}, {SIGBUS, BUS_ADRERR, 216}, {SIGILL, ILL_ILLOPC, 216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " si_code " << c.siCode);
    EXPECT_EQ(failureCodeForSignal(c.signal, c.siCode), c.code);
  }
}

TEST(RuntimeFailureTest, UncaughtExceptionsMapToFailureCodes) {
  // overflow_error derives from runtime_error, so it has to be recognised before the general case
  // or it would give 216 instead of 215. A thrown int has no std::exception base and must still
  // get a code.
  const std::vector<std::pair<std::function<void()>, int>> cases = {
      {[] { throw std::bad_alloc(); }, 203},
      {[] { throw std::out_of_range("index"); }, 201},
      {[] { throw std::length_error("too long"); }, 214},
      {[] { throw std::overflow_error("overflow"); }, 215},
      {[] { throw std::runtime_error("other"); }, 216},
      {[] { throw 42; }, 216},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      cases[i].first();
    } catch (...) {
      // The function takes no argument and looks at the exception being handled, so it has to be
      // called inside the catch block.
      EXPECT_EQ(failureCodeForCurrentException(), cases[i].second);
    }
  }
}

}  // namespace
}  // namespace zumbra
