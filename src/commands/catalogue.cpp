/*
 * Turns catalogue rows into dispatch tables and carries out a single call of a row. Both table
 * builders filter the rows through one helper, and every entry they add ends in call(), which
 * decodes, logs and then runs the body. Handlers keep a copy of their row and a share of the
 * context, so a table can outlive the catalogue object, though not the text its rows' string views
 * point to.
 */
#include "commands/catalogue.hpp"

#include "common/text.hpp"
#include "logging/facade.hpp"

namespace foldmix::commands {
namespace {

dispatch::CommandTable table_of(const Catalogue& catalogue, std::shared_ptr<const Context> context,
                                bool Row::*offered) {
  dispatch::CommandTable table;
  for (const Row& row : catalogue.rows()) {
    if (!(row.*offered)) continue;
    table.add(
        std::string(row.name),
        [row, context](const nlohmann::json& args) { return call(row, *context, args); }, row.on_exit,
        row.log_target);
  }
  return table;
}

}  // namespace

const Row* Catalogue::find(std::string_view name) const {
  for (const Row& row : rows_)
    if (row.name == name) return &row;
  return nullptr;
}

std::string entry_line(const Row& row, const Arguments& args) {
  std::string line;
  std::string_view rest = row.entry;
  while (!rest.empty()) {
    const auto open = rest.find('{');
    // With no '{' left, close becomes npos too, so one test ends the loop for a missing and for an
    // unclosed brace; the text still in rest is appended unchanged.
    const auto close = open == std::string_view::npos ? open : rest.find('}', open);
    if (close == std::string_view::npos) break;
    line += rest.substr(0, open);
    line += lossy_utf8(args.log_text(rest.substr(open + 1, close - open - 1)));
    // For "enable={enable}" open is 7 and close 14: the key is the 6 characters from 8, and 15 are
    // dropped here. Inserted values are not scanned again, so braces in them stay.
    rest.remove_prefix(close + 1);
  }
  return line + std::string(rest);
}

void log_entry(const Row& row, const Arguments& args) {
  // The line goes in as an argument, because braces in a logged value would otherwise be read as
  // format fields.
  if (!row.entry.empty()) logging::info(row.log_target, "{}", entry_line(row, args));
}

dispatch::Answer call(const Row& row, const Context& context, const nlohmann::json& args) {
  auto decoded = decode_arguments(row.name, row.args, args);
  if (!decoded) return fail(decoded.error());
  log_entry(row, *decoded);
  return row.body(context, *decoded);
}

dispatch::CommandTable page_table(const Catalogue& catalogue, std::shared_ptr<const Context> context) {
  return table_of(catalogue, std::move(context), &Row::page);
}

dispatch::CommandTable updater_table(const Catalogue& catalogue, std::shared_ptr<const Context> context) {
  return table_of(catalogue, std::move(context), &Row::updater);
}

std::vector<std::string> updater_calls(const Catalogue& catalogue) {
  std::vector<std::string> names;
  for (const Row& row : catalogue.rows())
    if (row.updater) names.emplace_back(row.name);
  return names;
}

}  // namespace foldmix::commands
