#pragma once

// The command dispatcher: the table of the program's own commands, one task
// per call on the shared worker pool, the answer sent through a responder.

#include "commands/task_tracker.hpp"
#include "common/result.hpp"
#include "installer/install.hpp"

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace foldmix::commands {

// Answers keep their members in the order a record lists them.
using Answer = Result<nlohmann::ordered_json>;
using Responder = std::function<void(Answer)>;

// A command body: decodes its arguments, logs its entry line, calls its
// operation and returns the JSON answer or the operation's error text.
using CommandBody = std::function<Answer(const nlohmann::json& args)>;

class CommandTable {
 public:
  struct Entry {
    // Shared with every running task of the command, so a task never
    // outlives the body it runs, whatever happens to the table.
    std::shared_ptr<const CommandBody> body;
    OnExit on_exit = OnExit::abandon;
  };

  void add(std::string name, CommandBody body, OnExit on_exit = OnExit::abandon);
  const Entry* entry(const std::string& name) const;
  const CommandBody* find(const std::string& name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The observers of one install_plugin call, made from its arguments (the
// window's page passes a Channel there), or the argument failure text.
using InstallObserversFor = std::function<Result<installer::InstallProgress>(const nlohmann::json& args)>;

// The program's commands; install_plugin and uninstall_plugin finish before
// the program ends. `install_progress` observes the steps of every
// install_plugin call.
CommandTable default_table(installer::InstallProgress install_progress = {});
// The same, each install_plugin call observed by what `observers_for` makes
// of its arguments.
CommandTable default_table(InstallObserversFor observers_for);

class Dispatcher {
 public:
  // Every task holds a ticket of `tasks` while it runs.
  Dispatcher(CommandTable table, asio::any_io_executor runtime, TaskTracker tasks = {});

  // Called on the main thread for every page command without the "plugin:"
  // prefix. Returns at once: true when the name is known and its task was
  // started, false (and the message dropped) otherwise. The task owns what
  // it uses: it runs to its end even when the dispatcher is gone.
  bool dispatch(const std::string& name, nlohmann::json args, Responder respond) const;

 private:
  CommandTable table_;
  asio::any_io_executor runtime_;
  TaskTracker tasks_;
};

}  // namespace foldmix::commands
