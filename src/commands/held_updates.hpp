#pragma once

// The self-update offers the page holds a handle (rid) for, and each one's
// archive once downloaded and verified. Shared by the updater's calls;
// every method may run on any thread.

#include "commands/context.hpp"
#include "dispatch/answer.hpp"
#include "dispatch/channel.hpp"
#include "update/self_update.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace foldmix::commands {

class HeldUpdates {
 public:
  // A newer version's record {"rid", "currentVersion", "version", "date",
  // "body", "rawJson"}, or null when there is none.
  dispatch::Answer check(const Context& context);
  // Downloads and verifies the offer, its steps sent to `channel`:
  // "Started" {"contentLength"}, "Progress" {"chunkLength"}, "Finished".
  Result<void> download(const Context& context, std::uint32_t rid, dispatch::Channel channel);
  // Puts the downloaded version in place of the running one.
  Result<void> install(const Context& context, std::uint32_t rid);

 private:
  struct Held {
    update::UpdateOffer offer;
    std::shared_ptr<update::VerifiedArchive> archive;
  };
  Result<Held> held(std::uint32_t rid);

  std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Held> held_;
};

}  // namespace foldmix::commands
