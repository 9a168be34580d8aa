#include "package_signature/file_list_check.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "common/excerpt.hpp"
#include "common/text.hpp"

namespace foldmix::package_signature {
namespace {

constexpr std::size_t kShownPathBytes = 160;

}  // namespace

std::string shown_path(std::string_view path) {
  std::string text = lossy_utf8(path);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  const std::string_view kept = utf8_prefix(text, kShownPathBytes);
  return kept.size() == text.size() ? text : std::string(kept) + "...";
}

std::optional<std::string> file_list_problem(std::span<const ListedFile> listed, std::span<const PackageFile> files) {
  std::unordered_map<std::string_view, const ListedFile*> by_path;
  for (const ListedFile& file : listed)
    if (!by_path.emplace(file.path, &file).second)
      return fmt::format("the file {} is listed twice in the signature", shown_path(file.path));

  std::unordered_set<std::string_view> seen;
  for (const PackageFile& file : files) {
    if (file.path == kSignatureFile) continue;
    if (!seen.insert(file.path).second)
      return fmt::format("the file {} is in the package twice", shown_path(file.path));
    const auto found = by_path.find(file.path);
    if (found == by_path.end()) return fmt::format("the file {} is not listed in the signature", shown_path(file.path));
    if (found->second->sha256 != file.sha256)
      return fmt::format("the file {} does not match its signature", shown_path(file.path));
  }
  for (const ListedFile& file : listed)
    if (!seen.contains(file.path))
      return fmt::format("the file {} listed in the signature is missing", shown_path(file.path));
  return std::nullopt;
}

}  // namespace foldmix::package_signature
