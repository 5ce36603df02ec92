#include "kit/sys/DateUtils.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "kit/sys/Exceptions.h"

namespace kit {
namespace {

// es-AR settings of the original.
constexpr std::array<const char*, 12> kShortMonthNames = {"ene", "feb", "mar", "abr", "may", "jun",
                                                          "jul", "ago", "sep", "oct", "nov", "dic"};
constexpr std::array<const char*, 12> kLongMonthNames = {
    "enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
    "julio", "agosto",  "setiembre", "octubre", "noviembre", "diciembre"};
constexpr std::array<const char*, 7> kShortDayNames = {"dom", "lun", "mar", "mié",
                                                       "jue", "vie", "sáb"};
constexpr std::array<const char*, 7> kLongDayNames = {"domingo", "lunes",   "martes", "miércoles",
                                                      "jueves",  "viernes", "sábado"};
constexpr const char* kShortDateFormat = "dd/mm/yyyy";
constexpr const char* kLongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
constexpr const char* kShortTimeFormat = "hh:nn";
constexpr const char* kLongTimeFormat = "hh:nn:ss";
constexpr const char* kTimeAMString = "a.m.";
constexpr const char* kTimePMString = "p.m.";
constexpr int kTwoDigitYearCenturyWindow = 50;

constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Whole days since 0001-01-01 (day 1) and milliseconds of the day, as the original's time stamp.
struct TimeStamp {
  int64_t date;
  int32_t time;
};

TimeStamp ToTimeStamp(TDateTime value) {
  // Rounding the whole value to milliseconds first lets 23:59:59.9999 carry into the next day.
  const auto ms = static_cast<int64_t>(std::llround(value * MSecsPerDay));
  return {DateDelta + ms / MSecsPerDay, static_cast<int32_t>(std::llabs(ms) % MSecsPerDay)};
}

// Days since 0001-01-01 to a calendar date (the original's DecodeDateFully arithmetic).
void DaysToDate(int64_t days, int& year, int& month, int& day) {
  if (days <= 0) {
    year = month = day = 0;
    return;
  }
  constexpr int64_t d1 = 365, d4 = d1 * 4 + 1, d100 = d4 * 25 - 1, d400 = d100 * 4 + 1;
  int64_t t = days - 1;
  int64_t y = 1;
  y += (t / d400) * 400;
  t %= d400;
  int64_t i = t / d100, d = t % d100;
  if (i == 4) {
    --i;
    d += d100;
  }
  y += i * 100;
  y += (d / d4) * 4;
  d %= d4;
  i = d / d1;
  d %= d1;
  if (i == 4) {
    --i;
    d += d1;
  }
  y += i;
  year = static_cast<int>(y);
  int m = 1;
  while (true) {
    const int len = DaysInMonth(year, m);
    if (d < len) break;
    d -= len;
    ++m;
  }
  month = m;
  day = static_cast<int>(d) + 1;
}

std::string Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// One pass over a format pattern, the way the original's DateTimeToString walks it.
class DateTimeFormatter {
 public:
  explicit DateTimeFormatter(TDateTime value) {
    DecodeDateTime(value, year_, month_, day_, hour_, min_, sec_, msec_);
    dow_ = DayOfWeek(value);
  }

  std::string Run(std::string_view format) {
    Append(format.empty() ? std::string_view("c") : format, 0);
    return out_;
  }

 private:
  void Append(std::string_view f, int depth) {
    if (depth > 2) return;  // nested named formats never go deeper than this
    char last_token = ' ';
    size_t i = 0;
    while (i < f.size()) {
      const char starter = f[i];
      char token = static_cast<char>(std::toupper(static_cast<unsigned char>(starter)));
      if (token >= 'A' && token <= 'Z') {
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      ++i;
      switch (token) {
        case 'Y': {
          const size_t n = Count(f, i, starter);
          out_ += n <= 2 ? Pad(year_ % 100, 2) : Pad(year_, 4);
          break;
        }
        case 'M': {
          const size_t n = Count(f, i, starter);
          if (n <= 2)
            out_ += Pad(month_, static_cast<int>(n));
          else
            out_ += n == 3 ? kShortMonthNames[month_ - 1] : kLongMonthNames[month_ - 1];
          break;
        }
        case 'D':
          AppendDay(Count(f, i, starter), depth);
          break;
        case 'H': {
          const size_t n = Count(f, i, starter);
          int h = hour_;
          if (HasAmPm(f, i)) h = h % 12 == 0 ? 12 : h % 12;
          out_ += Pad(h, n <= 1 ? 1 : 2);
          break;
        }
        case 'N':
          out_ += Pad(min_, Count(f, i, starter) <= 1 ? 1 : 2);
          break;
        case 'S':
          out_ += Pad(sec_, Count(f, i, starter) <= 1 ? 1 : 2);
          break;
        case 'Z':
          out_ += Pad(msec_, Count(f, i, starter) <= 2 ? 1 : 3);
          break;
        case 'T':
          Append(Count(f, i, starter) == 1 ? kShortTimeFormat : kLongTimeFormat, depth + 1);
          break;
        case 'C':
          Count(f, i, starter);
          Append(kShortDateFormat, depth + 1);
          if (hour_ != 0 || min_ != 0 || sec_ != 0) {
            out_ += ' ';
            Append(kLongTimeFormat, depth + 1);
          }
          break;
        case 'A':
          AppendAmPm(f, i);
          break;
        case '/':
          out_ += '/';
          break;
        case ':':
          out_ += ':';
          break;
        case '\'':
        case '"': {
          const size_t end = f.find(starter, i);
          out_ += f.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
          i = end == std::string_view::npos ? f.size() : end + 1;
          break;
        }
        default:
          out_ += starter;
      }
    }
  }

  static size_t Count(std::string_view f, size_t& i, char starter) {
    size_t n = 1;
    while (i < f.size() && f[i] == starter) {
      ++i;
      ++n;
    }
    return n;
  }

  // The hour is on the 12-hour clock when an am/pm marker follows somewhere in the pattern.
  static bool HasAmPm(std::string_view f, size_t from) {
    for (size_t p = from; p < f.size(); ++p) {
      const char c = f[p];
      if (c == '\'' || c == '"') {
        const size_t end = f.find(c, p + 1);
        if (end == std::string_view::npos) return false;
        p = end;
        continue;
      }
      if (StartsWithNoCase(f, p, "am/pm") || StartsWithNoCase(f, p, "a/p") ||
          StartsWithNoCase(f, p, "ampm"))
        return true;
    }
    return false;
  }

  void AppendDay(size_t n, int depth) {
    switch (n) {
      case 1:
      case 2:
        out_ += Pad(day_, static_cast<int>(n));
        break;
      case 3:
        out_ += kShortDayNames[dow_ - 1];
        break;
      case 4:
        out_ += kLongDayNames[dow_ - 1];
        break;
      case 5:
        Append(kShortDateFormat, depth + 1);
        break;
      default:
        Append(kLongDateFormat, depth + 1);
        break;
    }
  }

  void AppendAmPm(std::string_view f, size_t& i) {
    const size_t start = i - 1;
    const bool pm = hour_ >= 12;
    if (StartsWithNoCase(f, start, "am/pm")) {
      out_ += f.substr(start + (pm ? 3 : 0), 2);
      i = start + 5;
    } else if (StartsWithNoCase(f, start, "a/p")) {
      out_ += f[start + (pm ? 2 : 0)];
      i = start + 3;
    } else if (StartsWithNoCase(f, start, "ampm")) {
      out_ += pm ? kTimePMString : kTimeAMString;
      i = start + 4;
    } else {
      out_ += f[start];
    }
  }

  int year_, month_, day_, hour_, min_, sec_, msec_, dow_;
  std::string out_;
};

// A cursor over date/time text, skipping blanks as the original's scanner does.
struct Scanner {
  std::string_view s;
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= s.size();
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Digits as a number; `digits` tells how many were read.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && digits < 9) {
      value = value * 10 + (s[pos] - '0');
      ++pos;
      ++digits;
    }
    return digits > 0;
  }
};

bool ScanDate(Scanner& sc, TDateTime& value, int current_year) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char('/') || !sc.Number(n2, l2)) return false;
  int year;
  if (sc.Char('/')) {
    if (!sc.Number(n3, l3)) return false;
    year = n3;
    if (l3 <= 2) {
      // Two-digit years fall within the 50-year window around today.
      const int now = current_year;
      year += (now / 100) * 100;
      if (year < now - kTwoDigitYearCenturyWindow) year += 100;
      if (year > now + kTwoDigitYearCenturyWindow) year -= 100;
    }
  } else {
    year = current_year;
  }
  return TryEncodeDate(year, n2, n1, value);
}

bool ScanTime(Scanner& sc, TDateTime& value) {
  int hour, min = 0, sec = 0, msec = 0, len;
  if (!sc.Number(hour, len)) return false;
  const bool has_minutes = sc.Char(':');
  if (has_minutes) {
    if (!sc.Number(min, len)) return false;
    if (sc.Char(':')) {
      if (!sc.Number(sec, len)) return false;
      if (sc.Char('.') && !sc.Number(msec, len)) return false;
    }
  }
  sc.SkipBlanks();
  int offset = -1;
  for (auto [text, off] :
       {std::pair{"a.m.", 0}, {"p.m.", 12}, {"am", 0}, {"pm", 12}, {"a", 0}, {"p", 12}}) {
    if (StartsWithNoCase(sc.s, sc.pos, text)) {
      offset = off;
      sc.pos += std::string_view(text).size();
      break;
    }
  }
  // A bare hour is a time only with its am/pm marker ("3 pm").
  if (!has_minutes && offset < 0) return false;
  if (offset >= 0) {
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += offset;
  }
  return TryEncodeTime(hour, min, sec, msec, value);
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  int64_t days = day;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const int64_t y = year - 1;
  days += y * 365 + y / 4 - y / 100 + y / 400;
  date = static_cast<double>(days - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return false;
  time = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t))
    throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  const TDateTime d = EncodeDate(year, month, day);
  const TDateTime t = EncodeTime(hour, min, sec, msec);
  // Before 1899-12-30 the time is still counted forward from midnight.
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  DaysToDate(ToTimeStamp(date).date, year, month, day);
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec) {
  int32_t ms = ToTimeStamp(time).time;
  msec = ms % 1000;
  ms /= 1000;
  sec = ms % 60;
  ms /= 60;
  min = ms % 60;
  hour = ms / 60;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

TDateTime DateOf(TDateTime value) {
  return std::trunc(value);
}

TDateTime TimeOf(TDateTime value) {
  return std::fabs(value - std::trunc(value));
}

int DayOfWeek(TDateTime value) {
  return static_cast<int>(ToTimeStamp(value).date % 7) + 1;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return DateTimeFormatter(value).Run(format);
}

std::string DateTimeToStr(TDateTime value) {
  return FormatDateTime("c", value);
}
std::string DateToStr(TDateTime value) {
  return FormatDateTime("ddddd", value);
}
std::string TimeToStr(TDateTime value) {
  return FormatDateTime("tt", value);
}

bool TryStrToDate(std::string_view text, TDateTime& value, int current_year) {
  Scanner sc{text};
  TDateTime d;
  if (!ScanDate(sc, d, current_year) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  Scanner sc{text};
  TDateTime t;
  if (!ScanTime(sc, t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, int current_year) {
  Scanner sc{text};
  TDateTime d, t = 0;
  if (!ScanDate(sc, d, current_year) || !(sc.AtEnd() || (ScanTime(sc, t) && sc.AtEnd())))
    return TryStrToTime(text, value);
  value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDate(std::string_view text, int current_year) {
  TDateTime v;
  if (!TryStrToDate(text, v, current_year))
    throw EConvertError(Quoted(text) + " is not a valid date");
  return v;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToTime(text, v)) throw EConvertError(Quoted(text) + " is not a valid time");
  return v;
}

TDateTime StrToDateTime(std::string_view text, int current_year) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, current_year))
    throw EConvertError(Quoted(text) + " is not a valid date and time");
  return v;
}

}  // namespace kit
