#include "package_signature/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace foldmix::package_signature {

Result<TimePoint> asn1_time_point(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return fail("the time cannot be read");
  // A certificate may run to 9999 ("no expiry"), beyond what the clock's
  // nanoseconds can hold: such a time is the latest the clock has.
  const std::chrono::seconds since_epoch(timegm(&parts));
  constexpr auto kLatest = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max());
  constexpr auto kEarliest = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::min());
  if (since_epoch >= kLatest) return TimePoint::max();
  if (since_epoch <= kEarliest) return TimePoint::min();
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since_epoch));
}

std::string time_text(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace foldmix::package_signature
