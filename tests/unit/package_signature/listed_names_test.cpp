// The names a signature lists, read before anything is unpacked, and the
// rule both the early and the full check hold a package's entries to:
// every file listed, nothing listed missing, and a folder entry only where
// a listed file (or the signature file) lies in it.

#include "package_signature/listed_names.hpp"

#include "support/signed_packages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace foldmix::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(ListedFileNames, AreThePathsTheManifestListsInItsOrder) {
  const SignedPackage package = sign_package(signing_key(test_signer()));
  auto names = ps::listed_file_names(package.signature);
  ASSERT_TRUE(names) << names.error();
  EXPECT_THAT(*names, ElementsAre("mimetype", "CSXS/manifest.xml", "index.html", "js/main.js"));
}

TEST(ListedFileNames, ASignatureFileThatCannotBeReadIsRefusedAsTheFullCheckRefusesIt) {
  for (const std::string text : {"", "<signatures", "<signatures/>"}) {
    SCOPED_TRACE(text);
    auto names = ps::listed_file_names(text);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), verify({text, {}}).problem);
  }
}

struct EntriesCase {
  std::string name;
  std::vector<std::string> added;  // entries beside the signed ones
  std::string problem;             // empty: they agree
};

// The signed package's own entries, those `added` and the folders they
// need, judged by names alone and by the full check with the digests.
TEST(ListedEntries, AFolderEntryIsTakenOnlyWhereAListedFileLiesInIt) {
  const std::vector<EntriesCase> cases{
      {"no folder entries", {}, ""},
      {"the folders of listed files and of the signature file", {"CSXS/", "js/", "META-INF/"}, ""},
      {"an empty folder", {"empty/"}, "the folder empty/ holds no file listed in the signature"},
      {"a folder below a listed one", {"js/", "js/lib/"}, "the folder js/lib/ holds no file listed in the signature"},
      {"a folder of a listed file's name", {"js/main.js/"}, "the folder js/main.js/ holds no file listed in the signature"},
      {"a file the signature does not list", {"js/extra.js"}, "the file js/extra.js is not listed in the signature"},
  };
  const SignedPackage package = sign_package(signing_key(test_signer()));
  auto listed = ps::listed_file_names(package.signature);
  ASSERT_TRUE(listed) << listed.error();
  for (const EntriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignedPackage judged = package;
    std::vector<std::string_view> names;
    for (const ps::PackageFile& file : package.files) names.push_back(file.path);
    for (const std::string& entry : c.added) {
      names.push_back(entry);
      judged.files.push_back(package_file(entry, ""));
    }
    const auto early = ps::entry_names_problem(*listed, names);
    const ps::SignatureReport full = verify(judged);
    if (c.problem.empty()) {
      EXPECT_EQ(early, std::nullopt);
      EXPECT_TRUE(full.valid()) << full.problem;
    } else {
      EXPECT_EQ(early, c.problem);
      EXPECT_EQ(full.problem, c.problem);
    }
  }
}

TEST(ListedEntries, ByNameAloneAListedFileMissingOrTwiceIsFound) {
  const std::vector<std::string> listed{"index.html", "js/main.js"};
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases{
      {{"index.html"}, "the file js/main.js listed in the signature is missing"},
      {{"index.html", "js/main.js", "index.html"}, "the file index.html is in the package twice"},
      {{"js/", "index.html", "META-INF/signatures.xml", "js/main.js"}, ""},
  };
  for (const auto& [entries, problem] : cases) {
    const auto found = ps::entry_names_problem(listed, entries);
    EXPECT_EQ(found.value_or(""), problem);
  }
  const std::vector<std::string> twice{"index.html", "index.html"};
  EXPECT_EQ(ps::entry_names_problem(twice, std::vector<std::string_view>{"index.html"}),
            "the file index.html is listed twice in the signature");
}

}  // namespace
}  // namespace foldmix::testing
