#pragma once

// Dotted version numbers ("29.2.1") and the host version ranges of a CEP
// manifest: a single minimum ("25.0") or an interval ("[25.0,99.9]", with
// "(" or ")" for an end that is left out).

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace foldmix::doctor {

using DottedVersion = std::vector<std::uint32_t>;

// "29.2.1" as {29, 2, 1}; nothing for text that is not dot-separated
// decimal numbers.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

struct VersionBound {
  DottedVersion version;
  bool inclusive = true;
};

struct VersionRange {
  VersionBound lower;
  std::optional<VersionBound> upper;  // none: no maximum
};

// Fails with a sentence naming the text when it is no range.
Result<VersionRange> parse_version_range(std::string_view text);

// Whether `version` lies in the range. A bound is compared on as many parts
// as it names, so "[25.0,29.9]" admits 29.9.3, as a person reads it.
bool admits(const VersionRange& range, const DottedVersion& version);

}  // namespace foldmix::doctor
