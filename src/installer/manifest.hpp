#pragma once

// Recognising this extension's folder by its CEP manifest.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace foldmix::installer {

// A whole file as UTF-8 text; nothing (and why in `ec`) when it cannot be
// read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file, std::error_code& ec);

// The text of `folder`/CSXS/manifest.xml: nothing when the file does not
// exist, the empty text when it cannot be read as UTF-8.
std::optional<std::string> read_manifest(const std::filesystem::path& folder);

// Whether the manifest names this extension: ExtensionBundleId="<bundle id>",
// exactly so.
bool names_extension(std::string_view manifest);

// A folder whose manifest exists and names this extension.
bool manifest_names_extension(const std::filesystem::path& folder);

}  // namespace foldmix::installer
