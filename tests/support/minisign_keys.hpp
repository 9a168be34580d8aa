#pragma once

// minisign key pairs and detached signatures made by the real `minisign`
// tool while a test runs, and the key setting a build would hold for them.

#include "platform/process.hpp"
#include "support/build_tools.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace foldmix::testing {

// Standard Base64 with padding, as the key settings and the update
// manifest carry minisign files.
inline std::string minisign_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

struct MinisignKeyPair {
  std::filesystem::path public_key;
  std::filesystem::path secret_key;

  // A key setting naming this key alone.
  std::string setting() const { return minisign_base64(file_text(public_key)); }

  // Signs `file` into `file`.minisig (or `signature`), failing the test when
  // minisign does.
  void sign(const std::filesystem::path& file, std::filesystem::path signature = {}) const {
    if (signature.empty()) signature = file.string() + ".minisig";
    const auto run = platform::run_tool(
        build_tools(), "minisign", {"-S", "-s", secret_key.string(), "-m", file.string(), "-x", signature.string()});
    ASSERT_TRUE(run && run->success()) << "minisign could not sign " << file;
  }
};

// A new key pair without a password, NAME.pub and NAME.key in `dir`.
inline MinisignKeyPair make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  MinisignKeyPair pair{dir / (name + ".pub"), dir / (name + ".key")};
  const auto run = platform::run_tool(
      build_tools(), "minisign", {"-G", "-W", "-p", pair.public_key.string(), "-s", pair.secret_key.string()});
  EXPECT_TRUE(run && run->success()) << "minisign could not make the key " << name;
  return pair;
}

}  // namespace foldmix::testing
