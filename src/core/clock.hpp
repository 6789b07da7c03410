// Clock, local time formats and run identifiers.
//
// Local time is the process's time zone, the same zone Python's time module
// uses (both follow TZ; time.tzset() changes both).
#pragma once

#include <string>

namespace mp {

inline constexpr const char *kTimestampFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char *kHourFormat = "%Y-%m-%d %H:00:00";

// A time stamp in seconds since the epoch, as local time in strftime format;
// the fraction of the second is dropped.
std::string format_local(double epoch_seconds, const char *format);

// The current local time in strftime format (the clock is read once).
std::string now_local(const char *format);

// Seconds since the epoch, now.
double now_epoch();

// The 36-character text form of a fresh random version-4 UUID.
std::string uuid4();

} // namespace mp
