/*
 * Opens a package and unpacks it, adding the installer's logging around the zip functions. The
 * overload that takes a path opens the archive and hands it to the one that takes an open archive,
 * so both log the entry count and extract alike.
 */
#include "installer/package_archive.hpp"

#include "logging/facade.hpp"
#include "logging/logged_failure.hpp"
#include "logging/targets.hpp"

namespace foldmix::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = logging::targets::installer;

}  // namespace

Result<zip::Archive> open_package(const fs::path& package) {
  auto archive = zip::open_archive(package);
  if (!archive) return logging::logged_failure(kTarget, std::move(archive.error()));
  return archive;
}

Result<zip::Unpacked> unpack_package(const zip::Archive& archive, const fs::path& destination,
                                     const zip::ExtractOptions& options) {
  logging::info(kTarget, "ZXP archive contains {} entries", archive.entries());
  return zip::extract_zip(archive, destination, options);
}

Result<zip::Unpacked> unpack_package(const fs::path& package, const fs::path& destination,
                                     const zip::ExtractOptions& options) {
  auto archive = open_package(package);
  // open_package has already logged this error; it is passed on with plain fail so that it is not
  // logged twice.
  if (!archive) return fail(archive.error());
  return unpack_package(*archive, destination, options);
}

}  // namespace foldmix::installer
