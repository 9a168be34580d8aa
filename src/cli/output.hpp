#pragma once

// What the tool prints. Answers and error texts carry what users wrote
// (a version marker, a file name) to a terminal that root may be watching,
// so a terminal gets no control character from them to act on.

#include "cli/subcommands.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace foldmix::cli {

// The answer as one line of JSON (as the page receives it), or the
// subcommand's short human-readable form with its note from `places`, if
// any; ends with a newline. In the human-readable form every text of the
// answer (names from the user's disk among them) and the note are shown
// through one_line_text: only the form itself starts lines.
std::string answer_text(const Subcommand& subcommand, const nlohmann::ordered_json& answer, bool json,
                        const installer::Places* places = nullptr);

// The text with each byte of a control character (C0 but line feed and tab,
// DEL, C1) and of a sequence that is not UTF-8 written as a visible escape,
// "\x1b"; all other text as it is.
std::string terminal_text(std::string_view text);

// The text as terminal_text shows it, with its line feeds escaped too
// ("\x0a"): for a text that is one line whatever it holds (a folder name,
// an error text), so that it cannot forge lines of its own.
std::string one_line_text(std::string_view text);

// Writes the text to standard output through terminal_text. False when not
// all of it reached the output (a closed pipe, a full disk).
bool print_output(std::string_view text);

// Writes the text to standard error through terminal_text.
void print_error(std::string_view text);

}  // namespace foldmix::cli
