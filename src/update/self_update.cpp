/*
 * Takes an update through three steps whose types fix their order: the offer from the check feeds
 * the download, and the verified archive from the download feeds the installation. All three read
 * the same UpdaterConfig, whose HTTP options are copied so that https can be forced whatever the
 * caller set. Failures come back as sentences, with separate wording for a failed check and a
 * failed download.
 */
#include "update/self_update.hpp"

#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "platform/minisign.hpp"
#include "update/bundle.hpp"

#include <fmt/format.h>

namespace foldmix::update {
namespace {

constexpr auto kTarget = logging::targets::updater;

using platform::HttpFailureKind;

// Kinds without a sentence of their own leave the switch for the shared ending. With no default
// case, a compiler can warn when a new kind is not handled.
std::string check_failure_text(const platform::HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::transport: return fmt::format("The update check failed: {}", failure.detail);
    case HttpFailureKind::status: return fmt::format("The update server answered with HTTP status {}", failure.status);
    case HttpFailureKind::body:
    case HttpFailureKind::write:
    case HttpFailureKind::limit: break;
  }
  return fmt::format("The update manifest could not be received: {}", failure.detail);
}

std::string download_failure_text(const platform::HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::transport: return fmt::format("The update download failed: {}", failure.detail);
    case HttpFailureKind::status:
      return fmt::format("The update download failed with HTTP status {}", failure.status);
    case HttpFailureKind::body:
    case HttpFailureKind::write:
    case HttpFailureKind::limit: break;
  }
  return fmt::format("The update download broke off: {}", failure.detail);
}

constexpr std::string_view kNoKey =
    "This build has no update signing key, so an update could not be verified and is not installed";

}  // namespace

// An empty optional means there is nothing to install, either because the server answered 204 or
// because the offered version is not newer; both are successes, not errors.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
  if (config.endpoint.empty()) return fail("This build has no update endpoint");
  platform::HttpOptions http = config.http;
  http.https_only = true;
  http.accept = "application/json";
  logging::info(kTarget, "checking for updates at {}", config.endpoint);
  auto answer = platform::HttpClient(http).get(config.endpoint, kMaxReleaseManifestBytes);
  if (!answer) return fail(check_failure_text(answer.error()));
  // A 204 answer carries no body, so it has to be handled before the manifest is parsed, which
  // would fail on empty text.
  if (answer->status == 204) {
    logging::info(kTarget, "the update server has no update (204)");
    return std::nullopt;
  }
  auto offer = read_release_manifest(answer->body, config.current_version, config.target);
  if (!offer) return fail(offer.error());
  if (*offer) logging::info(kTarget, "version {} is offered (running {})", (*offer)->version, config.current_version);
  else logging::info(kTarget, "no newer version than {} is offered", config.current_version);
  return offer;
}

Result<VerifiedArchive> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                        const DownloadEvents& events) {
  // Without a key nothing is downloaded; a key that cannot be read fails
  // the signature check after the download.
  const auto keys = platform::read_minisign_keys(config.public_key);
  if (keys && keys->empty()) return fail(std::string(kNoKey));
  // An empty path is not absolute either. A relative one would put the folder wherever the process
  // happens to be working.
  if (!config.temp.is_absolute()) return fail(std::string("Failed to make room for the update: no temporary folder"));
  // Mode 0700 keeps other users out. The folder is removed with its object, so the failing returns
  // below also discard a partial download.
  auto folder = platform::TempFolder::create_in(config.temp, "foldmix-update-", 0700);
  if (!folder) return fail(fmt::format("Failed to make room for the update: {}", folder.error()));
  const std::filesystem::path file = folder->path() / "update.tar.gz";

  platform::HttpOptions http = config.http;
  http.https_only = true;
  bool started = false;
  std::uint64_t reported = 0;
  // The client reports a running total, while listeners get the growth: totals of 1000 and then
  // 1500 are passed on as 1000 and 500. A total that has not grown sends no progress event.
  auto on_progress = [&](const platform::DownloadProgress& progress) {
    if (!started && events.started) events.started(progress.total);
    started = true;
    if (progress.received > reported && events.progress) events.progress(progress.received - reported);
    reported = progress.received;
  };
  logging::info(kTarget, "downloading {}", offer.url);
  auto answer = platform::HttpClient(http).download(offer.url, file, config.max_archive_bytes, on_progress);
  if (!answer) return fail(download_failure_text(answer.error()));
  // If the client made no progress report at all, listeners still get `started` before `finished`,
  // with the length unknown.
  if (!started && events.started) events.started(std::nullopt);
  // Says that the bytes have arrived, not that they are genuine: the signature is checked after
  // this and can still fail the update.
  if (events.finished) events.finished();

  if (!keys) return fail(keys.error());
  if (auto verified = platform::verify_file(file, offer.signature, *keys); !verified) return fail(verified.error());
  logging::info(kTarget, "the update archive ({} bytes) verifies", reported);
  // `file` lies inside `folder`, so the path is good only as long as the returned object lives.
  return VerifiedArchive{std::move(*folder), file, offer.signature, offer.version};
}

Result<void> install_update(const VerifiedArchive& archive, const UpdaterConfig& config,
                           const std::filesystem::path& executable) {
  auto bundle = locate_bundle(executable);
  if (!bundle) return fail(bundle.error());
  logging::info(kTarget, "replacing the bundle at {}", bundle->string());
  const NewBundleRules rules{archive.version, config.current_version};
  // Handed to replace_bundle to judge the unpacked bundle before it takes the old one's place. It
  // refers to `rules`, which lives until this function returns.
  const auto check = [&](const StagedBundle& staged) { return check_new_bundle(staged, rules); };
  // With write access the work happens in this process, with the check above. Otherwise the helper
  // gets the signature and the offered version as well, because it verifies the archive again
  // itself; the running version is not passed, as the helper has its own.
  auto replaced = can_replace_bundle(*bundle)
                      ? replace_bundle(archive.file, *bundle, check)
                      : replace_bundle_elevated(archive.file, archive.signature, *bundle, archive.version, config.tools);
  if (!replaced) return fail(replaced.error());
  logging::info(kTarget, "the new version is in place");
  return {};
}

}  // namespace foldmix::update
