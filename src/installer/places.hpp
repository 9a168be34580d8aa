#pragma once

// Where the installer reads and writes for one user, made once from that
// user's home folder by the program's entry point and handed to every
// operation; it also says how that user's tools (`defaults`, `open`, ...)
// are found and which home they are started with. The `Library/…` folders
// are spelled here alone.

#include "common/result.hpp"
#include "platform/tools.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace foldmix::installer {

inline constexpr std::string_view kBundleId = "com.foldmix.illustrator.cep";
inline constexpr std::string_view kManifestPath = "CSXS/manifest.xml";
inline constexpr std::string_view kVersionMarker = ".foldmix-version";

class Places {
 public:
  // `home`: the user's home folder; `temp`: the folder downloads and other
  // short-lived files go under (the system's temporary folder as the entry
  // point found it); `system_extensions`: the CEP extensions folder for every
  // user (a test gives its own); `tool_folders`: where the user's tools are
  // looked up, in order (none: no tool is found).
  Places(std::filesystem::path home, std::filesystem::path temp,
         std::filesystem::path system_extensions = all_users_extensions(),
         std::vector<std::filesystem::path> tool_folders = {});

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& temp() const { return temp_; }
  // The user's tools, started with home() as their HOME.
  const platform::Tools& tools() const { return tools_; }

  // The per-user CEP extensions folder, and its parent (where staging goes).
  std::filesystem::path extensions() const;
  std::filesystem::path cep() const;
  // The folder the installer writes the extension into, and its marker.
  std::filesystem::path own_extension() const;
  std::filesystem::path marker() const;

  // The installer's Application Support folder and what it keeps there.
  std::filesystem::path support() const;
  std::filesystem::path kept_versions() const;
  std::filesystem::path set_aside() const;
  std::filesystem::path install_lock() const;

  // The host's CEP cache and logs, and the installer's own log folder.
  std::filesystem::path cep_cache() const;
  std::filesystem::path csxs_logs() const;
  std::filesystem::path log_folder() const;

  // The CEP extensions folder for every user of the machine: the installer
  // never writes there, but CEP loads what it finds there too.
  const std::filesystem::path& system_extensions() const { return system_extensions_; }
  static std::filesystem::path all_users_extensions();

 private:
  std::filesystem::path home_;
  std::filesystem::path temp_;
  std::filesystem::path system_extensions_;
  platform::Tools tools_;
};

// The places for `home` and `temp`, with the tools looked up in
// `tool_folders`, or "Could not determine home directory" when there is no
// home folder; what an entry point makes once.
Result<Places> places_for(const std::optional<std::filesystem::path>& home, std::filesystem::path temp,
                          std::vector<std::filesystem::path> tool_folders);

}  // namespace foldmix::installer
