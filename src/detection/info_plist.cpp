// Reading a bundle's Info.plist. The file comes from whatever is installed
// in the applications folder, so every step assumes it may be hostile.

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "detection/detection.hpp"
#include "detection/plist_shape.hpp"
#include "detection/years.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"

#include <fmt/format.h>
#include <plist/plist.h>

#include <memory>

namespace foldmix::detection {
namespace fs = std::filesystem;
namespace {

Result<std::string> read_info_plist(const fs::path& path) {
  static_assert(kMaxInfoPlistBytes == 4 * 1024 * 1024, "keep the error text in step");
  return read_small_file(path, {.max_bytes = kMaxInfoPlistBytes, .too_large = "file is larger than 4 MiB"});
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist 2.2 reads XML and binary lists only; the old-style text form came
// in a later release, so it gets a description of its own.
bool looks_old_style(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const auto first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (bytes[first] == '{' || bytes[first] == '(');
}

Result<PlistPtr> parse_plist(const std::string& bytes) {
  if (auto problem = plist_shape_problem(bytes)) return fail(*problem);
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());  // bounded by kMaxInfoPlistBytes
  if (is_binary_plist(bytes))
    plist_from_bin(bytes.data(), length, &root);
  else
    plist_from_xml(bytes.data(), length, &root);
  if (root == nullptr)
    return fail(looks_old_style(bytes) ? "old-style text property lists are not supported"
                                       : "not an XML or binary property list");
  return PlistPtr(root);
}

Result<PlistPtr> load_plist(const fs::path& path) {
  auto bytes = read_info_plist(path);
  if (!bytes) return fail(bytes.error());
  return parse_plist(*bytes);
}

std::string bundle_version(plist_t dict) {
  plist_t node = plist_dict_get_item(dict, "CFBundleShortVersionString");
  if (!PLIST_IS_STRING(node)) return "unknown";
  const char* text = plist_get_string_ptr(node, nullptr);
  // Binary lists may carry bytes that are not UTF-8; the JSON answer must be.
  return text != nullptr ? lossy_utf8(text) : "unknown";
}

}  // namespace

Result<IllustratorInfo> read_macos_info_plist(const fs::path& plist_path, const fs::path& bundle_path) {
  auto plist = load_plist(plist_path);
  if (!plist) {
    std::string message = fmt::format("Failed to read Info.plist at {}: {}", path_text(plist_path), plist.error());
    logging::warn(logging::targets::detection, "{}", message);
    return fail(std::move(message));
  }
  if (plist_get_node_type(plist->get()) != PLIST_DICT) {
    logging::warn(logging::targets::detection, "Info.plist is not a dictionary at {}", path_text(plist_path));
    return fail("Info.plist is not a dictionary");
  }

  IllustratorInfo info;
  info.version = bundle_version(plist->get());
  info.path = path_text(bundle_path);
  info.year = year_in_path(info.path).value_or(year_of_version(info.version));
  logging::debug(logging::targets::detection, "Read plist: path={}, version={}, year={}", info.path, info.version,
                 info.year);
  return info;
}

}  // namespace foldmix::detection
