#include "cli/output.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace foldmix::cli {
namespace {

// One UTF-8 character: a C0 control other than tab (and line feed, unless
// `line_feeds` are escaped too), DEL, or a C1 control (U+0080 to U+009F,
// C2 80 to C2 9F).
bool is_control(std::string_view character, bool line_feeds) {
  const auto first = static_cast<unsigned char>(character.front());
  if (character.size() == 1)
    return (first < 0x20 && first != '\t' && (line_feeds || first != '\n')) || first == 0x7f;
  return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
}

std::string escaped(std::string_view text, bool line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    const std::string_view piece = text.substr(at, length == 0 ? 1 : length);
    if (length == 0 || is_control(piece, line_feeds))
      for (const char byte : piece) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
    else
      out += piece;
    at += piece.size();
  }
  return out;
}

// The answer with each of its texts, at any depth, made one line.
nlohmann::ordered_json with_texts_on_one_line(const nlohmann::ordered_json& value) {
  if (value.is_string()) return one_line_text(value.get_ref<const std::string&>());
  if (!value.is_structured()) return value;
  nlohmann::ordered_json out = value;
  for (auto& item : out) item = with_texts_on_one_line(item);
  return out;
}

// The encoder escapes the C0 controls and replaces what is not UTF-8, but
// leaves DEL and the C1 controls as they are. They can only stand inside
// strings, where a \u escape is the same character.
std::string json_with_controls_escaped(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    const auto byte = static_cast<unsigned char>(json[at]);
    const auto next = at + 1 < json.size() ? static_cast<unsigned char>(json[at + 1]) : 0;
    if (byte == 0x7f) {
      out += "\\u007f";
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += fmt::format("\\u{:04x}", next);
      ++at;
    } else {
      out += json[at];
    }
  }
  return out;
}

}  // namespace

std::string answer_text(const Subcommand& subcommand, const nlohmann::ordered_json& answer, bool json,
                        const installer::Places* places) {
  // Invalid UTF-8 (a path, say) is replaced rather than thrown on, as the
  // page bridge does.
  if (json) {
    const nlohmann::ordered_json printed = subcommand.json_form ? subcommand.json_form(answer) : answer;
    return json_with_controls_escaped(printed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
           '\n';
  }
  const auto note = subcommand.note != nullptr && places != nullptr ? subcommand.note(*places) : std::nullopt;
  return subcommand.describe(with_texts_on_one_line(answer)) + (note ? "\n" + one_line_text(*note) : "") + '\n';
}

std::string terminal_text(std::string_view text) { return escaped(text, false); }

std::string one_line_text(std::string_view text) { return escaped(text, true); }

bool print_output(std::string_view text) {
  const std::string shown = terminal_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void print_error(std::string_view text) {
  const std::string shown = terminal_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

}  // namespace foldmix::cli
