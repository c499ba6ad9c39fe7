#include "platform/dos_time.h"

namespace zumbra {

namespace {

// Day of the week (0 Sunday) of a proleptic Gregorian date, without the C
// library, so unpacking does not depend on the time zone.
int dayOfWeek(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) return 0;
  if (month < 3) year -= 1;
  int w = (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
  return w < 0 ? w + 7 : w;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool isValidDosTime(std::uint32_t packed) {
  LocalTime t = unpackDosTime(packed);
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

std::uint32_t packDosTime(const LocalTime& t) {
  // The packed form holds 1980 to 2107; anything outside is clamped to the
  // first or last representable moment, not just its year.
  if (t.year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (t.year > 2107) {
    return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  }
  std::uint32_t date = static_cast<std::uint32_t>(t.year - 1980) << 9 |
                       static_cast<std::uint32_t>(t.month & 0x0F) << 5 |
                       static_cast<std::uint32_t>(t.day & 0x1F);
  std::uint32_t time = static_cast<std::uint32_t>(t.hour & 0x1F) << 11 |
                       static_cast<std::uint32_t>(t.minute & 0x3F) << 5 |
                       static_cast<std::uint32_t>((t.second / 2) & 0x1F);
  return date << 16 | time;
}

LocalTime unpackDosTime(std::uint32_t packed) {
  std::uint32_t date = packed >> 16;
  std::uint32_t time = packed & 0xFFFF;
  LocalTime t;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>(date >> 5 & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>(time >> 5 & 0x3F);
  t.second = static_cast<int>(time & 0x1F) * 2;
  t.dayOfWeek = dayOfWeek(t.year, t.month, t.day);
  t.hundredths = 0;
  return t;
}

LocalTime localTimeFromHost(std::time_t seconds, long nanoseconds) {
  struct tm tm {};
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
  t.dayOfWeek = tm.tm_wday;
  t.hundredths = static_cast<int>(nanoseconds / 10000000);
  return t;
}

std::uint32_t dosTimeFromHost(std::time_t seconds) {
  return packDosTime(localTimeFromHost(seconds));
}

std::time_t hostTimeFromDos(std::uint32_t packed) {
  LocalTime t = unpackDosTime(packed);
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // let the zone rules decide
  return mktime(&tm);
}

}  // namespace zumbra
