/*
 * Creates uniquely named folders and removes them with their contents when the holder ends. The
 * create functions differ in where they start and all end in make_unique_folder; the name it
 * returns is kept with parent_, and open and remove work on that pair, while path_ only serves
 * callers. An empty name_ means that nothing is owned, which is how moves, remove and release keep
 * the destructor away from a folder.
 */
#include "platform/temp_folder.hpp"

#include "common/safe_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

namespace foldmix::platform {
namespace fs = std::filesystem;
namespace {

// Makes the folder `prefix` and a random suffix in the open folder
// `parent` (a prefix may start with folders of its own) and returns its
// name there.
Result<std::string> make_unique_folder(int parent, std::string_view prefix, mode_t mode) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  // Only a name already taken is worth another draw; other errors are returned at once. After 100
  // taken names the caller gets EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 10; ++i) name += kLetters[pick(random)];
    // mkdirat creates the folder or fails in one step, so an existing folder or link of that name
    // is never adopted.
    if (::mkdirat(parent, name.c_str(), mode) == 0) return name;
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

}  // namespace

TempFolder::TempFolder(int parent, std::string name, fs::path path)
    : parent_(parent), name_(std::move(name)), path_(std::move(path)) {}

Result<TempFolder> TempFolder::create(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  return create_in(base, prefix, 0700);
}

Result<TempFolder> TempFolder::create_in(const fs::path& parent, std::string_view prefix, mode_t mode) {
  auto name = make_unique_folder(AT_FDCWD, (parent / prefix).native(), mode);
  if (!name) return fail(name.error());
  fs::path path(*name);
  return TempFolder(AT_FDCWD, std::move(*name), std::move(path));
}

Result<TempFolder> TempFolder::create_at(int parent, const fs::path& parent_path, std::string_view prefix,
                                         mode_t mode) {
  auto name = make_unique_folder(parent, prefix, mode);
  if (!name) return fail(name.error());
  fs::path path = parent_path / *name;
  return TempFolder(parent, std::move(*name), std::move(path));
}

// exchange leaves the source's name empty for certain, which a plain string move does not promise;
// otherwise both holders could remove the folder.
TempFolder::TempFolder(TempFolder&& other) noexcept
    : parent_(other.parent_), name_(std::exchange(other.name_, {})), path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, since its name is about to be overwritten. An error is
    // dropped here, as in the destructor.
    static_cast<void>(remove());
    parent_ = other.parent_;
    name_ = std::exchange(other.name_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFolder::~TempFolder() { static_cast<void>(remove()); }

Result<UniqueFd> TempFolder::open() const {
  UniqueFd folder(::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(os_error(errno));
  return folder;
}

Result<void> TempFolder::remove() {
  if (name_.empty()) return {};
  path_.clear();
  // The name is emptied before the removal starts, so the destructor finds nothing to do even
  // after a failure.
  return remove_tree_at(parent_, std::exchange(name_, {}));
}

void TempFolder::release() {
  name_.clear();
  path_.clear();
}

}  // namespace foldmix::platform
