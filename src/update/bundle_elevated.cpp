/*
 * Replaces the bundle by running its own update helper with administrator rights. The signature
 * text is first written to a private temporary folder, because the helper takes its input as file
 * paths and a version string. Checks that can fail without asking the user, such as a missing
 * helper, come before the password request. Whatever the helper reports on its error output is
 * reduced to one line and becomes the error of the call.
 */
#include "common/safe_tree.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "platform/elevation.hpp"
#include "platform/executable.hpp"
#include "platform/temp_folder.hpp"
#include "update/bundle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace foldmix::update {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxErrorBytes = 64 * 1024;

// The helper writes one line; pkexec may write its own before it.
std::string last_line(std::string_view text) {
  std::string line;
  for (size_t start = 0; start < text.size();) {
    // Blank lines do not replace an earlier one: "asking\nfailed\n\n" gives "failed". A last line
    // without a newline runs to the end of the text.
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (std::string trimmed = trim_white_space(text.substr(start, end - start)); !trimmed.empty())
      line = std::move(trimmed);
    start = end + 1;
  }
  // The text comes from another process and may not be valid UTF-8, so it is converted before it
  // goes into a message.
  return lossy_utf8(line);
}

Result<fs::path> write_signature(const fs::path& folder, const std::string& signature_text) {
  const fs::path file = folder / "update.minisig";
  const auto failed = [&] {
    return fail(fmt::format("Failed to write the update's signature to {}", path_text(file)));
  };
  const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return failed();
  auto out = create_regular_file(folder_fd.get(), file.filename().string());
  // Closing is part of the test because some file systems report a failed write only then.
  if (!out || !write_all(out->get(), signature_text) || out->close() != 0) return failed();
  return file;
}

Error helper_failed(const platform::ElevatedRun& run) {
  // No exit code means the helper did not end by itself. Otherwise its own last line is preferred,
  // and the bare code is used only when it wrote nothing.
  if (!run.code) return fail("The update helper was stopped before it finished: the installer was not updated");
  const std::string message = last_line(run.errors);
  if (!message.empty()) return fail(message);
  return fail(fmt::format("The update helper failed with exit code {}: the installer was not updated", *run.code));
}

}  // namespace

Result<void> replace_bundle_elevated(const fs::path& archive, const std::string& signature_text,
                                     const fs::path& bundle, const std::string& offered_version,
                                     const platform::Tools& tools) {
  // The result has its links resolved, so the helper path built from it lies in the real bundle
  // folder.
  const auto live = check_bundle(bundle);
  if (!live) return fail(live.error());
  if (!platform::can_run_as_administrator(tools)) {
    return fail(fmt::format(
        "The installer's folder {} is not writable, and this system has no way to ask for an administrator's "
        "password (pkexec)",
        path_text(bundle)));
  }
  // The helper that runs with administrator rights is the one in the bundle
  // being replaced, and replaces the bundle it sits in: a folder the user
  // could not write, or no password would be needed.
  const fs::path helper = *live / kLibexecFolder / kHelperName;
  if (!platform::is_executable_file(helper))
    return fail(fmt::format("The installer's update helper is missing: {}", path_text(helper)));

  // Must stay in scope until the helper has ended, since its destruction takes the signature file
  // along.
  auto folder = platform::TempFolder::create("foldmix-update-signature-");
  if (!folder) return fail(fmt::format("Failed to make a private folder for the update: {}", folder.error()));
  auto signature_file = write_signature(folder->path(), signature_text);
  if (!signature_file) return fail(signature_file.error());

  std::error_code error;
  // An existing archive becomes an absolute path, so the argument does not depend on the working
  // folder of the process that reads it.
  const fs::path archive_path = fs::weakly_canonical(archive, error);
  if (error) return fail(fmt::format("Failed to unpack the update: {}: {}", path_text(archive), error.message()));
  auto run = platform::run_as_administrator(tools, helper, {archive_path.string(), signature_file->string(), offered_version},
                                            kMaxErrorBytes);
  if (!run) return fail(fmt::format("Failed to ask for administrator rights: {}", run.error()));
  // Looked at before the exit code, so that a declined password is not reported as a failure of
  // the helper.
  if (run->refused) return fail("Administrator rights were refused: the installer was not updated");
  // A missing exit code does not compare equal to 0, so a stopped helper goes on to helper_failed.
  if (run->code == 0) return {};
  return helper_failed(*run);
}

}  // namespace foldmix::update
