#include "datetimes.hpp"

#include "clock.hpp"
#include "text.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace mp {

namespace {

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool is_valid(const DateTime &t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, DateTime &t) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
}

// Reads the text left to right; every step either consumes what it expects
// or reports that the text does not match.
class Reader {
public:
  explicit Reader(const std::string &text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }

  bool literal(char c) {
    if (at_end() || text_[at_] != c)
      return false;
    ++at_;
    return true;
  }

  bool digits(size_t count, int &value) {
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (at_end() || !std::isdigit(static_cast<unsigned char>(text_[at_])))
        return false;
      value = value * 10 + (text_[at_++] - '0');
    }
    return true;
  }

  // One to nine digits of a fraction of a second, as microseconds.
  bool fraction(int &microseconds) {
    microseconds = 0;
    size_t count = 0;
    int scale = 100000;
    while (!at_end() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      if (++count > 9)
        return false;
      microseconds += (text_[at_++] - '0') * scale;
      scale /= 10;
    }
    return count > 0;
  }

private:
  const std::string &text_;
  size_t at_ = 0;
};

bool read_date(Reader &r, DateTime &t) {
  return r.digits(4, t.year) && r.literal('-') && r.digits(2, t.month) && r.literal('-') &&
         r.digits(2, t.day);
}

bool read_time(Reader &r, DateTime &t) {
  if (!(r.digits(2, t.hour) && r.literal(':') && r.digits(2, t.minute)))
    return false;
  if (!r.literal(':'))
    return true;
  if (!r.digits(2, t.second))
    return false;
  return !r.literal('.') || r.fraction(t.microsecond);
}

bool read_datetime_text(const std::string &text, DateTime &t) {
  Reader r(text);
  if (!read_date(r, t))
    return false;
  if (r.at_end())
    return true;
  return (r.literal(' ') || r.literal('T')) && read_time(r, t) && r.at_end();
}

std::string trimmed(const std::string &text) {
  const char *blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int int_attr(py::handle obj, const char *name) {
  return obj.attr(name).cast<int>();
}

DateTime from_python_datetime(py::handle value, bool with_time) {
  DateTime t;
  t.year = int_attr(value, "year");
  t.month = int_attr(value, "month");
  t.day = int_attr(value, "day");
  if (with_time) {
    t.hour = int_attr(value, "hour");
    t.minute = int_attr(value, "minute");
    t.second = int_attr(value, "second");
    t.microsecond = int_attr(value, "microsecond");
  }
  return t;
}

DateTime parse_datetime(const std::string &text) {
  DateTime t;
  if (!read_datetime_text(trimmed(text), t) || !is_valid(t))
    throw py::value_error("cannot read the date-time '" + text +
                          "': expected a date and time such as 2026-12-06 07:30:00 "
                          "(a fraction of the second and a T separator are accepted)");
  return t;
}

} // namespace

DateTime read_datetime(py::handle value) {
  if (py::isinstance<py::str>(value))
    return parse_datetime(utf8(value));
  py::module_ datetime = py::module_::import("datetime");
  if (py::isinstance(value, datetime.attr("datetime")))
    return from_python_datetime(value, true);
  if (py::isinstance(value, datetime.attr("date")))
    return from_python_datetime(value, false);
  throw py::type_error("cannot read a date-time from " + repr_of(value) + " of type " +
                       text_of(py::type::handle_of(value).attr("__name__")) +
                       ": expected a text such as 2026-12-06 07:30:00 or a datetime");
}

DateTime local_datetime(double epoch_seconds) {
  std::time_t whole = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm local{};
  if (localtime_r(&whole, &local) == nullptr)
    throw py::value_error("cannot convert the time stamp to local time");
  DateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return t;
}

DateTime plus_hours(const DateTime &t, long long hours) {
  long long days =
      days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  long long hour_count = days * 24 + t.hour + hours;
  long long day_count = hour_count >= 0 ? hour_count / 24 : (hour_count - 23) / 24;
  DateTime result = t;
  civil_from_days(day_count, result);
  result.hour = static_cast<int>(hour_count - day_count * 24);
  return result;
}

std::vector<DateTime> hour_points(const DateTime &start, const DateTime &end) {
  std::vector<DateTime> points;
  for (DateTime point = start; point <= end; point = plus_hours(point, 1))
    points.push_back(point);
  return points;
}

std::string hour_partition(const DateTime &t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d/%02d", t.year, t.month, t.day, t.hour);
  return buffer;
}

std::string datetime_text(const DateTime &t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

DateTime local_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  DateTime t = local_datetime(static_cast<double>(now.tv_sec));
  t.microsecond = static_cast<int>(now.tv_nsec / 1000);
  return t;
}

std::string python_datetime_text(const DateTime &t) {
  std::string text = datetime_text(t);
  if (t.microsecond != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06d", t.microsecond);
    text += fraction;
  }
  return text;
}

std::optional<DateTime> read_canonical_timestamp(std::string_view text) {
  // Digits at every place but the separators of "YYYY-MM-DD HH:MM:SS".
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size())
    return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i])
      return std::nullopt;
  }
  auto number = [&](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = at; i < at + digits; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  DateTime t;
  t.year = number(0, 4);
  t.month = number(5, 2);
  t.day = number(8, 2);
  t.hour = number(11, 2);
  t.minute = number(14, 2);
  t.second = number(17, 2);
  if (!is_valid(t))
    return std::nullopt;
  return t;
}

} // namespace mp
