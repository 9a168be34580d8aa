/*
 * Builds the tool's subcommands by joining two sources: the catalogue's rows say which operations
 * are offered and under what name, and the kShown table says how an answer is printed. The
 * constructor turns each row that has a ToolForm into a Subcommand whose function pointers come
 * from the matching kShown entry, so callers can format an answer without knowing the operation.
 * The program's list is built once, on the first call of subcommands(), and only read afterwards.
 */
#include "cli/subcommands.hpp"

#include "cli/verify.hpp"
#include "doctor/doctor.hpp"
#include "installer/set_aside_copy.hpp"
#include "repair/repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <vector>

namespace foldmix::cli {
namespace {

using nlohmann::ordered_json;

// A string comes back without JSON quotes, any other value as compact JSON, so null reads "null"
// and 3 reads "3". The replace handler keeps dump from throwing on invalid UTF-8.
std::string text_of(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A record's member as text; a missing one reads as null.
std::string member_text(const ordered_json& record, const char* key) {
  // find gives end() for a record that is not an object too, so that also reads as null.
  auto found = record.find(key);
  return text_of(found == record.end() ? ordered_json() : *found);
}

std::string describe_installations(const ordered_json& found) {
  std::string out;
  for (const auto& info : found) {
    // The break goes between entries, so the text has no final newline and an empty list gives an
    // empty text.
    if (!out.empty()) out += '\n';
    out += fmt::format("Illustrator {} (version {}): {}", member_text(info, "year"), member_text(info, "version"),
                       member_text(info, "path"));
  }
  return out;
}

std::string describe_status(const ordered_json& status) {
  auto installed = status.find("installed");
  // Only a JSON true counts as installed; a missing member, null or the text "true" does not.
  if (installed == status.end() || *installed != true) return "Foldmix Plugin is not installed";
  return fmt::format("Foldmix Plugin {} is installed", member_text(status, "version"));
}

std::string describe_latest(const ordered_json& latest) {
  return fmt::format("Latest version: {}\nPackage: {}", member_text(latest, "version"),
                     member_text(latest, "download_url"));
}

std::string describe_install(const ordered_json& result) {
  return fmt::format("Foldmix Plugin {} installed", member_text(result, "version"));
}

std::string describe_uninstall(const ordered_json&) { return "Foldmix Plugin uninstalled"; }
std::string describe_launch(const ordered_json&) { return "Illustrator launch command sent"; }
std::string describe_archive(const ordered_json& path) {
  return fmt::format("Diagnostic archive saved to {}", text_of(path));
}
// Operations whose answer is already a sentence for the user.
std::string describe_message(const ordered_json& message) { return text_of(message); }

std::string describe_rollback(const ordered_json& restored) {
  return fmt::format("Foldmix Plugin {} restored; {} is kept as the previous version", member_text(restored, "version"),
                     member_text(restored, "replaced"));
}

// How each subcommand prints its answer; a subcommand not listed prints the
// answer's text.
struct Shown {
  std::string_view subcommand;
  std::string (*describe)(const ordered_json& answer);
  bool (*reports_failure)(const ordered_json& answer) = nullptr;
  ordered_json (*failure_answer)(const std::string& error) = nullptr;
  ordered_json (*json_form)(const ordered_json& answer) = nullptr;
  std::optional<std::string> (*note)(const installer::Places& places) = nullptr;
};

// The name must equal the ToolForm's subcommand, since an entry that matches no row is silently
// passed over. Positional entries fill Shown's members in declaration order; uninstall names its
// members to set note and leave the three between null.
constexpr std::array kShown{
    Shown{"detect", describe_installations},
    Shown{"status", describe_status},
    Shown{"latest", describe_latest},
    Shown{"install", describe_install},
    Shown{.subcommand = "uninstall", .describe = describe_uninstall, .note = installer::set_aside_copies_notice},
    Shown{"launch", describe_launch},
    Shown{"debug-mode", describe_message},
    Shown{"clear-cache", describe_message},
    Shown{"diagnostics", describe_archive},
    Shown{"doctor", doctor::report_text, doctor::reports_failure},
    Shown{"repair", repair::report_text, repair::reports_failure},
    Shown{"rollback", describe_rollback},
    Shown{"verify", verification_text, verification_fails, unreadable_package_answer, verification_json_form},
};

// The row must have a ToolForm; the constructor passes only such rows.
Subcommand subcommand_of(const commands::Row& row, const commands::Catalogue& catalogue) {
  const commands::ToolForm& form = *row.tool;
  Subcommand subcommand{.name = form.subcommand,
                        .operand = form.operand,
                        .file = form.file,
                        .summary = form.summary,
                        .row = &row,
                        .file_row = form.file_row.empty() ? &row : catalogue.find(form.file_row),
                        .describe = describe_message};
  // A subcommand without an entry keeps its null hooks, so a printed answer of it never turns into
  // a failure status.
  for (const Shown& shown : kShown) {
    if (shown.subcommand != form.subcommand) continue;
    subcommand.describe = shown.describe;
    subcommand.reports_failure = shown.reports_failure;
    subcommand.failure_answer = shown.failure_answer;
    subcommand.json_form = shown.json_form;
    subcommand.note = shown.note;
  }
  return subcommand;
}

}  // namespace

Subcommands::Subcommands(const commands::Catalogue& catalogue) {
  for (const commands::Row& row : catalogue.rows())
    if (row.tool) list_.push_back(subcommand_of(row, catalogue));
}

// The pointer is into list_, which nothing changes after construction, so it holds as long as this
// object does.
const Subcommand* Subcommands::find(std::string_view name) const {
  for (const auto& subcommand : list_)
    if (subcommand.name == name) return &subcommand;
  return nullptr;
}

// No names give an empty text, one gives just that name, and three read "`a`, `b` and `c`".
std::string Subcommands::file_subcommands_text() const {
  std::vector<std::string> names;
  for (const auto& subcommand : list_)
    if (subcommand.file != FileOption::none) names.push_back(fmt::format("`{}`", subcommand.name));
  if (names.size() < 2) return names.empty() ? "" : names.front();
  // Moved out before pop_back destroys the element.
  const std::string last = std::move(names.back());
  names.pop_back();
  return fmt::format("{} and {}", fmt::join(names, ", "), last);
}

const Subcommands& subcommands() {
  static const Subcommands program(commands::catalogue());
  return program;
}

const Subcommand* find_subcommand(std::string_view name) { return subcommands().find(name); }

}  // namespace foldmix::cli
