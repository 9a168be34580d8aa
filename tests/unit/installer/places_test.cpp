// The places one user's install reads and writes, from the home folder alone.

#include "installer/places.hpp"
#include "platform/home.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace foldmix::installer {
namespace {

namespace fs = std::filesystem;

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
  for (const auto& [path, expected] : cases) EXPECT_EQ(path.string(), expected);
}

TEST(Places, WithoutAHomeThereAreNone) {
  const auto none = places_for(std::nullopt, "/tmp");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not determine home directory");
  const auto some = places_for(fs::path("/home/bo"), "/tmp");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->home(), "/home/bo");
}

// What an entry point does: an empty HOME is no home, the account's is
// taken instead. In a child, since it changes the environment.
TEST(Places, AnEmptyHomeFallsBackToTheAccount) {
  const int status = testing::run_in_child([] {
    ::setenv("HOME", "", 1);
    const auto places = places_for(platform::home_dir(), "/tmp");
    if (!places) return 1;
    return places->cep_cache().is_absolute() && places->home() != "" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace foldmix::installer
