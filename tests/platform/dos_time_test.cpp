// Packed DOS date and time, and its meeting with the host clock.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/dos_time.h"
#include "platform/scoped_env.h"

namespace zumbra {
namespace {

// The upper word is year minus 1980 times 512, plus month times 32, plus day; the lower is hour
// times 2048, plus minute times 32, plus half the seconds. 1 January 1980 gives 1 * 32 + 1 = 0x21
// above a zero word. For 1997 the year field is 17 and 26 seconds become 13.
TEST(DosTimeTest, PacksFieldsAndClampsTheRange) {
  struct Case {
    LocalTime time;
    std::uint32_t packed;
  };
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000},
      {{1980, 1, 1, 0, 0, 1}, 0x00210000},  // odd seconds go down to the step
      {{1997, 3, 14, 15, 9, 26}, (17u << 9 | 3u << 5 | 14u) << 16 | (15u << 11 | 9u << 5 | 13u)},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
      {{2107, 12, 31, 23, 59, 59}, 0xFF9FBF7D},
      {{1979, 12, 31, 23, 59, 59}, 0x00210000},  // before the range: its first moment
      {{1900, 6, 1, 12, 0, 0}, 0x00210000},
      {{2108, 1, 1, 0, 0, 0}, 0xFF9FBF7D},  // after it: its last moment
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.time.year);
    EXPECT_EQ(packDosTime(k.time), k.packed);
  }
}

TEST(DosTimeTest, UnpacksWithTheDayOfTheWeek) {
  struct Case {
    LocalTime time;
    int dayOfWeek;
  };
  // The seconds here are even, for an odd one would come back one lower. The day of the week is
  // not stored in the packed value and has to be worked out from the date, with 0 for Sunday.
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 2},       // a Tuesday
      {{2000, 2, 29, 12, 30, 58}, 2},   // leap day, a Tuesday
      {{2024, 12, 25, 23, 59, 30}, 3},  // a Wednesday
      {{2107, 12, 31, 23, 59, 58}, 6},  // a Saturday
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.time.year);
    LocalTime t = unpackDosTime(packDosTime(k.time));
    EXPECT_EQ(t.year, k.time.year);
    EXPECT_EQ(t.month, k.time.month);
    EXPECT_EQ(t.day, k.time.day);
    EXPECT_EQ(t.hour, k.time.hour);
    EXPECT_EQ(t.minute, k.time.minute);
    EXPECT_EQ(t.second, k.time.second);
    EXPECT_EQ(t.dayOfWeek, k.dayOfWeek);
    EXPECT_EQ(t.hundredths, 0);
  }
}

// The fields have room for more than a calendar allows: five bits hold hour 24, six hold minute
// 60, and second 62 is stored as 31. Such values unpack without trouble, so validity needs a check
// of its own. The leap year cases need the century rule: 2000 has a 29 February, 2100 has none.
TEST(DosTimeTest, OnlyMomentsThatExistAreValid) {
  struct Case {
    const char* label;
    std::uint32_t packed;
    bool valid;
  };
  // packDosTime masks each field into its bits, so it builds the damaged
  // values too.
  const Case cases[] = {
      {"an ordinary moment", packDosTime({2001, 2, 3, 4, 5, 6}), true},
      {"the first moment", packDosTime({1980, 1, 1, 0, 0, 0}), true},
      {"the last moment", 0xFF9FBF7D, true},
      {"a leap day", packDosTime({2000, 2, 29, 12, 0, 0}), true},
      {"0", 0, false},
      {"every bit set", 0xFFFFFFFF, false},
      {"30 February", packDosTime({2001, 2, 30, 4, 5, 6}), false},
      {"29 February of 2001", packDosTime({2001, 2, 29, 4, 5, 6}), false},
      {"29 February of 2100", packDosTime({2100, 2, 29, 4, 5, 6}), false},
      {"31 April", packDosTime({2001, 4, 31, 4, 5, 6}), false},
      {"month 13", packDosTime({2001, 13, 1, 4, 5, 6}), false},
      {"day 0", packDosTime({2001, 3, 0, 4, 5, 6}), false},
      {"second 62", packDosTime({2001, 2, 3, 4, 5, 62}), false},
      {"minute 60", packDosTime({2001, 2, 3, 4, 60, 0}), false},
      {"hour 24", packDosTime({2001, 2, 3, 24, 0, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isValidDosTime(c.packed), c.valid);
  }
}

TEST(DosTimeTest, EveryTwoSecondStepOfADayRoundTrips) {
  for (int s = 0; s < 24 * 3600; s += 2) {
    // The seconds of the day are split into hour, minute and second, so 3725 would be 1:02:05.
    // Steps of two match what the format can hold, which makes the round trip exact.
    LocalTime t{2010, 6, 30, s / 3600, s / 60 % 60, s % 60};
    std::uint32_t packed = packDosTime(t);
    ASSERT_EQ(packDosTime(unpackDosTime(packed)), packed) << s;
  }
}

TEST(DosTimeTest, HostTimesAreTakenAsLocalTime) {
  struct Zone {
    const char* tz;
    std::time_t host;  // 2001-07-15 13:45:30 local in that zone
  };
  // The same wall clock time in each zone: EST5 lies five hours behind UTC, so its host time is
  // 18000 seconds larger, and MSK-3 lies three hours ahead, so it is 10800 smaller.
  const Zone zones[] = {{"UTC0", 995204730}, {"EST5", 995222730}, {"MSK-3", 995193930}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    // The C library may keep the zone it has read, so tzset has to follow each change of TZ before
    // a time is converted.
    testing::ScopedEnv tz("TZ", z.tz);
    ::tzset();
    std::uint32_t packed = packDosTime({2001, 7, 15, 13, 45, 30});
    EXPECT_EQ(dosTimeFromHost(z.host), packed);
    EXPECT_EQ(hostTimeFromDos(packed), z.host);
    EXPECT_EQ(dosTimeFromHost(z.host + 1), packed);  // 13:45:31 is in the same step
  }
  {
    // The block ends the life of this setting before the last tzset, which then reads the zone the
    // environment is left with.
    testing::ScopedEnv tz("TZ", "UTC0");
    ::tzset();
    EXPECT_EQ(dosTimeFromHost(0), 0x00210000u);  // 1970 is clamped to 1980
    // The second argument is in nanoseconds: 990000000 of them are 99 hundredths.
    LocalTime t = localTimeFromHost(995204730, 990000000);
    EXPECT_EQ(t.hundredths, 99);
    EXPECT_EQ(t.dayOfWeek, 0);  // a Sunday
  }
  ::tzset();
}

}  // namespace
}  // namespace zumbra
