#pragma once

// What the ZIP extraction's fuzz targets share: a scratch folder for the
// run, a cap on the files they write, and the sanitizer's allocation
// settings. Include it in one file of each target (it defines
// __asan_default_options).

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace foldmix::fuzzing {

namespace detail {
inline std::filesystem::path& scratch_folder() {
  static std::filesystem::path folder;
  return folder;
}
inline void remove_scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_folder(), ignored);
}
}  // namespace detail

// The run's scratch folder, `prefix` and a random suffix under $TMPDIR,
// made on the first call and removed at exit. scripts/fuzz.sh points TMPDIR
// into the build folder and empties it before each run: a crash skips the
// clean-up at exit.
inline const std::filesystem::path& scratch_root(const std::string& prefix) {
  std::filesystem::path& folder = detail::scratch_folder();
  if (!folder.empty()) return folder;
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = pattern;
  std::atexit(detail::remove_scratch_folder);
  return folder;
}

// Caps every file written at `max_bytes`, so that a few bytes which inflate
// to gigabytes fail with EFBIG instead of filling the disk.
inline void cap_file_size(rlim_t max_bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{max_bytes, max_bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace foldmix::fuzzing

// libarchive's LZMA and XZ decoders allocate the dictionary size an entry
// declares, up to 4 GiB, in one piece. Here such an allocation fails, as it
// can on a machine that does not overcommit, and libarchive reports an error:
// libFuzzer's malloc limit then keeps its meaning, and AddressSanitizer does
// not spend seconds poisoning the shadow of gigabytes never touched.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }
