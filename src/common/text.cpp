/*
 * Checks, repairs, quotes and trims text byte by byte. valid_sequence holds the UTF-8 rules for a
 * single sequence, and the repairing, checking and measuring functions all go through it, so they
 * agree on what is valid. Utf8Checker adds memory between calls: it holds back an unfinished tail
 * until the next piece completes or breaks it.
 */
#include "common/text.hpp"

#include <fmt/format.h>

namespace foldmix {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `i`, or 0 when invalid;
// `invalid_length` receives how many bytes the invalid prefix spans.
size_t valid_sequence(std::string_view s, size_t i, size_t& invalid_length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  // A bad lead byte spans one byte; the loop below raises this for each continuation byte that
  // fits.
  invalid_length = 1;
  if (lead < 0x80) return 1;
  size_t need = 0;
  // These bounds apply to the second byte only. E0 and F0 raise the lower one to exclude overlong
  // forms, ED lowers the upper one to exclude surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead == 0xE0) need = 2, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC) need = 2;
  else if (lead == 0xED) need = 2, high = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF) need = 2;
  else if (lead == 0xF0) need = 3, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
  else if (lead == 0xF4) need = 3, high = 0x8F;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // For E2 82 41 the span reaches 2 before 41 fails, so a caller replaces E2 82 as one unit and
    // reads 41 afresh.
    invalid_length = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single invalid byte grows to the three bytes of the replacement.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 1;
    if (size_t n = valid_sequence(bytes, i, invalid)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += invalid;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 1;
    size_t n = valid_sequence(bytes, i, invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `at` must lie inside `bytes`, because the lead byte is read without a bounds check.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  size_t invalid = 1;
  return valid_sequence(bytes, at, invalid);
}

bool Utf8Checker::add(std::string_view piece) {
  // A failure is final: later pieces are refused without being looked at.
  if (!valid_) return false;
  // Finish a sequence the last piece left open, one byte at a time.
  while (!pending_.empty() && !piece.empty()) {
    pending_ += piece.front();
    piece.remove_prefix(1);
    size_t invalid = 1;
    // A span shorter than pending_ means the newest byte broke the sequence; an equal span means
    // it is merely unfinished. After E2 82, the byte AC completes it, while 41 gives a span of 2
    // out of 3 and fails.
    if (valid_sequence(pending_, 0, invalid) != 0) {
      pending_.clear();
    } else if (invalid < pending_.size() || pending_.size() == 4) {
      return valid_ = false;
    }
  }
  if (!pending_.empty()) return true;  // the piece only went on with it
  // A sequence cut by the end of the piece waits for the next one: its lead
  // byte is among the last three.
  size_t complete = piece.size();
  // Looks back for a lead byte that needs more bytes than the piece has left. For a piece ending
  // in F0 9F, the lead is found at back 2 with length 4, so both bytes wait.
  for (size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
    if (byte < 0x80) break;
    if (byte >= 0xC0) {
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      if (length > back) complete = piece.size() - back;
      break;
    }
  }
  // An impossible lead such as FF can be held back here too; the next piece or finish() then
  // rejects it.
  pending_.assign(piece.substr(complete));
  if (!is_valid_utf8(piece.substr(0, complete))) return valid_ = false;
  return true;
}

std::string quoted_as_some(std::string_view text) {
  std::string out = "Some(\"";
  // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters; they
  // pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

namespace {

// Unicode white space beyond the ASCII blanks, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// How many bytes of white space `text` starts (or ends) with, one character.
std::size_t space_at(std::string_view text, bool at_end) {
  // Zero also ends the loops in trim_white_space, so text made only of white space trims down to
  // nothing.
  if (text.empty()) return 0;
  const char edge = at_end ? text.back() : text.front();
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (auto space : kWideSpaces)
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  return 0;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  while (std::size_t n = space_at(text, false)) text.remove_prefix(n);
  while (std::size_t n = space_at(text, true)) text.remove_suffix(n);
  return std::string(text);
}

std::string_view trim_blanks_end(std::string_view text, std::string_view blanks) {
  // The result is a view into `text`, so the caller must keep that text alive.
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim_blanks(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : trim_blanks_end(text.substr(first), blanks);
}

}  // namespace foldmix
