/*
 * Replaces the installed bundle from a copy of the caller's archive. The order of steps carries
 * the guarantee: the archive is first copied into a private folder, the copy is verified, and that
 * same copy is unpacked. The request supplies just the archive, the signature and the offered
 * version; the key, the running version and the place of the bundle come from the helper itself.
 * The first failure ends the run, and the replacement is the last step.
 */
#include "update/update_helper_program.hpp"

#include "common/regular_file.hpp"
#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "platform/minisign.hpp"
#include "platform/protected_folder.hpp"
#include "platform/temp_folder.hpp"
#include "update/bundle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

namespace foldmix::update {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;
// 2 GiB. Starting with off_t{2} makes the whole product an off_t; as plain int it would overflow
// at 2,147,483,648.
constexpr off_t kMaxArchiveBytes = off_t{2} * 1024 * 1024 * 1024;
constexpr std::string_view kTooLarge = "the file is too large";

// Calls `sink` with every chunk of the file, stopping after `max_bytes`.
template <class Sink>
Result<void> read_chunks(int fd, off_t max_bytes, Sink&& sink) {
  std::array<char, 64 * 1024> buffer{};
  off_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered data; try again.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (got == 0) return {};
    // Counted before the chunk is handed on, so `sink` never receives more than `max_bytes` in
    // total.
    total += got;
    if (total > max_bytes) return fail(std::string(kTooLarge));
    if (auto taken = sink(std::span<const char>(buffer.data(), static_cast<size_t>(got))); !taken) return taken;
  }
}

Result<std::string> read_signature(const fs::path& path) {
  const auto failure = [&](std::string_view error) {
    return fail(fmt::format("Failed to read the update's signature {}: {}", path_text(path), error));
  };
  auto text = read_small_file(path, {.max_bytes = kMaxSignatureBytes, .too_large = kTooLarge});
  if (!text) return failure(text.error());
  return text;
}

// The caller could change its file between the check and the unpacking, so
// both read this copy in a folder only this process can write.
Result<fs::path> copy_archive(const fs::path& archive, const fs::path& folder) {
  const auto failure = [&](std::string_view error) {
    return fail(fmt::format("Failed to read the update archive {}: {}", path_text(archive), error));
  };
  auto source = open_regular_file(archive);
  if (!source) return failure(source.error());
  // Refuses a large file before copying anything. read_chunks applies the same limit again,
  // because the file can still grow while it is being read.
  if (source->size > kMaxArchiveBytes) return failure(kTooLarge);
  // The copy is created relative to this descriptor, not through a path; O_DIRECTORY makes the
  // open fail if the path is not a folder.
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return failure(os_error(errno));
  const std::string name = "update.tar.gz";
  auto copy = create_regular_file(folder_fd.get(), name, 0600);
  if (!copy) return failure(copy.error());
  auto copied = read_chunks(source->fd.get(), kMaxArchiveBytes,
                            [&](std::span<const char> chunk) { return write_all(copy->get(), chunk); });
  if (!copied) return failure(copied.error());
  // Closed by hand because a write error may surface only at close, and a destructor could not
  // report it.
  if (const int error = copy->close(); error != 0) return failure(os_error(error));
  return folder / name;
}

// The bundle the helper at `program` sits in:
// <bundle>/libexec/foldmix-plugin-installer/foldmix-update-helper.
Result<fs::path> bundle_around(const fs::path& program) {
  // For /opt/app/libexec/foldmix-plugin-installer/foldmix-update-helper, `helpers` is the path
  // without the file name and `bundle` is /opt/app. This works on the text of the path alone, so
  // `program` must already have its links resolved.
  const fs::path helpers = program.parent_path();
  const fs::path bundle = helpers.parent_path().parent_path();
  if (program.filename() != kHelperName || helpers.lexically_relative(bundle) != fs::path(kLibexecFolder))
    return fail(fmt::format("This copy of the installer cannot update itself: the update helper {} is not inside "
                            "an installed bundle",
                            path_text(program)));
  return bundle;
}

// Owns the descriptors opened for the bundle; they must stay open until the replacement is done.
struct LiveBundle {
  fs::path path;
  platform::ProtectedFolder opened;
};

// Goes from cheap to binding: the layout of the path, then the ownership and write rights of the
// folders, then the bundle's content, which is checked through the descriptor just opened so that
// it concerns that very folder.
Result<LiveBundle> open_live_bundle(const fs::path& program) {
  auto bundle = bundle_around(program);
  if (!bundle) return fail(bundle.error());
  auto opened = platform::open_protected_folder(*bundle);
  if (!opened)
    return fail(fmt::format("The update helper only replaces a bundle that only the administrator can change: {}",
                            opened.error()));
  if (auto checked = check_open_bundle(opened->folder.get(), *bundle); !checked) return fail(checked.error());
  return LiveBundle{*bundle, std::move(*opened)};
}

}  // namespace

Result<void> update_helper_main(const HelperRequest& request, const HelperSelf& self) {
  // Comes first, so that a build without a key stops before it reads a file of the caller's.
  const auto keys = platform::read_minisign_keys(self.public_key);
  if (!keys) return fail(keys.error());
  if (keys->empty()) return fail("This build has no key to verify updates with, so it does not install any");
  auto signature = read_signature(request.signature_file);
  if (!signature) return fail(signature.error());
  auto folder = platform::TempFolder::create("foldmix-update-helper-");
  if (!folder) return fail(fmt::format("Failed to make a private folder for the update: {}", folder.error()));
  auto copy = copy_archive(request.archive, folder->path());
  if (!copy) return fail(copy.error());
  // Verifies the private copy, not request.archive, which its owner can still change.
  if (auto verified = platform::verify_file(*copy, *signature, *keys); !verified) return verified;
  auto live = open_live_bundle(self.program);
  if (!live) return fail(live.error());
  // The offered version is the caller's claim; the running one is the helper's own, so a caller
  // cannot pass off an older bundle as newer.
  const NewBundleRules rules{request.offered_version, std::string(self.running_version)};
  // Borrows the parent descriptor from `live`, which must therefore outlast the call below.
  const OpenBundle bundle{live->path, live->opened.parent.get(), live->opened.name};
  return replace_open_bundle(*copy, bundle,
                             [&](const StagedBundle& staged) { return check_new_bundle(staged, rules); });
}

}  // namespace foldmix::update
