/*
 * Reads a collected file whole, within the size limit, and returns it only when it is valid UTF-8.
 */
#include "diagnostics/files.hpp"

#include "common/text.hpp"

namespace foldmix::diagnostics {

Result<std::string> read_utf8_text(const std::filesystem::path& path) {
  // The message names the limit in words.
  static_assert(kMaxTextBytes == 64 * 1024 * 1024, "keep kTextTooLarge in step");
  auto text = read_small_file(path, {.open = kCollectedFile, .max_bytes = kMaxTextBytes, .too_large = kTextTooLarge});
  if (!text) return fail(text.error());
  if (!is_valid_utf8(*text)) return fail(kNotUtf8);
  return text;
}

}  // namespace foldmix::diagnostics
