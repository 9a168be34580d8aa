#include "dispatch/dispatcher.hpp"

#include <asio/post.hpp>

#include <exception>

namespace foldmix::dispatch {

void CommandTable::add(std::string name, CommandBody body, OnExit on_exit) {
  entries_[std::move(name)] = Entry{std::make_shared<const CommandBody>(std::move(body)), on_exit};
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
    : table_(std::move(table)), runtime_(std::move(runtime)), tasks_(std::move(tasks)) {}

bool Dispatcher::dispatch(const std::string& name, nlohmann::json args, Responder respond) const {
  const CommandTable::Entry* command = table_.entry(name);
  if (command == nullptr) return false;
  // The ticket is taken here, not when the task starts: a program that ends
  // right after this call still knows the task is coming.
  asio::post(runtime_, [body = command->body, ticket = tasks_.start(command->on_exit), args = std::move(args),
                        respond = std::move(respond)] {
    Answer answer;
    try {
      answer = (*body)(args);
    } catch (const std::exception& e) {
      // Bodies return failures as values; this only guards against a library
      // throwing past them, so the page still gets an answer.
      answer = fail(e.what());
    }
    respond(std::move(answer));
  });
  return true;
}

}  // namespace foldmix::dispatch
