#include "package_signature/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace foldmix::package_signature {

Result<TimePoint> asn1_time_point(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return fail("the time cannot be read");
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

std::string time_text(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace foldmix::package_signature
