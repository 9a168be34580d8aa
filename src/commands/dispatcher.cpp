#include "commands/dispatcher.hpp"

#include <asio/post.hpp>

#include <exception>

namespace foldmix::commands {

void CommandTable::add(std::string name, CommandBody body) { bodies_[std::move(name)] = std::move(body); }

const CommandBody* CommandTable::find(const std::string& name) const {
  auto found = bodies_.find(name);
  return found == bodies_.end() ? nullptr : &found->second;
}

Dispatcher::Dispatcher(CommandTable table, asio::any_io_executor runtime)
    : table_(std::move(table)), runtime_(std::move(runtime)) {}

bool Dispatcher::dispatch(const std::string& name, nlohmann::json args, Responder respond) const {
  const CommandBody* body = table_.find(name);
  if (body == nullptr) return false;
  asio::post(runtime_, [body, args = std::move(args), respond = std::move(respond)] {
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

}  // namespace foldmix::commands
