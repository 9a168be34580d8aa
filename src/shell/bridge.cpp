/*
 * Translates between the page's JSON texts and the program's types. decode_call checks a message
 * step by step and returns the first problem as an error text; encode_answer and
 * channel_delivery_script write what goes back to the page.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

namespace foldmix::shell {

Result<PageCall> decode_call(std::string_view text, std::string window) {
  using nlohmann::json;
  // Tested before parsing, so that an oversized text costs no parsing; exactly 4194304 bytes still
  // pass.
  if (text.size() > kMaxCallBytes) return fail("The page sent a command message that is too large");
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object())
    return fail("The page sent a command message that is not a JSON object");
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty())
    return fail("The page sent a command message without a command name");
  PageCall call{std::move(window), command->get<std::string>(), json::object()};
  // Missing or null arguments leave the empty object set above, so a decoded call always has an
  // object in args.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail(fmt::format("The arguments of {} must be a JSON object", call.command));
    call.args = std::move(*args);
  }
  return call;
}

std::string encode_answer(const dispatch::Answer& answer) {
  nlohmann::ordered_json envelope;
  if (answer) {
    envelope = {{"ok", true}, {"value", *answer}};
  } else {
    envelope = {{"ok", false}, {"error", answer.error()}};
  }
  // Replace invalid UTF-8 instead of throwing: error texts may quote paths.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string channel_delivery_script(std::uint32_t channel, const nlohmann::json& message) {
  // The text is run as JavaScript, so the dump escapes everything outside ASCII. The && makes the
  // script do nothing in a page without the bridge object.
  return fmt::format("window.__FOLDMIX__&&window.__FOLDMIX__.__deliver({},{});", channel,
                     message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

}  // namespace foldmix::shell
