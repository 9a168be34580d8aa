/*
 * Records what files a folder holds, stores that record as JSON, and later compares a folder with
 * it. A list comes either from walking a folder on disk or from the results of an extraction, and
 * both ways give it in path order. The writer and the reader of the JSON share their path, digest
 * and version checks. The comparison looks up the listed files one by one, so a file that is on
 * disk but not in the list goes unreported.
 */
#include "installer/file_list.hpp"

#include "common/excerpt.hpp"
#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/version_number.hpp"
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <ranges>

namespace foldmix::installer {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// Two hex digits for each byte: 64 for the 32 bytes of a SHA-256.
constexpr std::size_t kDigestHexSize = 2 * platform::Sha256Digest{}.size();

// The SHA-256 and size of what the open file holds, read to its end.
Result<ListedFile> digest_of(int fd) {
  platform::Sha256 hash;
  std::array<char, 64 * 1024> buffer{};
  ListedFile digest;
  for (;;) {
    // Reading in pieces keeps memory use the same for a file of any size.
    auto got = read_some(fd, buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    hash.update(std::string_view(buffer.data(), *got));
    // The size is counted from the bytes that were hashed, so size and digest describe the same
    // content. The path stays empty for the caller to fill in.
    digest.size += *got;
  }
  auto sum = hash.finish();
  if (!sum) return fail(sum.error());
  digest.sha256 = platform::hex(*sum);
  return digest;
}

Result<std::string> link_target(int folder, const std::string& name) {
  std::array<char, 4096> target{};
  const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length < 0) return fail(os_error(errno));
  // readlinkat writes no closing NUL, so the returned length has to mark the end of the text.
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// The entry `name` of the open folder `folder` as the list records it, or
// nothing for a folder (which `entered` then holds, opened).
Result<std::optional<ListedFile>> listed_entry(int folder, const std::string& name, const std::string& path,
                                               UniqueFd& entered) {
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW a link would be reported as the thing it points to, and the link
  // branch below would not be reached.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) {
    // The entry may be replaced after the check above. O_NOFOLLOW makes the open fail if a link
    // now stands there, so the walk cannot be led elsewhere.
    entered = UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!entered) return fail(os_error(errno));
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) {
    auto target = link_target(folder, name);
    if (!target) return fail(target.error());
    return ListedFile{.path = path, .link = std::move(*target)};
  }
  // Sockets, pipes and devices end the listing with an error; they are not skipped.
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegularFile));
  auto file = open_regular_file_at(folder, name, {.links = Links::refuse});
  if (!file) return fail(file.error());
  auto digest = digest_of(file->fd.get());
  if (!digest) return fail(digest.error());
  digest->path = path;
  return std::optional<ListedFile>(std::move(*digest));
}

// Lists the open folder `folder`, `depth` folders below the top, and the
// folders in it down to kMaxWalkDepth.
Result<void> list_folder(int folder, const std::string& prefix, std::size_t depth, std::vector<ListedFile>& files) {
  auto names = names_in(folder, ".");
  if (!names) return fail(fmt::format("{}: the folder cannot be listed", prefix.empty() ? "." : prefix));
  for (const std::string& name : *names) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    // Keeps the sub-folder open while the recursion lists it. One such descriptor is held per
    // level, so the depth limit also bounds how many are open.
    UniqueFd entered;
    auto entry = listed_entry(folder, name, path, entered);
    if (!entry) return fail(fmt::format("{}: {}", path, entry.error()));
    // A folder is not recorded itself, so an empty one leaves no trace in the list. The top has
    // depth 0, and a folder found at depth kMaxWalkDepth is an error. Failures from deeper levels
    // already carry their path and are passed up as they are.
    if (*entry)
      files.push_back(std::move(**entry));
    else if (depth == kMaxWalkDepth)
      return fail(fmt::format("{}: {}", path, nested_too_deep()));
    else if (auto listed = list_folder(entered.get(), path, depth + 1, files); !listed)
      return listed;
  }
  return {};
}

bool is_hex_digest(std::string_view text) {
  // Capitals are refused because compare_file matches digests as text, where "AB" and "ab" differ.
  return text.size() == kDigestHexSize &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What the reader would refuse in an entry the writer is given.
std::optional<std::string> listed_file_problem(const ListedFile& file) {
  if (auto problem = unlistable_path(file.path))
    return fmt::format("the path {} cannot be listed: {}", quoted_excerpt(file.path), *problem);
  if (file.link && !is_valid_utf8(*file.link))
    return fmt::format("the link {} has a target that is not UTF-8", quoted_excerpt(file.path));
  if (!file.link && !is_hex_digest(file.sha256))
    return fmt::format("the file {} has no SHA-256 digest", quoted_excerpt(file.path));
  return std::nullopt;
}

Result<ListedFile> listed_file_from(const json& entry) {
  if (!entry.is_object()) return fail("an entry of \"files\" is not an object");
  const auto path = entry.find("path");
  if (path == entry.end() || !path->is_string() || unlistable_path(path->get_ref<const std::string&>()))
    return fail("an entry of \"files\" has no usable \"path\"");
  ListedFile file{.path = path->get<std::string>()};
  // The presence of "link" decides the kind of entry: a digest or size beside it is not looked at.
  if (const auto link = entry.find("link"); link != entry.end()) {
    if (!link->is_string()) return fail(fmt::format("the link {} has no usable target", file.path));
    file.link = link->get<std::string>();
    return file;
  }
  const auto sha256 = entry.find("sha256");
  const auto size = entry.find("size");
  // is_number_unsigned turns away negative and fractional sizes, so the conversion to 64 bits
  // below loses nothing.
  if (sha256 == entry.end() || !sha256->is_string() || !is_hex_digest(sha256->get_ref<const std::string&>()) ||
      size == entry.end() || !size->is_number_unsigned())
    return fail(fmt::format("the file {} has no usable \"sha256\" and \"size\"", file.path));
  file.sha256 = sha256->get<std::string>();
  file.size = size->get<std::uint64_t>();
  return file;
}

// Opens the folder that holds `path` below `top`, following no link.
UniqueFd open_parent_folder(int top, std::string_view path) {
  // For "a/b/c.txt" this opens "a" and then "b" inside it. For "c.txt" no parts remain, and the
  // result is a second descriptor of `top`.
  auto parts = split_components(path);
  parts.pop_back();
  UniqueFd folder(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::string_view part : parts) {
    // A failed step ends the loop with an empty descriptor; compare_file then reads errno to tell
    // why.
    if (!folder) break;
    folder =
        UniqueFd(::openat(folder.get(), std::string(part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

// An entry that is there but cannot be opened or read counts as changed, not as missing.
enum class Found { same, changed, missing };

Found compare_file(int top, const ListedFile& listed) {
  UniqueFd folder = open_parent_folder(top, listed.path);
  // ENOENT means that a folder on the way is gone, and the file with it. Other errors, such as a
  // plain file standing in a folder's place, count as changed.
  if (!folder) return errno == ENOENT ? Found::missing : Found::changed;
  const std::string name(split_components(listed.path).back());
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Found::missing : Found::changed;
  // Links are compared by their target text alone; whether the target exists or what it holds
  // plays no part. A plain file in a link's place is a change.
  if (listed.link) {
    auto target = S_ISLNK(info.st_mode) ? link_target(folder.get(), name) : fail("not a link");
    return target && *target == *listed.link ? Found::same : Found::changed;
  }
  // The cheap size test comes first, so a file of another length is never hashed.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != listed.size) return Found::changed;
  auto file = open_regular_file_at(folder.get(), name, {.links = Links::refuse});
  if (!file) return Found::changed;
  auto digest = digest_of(file->fd.get());
  // The size is tested again on the bytes actually read, since the file may have changed after the
  // check above.
  return digest && digest->sha256 == listed.sha256 && digest->size == listed.size ? Found::same : Found::changed;
}

}  // namespace

Result<std::vector<ListedFile>> list_files(const fs::path& folder) {
  // The top folder may itself be reached through a link, as there is no O_NOFOLLOW here; links
  // below it are recorded and not followed.
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return fail(os_error(errno));
  std::vector<ListedFile> files;
  if (auto listed = list_folder(top.get(), "", 0, files); !listed) return fail(listed.error());
  // Makes the result independent of the order in which the folders were listed.
  std::ranges::sort(files, {}, &ListedFile::path);
  return files;
}

std::vector<ListedFile> unpacked_files(std::span<const zip::UnpackedFile> files, const ListedFile& added) {
  // Keyed by the normalized path, so entries that lead to the same file become one item, and the
  // later entry's digest and size replace the earlier one's.
  std::map<std::string, ListedFile> by_path;
  for (const zip::UnpackedFile& file : files) {
    const auto parts = normalized_components(file.entry);
    if (!parts || parts->empty()) continue;  // the extraction refuses such a name
    std::string path = fmt::format("{}", fmt::join(*parts, "/"));
    by_path.insert_or_assign(path, ListedFile{.path = path, .sha256 = platform::hex(file.sha256), .size = file.size});
  }
  // Goes in last, so that it replaces an unpacked file of the same path.
  by_path.insert_or_assign(added.path, added);
  std::vector<ListedFile> listed;
  listed.reserve(by_path.size());
  // The map iterates in path order, which gives the same order as list_files without a sort.
  for (auto& [path, file] : by_path) listed.push_back(std::move(file));
  return listed;
}

Result<ListedFile> listed_bytes(std::string path, std::string_view bytes) {
  auto digest = platform::sha256(bytes);
  if (!digest) return fail(digest.error());
  // Gives the entry a file with these bytes would get, without reading one from disk.
  return ListedFile{.path = std::move(path), .sha256 = platform::hex(*digest), .size = bytes.size()};
}

std::optional<std::string> unlistable_path(std::string_view path) {
  if (path.empty()) return "it is empty";
  if (!is_valid_utf8(path)) return "it is not UTF-8";
  if (path.find('\0') != std::string_view::npos) return "it holds a NUL";
  // Counted before the path is split, so that a hostile one costs nothing.
  if (static_cast<std::size_t>(std::ranges::count(path, '/')) >= kMaxListedPathParts)
    return fmt::format("it holds more than {} names", kMaxListedPathParts);
  // Refusing ".." matters to compare_file, which opens the parts one after another and would
  // otherwise climb out of the top folder.
  for (std::string_view part : split_components(path)) {
    if (part.empty() || part == "." || part == "..") return R"(it has an empty, "." or ".." part)";
    if (part.size() > kMaxListedNameBytes)
      return fmt::format("a name in it is longer than {} bytes", kMaxListedNameBytes);
  }
  return std::nullopt;
}

Result<std::string> file_list_text(const FileList& list) {
  if (!is_version_number(list.version))
    return fail(fmt::format("the version {} is no version number ({})", quoted_excerpt(list.version), kVersionNumberRule));
  json files = json::array();
  for (const ListedFile& file : list.files) {
    if (auto problem = listed_file_problem(file)) return fail(std::move(*problem));
    if (file.link)
      files.push_back({{"path", file.path}, {"link", *file.link}});
    else
      files.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
  }
  // Indents by one tab per level and leaves non-ASCII characters unescaped. With the replace
  // handler, dump substitutes bad UTF-8 where it would otherwise throw.
  std::string text =
      json{{"version", list.version}, {"files", std::move(files)}}.dump(1, '\t', false, json::error_handler_t::replace) +
      "\n";
  // The reader has the same cap, so a larger list could be written but not read back.
  if (text.size() > kMaxFileListBytes)
    return fail(fmt::format("the list of {} files is larger than 64 MiB", list.files.size()));
  return text;
}

Result<FileList> parse_file_list(std::string_view text) {
  auto document =
      strict_json::read_document(text, {.max_bytes = kMaxFileListBytes, .max_bytes_text = "64 MiB", .max_depth = 4});
  if (!document) return fail(document.error());
  // On a document that is no object, find returns end() and does not throw, so both lookups may
  // come before the is_object test.
  const auto version = document->find("version");
  const auto files = document->find("files");
  if (!document->is_object() || version == document->end() || !version->is_string() ||
      version->get_ref<const std::string&>().empty())
    return fail("it names no version");
  if (!is_version_number(version->get_ref<const std::string&>()))
    return fail(fmt::format("it names no version number ({})", kVersionNumberRule));
  if (files == document->end() || !files->is_array()) return fail("it holds no \"files\" list");
  FileList list{.version = version->get<std::string>()};
  for (const json& entry : *files) {
    auto file = listed_file_from(entry);
    // One bad entry refuses the whole text; a shortened list is never returned.
    if (!file) return fail(file.error());
    list.files.push_back(std::move(*file));
  }
  return list;
}

FileDifferences compare_files(const fs::path& folder, const FileList& list) {
  FileDifferences differences;
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const ListedFile& listed : list.files) {
    // A top folder that cannot be opened, for whatever reason, makes every listed file missing;
    // the function reports no error of its own.
    const Found found = top ? compare_file(top.get(), listed) : Found::missing;
    if (found == Found::changed) differences.changed.push_back(listed.path);
    if (found == Found::missing) differences.missing.push_back(listed.path);
  }
  return differences;
}

}  // namespace foldmix::installer
