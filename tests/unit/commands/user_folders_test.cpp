// The user's folders as the programs' entry points find them: the places,
// and with them where the user's tools are looked up and the home they get.

#include "commands/context.hpp"
#include "commands/user_folders.hpp"
#include "debug_mode/csxs.hpp"
#include "platform/tools.hpp"
#include "support/build_paths.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace foldmix::commands {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, TheEntryPointsToolsFollowPathAndGetTheUsersHome) {
  const testing::TempDir home;
  const std::string path = "/opt/tools/bin:relative:" + testing::stand_ins_dir().string();
  // Its subject is what an entry point reads, so HOME and PATH are set in a
  // child alone.
  const int status = testing::run_in_child([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("PATH", path.c_str(), 1);
    const UserFolders folders = user_folders_from_environment();
    if (!folders.places) return 10;
    const platform::Tools& tools = folders.places->tools();
    if (tools.home != home.path()) return 11;
    // The stand-ins beside the program first, then PATH's absolute entries.
    if (tools.folders != platform::tool_folders(path)) return 12;
    // The self-update asks for administrator rights with the same tools.
    const Context context = make_context("1.0.0", folders);
    if (context.updater.tools.folders != tools.folders || context.updater.tools.home != tools.home) return 13;
    // `defaults`, found through PATH, keeps the preferences in that home.
    const auto written = debug_mode::write_debug_mode(tools, "com.adobe.CSXS.11", "1");
    if (!written || !*written) return 14;
    return fs::is_regular_file(home.path() / "Library/Preferences/com.adobe.CSXS.11.plist") ? 0 : 15;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace foldmix::commands
