#pragma once

// Package entry names as a macOS volume compares them. Such a volume ignores
// case and Unicode normalisation, so two entries spelled differently, such
// as "js/Main.js" and "js/main.js", or "é" written precomposed and
// decomposed, land on one file there: an extraction refuses them on every
// system, before it writes anything.

#include "zip/extract_plan.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::zip {

// The form in which names are compared: canonical decomposition (NFD) and
// full Unicode case folding, so "Straße" and "STRASSE" have one key. A name
// that is not UTF-8 is its own key, bytes as they are: the key of a UTF-8
// name is UTF-8, so such a name meets only itself.
std::string name_key(std::string_view name);

// Two entries whose names, spelled differently, lead to one file or folder
// when compared by name_key: `first_path` and `second_path` are the paths
// where they meet, as each entry spells them, with "." and ".." parts
// resolved; `whole_names` when these are both entries' own paths and not a
// folder on the way.
struct NameClash {
  std::size_t first = 0;
  std::size_t second = 0;
  std::string first_path;
  std::string second_path;
  bool whole_names = false;
};

// The first clash in the plan's order, looking at every entry whose name
// leads somewhere inside the destination. Entries spelled the same way
// (a file given twice, a folder entry repeating a folder another name
// implies) are no clash.
std::optional<NameClash> first_name_clash(const ExtractPlan& plan);

}  // namespace foldmix::zip
