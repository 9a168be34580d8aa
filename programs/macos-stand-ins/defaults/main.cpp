// Linux stand-in for the macOS `defaults` tool: string preferences kept in
// ~/Library/Preferences/<domain>.plist.
//
//   defaults write DOMAIN KEY [-string] VALUE
//   defaults read DOMAIN KEY

#include "platform/home.hpp"
#include "plist_file.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using foldmix::stand_ins::PlistPtr;
using foldmix::stand_ins::PlistRead;

int usage() {
  std::fputs("usage: defaults write DOMAIN KEY [-string] VALUE\n       defaults read DOMAIN KEY\n", stderr);
  return 1;
}

// A domain names a file in the preferences folder, never a path.
bool valid_domain(const std::string& domain) {
  return !domain.empty() && domain.size() < 200 && domain.find('/') == std::string::npos &&
         domain.front() != '.' && domain.find('\0') == std::string::npos;
}

std::optional<fs::path> preferences_file(const std::string& domain) {
  auto home = foldmix::platform::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library/Preferences" / (domain + ".plist");
}

// The domain's preferences; an absent file is an empty dictionary.
PlistPtr load(const fs::path& file) {
  PlistPtr root;
  switch (foldmix::stand_ins::read_plist_dict(file, root)) {
    case PlistRead::missing: return PlistPtr(plist_new_dict());
    case PlistRead::not_a_dictionary: return nullptr;
    case PlistRead::ok: return root;
  }
  return nullptr;
}

bool save(const fs::path& file, plist_t root) {
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  if (data == nullptr) return false;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data, length);
    written = static_cast<bool>(out);
  }
  plist_to_bin_free(data);
  if (written) fs::rename(temporary, file, ec);
  if (!written || ec) fs::remove(temporary, ec);
  return written && !ec;
}

int write_key(const std::string& domain, const std::string& key, const std::string& value) {
  auto file = preferences_file(domain);
  if (!file) {
    std::fputs("defaults: could not determine the home directory\n", stderr);
    return 1;
  }
  PlistPtr root = load(*file);
  if (!root) {
    std::fprintf(stderr, "defaults: %s is not a property list dictionary\n", file->c_str());
    return 1;
  }
  plist_dict_set_item(root.get(), key.c_str(), plist_new_string(value.c_str()));
  if (!save(*file, root.get())) {
    std::fprintf(stderr, "defaults: could not write %s\n", file->c_str());
    return 1;
  }
  return 0;
}

int read_key(const std::string& domain, const std::string& key) {
  auto file = preferences_file(domain);
  PlistPtr root = file ? load(*file) : nullptr;
  auto value = root ? foldmix::stand_ins::dict_string(root.get(), key.c_str()) : std::nullopt;
  if (!value) {
    std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", domain.c_str(), key.c_str());
    return 1;
  }
  std::printf("%s\n", value->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string verb = argv[1], domain = argv[2], key = argv[3];
  if (!valid_domain(domain)) {
    std::fprintf(stderr, "defaults: invalid domain %s\n", domain.c_str());
    return 1;
  }
  if (verb == "read" && argc == 4) return read_key(domain, key);
  if (verb == "write" && argc == 5) return write_key(domain, key, argv[4]);
  if (verb == "write" && argc == 6 && std::strcmp(argv[4], "-string") == 0) return write_key(domain, key, argv[5]);
  return usage();
}
