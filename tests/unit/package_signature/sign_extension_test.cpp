// The signer program, foldmix-sign-extension, run as a vendor runs it: the
// package it writes is one the verifier accepts, and one a second XML
// signature implementation (xmlsec1) accepts too.

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fault/spawned_process.hpp"
#include "package_signature/algorithms.hpp"
#include "platform/process.hpp"
#include "support/build_paths.hpp"
#include "support/build_tools.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "support/signed_packages.hpp"

namespace foldmix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the signing program as a child process on folders and packages in a temporary folder, and
// checks its exit status, its output and the package it wrote. The fixture lays out keys,
// certificates and a small extension as files, since the program takes paths. The package is read
// back with libarchive and handed to the verifier as paths and digests, or unpacked for xmlsec1.
// Refusals are checked by status, error text and the absence of a package.
struct ProgramRun {
  int status;
  std::string out;
  std::string errors;
};

// Puts the program's path in front of `args` as argv[0] and returns once the child has ended.
// `scratch` must exist, as the child's error text is kept in a file there.
ProgramRun run_signer(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv{sign_extension_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnedProcess signer(argv, scratch / "signer-errors.txt");
  std::string out;
  while (auto line = signer.read_line(std::chrono::seconds(60))) out += *line + "\n";
  // Waiting comes after the output has been read: a child blocked on a full pipe would never end.
  const int status = signer.wait();
  return {status, out, signer.error_output()};
}

struct ZipEntry {
  std::string path;
  std::string bytes;
};

// Lets unique_ptr free the reader on both ways out of read_zip, the early return after a failed
// open included.
struct ArchiveReadFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// Returns the entries in the order the archive gives them, which callers rely on when they take
// the first and the last.
std::vector<ZipEntry> read_zip(const fs::path& package) {
  std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
  // The seekable reader works from the central directory, so an entry's size is known before its
  // data is read. A streamed zip may give the size only after the data, and the buffer below is
  // sized in advance.
  archive_read_support_format_zip_seekable(reader.get());
  std::vector<ZipEntry> entries;
  if (archive_read_open_filename(reader.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // an empty list returned.
    ADD_FAILURE() << archive_error_string(reader.get());
    return entries;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    // The entry belongs to the reader and is reused for the next header, so the path is copied
    // into a string here.
    ZipEntry read{archive_entry_pathname(entry),
                  std::string(static_cast<std::size_t>(archive_entry_size(entry)), '\0')};
    archive_read_data(reader.get(), read.bytes.data(), read.bytes.size());
    entries.push_back(std::move(read));
  }
  return entries;
}

std::vector<std::string> paths_of(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

// What an installer hands the verifier for the package.
ps::SignatureReport verify_zip(const std::vector<ZipEntry>& entries) {
  // Stays unset when no entry has the signature file's name, which is different from a signature
  // file that is empty.
  std::optional<std::string> signature;
  std::vector<ps::PackageFile> files;
  for (const auto& entry : entries) {
    if (entry.path == ps::kSignatureFile) signature = entry.bytes;
    // The signature file goes into the list as well, so the verifier sees each entry the package
    // holds.
    files.push_back(package_file(entry.path, entry.bytes));
  }
  // The signer's timestamps are the test authority's: trusted here.
  return ps::verify_package_signature(signature, files, Clock::now(), {.timestamp_roots = test_timestamp_roots()});
}

// The local header of the first entry: its name and its compression method.
void expect_mimetype_first_and_stored(const fs::path& package) {
  const std::string bytes = file_text(package);
  // A local header has 30 fixed bytes and the name follows: 30 + 8 for "mimetype" makes 38. A
  // shorter file ends the helper here, before the fixed offsets below are read.
  ASSERT_GT(bytes.size(), 38u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\3\4", 4));
  // The method is a two-byte little-endian number at offset 8, and 0 means stored. The shift binds
  // tighter than the "|", so the high byte is moved before the two are joined.
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 0) << "stored";
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
}

using testing::write_file;

// GoogleTest makes a new fixture object for each test, so each one has its own folder and can add
// links or change files without touching another's.
class SignExtensionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The signer's certificate and the root go into separate files because --chain is given once
    // for each certificate.
    key_ = write_text_file(scratch() / "key.pem", private_key_pem(issued_signer().key.get()));
    leaf_ = write_text_file(scratch() / "leaf.pem", certificate_pem(issued_signer().certificate.get()));
    root_ = write_text_file(scratch() / "root.pem", certificate_pem(test_root().certificate.get()));
    tsa_key_ = write_text_file(scratch() / "tsa-key.pem", private_key_pem(test_authority().key.get()));
    tsa_ = write_text_file(scratch() / "tsa.pem", certificate_pem(test_authority().certificate.get()));
    for (const auto& file : extension_files()) write_file(extension() / file.path, file.bytes);
  }

  fs::path scratch() const { return folder_.path(); }
  fs::path extension() const { return folder_.path() / "extension"; }
  // The signer's own certificate must come first: the program compares the first one with the
  // private key, as the refusal cases show. Returned by value, so a test can append its own
  // options and paths.
  std::vector<std::string> key_options() const {
    return {"--key", key_.string(), "--chain", leaf_.string(), "--chain", root_.string()};
  }

  TempDir folder_;
  fs::path key_, leaf_, root_, tsa_key_, tsa_;
};

TEST_F(SignExtensionProgram, SignsAFolderIntoAPackageTheVerifierAccepts) {
  const fs::path package = scratch() / "signed.zxp";
  // --tsa-time takes whole seconds, so the fraction is dropped here; otherwise the exact
  // comparison with the report's time would fail. An hour ago also tells the time handed in from
  // the time of the run.
  const auto stamped_at = Clock::from_time_t(Clock::to_time_t(Clock::now() - std::chrono::hours(1)));
  auto args = key_options();
  args.insert(args.end(),
              {"--method", "rsa-sha256", "--pretty", "--tsa-key", tsa_key_.string(), "--tsa-cert", tsa_.string(),
               "--tsa-time", std::to_string(Clock::to_time_t(stamped_at)), extension().string(), package.string()});
  const ProgramRun run = run_signer(args, scratch());
  ASSERT_EQ(run.status, 0) << run.errors;
  // The count is of the extension's files: the package has five entries, but mimetype and the
  // signature file are not counted.
  EXPECT_EQ(run.out, fmt::format("signed 3 files into {}\n", package.string()));

  expect_mimetype_first_and_stored(package);
  const auto entries = read_zip(package);
  // The order matters as well as the names: the checks below take the first entry for mimetype and
  // the last for the signature.
  EXPECT_THAT(paths_of(entries),
              ElementsAre("mimetype", "CSXS/manifest.xml", "index.html", "js/main.js", "META-INF/signatures.xml"));
  EXPECT_EQ(entries.front().bytes, "application/vnd.adobe.air-ucf-package+zip");
  EXPECT_THAT(entries.back().bytes, HasSubstr(std::string(ps::kRsaSha256)));
  // With --pretty the signature is broken into indented lines; verifying it afterwards shows that
  // the added white space is covered by what was signed.
  EXPECT_THAT(entries.back().bytes, HasSubstr("\n  <Signature"));

  const ps::SignatureReport report = verify_zip(entries);
  EXPECT_TRUE(report.valid()) << report.problem;
  EXPECT_EQ(report.signer, "O = Foldmix Tests, CN = Foldmix Issued Signer");
  EXPECT_EQ(report.signed_at, stamped_at);
}

TEST_F(SignExtensionProgram, SignsAPackageAgainInPlaceOfItsSignature) {
  // Written by Python's zipfile, with a mimetype file and a signature of its own.
  const fs::path input = scratch() / "unsigned.zxp";
  const fs::path package = scratch() / "signed.zxp";
  // The input differs from what the signer writes in several ways: compressed entries, another
  // mimetype text, a folder entry and a signature file with no signature in it.
  const auto made =
      platform::run_tool(testing::build_tools(), "python3", {"-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    z.writestr('mimetype', 'application/zip')\n"
                                     "    z.writestr('CSXS/', '')\n"
                                     "    z.writestr('CSXS/manifest.xml', '<ExtensionManifest/>')\n"
                                     "    z.writestr('META-INF/signatures.xml', '<signatures/>')\n",
                                     input.string()});
  ASSERT_TRUE(made && made->success());
  auto args = key_options();
  args.insert(args.end(), {input.string(), package.string()});
  const ProgramRun run = run_signer(args, scratch());
  ASSERT_EQ(run.status, 0) << run.errors;

  const auto entries = read_zip(package);
  // The folder entry is not carried over, and the input's mimetype and signature appear once each,
  // replaced rather than added to.
  EXPECT_THAT(paths_of(entries), ElementsAre("mimetype", "CSXS/manifest.xml", "META-INF/signatures.xml"));
  EXPECT_EQ(entries.front().bytes, "application/vnd.adobe.air-ucf-package+zip");
  // No --method is given here, so this also fixes the default.
  EXPECT_THAT(entries.back().bytes, HasSubstr(std::string(ps::kRsaSha1Packages)));
  EXPECT_TRUE(verify_zip(entries).valid());
}

TEST_F(SignExtensionProgram, AnotherXmlSignatureImplementationAcceptsThePackage) {
  if (!platform::find_tool(testing::build_tools(), "xmlsec1"))
    GTEST_SKIP() << "xmlsec1 is not installed (scripts/bootstrap.sh installs it)";
  const fs::path package = scratch() / "signed.zxp";
  auto args = key_options();
  args.insert(args.end(), {"--method", "rsa-sha256", extension().string(), package.string()});
  ASSERT_EQ(run_signer(args, scratch()).status, 0);

  // Unpacked, each file reference mapped to its file.
  const fs::path unpacked = scratch() / "unpacked";
  // Without a DTD an XML parser does not know which attributes are IDs; --id-attr names the
  // Manifest's Id, so that the reference to it can be resolved.
  std::vector<std::string> args_xmlsec{"--verify", "--id-attr:Id", "Manifest", "--trusted-pem", root_.string()};
  for (const auto& entry : read_zip(package)) {
    write_file(unpacked / entry.path, entry.bytes);
    // The references are relative paths that xmlsec1 cannot fetch by itself, so each is mapped to
    // the unpacked file.
    args_xmlsec.insert(args_xmlsec.end(), {"--url-map:" + entry.path, (unpacked / entry.path).string()});
  }
  args_xmlsec.push_back((unpacked / ps::kSignatureFile).string());
  // Runs the same command on each call, so the second call sees what has changed on disk since the
  // first.
  const auto check = [&] {
    auto run = platform::run_tool_capture_errors(testing::build_tools(), "xmlsec1", args_xmlsec, 1 << 16);
    EXPECT_TRUE(run.has_value());
    return run.value_or(platform::ErrorCapture{});
  };
  const auto accepted = check();
  EXPECT_TRUE(accepted.status.success()) << accepted.errors;
  EXPECT_THAT(accepted.errors, HasSubstr("SignedInfo References (ok/all): 1/1"));
  // The one reference in SignedInfo is to the list; the list has four of its own, mimetype and the
  // extension's three files.
  EXPECT_THAT(accepted.errors, HasSubstr("Manifests References (ok/all): 4/4"));

  // It reads the files itself: a changed one fails its reference.
  write_file(unpacked / "js/main.js", "steal();");
  // The list itself is untouched, so one reference of the four fails and the other three still
  // hold.
  EXPECT_THAT(check().errors, HasSubstr("Manifests References (ok/all): 3/4"));
}

// `args` is a function so that a case can prepare the folder just before its own run. Status 2
// goes with a faulty command line, 1 with input that cannot be signed. `error` is the start of the
// error text, as the usage may follow.
struct RefusalCase {
  const char* name;
  std::function<std::vector<std::string>()> args;
  int status;
  std::string error;  // what standard error holds
};

TEST_F(SignExtensionProgram, RefusesWhatItCannotSign) {
  const fs::path package = scratch() / "signed.zxp";
  fs::create_symlink("/etc/passwd", scratch() / "linked");
  // The cases share one folder and one output path. The link case comes last because its link
  // stays in the extension folder and would get later runs refused too.
  const std::vector<RefusalCase> cases = {
      {"NoKey",
       [&] {
         return std::vector<std::string>{"--chain", leaf_.string(), extension().string(), package.string()};
       },
       2, "foldmix-sign-extension: --key and --chain are required\nusage: foldmix-sign-extension"},
      {"UnknownMethod",
       [&] {
         auto args = key_options();
         args.insert(args.end(), {"--method", "md5", extension().string(), package.string()});
         return args;
       },
       2, "foldmix-sign-extension: unknown method md5\n"},
      {"TheKeyIsNotTheCertificates",
       [&] {
         // Both files are well formed, so the refusal can only come from comparing the key with
         // the certificate.
         return std::vector<std::string>{"--key",        tsa_key_.string(),    "--chain",
                                         leaf_.string(), extension().string(), package.string()};
       },
       1, "foldmix-sign-extension: the first certificate is not the private key's\n"},
      {"ALinkInTheFolder",
       [&] {
         // A link to a link that ends at an ordinary file: the entry is refused for being a link,
         // although its target exists.
         fs::create_symlink(scratch() / "linked", extension() / "link.js");
         auto args = key_options();
         args.insert(args.end(), {extension().string(), package.string()});
         return args;
       },
       1, "foldmix-sign-extension: link.js: not a regular file\n"},
  };
  for (const RefusalCase& refusal : cases) {
    const ProgramRun run = run_signer(refusal.args(), scratch());
    EXPECT_EQ(run.status, refusal.status) << refusal.name;
    EXPECT_THAT(run.errors, ::testing::StartsWith(refusal.error)) << refusal.name;
    // Checked after each run, so a refusal that leaves a package behind is reported under its own
    // name.
    EXPECT_FALSE(fs::exists(package)) << refusal.name;
  }
}

}  // namespace
}  // namespace foldmix::testing
