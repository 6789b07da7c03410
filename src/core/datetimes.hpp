// Date-time values given as text or as datetime objects.
//
// Time windows and date partitions work on wall-clock values without a zone:
// a pickup time read from the metadata database, the run's end time and the
// local clock all mean the local time of the machine, as written. Hours are
// added on the calendar (no daylight-saving adjustment), so every hour of the
// window names exactly one partition folder.
#pragma once

#include <pybind11/pybind11.h>

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {
namespace py = pybind11;

struct DateTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  auto operator<=>(const DateTime &) const = default;
};

// A date-time from a Python value: a text, a datetime (its wall-clock fields;
// a time zone is not applied) or a date (midnight). Raises TypeError for
// anything else.
//
// A text is "%Y-%m-%d %H:%M:%S", the seconds optionally followed by a
// fraction (".0", ".000", up to nine digits, as SQL Server's datetime and
// datetime2 columns read as text), a "T" in place of the blank, the seconds
// left out, or the date alone (midnight). Surrounding blanks are ignored.
// Raises ValueError naming the text when it is none of these or not a real
// calendar date.
DateTime read_datetime(py::handle value);

// The local date and time of seconds since the epoch (the process's zone).
DateTime local_datetime(double epoch_seconds);

DateTime plus_hours(const DateTime &t, long long hours);

// The points from `start` to `end`, one hour apart: `start` first, then each
// point an hour later while it is not later than `end` (so `end` is included
// when it falls on a point). Empty when `start` is later than `end`.
std::vector<DateTime> hour_points(const DateTime &start, const DateTime &end);

// The hourly partition folder of a time: "YYYY/MM/DD/HH", the year padded to
// at least four digits, the others to two (year 987 gives "0987").
std::string hour_partition(const DateTime &t);

// "%Y-%m-%d %H:%M:%S" of a date-time (for messages).
std::string datetime_text(const DateTime &t);

// The local date and time now, to the microsecond, as Python's
// datetime.now() gives it (the fraction of the clock cut, not rounded).
DateTime local_now();

// Python's str() of a naive datetime: "%Y-%m-%d %H:%M:%S", followed by
// ".ffffff" when the microsecond is not 0.
std::string python_datetime_text(const DateTime &t);

// The time stamp form the attribute retriever writes, and only it: exactly
// "YYYY-MM-DD HH:MM:SS" with two-digit fields, a real calendar date and
// seconds 0-59. nullopt for any other text, which a caller hands to a
// reader that knows the other forms (and their errors).
std::optional<DateTime> read_canonical_timestamp(std::string_view text);

} // namespace mp
