#include "installer/cep_cache.hpp"

#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>

#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;

}  // namespace

Result<std::string> clear_cep_cache(const Places& places) {
  const fs::path cache = places.cep_cache();
  logging::info(kTarget, "Clearing CEP cache at: {}", path_text(cache));

  std::error_code ec;
  // Metadata that cannot be read counts as absent.
  if (!fs::exists(cache, ec)) {
    logging::info(kTarget, "CEP cache directory does not exist, nothing to clear");
    return std::string("CEP cache directory does not exist. Nothing to clear.");
  }
  // A link named like the cache is removed itself; what it points to is not ours.
  if (auto removed = remove_tree(cache); !removed)
    return logging::logged_failure(kTarget, fmt::format("Failed to clear CEP cache: {}", removed.error()));
  logging::info(kTarget, "CEP cache cleared successfully");
  return std::string("CEP browser cache cleared successfully. Please restart Illustrator for changes to take effect.");
}

}  // namespace foldmix::installer
