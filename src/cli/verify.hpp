#pragma once

// How `verify --file PATH` prints what a package's signatures say
// (commands/package_verification.hpp has the answer and its shape).

#include "commands/package_verification.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace foldmix::cli {

using commands::rfc3339_utc;
using commands::verification_answer;
using commands::verification_json;
using commands::verify_package_file;

// The answer without what only the text form shows: verification_json's shape.
nlohmann::ordered_json verification_json_form(const nlohmann::ordered_json& answer);

// The answer for a package that cannot be read, `error` being why; `pinned`
// is false where the build pins a key (none matched), null where it pins none.
nlohmann::ordered_json unreadable_package_json(std::string_view error, bool build_pins);
// The same for this build's pins.
nlohmann::ordered_json unreadable_package_answer(const std::string& error);

// "Signed: yes" and so on, one line a member, a "Note: ..." line for each
// note, a warning where the build pins no key, and "Problem: ..." only when
// there is one; without a final newline.
std::string verification_text(const nlohmann::ordered_json& answer);

// Whether the answer fails the run: unless the package is signed, its
// signature holds and, where the build pins keys, a pinned key signed it.
bool verification_fails(const nlohmann::ordered_json& answer);

}  // namespace foldmix::cli
