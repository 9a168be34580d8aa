#pragma once

// What the page bridge and the commands behind it agree on: a command's
// answer, the responder it goes through, and a command's body.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>

namespace foldmix::dispatch {

// Answers keep their members in the order a record lists them.
using Answer = Result<nlohmann::ordered_json>;
using Responder = std::function<void(Answer)>;

// A command body: decodes its arguments, logs its entry line, calls its
// operation and returns the JSON answer or the operation's error text.
using CommandBody = std::function<Answer(const nlohmann::json& args)>;

}  // namespace foldmix::dispatch
