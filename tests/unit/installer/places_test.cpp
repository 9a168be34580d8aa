// The places one user's install reads and writes, from the home folder alone.

#include "installer/places.hpp"
#include "platform/home.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;

// Both folders are passed in as plain text and neither has to exist on the machine. Two
// expectations do not start with the home: the temp folder comes back as given, and the
// system-wide extensions folder starts at /Library.
TEST(Places, EveryFolderHangsOffTheHomeItWasMadeFrom) {
  const Places places("/Users/ann", "/private/tmp");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {places.extensions(), "/Users/ann/Library/Application Support/Adobe/CEP/extensions"},
      {places.cep(), "/Users/ann/Library/Application Support/Adobe/CEP"},
      {places.own_extension(), "/Users/ann/Library/Application Support/Adobe/CEP/extensions/com.foldmix.illustrator.cep"},
      {places.marker(),
       "/Users/ann/Library/Application Support/Adobe/CEP/extensions/com.foldmix.illustrator.cep/.foldmix-version"},
      {places.support(), "/Users/ann/Library/Application Support/FoldmixPluginInstaller"},
      {places.kept_versions(), "/Users/ann/Library/Application Support/FoldmixPluginInstaller/Versions"},
      {places.set_aside(), "/Users/ann/Library/Application Support/FoldmixPluginInstaller/Set Aside"},
      {places.install_lock(), "/Users/ann/Library/Application Support/FoldmixPluginInstaller/install.lock"},
      {places.cep_cache(), "/Users/ann/Library/Caches/CSXS/cep_cache"},
      {places.csxs_logs(), "/Users/ann/Library/Logs/CSXS"},
      {places.log_folder(), "/Users/ann/Library/Logs/FoldmixPluginInstaller"},
      {places.temp(), "/private/tmp"},
      {places.system_extensions(), "/Library/Application Support/Adobe/CEP/extensions"},
  };
  // Strings are compared, not paths: path equality works element by element and would accept a
  // doubled separator, while this does not.
  for (const auto& [path, expected] : cases) EXPECT_EQ(path.string(), expected);
}

TEST(Places, WithoutAHomeThereAreNone) {
  // A missing home is an error value, and its text is pinned here word for word.
  const auto none = places_for(std::nullopt, "/tmp", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not determine home directory");
  const auto some = places_for(fs::path("/home/bo"), "/tmp", {});
  ASSERT_TRUE(some);
  EXPECT_EQ(some->home(), "/home/bo");
}

// What an entry point does: an empty HOME is no home, the account's is
// taken instead. HOME is set in a child's environment.
TEST(Places, AnEmptyHomeFallsBackToTheAccount) {
  // The child hands back one string, the home or the error, so a failed lookup shows up below as a
  // readable mismatch.
  const std::string home = testing::in_child_with_environment({{"HOME", ""}}, []() -> std::string {
    const auto places = places_for(platform::home_dir(), "/tmp", {});
    return places ? places->home().string() : places.error();
  });
  // The expected folder is looked up for the user running the test, so any account will do.
  // getpwuid returns null when the user has no entry, which has to be ruled out before pw_dir is
  // read.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(home, account->pw_dir);
}

}  // namespace
}  // namespace foldmix::installer
