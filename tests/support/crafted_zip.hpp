#pragma once

// ZIP archives built for a test by tests/fixtures/zip/make_crafted.py, from a
// JSON description (the script's own help says what it may hold).

#include "common/result.hpp"
#include "platform/process.hpp"
#include "support/build_paths.hpp"
#include "support/build_tools.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace foldmix::testing {

// Writes the archive `spec` describes to `archive`, the description beside
// it as ARCHIVE.json; the script's exit status (77: a compressor it needs is
// not installed).
inline Result<platform::ExitStatus> craft_zip(const nlohmann::json& spec, const std::filesystem::path& archive) {
  const std::filesystem::path spec_file = archive.string() + ".json";
  std::ofstream(spec_file) << spec.dump();
  return platform::run_tool(build_tools(), "python3",
                            {(fixtures_dir() / "zip" / "make_crafted.py").string(), archive.string(), spec_file.string()});
}

}  // namespace foldmix::testing
