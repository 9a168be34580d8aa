/*
 * Looks a command up by name and hands its body to the launcher as one task, together with the log
 * target and exit behaviour stored beside it. The table is filled before it is moved into the
 * dispatcher, which only reads it.
 */
#include "dispatch/dispatcher.hpp"

#include "logging/targets.hpp"

#include <fmt/format.h>

namespace foldmix::dispatch {

// Adding a name again replaces its entry. The log target is kept as a view, so its text must
// outlive the table.
void CommandTable::add(std::string name, CommandBody body, OnExit on_exit, std::string_view log_target) {
  entries_[std::move(name)] = Entry{std::make_shared<const CommandBody>(std::move(body)), on_exit, log_target};
}

const CommandTable::Entry* CommandTable::entry(const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

const CommandBody* CommandTable::find(const std::string& name) const {
  const Entry* found = entry(name);
  return found == nullptr ? nullptr : found->body.get();
}

Dispatcher::Dispatcher(CommandTable table, asio::any_io_executor runtime, TaskTracker tasks)
    : table_(std::move(table)), launcher_(std::move(runtime), std::move(tasks)) {}

bool Dispatcher::dispatch(const std::string& name, nlohmann::json args, Responder respond) const {
  const CommandTable::Entry* command = table_.entry(name);
  // On an unknown name the responder is dropped without being called, so the caller learns of it
  // only through the false.
  if (command == nullptr) return false;
  // Bodies return failures as values; the launcher only guards against a
  // library throwing past them, so the page still gets an answer.
  launcher_.run_for_page({command->log_target, fmt::format("Command {}", name), command->on_exit},
                         [body = command->body, args = std::move(args)] { return (*body)(args); },
                         std::move(respond));
  return true;
}

}  // namespace foldmix::dispatch
