/*
 * Reads a collected file whole, as bounded UTF-8 text.
 */
#include "diagnostics/collected_file.hpp"

namespace foldmix::diagnostics {

Result<std::string> read_utf8_text(const std::filesystem::path& path) {
  // The message spells out 64 MiB, so both change together.
  static_assert(kMaxTextBytes == 64 * 1024 * 1024, "keep kTextTooLarge in step");
  return read_small_utf8_file(path, {.open = kCollectedFile, .max_bytes = kMaxTextBytes, .too_large = kTextTooLarge},
                              kNotUtf8);
}

}  // namespace foldmix::diagnostics
