// The wall clock in local time as the date types of kit/sys/DateUtils.h, read through the
// current kit::os::Env.
#pragma once

#include <string_view>

#include "kit/sys/DateUtils.h"

namespace kit {

TDateTime Now();
TDateTime Date();
TDateTime Time();
// The year of Now().
int CurrentYear();

// The readers of kit/sys/DateUtils.h against the year it is now.
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
TDateTime StrToDate(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

}  // namespace kit
