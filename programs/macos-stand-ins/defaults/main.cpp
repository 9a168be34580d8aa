// Linux stand-in for the macOS `defaults` tool: string preferences kept in
// ~/Library/Preferences/<domain>.plist. A preferences file that is not a
// regular file (a FIFO would wait for a writer) fails the call at once.
//
//   defaults write DOMAIN KEY [-string] VALUE
//   defaults read DOMAIN KEY

#include "common/unique_fd.hpp"
#include "platform/home.hpp"
#include "plist_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using foldmix::stand_ins::PlistFile;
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
PlistFile load(const fs::path& file) {
  PlistFile loaded = foldmix::stand_ins::read_plist_dict(file);
  if (loaded.read == PlistRead::missing) return {.read = PlistRead::ok, .dict = PlistPtr(plist_new_dict())};
  return loaded;
}

int unreadable(const fs::path& file, const PlistFile& loaded) {
  std::fprintf(stderr, "defaults: %s: %s\n", file.c_str(), loaded.problem.c_str());
  return 1;
}

// Writes a file that must not exist yet: whatever already has the name (a
// FIFO would wait for a reader) is neither opened nor removed.
bool write_new_file(const fs::path& path, const char* data, std::size_t length) {
  foldmix::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return false;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = ::write(out.get(), data + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  if (done == length && out.close() == 0) return true;
  ::unlink(path.c_str());
  return false;
}

bool save(const fs::path& file, plist_t root) {
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  if (data == nullptr) return false;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
  const bool written = write_new_file(temporary, data, length);
  plist_to_bin_free(data);
  if (written) fs::rename(temporary, file, ec);
  std::error_code ignored;  // the rename's error is the one that counts
  if (written && ec) fs::remove(temporary, ignored);
  return written && !ec;
}

int write_key(const std::string& domain, const std::string& key, const std::string& value) {
  auto file = preferences_file(domain);
  if (!file) {
    std::fputs("defaults: could not determine the home directory\n", stderr);
    return 1;
  }
  const PlistFile loaded = load(*file);
  if (loaded.read == PlistRead::unreadable) return unreadable(*file, loaded);
  if (loaded.read != PlistRead::ok) {
    std::fprintf(stderr, "defaults: %s is not a property list dictionary\n", file->c_str());
    return 1;
  }
  plist_dict_set_item(loaded.dict.get(), key.c_str(), plist_new_string(value.c_str()));
  if (!save(*file, loaded.dict.get())) {
    std::fprintf(stderr, "defaults: could not write %s\n", file->c_str());
    return 1;
  }
  return 0;
}

int read_key(const std::string& domain, const std::string& key) {
  auto file = preferences_file(domain);
  const PlistFile loaded = file ? load(*file) : PlistFile{};
  if (loaded.read == PlistRead::unreadable) return unreadable(*file, loaded);
  auto value = loaded.read == PlistRead::ok ? foldmix::stand_ins::dict_string(loaded.dict.get(), key.c_str())
                                            : std::nullopt;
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
