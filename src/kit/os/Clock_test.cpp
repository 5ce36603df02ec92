#include "kit/os/Clock.h"

#include <gtest/gtest.h>

#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"

namespace kit {
namespace {

TEST(DateUtilsTest, NowIsAPlausibleLocalTime) {
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
  EXPECT_EQ(Date(), DateOf(Date()));
}

TEST(DateUtilsTest, NowReadsTheEnvironmentsClock) {
  auto env = std::make_shared<os::FakeEnv>();
  os::ScopedEnv scoped(env);
  env->SetNow({2012, 12, 31, 23, 59, 60, 999});  // a leap second stays in its minute
  EXPECT_EQ(Now(), EncodeDateTime(2012, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(Date(), EncodeDate(2012, 12, 31));
}

TEST(DateUtilsTest, ReadsTheShortForms) {
  struct Case {
    const char* text;
    bool ok;
    TDateTime expected;
  } cases[] = {
      {"31/12/2012 07:05:09", true, EncodeDateTime(2012, 12, 31, 7, 5, 9, 0)},
      {"31/12/2012", true, EncodeDate(2012, 12, 31)},
      {" 6/1/2013  19:30 ", true, EncodeDateTime(2013, 1, 6, 19, 30, 0, 0)},
      {"6/1/13", true, EncodeDate(2013, 1, 6)},
      {"29/12/1899 06:00", true, -1.25},
      {"31/12/2012 07:05:09.250", true, EncodeDateTime(2012, 12, 31, 7, 5, 9, 250)},
      {"31/12/2012 7:05 pm", true, EncodeDateTime(2012, 12, 31, 19, 5, 0, 0)},
      {"19:30", true, EncodeTime(19, 30, 0, 0)},
      {"3 p.m.", true, EncodeTime(15, 0, 0, 0)},
      {"29/2/2013", false, 0},
      {"31/12/2012 25:00", false, 0},
      {"2012-12-31", false, 0},
      {"31/12/2012 x", false, 0},
      {"", false, 0},
      {"abc", false, 0},
      {"7", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime v = 123;
    EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.expected);
    } else {
      EXPECT_EQ(v, 123);
    }
  }
}

TEST(DateUtilsTest, ParseErrorsCarryTheOriginalTexts) {
  const struct {
    TDateTime (*fn)(std::string_view);
    const char* text;
    const char* message;
  } cases[] = {
      {&StrToDateTime, "31/02/2012", "'31/02/2012' is not a valid date and time"},
      {&StrToDate, "12:00", "'12:00' is not a valid date"},
      {&StrToTime, "31/12/2012", "'31/12/2012' is not a valid time"},
  };
  for (const auto& c : cases) {
    try {
      c.fn(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(StrToDate("1/2/2003"), EncodeDate(2003, 2, 1));
  EXPECT_EQ(StrToTime("1:02:03"), EncodeTime(1, 2, 3, 0));
}

}  // namespace
}  // namespace kit
