#pragma once

// The updater's work, free of the window shell: asking the vendor's
// endpoint for a newer version, downloading and verifying its archive, and
// putting it in place of the running bundle.

#include "common/result.hpp"
#include "platform/http.hpp"
#include "platform/temp_folder.hpp"
#include "platform/tools.hpp"
#include "update/release_manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace foldmix::update {

// The update manifest is a few hundred bytes of JSON.
inline constexpr std::size_t kMaxReleaseManifestBytes = std::size_t{1} << 20;
// The installer's bundle is a few tens of MB; this leaves room for any real
// one, and keeps a server that never stops sending from filling the disk.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{512} << 20;

struct UpdaterConfig {
  std::string endpoint;         // the manifest's https address
  std::string public_key;       // the key setting: minisign public keys (platform/minisign.hpp)
  std::string current_version;  // the running version
  std::string target;           // the manifest's platform key, e.g. "linux-x86_64"
  platform::HttpOptions http;   // tests add their CA here
  std::filesystem::path temp;   // where the download's private folder goes: the user's temporary folder
  std::uint64_t max_archive_bytes = kMaxArchiveBytes;
  // The tools that ask for administrator rights (pkexec) when the bundle's
  // folder is not writable; none by default.
  platform::Tools tools;
};

// One GET asking for JSON. Nothing when the endpoint answers 204 or offers
// no newer version.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// An archive that was downloaded and verified, in a private folder that is
// removed with this object.
struct VerifiedArchive {
  platform::TempFolder folder;
  std::filesystem::path file;
  std::string signature;
  std::string version;  // the version the manifest offered
};

// Downloads the offer's archive (https only) and verifies it against the
// configured key before handing it out.
Result<VerifiedArchive> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                        const DownloadEvents& events);

// Replaces the bundle the program at `executable` runs from; where the
// bundle's folder is not writable, through the elevated helper. The new
// bundle must hold the offered version, newer than the running one, and a
// program for this machine that starts; otherwise nothing changes.
Result<void> install_update(const VerifiedArchive& archive, const UpdaterConfig& config,
                           const std::filesystem::path& executable);

}  // namespace foldmix::update
