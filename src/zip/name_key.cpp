#include "zip/name_key.hpp"

#include "common/safe_tree.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace foldmix::zip {
namespace {

bool is_ascii(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where an entry's name leads, one part a folder or the file: nothing when
// it leaves the destination or names no file (a last part "", "." or "..").
std::optional<std::vector<std::string_view>> landing_parts(std::string_view name) {
  if (!is_folder_entry_name(name)) {
    const std::string_view last = split_components(name).back();
    if (last.empty() || last == "." || last == "..") return std::nullopt;
  }
  return normalized_components(name);
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

// A part of a path inside the folder of node `folder`.
template <class Text>
struct InFolder {
  std::uint32_t folder = 0;
  Text part;
  bool operator==(const InFolder&) const = default;
};

struct InFolderHash {
  template <class Text>
  std::size_t operator()(const InFolder<Text>& key) const {
    return std::hash<std::string_view>{}(key.part) ^ (std::size_t{key.folder} * 0x9E3779B97F4A7C15u);
  }
};

// Every path the entries lead through, one node each (node 0 is the
// destination), found from its folder's node by the part as spelled or by
// the part's key. Each node has one spelling: a second one is a clash.
class PathNodes {
 public:
  // The node of `part` in `folder`, made for `entry` when new; or the entry
  // that made it, spelling it differently.
  struct Step {
    std::uint32_t node = 0;
    std::optional<std::size_t> clashes_with;
  };

  Step step(std::uint32_t folder, std::string_view part, std::size_t entry) {
    if (const auto found = spelled_.find(InFolder<std::string_view>{folder, part}); found != spelled_.end())
      return {found->second, std::nullopt};
    const auto [keyed, added] = keyed_.try_emplace(InFolder<std::string>{folder, name_key(part)}, next_node());
    if (!added) return {keyed->second, made_by_[keyed->second]};
    spelled_.emplace(InFolder<std::string_view>{folder, part}, keyed->second);
    made_by_.push_back(entry);
    return {keyed->second, std::nullopt};
  }

 private:
  std::uint32_t next_node() const { return static_cast<std::uint32_t>(made_by_.size()); }

  std::vector<std::size_t> made_by_{0};  // the destination is no entry's
  std::unordered_map<InFolder<std::string_view>, std::uint32_t, InFolderHash> spelled_;
  std::unordered_map<InFolder<std::string>, std::uint32_t, InFolderHash> keyed_;
};

NameClash clash_at(const ExtractPlan& plan, std::size_t first, std::size_t second,
                   const std::vector<std::string_view>& second_parts, std::size_t depth) {
  // The first entry led to the same folders, so its name leads there again.
  const auto first_parts = *landing_parts(*plan.name(first));
  return {.first = first,
          .second = second,
          .first_path = joined(first_parts, depth),
          .second_path = joined(second_parts, depth),
          .whole_names = first_parts.size() == depth && second_parts.size() == depth};
}

}  // namespace

std::string name_key(std::string_view name) {
  if (is_ascii(name)) {
    std::string key(name);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  }
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t size =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (size < 0) return std::string(name);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(size));
}

std::optional<NameClash> first_name_clash(const ExtractPlan& plan) {
  PathNodes nodes;
  for (std::size_t index = 0; index < plan.entries.size(); ++index) {
    const auto name = plan.name(index);
    const auto parts = name ? landing_parts(*name) : std::nullopt;
    if (!parts) continue;
    std::uint32_t folder = 0;
    for (std::size_t depth = 0; depth < parts->size(); ++depth) {
      const auto step = nodes.step(folder, (*parts)[depth], index);
      if (step.clashes_with) return clash_at(plan, *step.clashes_with, index, *parts, depth + 1);
      folder = step.node;
    }
  }
  return std::nullopt;
}

}  // namespace foldmix::zip
