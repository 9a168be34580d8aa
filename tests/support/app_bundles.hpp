/*
 * Builds a minimal application bundle on disk, just the folders and a property list with a version
 * in it, and returns the bundle's path.
 */
#pragma once

// Illustrator application bundles for tests: a folder with an XML
// Contents/Info.plist naming its version.

#include <filesystem>
#include <fstream>
#include <string>

namespace foldmix::testing {

inline std::filesystem::path write_app_bundle(const std::filesystem::path& applications,
                                               const std::filesystem::path& relative, const std::string& version) {
  const std::filesystem::path bundle = applications / relative;
  std::filesystem::create_directories(bundle / "Contents");
  // The unnamed stream closes at the end of this statement, so the text is written out before the
  // path is returned.
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
      << "<key>CFBundleShortVersionString</key><string>" << version << "</string>\n"
      << "<key>CFBundleExecutable</key><string>Adobe Illustrator</string>\n</dict></plist>\n";
  return bundle;
}

}  // namespace foldmix::testing
