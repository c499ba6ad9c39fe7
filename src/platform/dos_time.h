// Host clock values and the packed DOS date and time (local time).
// `packDosTime` and `unpackDosTime` themselves are declared in platform.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/platform.h"

namespace zumbra {

/// Local time of the host time `seconds` (plus `nanoseconds` for the
/// hundredths).
LocalTime localTimeFromHost(std::time_t seconds, long nanoseconds = 0);

/// The packed DOS date and time of the host time `seconds` in local time;
/// times before 1980 or after 2107 are clamped to the nearest end.
std::uint32_t dosTimeFromHost(std::time_t seconds);

/// True when the packed DOS date and time names a moment that exists: a
/// month 1 to 12, a day of that month (29 February only in leap years), an
/// hour below 24, a minute below 60 and a second below 60. 0 is no moment.
bool isValidDosTime(std::uint32_t packed);

/// The host time of a packed DOS date and time taken as local time (the
/// seconds are even). Out-of-range fields are normalised as mktime does.
std::time_t hostTimeFromDos(std::uint32_t packed);

}  // namespace zumbra
