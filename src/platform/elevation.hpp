#pragma once

// Running a program with administrator rights after asking the user for an
// administrator's password. Linux: pkexec, which shows the desktop's own
// password dialog. macOS: the same seam takes Authorization Services (a
// right obtained with AuthorizationCreate / AuthorizationCopyRights, then
// the helper started through a privileged launch job), so callers stay as
// they are.

#include "common/result.hpp"
#include "platform/tools.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::platform {

struct ElevatedRun {
  // The user dismissed the password dialog or could not authenticate: the
  // program was not started.
  bool refused = false;
  std::optional<int> code;  // the program's exit code; absent when ended by a signal
  std::string errors;       // its standard error, up to the cap
};

// Whether this system can ask for an administrator's password at all, with
// the tools `tools` finds.
bool can_run_as_administrator(const Tools& tools);

// Runs `program` with `args` as the administrator and waits for it; its
// standard error is captured up to `max_error_bytes`. Fails when the
// request cannot be made at all.
Result<ElevatedRun> run_as_administrator(const Tools& tools, const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::size_t max_error_bytes);

}  // namespace foldmix::platform
