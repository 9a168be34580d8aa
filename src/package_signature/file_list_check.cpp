/*
 * Compares the files of a package with a list of paths and words the first disagreement as one
 * sentence. file_list_problem turns both of its lists into CheckedName views and hands them to
 * list_problem, which entry_names_problem calls as well, so the rule is written once. The views
 * borrow paths and digests from the caller's lists, which must stay unchanged until the call
 * returns.
 */
#include "package_signature/file_list_check.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/excerpt.hpp"
#include "common/text.hpp"

namespace foldmix::package_signature {
namespace {

constexpr std::size_t kShownPathBytes = 160;

// The folders the listed files and the signature file lie in: "a" and
// "a/b" for "a/b/c.js".
void add_folders_of(std::string_view path, std::unordered_set<std::string_view>& folders) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    folders.insert(path.substr(0, slash));
}

}  // namespace

std::optional<std::string> list_problem(std::span<const CheckedName> listed, std::span<const CheckedName> entries) {
  std::unordered_map<std::string_view, const Sha256*> by_path;
  std::unordered_set<std::string_view> folders;
  // The signature does not list its own file, so that file's folder is added here; otherwise a
  // "META-INF/" entry would be refused in a package that lists no file there.
  add_folders_of(kSignatureFile, folders);
  for (const CheckedName& file : listed) {
    if (!by_path.emplace(file.path, file.sha256).second)
      return fmt::format("the file {} is listed twice in the signature", shown_path(file.path));
    add_folders_of(file.path, folders);
  }

  std::unordered_set<std::string_view> seen;
  for (const CheckedName& entry : entries) {
    if (entry.path == kSignatureFile) continue;
    if (is_folder_path(entry.path)) {
      // The final "/" is cut off because add_folders_of stores "a/b", not "a/b/".
      if (!folders.contains(entry.path.substr(0, entry.path.size() - 1)))
        return fmt::format("the folder {} holds no file listed in the signature", shown_path(entry.path));
      continue;
    }
    if (!seen.insert(entry.path).second)
      return fmt::format("the file {} is in the package twice", shown_path(entry.path));
    const auto found = by_path.find(entry.path);
    if (found == by_path.end()) return fmt::format("the file {} is not listed in the signature", shown_path(entry.path));
    // A null digest on either side leaves the decision to the names.
    if (entry.sha256 && found->second && *found->second != *entry.sha256)
      return fmt::format("the file {} does not match its signature", shown_path(entry.path));
  }
  // Every file entry is known to be listed by now, so what can remain is a listed path without an
  // entry. A list that names the signature file itself also fails here, since its entry was
  // skipped above and never reached `seen`.
  for (const CheckedName& file : listed)
    if (!seen.contains(file.path))
      return fmt::format("the file {} listed in the signature is missing", shown_path(file.path));
  return std::nullopt;
}

std::string shown_path(std::string_view path) {
  std::string text = lossy_utf8(path);
  // Bytes of a multi-byte UTF-8 character are 0x80 or higher, so replacing control bytes one by
  // one cannot split a character.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  const std::string_view kept = utf8_prefix(text, kShownPathBytes);
  return kept.size() == text.size() ? text : std::string(kept) + "...";
}

bool is_folder_path(std::string_view path) { return path.ends_with('/'); }

std::optional<std::string> file_list_problem(std::span<const ListedFile> listed, std::span<const PackageFile> files) {
  std::vector<CheckedName> listed_named;
  listed_named.reserve(listed.size());
  for (const ListedFile& file : listed) listed_named.push_back({file.path, &file.sha256});
  std::vector<CheckedName> entries;
  entries.reserve(files.size());
  for (const PackageFile& file : files) entries.push_back({file.path, &file.sha256});
  return list_problem(listed_named, entries);
}

}  // namespace foldmix::package_signature
