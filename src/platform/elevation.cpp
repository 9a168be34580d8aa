#include "platform/elevation.hpp"

#include "platform/process.hpp"

namespace foldmix::platform {
namespace {

constexpr const char* kPkexec = "pkexec";
// pkexec's own exit codes: the user dismissed the password dialog (126), or
// was not authorised or could not authenticate (127).
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;

}  // namespace

bool can_run_as_administrator(const Tools& tools) { return find_tool(tools, kPkexec).has_value(); }

Result<ElevatedRun> run_as_administrator(const Tools& tools, const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::size_t max_error_bytes) {
  std::vector<std::string> pkexec_args{program.string()};
  pkexec_args.insert(pkexec_args.end(), args.begin(), args.end());
  auto run = run_tool_capture_errors(tools, kPkexec, pkexec_args, max_error_bytes);
  if (!run) return fail(run.error());
  const bool refused = run->status.code == kDismissed || run->status.code == kNotAuthorised;
  return ElevatedRun{.refused = refused, .code = run->status.code, .errors = std::move(run->errors)};
}

}  // namespace foldmix::platform
