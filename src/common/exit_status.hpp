#pragma once

// The exit statuses of the programs: the window, the command-line tool and
// the update helper. A script can branch on them.

namespace foldmix {

inline constexpr int kExitSuccess = 0;
// The operation failed; its error text is on standard error.
inline constexpr int kExitFailed = 1;
// The command line was wrong, or names what may not be done.
inline constexpr int kExitUsage = 2;
// The program could not start: its context, window or event loop could not
// be set up.
inline constexpr int kExitStartupFailure = 101;

}  // namespace foldmix
