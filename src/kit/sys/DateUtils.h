// The run-time library's floating-point date-time and its text forms.
//
// A TDateTime counts days since 1899-12-30; the fraction is the time of day. For dates before
// that day the integer part counts days back while the fraction is still the (positive) time, so
// 1899-12-29 06:00 is -1.25. Text forms follow the es-AR settings: day/month/year with "/",
// 24-hour time with ":", Spanish month and day names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

using TDateTime = double;

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = HoursPerDay * 60;
constexpr int32_t SecsPerDay = MinsPerDay * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int32_t DateDelta = 693594;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The original pattern letters: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right after
// h/hh), yy yyyy, h hh, n nn, s ss, z zzz, t tt, am/pm a/p ampm, c, "/" ":" and quoted literals.
std::string FormatDateTime(std::string_view format, TDateTime value);
// "dd/mm/yyyy hh:nn:ss"; the time is left out when it is midnight.
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

// Read the short forms written above ("d/m/y", "h:n[:s[.z]]" with an optional am/pm, or both).
// A date without its year is of `current_year`, a two-digit year the one within 50 years of it:
// the caller says which year it is (kit/os/Clock.h reads it from the clock).
bool TryStrToDate(std::string_view text, TDateTime& value, int current_year);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value, int current_year);
// Raise EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view text, int current_year);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, int current_year);

}  // namespace kit
