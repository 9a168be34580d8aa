#pragma once

// Semantic versions (semver.org 2.0.0) and their order.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace foldmix {

// The parts of a version text; views into that text, which must outlive it.
struct SemanticVersion {
  std::string_view major, minor, patch;
  std::vector<std::string_view> pre_release;
};

// The version `text` holds (build metadata checked, then dropped), or why it
// holds none as a phrase for not_a_semantic_version.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// "\"1.2\" is not a semantic version (expected major.minor.patch)", the text
// quoted as given.
std::string not_a_semantic_version(std::string_view text, std::string_view why);

// -1, 0 or 1 as `a` ranks below, equal to or above `b`: pre-releases below
// their release.
int compare(const SemanticVersion& a, const SemanticVersion& b);

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b` in
// semantic-version order (pre-releases below their release, build metadata
// ignored); an error names the text that is no semantic version.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace foldmix
