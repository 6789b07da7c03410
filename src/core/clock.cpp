#include "clock.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <sys/random.h>

namespace mp {

std::string format_local(double epoch_seconds, const char *format) {
  std::time_t whole = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm local{};
  if (localtime_r(&whole, &local) == nullptr)
    throw std::runtime_error("cannot convert the time stamp to local time");
  std::array<char, 128> buffer{};
  size_t n = std::strftime(buffer.data(), buffer.size(), format, &local);
  return std::string(buffer.data(), n);
}

double now_epoch() {
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string now_local(const char *format) {
  return format_local(now_epoch(), format);
}

std::string uuid4() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0)
      throw std::runtime_error("cannot read random bytes for a run identifier");
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40); // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
  std::array<char, 37> out{};
  std::snprintf(out.data(), out.size(),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(out.data(), 36);
}

} // namespace mp
