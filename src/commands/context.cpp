/*
 * Keeps the page Channels to tell about extension changes, and assembles the context that bodies
 * run with. Registering and sending share one mutex, so a Channel added during a send waits for
 * the next change.
 */
#include "commands/context.hpp"

#include "commands/held_updates.hpp"

#include <algorithm>

namespace foldmix::commands {

void ExtensionWatchers::add(dispatch::Channel channel) {
  std::lock_guard lock(mutex_);
  if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) channels_.push_back(channel);
}

void ExtensionWatchers::changed(const Context& context) const {
  if (!context.emit) return;
  // Held while emitting, and not recursive: emit must not call add or changed on the same object
  // from this thread.
  std::lock_guard lock(mutex_);
  for (const dispatch::Channel channel : channels_)
    context.emit(channel, {{"event", "ExtensionChanged"}, {"data", nullptr}});
}

Context make_context(std::string version, UserFolders folders) {
  Context context{.places = std::move(folders.places), .desktop = std::move(folders.desktop), .version = std::move(version)};
  // Read from the context because the parameter was moved from just above.
  context.updater.current_version = context.version;
  // The self-update downloads where the user's other short-lived files go,
  // and asks for an administrator with the user's tools.
  context.updater.temp = context.places ? context.places->temp() : std::move(folders.temp);
  // Without places the tools keep UpdaterConfig's default.
  if (context.places) context.updater.tools = context.places->tools();
  context.updates = std::make_shared<HeldUpdates>();
  return context;
}

}  // namespace foldmix::commands
