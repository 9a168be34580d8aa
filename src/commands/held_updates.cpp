/*
 * Carries an update from offer to installed program in three calls that share one map keyed by
 * rid. check stores an offer and hands out its rid, download attaches the verified archive to that
 * entry, and install uses the archive, so a rid has to pass through them in that order. The mutex
 * guards the map and the rid counter but is not held during a download or an install, which work
 * on a copy of the entry.
 */
#include "commands/held_updates.hpp"

#include "platform/executable.hpp"

#include <fmt/format.h>

namespace foldmix::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json update_record(std::uint32_t rid, const std::string& current, const update::UpdateOffer& offer) {
  ordered_json record;
  record["rid"] = rid;
  record["currentVersion"] = current;
  record["version"] = offer.version;
  // An absent date or absent notes are sent as null, so the record has the same members for every
  // offer.
  record["date"] = offer.pub_date ? ordered_json(*offer.pub_date) : ordered_json(nullptr);
  record["body"] = offer.notes ? ordered_json(*offer.notes) : ordered_json(nullptr);
  record["rawJson"] = offer.raw;
  return record;
}

json event(const char* name, json data) { return json{{"event", name}, {"data", std::move(data)}}; }

update::DownloadEvents download_events(const Context& context, dispatch::Channel channel) {
  std::function<void(dispatch::Channel, json)> emit = context.emit;
  // Calling an empty std::function throws, so a context without a page gets one that drops the
  // messages. The callbacks below hold copies and do not refer to the context.
  if (!emit) emit = [](dispatch::Channel, const json&) {};
  return {
      .started =
          [emit, channel](std::optional<std::uint64_t> length) {
            emit(channel, event("Started", {{"contentLength", length ? json(*length) : json(nullptr)}}));
          },
      .progress = [emit, channel](std::uint64_t chunk) { emit(channel, event("Progress", {{"chunkLength", chunk}})); },
      .finished = [emit, channel] { emit(channel, event("Finished", nullptr)); },
  };
}

}  // namespace

dispatch::Answer HeldUpdates::check(const Context& context) {
  auto offer = update::check_for_update(context.updater);
  if (!offer) return fail(offer.error());
  // No newer version is a success answered with null, and it uses up no rid.
  if (!*offer) return nullptr;
  std::lock_guard lock(mutex_);
  // Each offer gets a new rid, even for a version already offered: the first is 1, the next 2.
  // Earlier entries and their archives stay in the map.
  const std::uint32_t rid = next_rid_++;
  // Built before the next line moves the offer away.
  auto record = update_record(rid, context.updater.current_version, **offer);
  held_[rid] = Held{std::move(**offer), nullptr};
  return record;
}

Result<void> HeldUpdates::download(const Context& context, std::uint32_t rid, dispatch::Channel channel) {
  auto update = held(rid);
  if (!update) return fail(update.error());
  auto archive = update::download_update(context.updater, update->offer, download_events(context, channel));
  if (!archive) return fail(archive.error());
  std::lock_guard lock(mutex_);
  // A repeated download replaces the pointer, while an install already running keeps the earlier
  // archive alive through its own copy.
  held_[rid].archive = std::make_shared<update::VerifiedArchive>(std::move(*archive));
  return {};
}

Result<void> HeldUpdates::install(const Context& context, std::uint32_t rid) {
  auto update = held(rid);
  if (!update) return fail(update.error());
  if (!update->archive) return fail("The update has not been downloaded yet");
  auto executable = platform::current_executable();
  if (!executable) return fail("The installer cannot tell where it runs from, so it cannot update itself");
  return update::install_update(*update->archive, context.updater, *executable);
}

// Returns a copy, so the caller can go on using the entry after the lock is released; the archive
// itself is shared, not copied.
Result<HeldUpdates::Held> HeldUpdates::held(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(rid);
  if (found == held_.end()) return fail(fmt::format("No update with rid {} is known: check for updates first", rid));
  return found->second;
}

}  // namespace foldmix::commands
