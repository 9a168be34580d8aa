#pragma once

// Finding the command-line tools the program runs and running them: fixed
// argument lists, no shell, always waited for. A tool gets standard input,
// output and error and no other descriptor of this process; once children
// are isolated (isolate_children), it gets none of this process's standard
// streams, terminal or environment either.

#include "common/result.hpp"
#include "platform/tools.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foldmix::platform {

// For a process that took on another account from root (platform::become),
// so that the account can reach nothing of root's through what the process
// starts. From the call on, every program started here runs in a session of
// its own (so it has no controlling terminal to read from or push input
// into), with standard input from /dev/null, its output and errors captured
// or sent to /dev/null where they would have been shared, and as its whole
// environment the allow-list that platform/child_environment makes of this
// process's environment at the time of the call (with HOME as the Tools
// value a tool is run with says).
//
// Called once, by the command-line tool as it takes on the account
// (cli/identity), right after the switch and the account's environment are
// set, before any thread is started or any program run; it is not undone. Without it (a run for the user who started
// the program) children share the standard streams and environment.
void isolate_children();

// The executable file for `name` in the first of `tools`' folders that has
// one, or nothing. A name with a '/' is never looked up. On macOS the
// system's defaults, open and sw_vers are only ever those in /usr/bin.
std::optional<std::filesystem::path> find_tool(const Tools& tools, const std::string& name);

struct ExitStatus {
  std::optional<int> code;  // absent when the child was ended by a signal
  bool success() const { return code == 0; }
  // The exit code, or -1 for an end by signal.
  int code_or_minus_one() const { return code.value_or(-1); }
};

// Runs the tool `name` found in `tools` with the given arguments, sharing
// this process's standard input, output and error, and waits for it. Its
// environment is this process's with HOME set to `tools.home`. Fails with
// the operating system's description when the tool cannot be started (or is
// not found: "No such file or directory").
Result<ExitStatus> run_tool(const Tools& tools, const std::string& name, const std::vector<std::string>& args);

struct CapturedRun {
  ExitStatus status;
  std::string out;
};

// As run_tool, but standard output is captured (up to `max_bytes`; the rest
// is read and dropped) and standard error is discarded.
Result<CapturedRun> run_tool_capture(const Tools& tools, const std::string& name,
                                     const std::vector<std::string>& args, std::size_t max_bytes = 1 << 20);

struct ErrorCapture {
  ExitStatus status;
  std::string errors;
};

// As run_tool, but standard error is captured (up to `max_bytes`; the rest
// is read and dropped) while standard input and output are shared.
Result<ErrorCapture> run_tool_capture_errors(const Tools& tools, const std::string& name,
                                             const std::vector<std::string>& args, std::size_t max_bytes);

// As run_tool_capture_errors, but the reading ends when the tool itself
// ends: a program it started and left running with the same standard error
// (an application `open` starts) is not waited for.
Result<ErrorCapture> run_tool_capture_own_errors(const Tools& tools, const std::string& name,
                                                 const std::vector<std::string>& args, std::size_t max_bytes);

struct TimedRun {
  ExitStatus status;
  std::string out;
  bool timed_out = false;  // ended with SIGKILL after the time limit
};

// Runs the program file `program` itself (not looked up as a tool), with
// standard input from /dev/null, its output captured as run_tool_capture
// does and its errors discarded; a program still running after `limit` is
// killed.
Result<TimedRun> run_program_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     std::size_t max_bytes, std::chrono::milliseconds limit);

}  // namespace foldmix::platform
