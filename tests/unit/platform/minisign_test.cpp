// Verifying update archives against minisign signatures: key pairs and
// signatures made by the real `minisign` tool (prehashed and legacy), then
// tampered with one piece at a time, texts that are not key or signature
// files at all, and key settings that hold several keys.

#include "platform/minisign.hpp"

#include "common/text.hpp"
#include "platform/process.hpp"
#include "support/build_tools.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;
using foldmix::testing::TempDir;

// Whole error texts are compared, so a new wording in the verifier must be repeated here. This one
// is expected for a changed file and for changed signature bytes alike, as a failed check cannot
// tell which of the two was altered.
constexpr const char* kMismatch =
    "The update's signature does not match: the archive may be damaged or not from the vendor";
// Expected when the file and its signature line still agree, but the trusted comment or the global
// signature that covers it was changed.
constexpr const char* kCommentMismatch = "The trusted comment of the update signature does not verify";
constexpr const char* kSignatureUnreadable = "The update signature cannot be read: ";
// Used when the setting holds a single key or none. With several keys the message also says which
// one is at fault ("key 2 of 3"), so those texts are spelled out in full in kKeySettings.
constexpr const char* kKeyUnreadable = "The configured update key cannot be read: ";

using testing::write_file;

// Standard alphabet with padding. The length macro counts the terminating NUL that libsodium
// writes: 3 bytes give 4 characters and a size of 5, and the fifth is dropped again before
// returning.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A buffer as long as the text is always large enough, since four characters decode to at most
// three bytes; the real length is set afterwards.
std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // No characters to ignore and no end pointer are given, so even a stray newline makes the call
  // fail. The failure is recorded, but the function still returns, so callers should pass only
  // text known to be valid.
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// Verifies against a key setting as the callers do: the setting read first.
Result<void> verify(const fs::path& file, std::string_view signature, std::string_view key_setting) {
  // A setting that cannot be read ends the call before the file or the signature is looked at, so
  // the tests see the key's own error.
  const auto keys = read_minisign_keys(key_setting);
  if (!keys) return fail(keys.error());
  return verify_file(file, signature, *keys);
}

// The failure text, or a marker that cannot match one when there was none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no failure)" : result.error();
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and file_of turns them back into
// the same text. A carriage return is not removed and stays at the end of its line.
std::vector<std::string> lines_of(std::string_view file) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(file)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line gets the ending, the last one too. An empty string at the end of the list therefore
// becomes a bare line end, which is how the "a blank fifth line" case is built.
std::string file_of(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string file;
  for (const auto& line : lines) file += line + std::string(end);
  return file;
}

// A signature file (decoded) as its four lines, edited and encoded again.
struct SignatureFile {
  // In file order: untrusted comment, signature line, trusted comment, global signature. Tests
  // edit or resize the list directly; the signature-line methods need at least two entries, or
  // at() throws.
  std::vector<std::string> lines;

  explicit SignatureFile(std::string_view text) : lines(lines_of(unbase64(text))) {}
  std::string text() const { return base64(file_of(lines)); }

  // The decoded signature line: algorithm (2), key id (8), signature (64).
  std::string signature_line() const { return unbase64(lines.at(1)); }
  // Takes raw bytes of any length, so that a test can build a line that is validly encoded but too
  // short or too long.
  void set_signature_line(std::string_view bytes) { lines.at(1) = base64(bytes); }
  // Edits the decoded bytes and encodes them again. Changing the encoded characters instead could
  // break the inner Base64, and the test would then meet a decoding error rather than the check it
  // is after.
  void edit_signature_line(const std::function<void(std::string&)>& edit) {
    std::string bytes = signature_line();
    edit(bytes);
    set_signature_line(bytes);
  }
};

// The key id a minisign public-key file names in its comment line.
std::string key_id_in_comment(const fs::path& public_key) {
  // The id comes from what the tool wrote, not from the code under test, so the expected messages
  // are an independent check. With another prefix the failure is recorded and the function goes
  // on; a comment shorter than the prefix makes substr throw.
  const std::string comment = lines_of(testing::file_text(public_key)).at(0);
  const std::string prefix = "untrusted comment: minisign public key ";
  EXPECT_TRUE(comment.starts_with(prefix)) << comment;
  return comment.substr(prefix.size());
}

// Returns void because the ASSERT macros need it. They leave only this function, so a caller such
// as sign() carries on after a failed run, with the failure already recorded.
void run_minisign(const std::vector<std::string>& args) {
  const auto run = platform::run_tool_capture(testing::build_tools(), "minisign", args);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->status.success()) << fmt::format("minisign {}", fmt::join(args, " "));
}

// The key pairs are static and shared by the whole suite, so tests must only read them. GoogleTest
// builds a new fixture object for each test, so files_ and count_ start afresh every time.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. -G makes a key pair and -W leaves the secret
  // key without a password, so neither this call nor a later sign() waits for input.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (const char* name : {"vendor", "stranger", "third"})
      run_minisign({"-G", "-W", "-p", key_path(name, "pub"), "-s", key_path(name, "key")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Usable only between SetUpTestSuite and TearDownTestSuite, since dir_ is null outside them.
  // Tables at namespace scope are built earlier and so cannot call this.
  static std::string key_path(const std::string& name, const std::string& kind) {
    return (dir_->path() / (name + "." + kind)).string();
  }
  // Encodes the whole public-key file, comment line included, which is the form a key setting
  // takes. The key line alone is refused, as the malformed key cases show.
  static std::string public_key(const std::string& name = "vendor") {
    return base64(testing::file_text(key_path(name, "pub")));
  }

  // The counter gives each call a new path, so an edited copy never overwrites the archive that
  // was signed.
  fs::path archive(std::string_view content) {
    const fs::path path = files_.path() / fmt::format("archive-{}.tar.gz", ++count_);
    write_file(path, content);
    return path;
  }

  // The Base64 text of the .minisig file the tool writes for `file`.
  std::string sign(const fs::path& file, bool legacy, const std::string& comment = "foldmix 1.2.3",
                   const std::string& signer = "vendor") {
    const fs::path signature = files_.path() / fmt::format("signature-{}.minisig", ++count_);
    // The trusted comment is always passed with -t; without it the tool writes one of its own, and
    // tests could not compare the text or rely on its length.
    std::vector<std::string> args = {
        "-S", "-s", key_path(signer, "key"), "-m", file.string(), "-x", signature.string(), "-t", comment};
    // Without this option the tool is expected to prehash. SignaturesMadeByTheToolVerify confirms
    // that through the algorithm bytes.
    if (legacy) args.push_back("-l");
    run_minisign(args);
    return base64(testing::file_text(signature));
  }

  static inline TempDir* dir_ = nullptr;
  TempDir files_;
  int count_ = 0;
};

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The generator
// starts anew on each call, so a shorter result is the beginning of a longer one.
std::string random_bytes(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(MinisignTest, SignaturesMadeByTheToolVerify) {
  // Larger than one read chunk and not a multiple of it.
  const std::string big = random_bytes((3 << 20) + 12345);
  for (const bool legacy : {false, true}) {
    // The empty archive covers a file from which no data is read at all; the big one, 3158073
    // bytes, covers reading in several chunks.
    for (const std::string& content : {std::string(), std::string("hello\n"), big}) {
      SCOPED_TRACE(fmt::format("{} signature, {} bytes", legacy ? "legacy" : "prehashed", content.size()));
      const fs::path file = archive(content);
      const std::string signature = sign(file, legacy, "timestamp:1700000000\tfile:update.tar.gz");

      // Makes sure the tool really wrote the kind asked for; otherwise both rounds of the loop
      // could test the same format unnoticed.
      EXPECT_EQ(SignatureFile(signature).signature_line().substr(0, 2), legacy ? "Ed" : "ED");
      const auto verified = verify(file, signature, public_key());
      EXPECT_TRUE(verified.has_value()) << verified.error();
      // trusted_comment takes no key, so it only reads the text; that the comment is genuine
      // follows from the verify call above. The tab must come back unchanged.
      EXPECT_EQ(trusted_comment(signature), "timestamp:1700000000\tfile:update.tar.gz");
    }
  }
}

TEST_F(MinisignTest, WindowsLineEndsAndSurroundingWhiteSpaceAreAccepted) {
  const fs::path file = archive("payload");
  const std::string signature = sign(file, false);
  // The carriage returns go inside the outer Base64, at the end of each decoded line. The trusted
  // comment is covered by the global signature, so this verifies only if the line end is left out
  // of the signed text.
  const std::string crlf_signature = base64(file_of(lines_of(unbase64(signature)), "\r\n"));
  const std::string crlf_key = base64(file_of(lines_of(unbase64(public_key())), "\r\n"));

  EXPECT_TRUE(verify(file, crlf_signature, crlf_key).has_value());
  // Here the white space is outside the Base64 text, a different layer from the line ends above.
  EXPECT_TRUE(verify(file, " " + signature + "\n", public_key() + "\n").has_value());
}

// One change to a pair that would otherwise verify. The edit gets both parts by reference and
// alters one of them, so the message shows which check refused it.
struct Tampering {
  const char* name;
  std::function<void(std::string& content, SignatureFile& signature)> edit;
  const char* expected;  // empty: signed with another key, the text is built from the key ids
};

// Each row leaves the signature file well formed, so it gets past parsing and must fail a
// cryptographic check. Byte 40 lies beyond the 2 algorithm and 8 key id bytes, so inside the
// signature itself. The global signature covers that signature too, yet kMismatch is expected
// there: the file's signature is judged before the comment's.
const Tampering kTamperings[] = {
    {"file byte flipped", [](std::string& content, SignatureFile&) { content[content.size() / 2] ^= 0x01; }, kMismatch},
    {"file one byte longer", [](std::string& content, SignatureFile&) { content += '\0'; }, kMismatch},
    {"file emptied", [](std::string& content, SignatureFile&) { content.clear(); }, kMismatch},
    {"signature byte flipped",
     [](std::string&, SignatureFile& sig) { sig.edit_signature_line([](std::string& b) { b[40] ^= 0x20; }); },
     kMismatch},
    {"algorithm switched between prehashed and legacy",
     [](std::string&, SignatureFile& sig) {
       // Turns "ED" into "Ed" and back. Both are known algorithms, so the line is still readable,
       // but the signature is then checked against the wrong form of the content: the file instead
       // of its hash, or the reverse.
       sig.edit_signature_line([](std::string& b) { b[1] = b[1] == 'D' ? 'd' : 'D'; });
     },
     kMismatch},
    {"trusted comment changed", [](std::string&, SignatureFile& sig) { sig.lines[2].back() ^= 0x01; },
     kCommentMismatch},
    {"trusted comment emptied", [](std::string&, SignatureFile& sig) { sig.lines[2] = "trusted comment: "; },
     kCommentMismatch},
    {"global signature byte flipped",
     [](std::string&, SignatureFile& sig) {
       // Decoded, changed in one bit and encoded again, so the line keeps its 64 bytes and is not
       // refused as malformed.
       std::string global = unbase64(sig.lines[3]);
       global[7] ^= 0x80;
       sig.lines[3] = base64(global);
     },
     kCommentMismatch},
};

TEST_F(MinisignTest, AnyTamperingIsRefused) {
  const std::string content = random_bytes(100000);
  for (const bool legacy : {false, true}) {
    const std::string signature = sign(archive(content), legacy);
    for (const auto& tampering : kTamperings) {
      SCOPED_TRACE(fmt::format("{}, {} signature", tampering.name, legacy ? "legacy" : "prehashed"));
      // Fresh copies for each row, so that no change carries over into the next one.
      std::string edited_content = content;
      SignatureFile edited(signature);
      tampering.edit(edited_content, edited);
      EXPECT_EQ(error_of(verify(archive(edited_content), edited.text(), public_key())), tampering.expected);
    }
  }
}

TEST_F(MinisignTest, AnotherKeyIsNamedByItsKeyId) {
  const std::string vendor_id = key_id_in_comment(key_path("vendor", "pub"));
  const std::string stranger_id = key_id_in_comment(key_path("stranger", "pub"));
  // With equal ids the stranger's signature would never be reported as made with another key, and
  // the rest of the test would mean nothing.
  ASSERT_NE(vendor_id, stranger_id);
  const fs::path file = archive("payload");

  const std::string by_stranger = sign(file, false, "foldmix 1.2.3", "stranger");
  EXPECT_EQ(error_of(verify(file, by_stranger, public_key())),
            fmt::format("The update was signed with another key (key id {}; the configured key is {})", stranger_id,
                        vendor_id));

  // Shown as the tool shows ids: a little-endian number in hex, without
  // leading zeros.
  SignatureFile other_id(sign(file, false));
  // Offset 2 skips the algorithm. The bytes EF CD AB 89 67 45 23 01 read as little-endian are
  // 0x0123456789ABCDEF, shown without the leading zero as 123456789ABCDEF. The vendor did make
  // this signature, so the refusal rests on the id alone.
  other_id.edit_signature_line([](std::string& b) { b.replace(2, 8, "\xEF\xCD\xAB\x89\x67\x45\x23\x01"); });
  EXPECT_EQ(error_of(verify(file, other_id.text(), public_key())),
            fmt::format("The update was signed with another key (key id 123456789ABCDEF; the configured key is {})",
                        vendor_id));

  // The key id is only a label: a stranger's signature carrying the
  // vendor's key id still fails the signature check.
  SignatureFile forged(by_stranger);
  // The decoded key line has 42 bytes: algorithm (2), key id (8), public key (32). The id sits at
  // the same offset as in a signature line, so the same range serves for both.
  const std::string vendor_key_line = unbase64(lines_of(unbase64(public_key())).at(1));
  forged.edit_signature_line([&](std::string& b) { b.replace(2, 8, vendor_key_line.substr(2, 8)); });
  EXPECT_EQ(error_of(verify(file, forged.text(), public_key())), kMismatch);
}

// Shared by the signature and the key tests. make receives a valid text and returns the broken
// one; some rows ignore what they are given.
struct Malformed {
  const char* name;
  std::function<std::string(const std::string& valid)> make;
  std::string expected;  // after the "cannot be read: " prefix
};

TEST_F(MinisignTest, MalformedSignatureTextsAreRefusedWithTheReason) {
  const fs::path file = archive("payload");
  const std::string valid = sign(file, false);
  // Turns an edit of the decoded lines into a function from text to text. The edit is captured by
  // value, because the parameter is gone by the time the case runs.
  const auto edited = [](const std::function<void(SignatureFile&)>& edit) {
    return [edit](const std::string& text) {
      SignatureFile sig(text);
      edit(sig);
      return sig.text();
    };
  };
  // The 100000 letters of "huge" are valid Base64, so only the length can be the reason. "padding
  // cut off" needs a text that ends in "=": if a new default comment in sign() made the file's
  // length a multiple of three, find would return npos and the text would stay whole and valid.
  // The unprintable algorithm passes its length of 2 explicitly, as its first byte is NUL and
  // would otherwise end the string.
  const std::vector<Malformed> cases = {
      {"empty", [](const std::string&) { return std::string(); }, "it is empty"},
      {"only blanks", [](const std::string&) { return std::string(" \n\t"); }, "it is empty"},
      {"not Base64", [](const std::string&) { return std::string("not a signature!"); }, "it is not Base64 text"},
      {"blank inside", [](const std::string& t) { return t.substr(0, 40) + " " + t.substr(40); },
       "it is not Base64 text"},
      {"padding cut off", [](const std::string& t) { return t.substr(0, t.find('=')); }, "it is not Base64 text"},
      {"URL-safe alphabet", [](const std::string& t) { return t.substr(0, 10) + "_" + t.substr(11); },
       "it is not Base64 text"},
      {"huge", [](const std::string&) { return std::string(100000, 'A'); }, "it is longer than 21848 characters"},
      {"binary", [](const std::string&) { return base64(random_bytes(300)); },
       "the first line does not start with \"untrusted comment: \""},
      {"comment line only", edited([](SignatureFile& s) { s.lines.resize(1); }), "it ends before the signature line"},
      {"cut after the signature line", edited([](SignatureFile& s) { s.lines.resize(2); }),
       "it ends before the trusted comment"},
      {"cut after the trusted comment", edited([](SignatureFile& s) { s.lines.resize(3); }),
       "it ends before the global signature line"},
      {"a fifth line", edited([](SignatureFile& s) { s.lines.push_back("extra"); }), "it has more than four lines"},
      {"a blank fifth line", edited([](SignatureFile& s) { s.lines.push_back(""); }), "it has more than four lines"},
      {"no untrusted comment prefix", edited([](SignatureFile& s) { s.lines[0] = "signature from minisign"; }),
       "the first line does not start with \"untrusted comment: \""},
      {"no trusted comment prefix", edited([](SignatureFile& s) { s.lines[2] = "trusted: foldmix 1.2.3"; }),
       "the third line does not start with \"trusted comment: \""},
      {"signature line one byte short",
       edited([](SignatureFile& s) { s.edit_signature_line([](std::string& b) { b.pop_back(); }); }),
       "the signature line is not the Base64 text of 74 bytes"},
      {"signature line one byte long",
       edited([](SignatureFile& s) { s.edit_signature_line([](std::string& b) { b += 'x'; }); }),
       "the signature line is not the Base64 text of 74 bytes"},
      {"unknown algorithm",
       edited([](SignatureFile& s) { s.edit_signature_line([](std::string& b) { b.replace(0, 2, "EX"); }); }),
       "the signature uses the unknown algorithm \"EX\""},
      {"unprintable algorithm",
       edited([](SignatureFile& s) { s.edit_signature_line([](std::string& b) { b.replace(0, 2, "\x00\x9f", 2); }); }),
       "the signature uses the unknown algorithm 0x009F"},
      {"global signature line cut",
       edited([](SignatureFile& s) { s.lines[3] = base64(unbase64(s.lines[3]).substr(0, 63)); }),
       "the global signature line is not the Base64 text of 64 bytes"},
      {"global signature line not Base64", edited([](SignatureFile& s) { s.lines[3] = "????"; }),
       "the global signature line is not the Base64 text of 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.make(valid);
    const std::string expected = kSignatureUnreadable + c.expected;
    EXPECT_EQ(error_of(verify(file, text, public_key())), expected);
    // Reading the comment must refuse the same texts for the same reasons as verifying, so a
    // caller that shows the comment first reports the same error.
    EXPECT_EQ(error_of(trusted_comment(text)), expected);
  }
}

TEST_F(MinisignTest, MalformedKeyTextsAreRefusedWithTheReason) {
  const fs::path file = archive("payload");
  const std::string signature = sign(file, false);
  const auto edited = [](const std::function<void(std::vector<std::string>&)>& edit) {
    return [edit](const std::string& text) {
      auto lines = lines_of(unbase64(text));
      edit(lines);
      return base64(file_of(lines));
    };
  };
  // Works one layer deeper than edited: it changes the decoded bytes of the key line and encodes
  // them again, so the line fails for its length or algorithm and not for its Base64.
  const auto edit_key_line = [&](const std::function<void(std::string&)>& edit) {
    return edited([edit](std::vector<std::string>& lines) {
      std::string bytes = unbase64(lines[1]);
      edit(bytes);
      lines[1] = base64(bytes);
    });
  };
  // A bare key line is itself valid Base64, so it passes the outer decoding and fails for lack of
  // a comment line. A signature file starts with the same prefix as a key file, so its number of
  // lines gives it away. "ED" marks prehashed signatures only; keys carry "Ed" for both kinds.
  const std::vector<Malformed> cases = {
      {"empty", [](const std::string&) { return std::string(); }, "it is empty"},
      {"the key line alone", [](const std::string& t) { return base64(lines_of(unbase64(t)).at(1)); },
       "the first line does not start with \"untrusted comment: \""},
      {"the key line as given on a command line", [](const std::string& t) { return lines_of(unbase64(t)).at(1); },
       "the first line does not start with \"untrusted comment: \""},
      {"not Base64", [](const std::string& t) { return t + "!"; }, "it is not Base64 text"},
      {"huge", [](const std::string&) { return std::string(10000, 'A'); }, "it is longer than 5464 characters"},
      {"comment line only", edited([](auto& lines) { lines.resize(1); }), "the key line is missing"},
      {"a third line", edited([](auto& lines) { lines.push_back("RWQ="); }), "it has more than two lines"},
      {"key line one byte short", edit_key_line([](std::string& b) { b.pop_back(); }),
       "the key line is not the Base64 text of 42 bytes"},
      {"another algorithm", edit_key_line([](std::string& b) { b.replace(0, 2, "ED"); }),
       "the key is for the algorithm \"ED\", not Ed25519 (\"Ed\")"},
      {"a signature file instead", [&](const std::string&) { return signature; }, "it has more than two lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file and the signature are valid in every case, so the key text is the only possible
    // cause.
    EXPECT_EQ(error_of(verify(file, signature, c.make(public_key()))), kKeyUnreadable + c.expected);
  }
}

TEST_F(MinisignTest, AnArchiveThatCannotBeReadIsNamed) {
  // Well formed and made by the configured key, so that only the path can be at fault.
  const std::string signature = sign(archive("payload"), false);
  const fs::path missing = files_.path() / "missing.tar.gz";
  EXPECT_EQ(error_of(verify(missing, signature, public_key())),
            fmt::format("The update archive {} cannot be read: No such file or directory", missing.string()));

  // A FIFO must not block the check.
  const fs::path fifo = files_.path() / "fifo";
  // Opening a FIFO for reading normally waits for a writer, and there is none here: a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {files_.path(), fifo}) {
    EXPECT_EQ(error_of(verify(path, signature, public_key())),
              fmt::format("The update archive {} cannot be read: it is not a regular file", path.string()));
  }
}

TEST_F(MinisignTest, LegacySignaturesAreLimitedToArchivesThatFitInMemory) {
  const fs::path file = archive("payload");
  // Both signatures are made before the file grows, so the tool signs only the 7 bytes of
  // "payload".
  const std::string legacy = sign(file, true);
  const std::string prehashed = sign(file, false);
  // Sparse: takes no room on disk.
  fs::resize_file(file, (std::uintmax_t{256} << 20) + 1);
  // The file now has 268435457 bytes, one more than 256 MiB. The signature no longer fits the
  // content either, so getting this message shows that the size is checked first.
  EXPECT_EQ(error_of(verify(file, legacy, public_key())),
            "The update has a legacy signature, which is accepted only for archives up to 256 MiB; it needs a "
            "prehashed signature");
  // The limit does not apply to prehashed signatures: the large file is checked and refused only
  // because its content changed after signing.
  EXPECT_EQ(error_of(verify(file, prehashed, public_key())), kMismatch);
}

// Key settings with several keys, any of which may sign. In `setting`,
// {vendor}, {stranger} and {third} stand for the Base64 text of each public
// key; in `expected`, {third_id} for the third key's id.
struct KeySettingCase {
  const char* name;
  const char* setting;
  std::size_t keys;      // how many keys the setting holds, when it can be read
  const char* signer;
  const char* expected;  // empty: the archive verifies
};

// Built before SetUpTestSuite has made any key, hence the placeholders. Repeated separators make
// no empty keys: the trailing newline in the case of three keys does not count as a fourth. One
// unreadable key refuses the whole setting, even when another key in it made the signature.
const KeySettingCase kKeySettings[] = {
    {"one key", "{vendor}", 1, "vendor", ""},
    {"two keys, signed by the first", "{vendor};{stranger}", 2, "vendor", ""},
    {"two keys, signed by the second", "{vendor};{stranger}", 2, "stranger", ""},
    {"two keys, signed by a third", "{vendor};{stranger}", 2, "third",
     "The update was signed with another key (key id {third_id}; none of the 2 configured keys has that id)"},
    {"separated by a blank", "{vendor} {stranger}", 2, "stranger", ""},
    {"one a line, with Windows line ends", "\n{vendor}\r\n{stranger}\n", 2, "stranger", ""},
    {"separators repeated and mixed", ";{vendor};;\t; {stranger};", 2, "stranger", ""},
    {"an unreadable second key", "{vendor};{vendor}!", 0, "vendor",
     "The configured update key 2 of 2 cannot be read: it is not Base64 text"},
    {"an unreadable key among three", "{third}\nnot-a-key\n{vendor}\n", 0, "third",
     "The configured update key 2 of 3 cannot be read: it is not Base64 text"},
    {"an empty setting", "", 0, "vendor", "The configured update key cannot be read: it is empty"},
    {"only separators", " ;\n\t; ", 0, "vendor", "The configured update key cannot be read: it is empty"},
};

TEST_F(MinisignTest, AKeySettingMayHoldSeveralKeys) {
  const fs::path file = archive("payload");
  // The same function fills in settings and expected messages; each text uses only some of the
  // arguments, which fmt allows. fmt::runtime is needed because the format string comes from the
  // table.
  const auto with_keys = [](const char* text) {
    return fmt::format(fmt::runtime(text), fmt::arg("vendor", public_key("vendor")),
                       fmt::arg("stranger", public_key("stranger")), fmt::arg("third", public_key("third")),
                       fmt::arg("third_id", key_id_in_comment(key_path("third", "pub"))));
  };
  for (const auto& c : kKeySettings) {
    SCOPED_TRACE(c.name);
    const std::string setting = with_keys(c.setting);
    const auto keys = read_minisign_keys(setting);
    // An unreadable setting has no keys to count; its error text is compared through verify below.
    if (keys) EXPECT_EQ(keys->size(), c.keys);
    // An empty expected text stands for success and becomes the marker that error_of returns when
    // there is no failure.
    const std::string expected = *c.expected ? with_keys(c.expected) : "(no failure)";
    for (const bool legacy : {false, true})
      EXPECT_EQ(error_of(verify(file, sign(file, legacy, "foldmix 1.2.3", c.signer), setting)), expected);
  }
}

TEST_F(MinisignTest, TheSignaturesKeyIdPicksTheKey) {
  // The stranger's signature, labelled with the vendor's key id, is checked
  // against the vendor's key alone, though the stranger's is configured too.
  const fs::path file = archive("payload");
  SignatureFile relabelled(sign(file, false, "foldmix 1.2.3", "stranger"));
  const std::string vendor_key_line = unbase64(lines_of(unbase64(public_key())).at(1));
  relabelled.edit_signature_line([&](std::string& b) { b.replace(2, 8, vendor_key_line.substr(2, 8)); });
  const std::string both = public_key("vendor") + ";" + public_key("stranger");
  // A verifier that tried each configured key in turn would succeed with the stranger's, so the
  // mismatch proves that the id decides.
  EXPECT_EQ(error_of(verify(file, relabelled.text(), both)), kMismatch);
}

}  // namespace
}  // namespace foldmix::platform
