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

// A command as the dispatcher runs it: the page's arguments in, the JSON
// answer or the operation's error text out (commands::call decodes the
// arguments, logs the entry line and runs the operation's body).
using CommandBody = std::function<Answer(const nlohmann::json& args)>;

}  // namespace foldmix::dispatch
