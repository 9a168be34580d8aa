#pragma once

// Recognising this extension's folder by its CEP manifest.

#include "common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::installer {

// A CEP manifest is a few kilobytes; a larger file is not read.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// A small file from an extension folder as UTF-8 text: a regular file of at
// most `max_bytes`, never waited for. Fails with the operating system's
// description (for invalid UTF-8 that of EILSEQ) or a size message.
Result<std::string> read_utf8_file(const std::filesystem::path& file, std::size_t max_bytes);

// The text of `folder`/CSXS/manifest.xml: nothing when the file does not
// exist, the empty text when it cannot be read as UTF-8 (a FIFO, a folder,
// more than 1 MiB).
std::optional<std::string> read_manifest(const std::filesystem::path& folder);

// Whether the manifest names this extension, the one rule for every part
// that looks for it: ExtensionBundleId="<bundle id>" appears in it, exactly
// so, and it is not XML whose root element's ExtensionBundleId names
// another bundle. A manifest that is no well-formed XML is judged by the
// text alone.
bool names_extension(std::string_view manifest);

// A folder whose manifest exists and names this extension.
bool manifest_names_extension(const std::filesystem::path& folder);

}  // namespace foldmix::installer
