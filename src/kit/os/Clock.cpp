#include "kit/os/Clock.h"

#include "kit/os/CurrentEnv.h"

namespace kit {

TDateTime Now() {
  const os::LocalTime t = os::CurrentEnv().Now();
  // The day is encoded once per day; callers that ask often (caches checking their age) pay for
  // the time of day only. The sum is EncodeDateTime's, bit for bit.
  thread_local int last_year = -1, last_month = 0, last_day = 0;
  thread_local TDateTime date = 0;
  if (t.year != last_year || t.month != last_month || t.day != last_day) {
    date = EncodeDate(t.year, t.month, t.day);
    last_year = t.year;
    last_month = t.month;
    last_day = t.day;
  }
  // A leap second is the last second of its minute.
  const TDateTime time = EncodeTime(t.hour, t.minute, t.second > 59 ? 59 : t.second, t.millisecond);
  return date >= 0 ? date + time : date - time;
}

TDateTime Date() {
  return DateOf(Now());
}

TDateTime Time() {
  return TimeOf(Now());
}

int CurrentYear() {
  return os::CurrentEnv().Now().year;
}

bool TryStrToDate(std::string_view text, TDateTime& value) {
  return TryStrToDate(text, value, CurrentYear());
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  return TryStrToDateTime(text, value, CurrentYear());
}

TDateTime StrToDate(std::string_view text) {
  return StrToDate(text, CurrentYear());
}

TDateTime StrToDateTime(std::string_view text) {
  return StrToDateTime(text, CurrentYear());
}

}  // namespace kit
