// The run-time error record: the texts of the failure codes and the line
// that an unexpected failure leaves in "uu_error.log".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zumbra {

/// Failure codes the system itself raises.
namespace failure {
inline constexpr int kDiskRead = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kDivisionByZero = 200;
inline constexpr int kRangeCheck = 201;
inline constexpr int kStackOverflow = 202;
inline constexpr int kHeapOverflow = 203;
inline constexpr int kFloatOverflow = 205;
inline constexpr int kFloatUnderflow = 206;
inline constexpr int kInvalidFloat = 207;
inline constexpr int kCollectionOverflow = 214;
inline constexpr int kArithmeticOverflow = 215;
inline constexpr int kGeneralProtection = 216;
}  // namespace failure

/// Name of the record file in the program's directory.
inline constexpr std::string_view kErrorRecordFile = "uu_error.log";

/// The text of a failure code (at most 60 characters); a code outside the
/// table gets "Unknown error " and its number.
std::string errorText(int code);

/// The part of the record line before the address:
/// "VORLANX: " + errorText(code) + " at ".
std::string errorRecordPrefix(int code);

/// The whole record line without its line end: the prefix and the address
/// as eight upper-case hexadecimal digits.
std::string errorRecordLine(int code, std::uint32_t address);

}  // namespace zumbra
