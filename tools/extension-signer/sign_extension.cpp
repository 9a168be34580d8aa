// foldmix-sign-extension: signs an unpacked CEP extension folder, or a
// package, into a signed package (.zxp) whose META-INF/signatures.xml is
// the signature the host checks. For vendors, the tests and the demo.
//
//   foldmix-sign-extension --key KEY.pem --chain CERTS.pem [--chain MORE.pem]
//       [--method rsa-sha1|rsa-sha1-dsig|rsa-sha256]
//       [--tsa-key TSA_KEY.pem --tsa-cert TSA.pem [--tsa-time SECONDS]]
//       [--pretty] INPUT OUTPUT.zxp

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unsigned_decimal.hpp"
#include "extension-signer/package_entries.hpp"
#include "extension-signer/signed_package.hpp"

namespace {

using namespace foldmix;
using namespace foldmix::extension_signer;
namespace fs = std::filesystem;

constexpr std::string_view kProgram = "foldmix-sign-extension";
constexpr std::string_view kUsage =
    "usage: foldmix-sign-extension --key KEY.pem --chain CERTS.pem [--chain MORE.pem]\n"
    "           [--method rsa-sha1|rsa-sha1-dsig|rsa-sha256]\n"
    "           [--tsa-key TSA_KEY.pem --tsa-cert TSA.pem [--tsa-time SECONDS]]\n"
    "           [--pretty] INPUT OUTPUT.zxp\n"
    "INPUT is an unpacked extension folder or a package to sign again. The chain is\n"
    "the signer's certificate first. rsa-sha1 (the default) is written under the URI\n"
    "published packages use, rsa-sha1-dsig under the XML signature one. A local\n"
    "time-stamping authority adds a timestamp, at --tsa-time (seconds since 1970) or now.\n";

// What the command line asks for, filled one option at a time by the table in options(). The
// optionals stay empty when their option was not given, which lets parse_arguments check
// combinations afterwards. Chain files and operands keep the order they were typed in, and that
// order carries meaning: the signer's certificate comes first, and the input comes before the
// output.
struct Arguments {
  fs::path key;
  std::vector<fs::path> chain;
  SignatureMethod method = SignatureMethod::rsa_sha1_packages;
  std::optional<fs::path> tsa_key;
  std::optional<fs::path> tsa_certificate;
  std::optional<std::uint32_t> tsa_time;
  bool pretty = false;
  std::vector<fs::path> operands;
};

// The first two names both sign with RSA and SHA-1; they differ in the algorithm URI written into
// the signature file. The match is exact and case sensitive.
Result<SignatureMethod> method_named(std::string_view name) {
  if (name == "rsa-sha1") return SignatureMethod::rsa_sha1_packages;
  if (name == "rsa-sha1-dsig") return SignatureMethod::rsa_sha1;
  if (name == "rsa-sha256") return SignatureMethod::rsa_sha256;
  return fail(fmt::format("unknown method {}", name));
}

// One row of the option table. The name includes its leading dashes, since it is compared with the
// whole word from the command line.
struct Option {
  std::string_view name;
  std::function<Result<void>(Arguments&, std::string_view)> take;  // its value; none for a flag
  bool flag = false;
};

// Built on the first call and shared afterwards, so the iterators that parse_arguments takes from
// separate calls belong to the same vector and can be compared. A new option needs a row here, a
// field in Arguments and a line in the usage text.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"--key",
       [](Arguments& a, std::string_view v) {
         a.key = v;
         return Result<void>();
       }},
      {"--chain",
       [](Arguments& a, std::string_view v) {
         // Appends, so a repeated --chain adds another file, where a repeated --key replaces the
         // earlier one.
         a.chain.emplace_back(v);
         return Result<void>();
       }},
      {"--method",
       [](Arguments& a, std::string_view v) -> Result<void> {
         auto method = method_named(v);
         if (!method) return fail(method.error());
         a.method = *method;
         return {};
       }},
      {"--tsa-key",
       [](Arguments& a, std::string_view v) {
         a.tsa_key = v;
         return Result<void>();
       }},
      {"--tsa-cert",
       [](Arguments& a, std::string_view v) {
         a.tsa_certificate = v;
         return Result<void>();
       }},
      {"--tsa-time",
       [](Arguments& a, std::string_view v) -> Result<void> {
         // The optional from parse_u32 is stored first and then tested: an empty one means the
         // text was not accepted as a number.
         a.tsa_time = parse_u32(v);
         if (!a.tsa_time) return fail(fmt::format("--tsa-time {} is not a number of seconds", v));
         return {};
       }},
      {"--pretty",
       [](Arguments& a, std::string_view) {
         a.pretty = true;
         return Result<void>();
       },
       true},
  };
  return table;
}

// Walks the words once, and checks combinations only after the loop, so options and operands may
// come in any order. With "--key K --chain C IN OUT", --key takes K, --chain takes C, and IN and
// OUT become operands 0 and 1.
Result<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const auto option = std::ranges::find(options(), word, &Option::name);
    if (option == options().end()) {
      // Only a word with two leading dashes is reported as an unknown option; "-x" is taken as an
      // operand.
      if (word.starts_with("--")) return fail(fmt::format("unknown option {}", word));
      arguments.operands.emplace_back(word);
      continue;
    }
    // Must come before the value is read: at the last word i + 1 equals argc and there is nothing
    // left to take.
    if (!option->flag && i + 1 == argc) return fail(fmt::format("{} needs a value", word));
    // The index moves on only for an option with a value, so the loop does not see that value as a
    // word of its own. The value is not examined here: "--key --pretty" takes "--pretty" as the
    // key's path.
    if (auto taken = option->take(arguments, option->flag ? "" : argv[++i]); !taken) return fail(taken.error());
  }
  if (arguments.operands.size() != 2) return fail("give the input and the output package");
  if (arguments.key.empty() || arguments.chain.empty()) return fail("--key and --chain are required");
  if (arguments.tsa_key.has_value() != arguments.tsa_certificate.has_value())
    return fail("--tsa-key and --tsa-cert go together");
  // Testing the key alone is enough, since the check above has established that key and
  // certificate are both present or both absent.
  if (arguments.tsa_time && !arguments.tsa_key) return fail("--tsa-time needs --tsa-key and --tsa-cert");
  return arguments;
}

// Loads the keys before it reads the input, so a bad key fails before any package work. The result
// is the number of input files; the mimetype and signature entries that write_signed_package adds
// are not counted.
Result<std::size_t> sign(const Arguments& arguments) {
  auto key = load_signing_key(arguments.key, arguments.chain);
  if (!key) return fail(key.error());
  // Declared at function scope because the signing options hold a plain pointer to it, which has
  // to stay valid until the package is written.
  std::optional<TimestampAuthority> authority;
  if (arguments.tsa_key) {
    auto loaded = load_timestamp_authority(*arguments.tsa_key, *arguments.tsa_certificate);
    if (!loaded) return fail(loaded.error());
    authority = std::move(*loaded);
    // Without --tsa-time the authority's time stays empty, and its tokens carry the current time.
    if (arguments.tsa_time)
      authority->time = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(*arguments.tsa_time));
  }
  const fs::path& input = arguments.operands[0];
  auto files = fs::is_directory(input) ? read_extension_folder(input) : read_package(input);
  if (!files) return fail(files.error());
  const SigningOptions signing{arguments.method, authority ? &*authority : nullptr, arguments.pretty};
  if (auto written = write_signed_package(arguments.operands[1], *files, *key, signing); !written)
    return fail(written.error());
  return files->size();
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    // Exit status 2 with the usage text means the command line was wrong; status 1 below means
    // that signing itself failed.
    fmt::print(stderr, "{}: {}\n{}", kProgram, arguments.error(), kUsage);
    return 2;
  }
  const auto signed_files = sign(*arguments);
  if (!signed_files) {
    fmt::print(stderr, "{}: {}\n", kProgram, signed_files.error());
    return 1;
  }
  fmt::print("signed {} file{} into {}\n", *signed_files, *signed_files == 1 ? "" : "s",
             arguments->operands[1].string());
  return 0;
}
