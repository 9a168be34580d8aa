/*
 * Reads the version marker into one of the MarkerReading states and writes it anew. The checks in
 * read_marker run from missing to valid, so text comes back as a version only after
 * is_version_number has accepted it.
 */
#include "installer/marker.hpp"

#include "common/text.hpp"
#include "common/version_number.hpp"
#include "installer/manifest.hpp"
#include "installer/places.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace foldmix::installer {
namespace fs = std::filesystem;

MarkerReading read_marker(const fs::path& folder) {
  using State = MarkerReading::State;
  const fs::path marker = folder / kVersionMarker;
  std::error_code ec;
  if (!fs::exists(marker, ec)) return {};
  auto text = read_utf8_file(marker, kMaxMarkerBytes);
  if (!text) return {State::unreadable, text.error()};
  std::string version = trim_white_space(*text);
  if (version.empty()) return {State::empty, {}};
  if (!is_version_number(version)) return {State::not_a_version, {}};
  return {State::version, std::move(version)};
}

Result<void> write_marker(const fs::path& folder, const std::string& version) {
  const fs::path marker = folder / kVersionMarker;
  std::error_code ec;
  // Replace whatever the package put there, without following a link.
  fs::remove(marker, ec);
  // The result of the removal above is not looked at: a folder still standing at the name makes
  // this open fail, and O_NOFOLLOW refuses a link.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(fmt::format("Failed to write version file: {}", std::strerror(errno)));
  ssize_t written = ::write(fd, version.data(), version.size());
  // A short write sets no errno, so 3 of 5 bytes written is reported as EIO. The close below runs
  // in either case, and its error counts only when the write had none.
  int write_error = written < 0 ? errno : (static_cast<size_t>(written) != version.size() ? EIO : 0);
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) return fail(fmt::format("Failed to write version file: {}", std::strerror(write_error)));
  return {};
}

}  // namespace foldmix::installer
