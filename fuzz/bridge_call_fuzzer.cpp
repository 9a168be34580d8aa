// Feeds arbitrary bytes to the page bridge as one command message, then
// decodes the arguments the way the command table and the components do.
// Checks that a failure says why, that a decoded call has a command name and
// an object of arguments, that every answer envelope is JSON carrying the
// answer, and that Channel ids are only ever read from the Channel form.

#include "dispatch/args.hpp"
#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

// The argument keys of the program's commands and of its components.
constexpr std::string_view kKeys[] = {"level", "message", "path", "rid", "onEvent", "title", "kind", "filters"};

[[noreturn]] void violation(const char* what, std::string_view detail) {
  std::fprintf(stderr, "bridge_call_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The envelope is what the bridge script unwraps: it must be one JSON object
// carrying the answer.
void expect_envelope(const foldmix::dispatch::Answer& answer) {
  const std::string text = foldmix::shell::encode_answer(answer);
  const json envelope = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (envelope.is_discarded() || !envelope.is_object()) violation("envelope is not a JSON object", text);
  const auto ok = envelope.find("ok");
  if (ok == envelope.end() || !ok->is_boolean() || ok->get<bool>() != answer.has_value())
    violation("envelope does not say whether the call succeeded", text);
  if (!answer && !envelope.contains("error")) violation("failed envelope without its text", text);
}

void expect_failure(const foldmix::Error& failure, std::string_view input) {
  if (failure.error().empty()) violation("failure without a message", input);
  expect_envelope(failure);
}

void expect_channel_read_strictly(const json& value) {
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  const auto channel = foldmix::shell::parse_channel(text);
  if (!channel) return;
  if (*channel == 0 || !text.starts_with(foldmix::shell::kChannelPrefix))
    violation("Channel id read from another text", text);
  (void)foldmix::shell::channel_delivery_script(*channel, value);
}

void decode_arguments(const foldmix::shell::PageCall& call, std::string_view input) {
  for (const std::string_view key : kKeys) {
    if (auto text = foldmix::dispatch::string_arg(call.args, call.command, key); !text) {
      expect_failure(foldmix::fail(text.error()), input);
    } else {
      expect_envelope(foldmix::dispatch::Answer(nlohmann::ordered_json(*text)));
    }
    if (auto flag = foldmix::dispatch::optional_bool_arg(call.args, call.command, key); !flag)
      expect_failure(foldmix::fail(flag.error()), input);
    if (const auto member = call.args.find(key); member != call.args.end()) expect_channel_read_strictly(*member);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto call = foldmix::shell::decode_call(input, "main");
  if (!call) {
    expect_failure(foldmix::fail(call.error()), input);
    return 0;
  }
  if (call->command.empty()) violation("call without a command name", input);
  if (call->window != "main") violation("call from another window", call->window);
  if (!call->args.is_object()) violation("arguments that are not an object", input);
  expect_channel_read_strictly(json(call->command));
  decode_arguments(*call, input);
  return 0;
}
