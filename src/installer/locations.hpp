#pragma once

// Where the extension lives: the per-user CEP extensions folder and the
// extension's own folder in it.

#include "common/result.hpp"
#include "installer/places.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::installer {

inline constexpr std::string_view kExtensionsFolder = "Library/Application Support/Adobe/CEP/extensions";

// The CEP extensions folder for every user of the machine. The installer
// never writes there, but CEP loads the extensions it finds there too.
inline constexpr std::string_view kSystemExtensionsDir = "/Library/Application Support/Adobe/CEP/extensions";

Result<std::filesystem::path> cep_extensions_dir();

// The same folder as display text (invalid UTF-8 replaced).
Result<std::string> cep_extensions_dir_text();

// The folder the installer writes the extension into.
Result<std::filesystem::path> plugin_dir();

}  // namespace foldmix::installer
