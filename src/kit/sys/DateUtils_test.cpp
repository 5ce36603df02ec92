#include "kit/sys/DateUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/sys/Exceptions.h"

namespace kit {
namespace {

struct DateCase {
  int y, m, d;
  double serial;
};

TEST(DateUtilsTest, EncodeAndDecodeDatesAroundTheEpoch) {
  const DateCase cases[] = {
      {1899, 12, 30, 0},       {1899, 12, 31, 1},    {1899, 12, 29, -1},    {1900, 1, 1, 2},
      {1900, 3, 1, 61},        {2000, 2, 29, 36585}, {2012, 12, 31, 41274}, {1, 1, 1, -693593},
      {9999, 12, 31, 2958465}, {1800, 1, 1, -36522},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(DateUtilsTest, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2012));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2013));
  EXPECT_EQ(DaysInMonth(2012, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2013, 12), 31);
  EXPECT_EQ(DaysInMonth(2013, 13), 0);
  TDateTime d;
  EXPECT_TRUE(TryEncodeDate(2012, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(2013, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, d));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, d));
}

TEST(DateUtilsTest, InvalidEncodingRaisesTheOriginalTexts) {
  try {
    EncodeDate(2013, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
  try {
    EncodeTime(24, 0, 0, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to time encode");
  }
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(1, 0, 0, 1000), EConvertError);
}

TEST(DateUtilsTest, NegativeDatesKeepTheTimeForward) {
  // 1899-12-29 06:00 is one day back plus a quarter day forward.
  const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  EXPECT_EQ(v, -1.25);
  int y, m, d, h, n, s, z;
  DecodeDateTime(v, y, m, d, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h * 10000 + n * 100 + s, 60000);
  EXPECT_EQ(DateOf(v), -1);
  EXPECT_EQ(TimeOf(v), 0.25);
  // Between -1 and 0 the date is still 1899-12-30.
  DecodeDateTime(-0.5, y, m, d, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991230);
  EXPECT_EQ(h, 12);
}

TEST(DateUtilsTest, TimesRoundToTheMillisecond) {
  const TDateTime v = EncodeDateTime(2012, 12, 31, 23, 59, 59, 999);
  int y, m, d, h, n, s, z;
  DecodeDateTime(v, y, m, d, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20121231);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 235959999);
  // Half a millisecond before midnight carries into the next day.
  DecodeDateTime(41275.0 - 0.4 / MSecsPerDay, y, m, d, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20130101);
  EXPECT_EQ(h + n + s + z, 0);
}

TEST(DateUtilsTest, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2012, 12, 31)), 2);  // a Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(2013, 1, 6)), 1);    // a Sunday
  EXPECT_EQ(DayOfWeek(-1.25), 6);
}

TEST(DateUtilsTest, FormatDateTimePatterns) {
  // Monday 2012-12-31 07:05:09.042
  const TDateTime v = EncodeDateTime(2012, 12, 31, 7, 5, 9, 42);
  const TDateTime pm = EncodeDateTime(2013, 1, 6, 19, 30, 0, 0);
  struct Case {
    const char* pattern;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"d/m/yy", v, "31/12/12"},
      {"dd/mm/yyyy", EncodeDate(2013, 1, 6), "06/01/2013"},
      {"d/m/yyyy", EncodeDate(2013, 1, 6), "6/1/2013"},
      {"ddd dddd", v, "lun lunes"},
      {"mmm mmmm", v, "dic diciembre"},
      {"h:n:s.z", v, "7:5:9.42"},
      {"hh:nn:ss.zzz", v, "07:05:09.042"},
      {"hh:mm", v, "07:05"},
      {"h mm", v, "7 05"},
      {"mm hh", v, "12 07"},
      {"yyyymmdd hh:nn", v, "20121231 07:05"},
      {"h:nn am/pm", pm, "7:30 pm"},
      {"hh:nn AM/PM", v, "07:05 AM"},
      {"h a/p", pm, "7 p"},
      {"h ampm", pm, "7 p.m."},
      {"hh am/pm", EncodeTime(0, 10, 0, 0), "12 am"},
      {"c", v, "31/12/2012 07:05:09"},
      {"c", EncodeDate(2012, 12, 31), "31/12/2012"},
      {"", pm, "06/01/2013 19:30:00"},
      {"ddddd", v, "31/12/2012"},
      {"dddddd", v, "lunes, 31 de diciembre de 2012"},
      {"t|tt", v, "07:05|07:05:09"},
      {"'day' d \"of\" mmmm", v, "day 31 of diciembre"},
      {"'unclosed", v, "unclosed"},
      {"dd-mm.yyyy", v, "31-12.2012"},
      {"dd/mm/yyyy", -1.25, "29/12/1899"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.expected) << c.pattern;
  }
}

TEST(DateUtilsTest, ShortTextForms) {
  const TDateTime v = EncodeDateTime(2012, 12, 31, 7, 5, 9, 0);
  EXPECT_EQ(DateTimeToStr(v), "31/12/2012 07:05:09");
  EXPECT_EQ(DateTimeToStr(DateOf(v)), "31/12/2012");
  EXPECT_EQ(DateToStr(v), "31/12/2012");
  EXPECT_EQ(TimeToStr(v), "07:05:09");
  EXPECT_EQ(DateTimeToStr(0), "30/12/1899");
}

}  // namespace
}  // namespace kit
