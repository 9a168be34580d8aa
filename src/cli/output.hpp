#pragma once

// What a successful run prints on standard output.

#include "cli/subcommands.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace foldmix::cli {

// The answer as one line of JSON (as the page receives it), or the
// subcommand's short human-readable form; ends with a newline.
std::string answer_text(const Subcommand& subcommand, const nlohmann::ordered_json& answer, bool json);

}  // namespace foldmix::cli
