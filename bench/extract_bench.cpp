// foldmix-bench-extract ARCHIVE DESTINATION: unpacks a package with
// extract_zip, as the install does. Exits 1 with the error text on failure.

#include "zip/extract.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: foldmix-bench-extract ARCHIVE DESTINATION\n");
    return 2;
  }
  const auto extracted = foldmix::zip::extract_zip(argv[1], argv[2]);
  if (!extracted) {
    std::fprintf(stderr, "%s\n", extracted.error().c_str());
    return 1;
  }
  return 0;
}
