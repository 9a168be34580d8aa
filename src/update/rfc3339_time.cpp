/*
 * Judges a date-time by fixed positions: the date at 0 to 9, the letter T at 10, the time at 11 to
 * 18, and the fraction and offset from 19 on. The parts are tested from left to right, and the two
 * readers at the top check the length themselves, so a short text fails instead of being read past
 * its end.
 */
#include "update/rfc3339_time.hpp"

#include <cstddef>

namespace foldmix::update {
namespace {

// Needs exactly `width` ASCII digits, with no sign or space. On a bad digit `out` is left half
// built, so callers use it only after true.
bool read_number(std::string_view text, std::size_t at, std::size_t width, int& out) {
  if (at + width > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

bool has(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

// `month` indexes the table and must be 1 to 12; is_date tests that first. The year 2000 is a leap
// year, 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool is_date(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (!read_number(text, 0, 4, year) || !has(text, 4, '-') || !read_number(text, 5, 2, month) || !has(text, 7, '-') ||
      !read_number(text, 8, 2, day))
    return false;
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// HH:MM:SS starting at `at`.
bool is_time_of_day(std::string_view text, std::size_t at) {
  int hour = 0, minute = 0, second = 0;
  if (!read_number(text, at, 2, hour) || !has(text, at + 2, ':') || !read_number(text, at + 3, 2, minute) ||
      !has(text, at + 5, ':') || !read_number(text, at + 6, 2, second))
    return false;
  return hour <= 23 && minute <= 59 && second <= 60;  // 60: a leap second
}

// The optional fraction, then Z or ±HH:MM ending the text, from `at`.
bool is_fraction_and_offset(std::string_view text, std::size_t at) {
  if (has(text, at, '.')) {
    // Remembers where the digits begin, so that a dot without digits, as in "12:00:00.Z", is
    // refused.
    const std::size_t digits_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits_start) return false;
  }
  if (has(text, at, 'Z') || has(text, at, 'z')) return at + 1 == text.size();
  if (!has(text, at, '+') && !has(text, at, '-')) return false;
  int offset_hour = 0, offset_minute = 0;
  if (!read_number(text, at + 1, 2, offset_hour) || !has(text, at + 3, ':') ||
      !read_number(text, at + 4, 2, offset_minute))
    return false;
  // Sign, two digits, colon and two digits make six characters; the text must end right there.
  return offset_hour <= 23 && offset_minute <= 59 && at + 6 == text.size();
}

}  // namespace

bool is_rfc3339_time(std::string_view text) {
  return is_date(text) && (has(text, 10, 'T') || has(text, 10, 't')) && is_time_of_day(text, 11) &&
         is_fraction_and_offset(text, 19);
}

}  // namespace foldmix::update
