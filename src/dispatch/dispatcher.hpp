#pragma once

// The command dispatcher: a table of commands by name, one task per call on
// the shared worker pool, the answer sent through a responder. The
// program's tables are made from its catalogue of operations
// (commands/catalogue.hpp).

#include "common/result.hpp"
#include "dispatch/answer.hpp"
#include "dispatch/launcher.hpp"
#include "dispatch/task_tracker.hpp"
#include "logging/targets.hpp"

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace foldmix::dispatch {

class CommandTable {
 public:
  struct Entry {
    // Shared with every running task of the command, so a task never
    // outlives the body it runs, whatever happens to the table.
    std::shared_ptr<const CommandBody> body;
    OnExit on_exit = OnExit::abandon;
    // The log target a failure that escapes the body is logged under.
    std::string_view log_target;
  };

  void add(std::string name, CommandBody body, OnExit on_exit = OnExit::abandon,
           std::string_view log_target = logging::targets::commands);
  const Entry* entry(const std::string& name) const;
  const CommandBody* find(const std::string& name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

class Dispatcher {
 public:
  // Every task holds a ticket of `tasks` while it runs.
  Dispatcher(CommandTable table, asio::any_io_executor runtime, TaskTracker tasks = {});

  // Called on the main thread for every page command of the table. Returns at once: true when the name is known and its task was
  // started, false (and the message dropped) otherwise. The task owns what
  // it uses: it runs to its end even when the dispatcher is gone. A body
  // that throws answers with the exception's text.
  bool dispatch(const std::string& name, nlohmann::json args, Responder respond) const;

 private:
  CommandTable table_;
  Launcher launcher_;
};

}  // namespace foldmix::dispatch
