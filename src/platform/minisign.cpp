/*
 * Parses minisign public keys and signature files and checks a file on disk against them with
 * libsodium. A key setting is first turned into a list of keys; verification then parses the
 * signature, picks the key by the id the signature names, builds the message that was signed, and
 * checks the file signature before the global signature over the trusted comment. The parsers
 * return bare reasons such as "it is empty", and their callers put the sentence that names the
 * subject in front. Reading the trusted comment on its own checks no signature, so it belongs
 * after a successful verification.
 */
#include "platform/minisign.hpp"

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace foldmix::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kEd25519KeyBytes = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kEd25519SignatureBytes = crypto_sign_BYTES;
// 2 + 8 + 32 = 42 bytes: algorithm, key id, then the key itself.
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + kEd25519KeyBytes;
// 2 + 8 + 64 = 74 bytes: algorithm, key id, then the signature.
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + kEd25519SignatureBytes;
// BLAKE2b's longest output, 64 bytes.
constexpr std::size_t kPrehashBytes = crypto_generichash_blake2b_BYTES_MAX;

// The files themselves are a few hundred bytes; the limits only keep a
// hostile text from costing memory.
constexpr std::size_t kMaxKeyFileBytes = 4 * 1024;
constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;

// A legacy signature covers the whole file, which Ed25519 must hold in
// memory; prehashed signatures have no size limit.
constexpr std::uint64_t kMaxLegacyFileBytes = std::uint64_t{256} << 20;
// The unit in which files are read; a prehashed file of any size needs only one such buffer.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// What may stand between the keys of a key setting: a CMake list's ';' or
// white space.
constexpr std::string_view kKeySeparators = "; \t\r\n\v\f";

// The space after the colon is part of the prefix, so a line without it is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Ends in a colon and a space, since the caller appends the reason.
std::string key_unreadable(const MinisignSubject& subject) {
  return fmt::format("The configured {} key cannot be read: ", subject.what);
}
std::string signature_unreadable(const MinisignSubject& subject) {
  return fmt::format("The {} signature cannot be read: ", subject.what);
}
std::string mismatch(const MinisignSubject& subject) {
  return fmt::format("The {}'s signature does not match: the {} may be damaged or not from the vendor", subject.what,
                     subject.file_kind);
}
std::string trusted_comment_mismatch(const MinisignSubject& subject) {
  return fmt::format("The trusted comment of the {} signature does not verify", subject.what);
}

using KeyId = std::array<unsigned char, kKeyIdBytes>;
// The parser copies into the key's arrays by the constants above, while the header writes their
// sizes as plain numbers. These checks stop the build if the two ever differ, which would make the
// copies overrun or fall short.
static_assert(std::is_same_v<KeyId, decltype(MinisignKey::key_id)>);
static_assert(std::tuple_size_v<decltype(MinisignKey::ed25519)> == kEd25519KeyBytes);

// A parsed signature file. The file signature covers the file or its hash, as the prehashed flag
// says; the global signature covers the 64 bytes of the file signature followed by the trusted
// comment.
struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<unsigned char, kEd25519SignatureBytes> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kEd25519SignatureBytes> global_signature{};
};

Result<void> ready_sodium(const MinisignSubject& subject) {
  // Runs once, on the first call, and the outcome is kept for the whole process. sodium_init
  // returns 1 when the library was already started, so only a negative value is a failure.
  static const int status = sodium_init();
  if (status < 0)
    return fail(fmt::format("The {} signature cannot be checked: the cryptography library did not start", subject.what));
  return {};
}

// Strict Base64 (standard alphabet, padded): no white space or other
// characters inside, nothing after the padding.
std::optional<Bytes> decode_base64(std::string_view text, std::size_t max_bytes) {
  // The buffer is exactly as long as the limit, so a text that decodes to more bytes fails instead
  // of being cut short.
  Bytes out(max_bytes);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Succeeds only for exactly N bytes: a longer text already fails in the decoder, a shorter one at
// the size check. On failure the output array is left as it was.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<unsigned char, N>& out) {
  const auto bytes = decode_base64(text, N);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// The outer Base64 text that carries a whole key or signature file.
Result<std::string> decode_file_text(std::string_view text, std::size_t max_bytes) {
  const std::string trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail("it is empty");
  // Base64 writes each started group of 3 bytes as 4 characters. For a key file of 4096 bytes that
  // is 4098 / 3 = 1366 groups, so 5464 characters. Checking this first spares decoding a text that
  // is too long.
  const std::size_t max_chars = (max_bytes + 2) / 3 * 4;
  if (trimmed.size() > max_chars) return fail(fmt::format("it is longer than {} characters", max_chars));
  const auto bytes = decode_base64(trimmed, max_bytes);
  if (!bytes) return fail("it is not Base64 text");
  return std::string(bytes->begin(), bytes->end());
}

// A signature file read as it is, not carried as Base64 text.
Result<std::string> signature_file_text(std::string_view text) {
  // Trimming serves only the test for emptiness; the text is returned unchanged. A blank line
  // before the first comment therefore still counts as a line and fails the parser's prefix check.
  if (trim_white_space(text).empty()) return fail("it is empty");
  if (text.size() > kMaxSignatureFileBytes) return fail(fmt::format("it is larger than {} bytes", kMaxSignatureFileBytes));
  return std::string(text);
}

// The file's lines without their line ends ("\n" or "\r\n"); a final line
// end is optional.
std::vector<std::string_view> split_lines(std::string_view file) {
  // The views point into the given text, whose owner must outlive them. "a\r\nb\n" gives "a" and
  // "b", while "a\n\n" gives "a" and an empty line, which counts towards the parsers' line limits.
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const auto end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return lines;
}

// Two algorithm bytes as text: quoted when printable, else in hex.
std::string algorithm_text(const unsigned char* bytes) {
  const auto printable = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  if (printable(bytes[0]) && printable(bytes[1]))
    return fmt::format("\"{}{}\"", static_cast<char>(bytes[0]), static_cast<char>(bytes[1]));
  // One unprintable byte is enough to show both in hex: 0x45 0x00 becomes 0x4500.
  return fmt::format("0x{:02X}{:02X}", bytes[0], bytes[1]);
}

// Key ids are shown as the key pair's tools show them in the key file's
// comment: the eight bytes read as a little-endian number, in upper-case hex
// without leading zeros.
std::string key_id_text(const KeyId& id) {
  std::uint64_t value = 0;
  // Starts at the last byte so that the first ends up lowest: 01 02 followed by six zero bytes
  // gives 0x201, shown as "201".
  for (std::size_t i = kKeyIdBytes; i-- > 0;) value = (value << 8) | id[i];
  return fmt::format("{:X}", value);
}

// Decodes the outer Base64 text to two lines, a comment and the key line, which is Base64 again.
// The reasons it returns name neither the subject nor the key's place in the setting;
// read_minisign_keys adds both.
Result<MinisignKey> parse_public_key(std::string_view text) {
  const auto file = decode_file_text(text, kMaxKeyFileBytes);
  if (!file) return fail(file.error());
  const auto lines = split_lines(*file);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix))
    return fail(fmt::format("the first line does not start with \"{}\"", kUntrustedPrefix));
  if (lines.size() < 2) return fail("the key line is missing");
  if (lines.size() > 2) return fail("it has more than two lines");
  std::array<unsigned char, kKeyLineBytes> line{};
  if (!decode_exact(lines[1], line))
    return fail(fmt::format("the key line is not the Base64 text of {} bytes", kKeyLineBytes));
  // Only "Ed" is accepted for a key. The variant "ED" tells signatures apart and is refused here.
  if (line[0] != 'E' || line[1] != 'd')
    return fail(fmt::format("the key is for the algorithm {}, not Ed25519 (\"Ed\")", algorithm_text(line.data())));
  MinisignKey key;
  std::copy_n(line.begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(line.begin() + kAlgorithmBytes + kKeyIdBytes, kEd25519KeyBytes, key.ed25519.begin());
  return key;
}

// Expects exactly four lines: untrusted comment, signature, trusted comment, global signature.
// They are checked from the top, so the reason names the first one that is missing or wrong.
Result<Signature> parse_signature(std::string_view text, bool in_base64) {
  const auto file = in_base64 ? decode_file_text(text, kMaxSignatureFileBytes) : signature_file_text(text);
  if (!file) return fail(file.error());
  const auto lines = split_lines(*file);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix))
    return fail(fmt::format("the first line does not start with \"{}\"", kUntrustedPrefix));
  if (lines.size() < 2) return fail("it ends before the signature line");
  std::array<unsigned char, kSignatureLineBytes> line{};
  if (!decode_exact(lines[1], line))
    return fail(fmt::format("the signature line is not the Base64 text of {} bytes", kSignatureLineBytes));
  Signature signature;
  // The case of the second letter decides what was signed: "Ed" is the file itself, "ED" its hash.
  // signed_message builds the message accordingly.
  if (line[0] == 'E' && line[1] == 'd')
    signature.prehashed = false;
  else if (line[0] == 'E' && line[1] == 'D')
    signature.prehashed = true;
  else
    return fail(fmt::format("the signature uses the unknown algorithm {}", algorithm_text(line.data())));
  std::copy_n(line.begin() + kAlgorithmBytes, kKeyIdBytes, signature.key_id.begin());
  // The signature takes bytes 10 to 73 of the line.
  std::copy_n(line.begin() + kAlgorithmBytes + kKeyIdBytes, kEd25519SignatureBytes, signature.signature.begin());

  if (lines.size() < 3) return fail("it ends before the trusted comment");
  if (!lines[2].starts_with(kTrustedPrefix))
    return fail(fmt::format("the third line does not start with \"{}\"", kTrustedPrefix));
  // Kept without its prefix and line end, because the global signature covers just this text; any
  // change to it here would make that check fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (lines.size() < 4) return fail("it ends before the global signature line");
  if (!decode_exact(lines[3], signature.global_signature))
    return fail(fmt::format("the global signature line is not the Base64 text of {} bytes", kEd25519SignatureBytes));
  if (lines.size() > 4) return fail("it has more than four lines");
  return signature;
}

// The texts between the separators of a key setting.
std::vector<std::string_view> setting_items(std::string_view setting) {
  std::vector<std::string_view> items;
  auto start = setting.find_first_not_of(kKeySeparators);
  while (start != std::string_view::npos) {
    const auto end = setting.find_first_of(kKeySeparators, start);
    // For the last item the end may be npos; the length is then larger than what is left and
    // substr stops at the end of the setting. The search below, started at npos, finds nothing and
    // ends the loop. "; A;;B" gives "A" and "B".
    items.push_back(setting.substr(start, end - start));
    start = setting.find_first_not_of(kKeySeparators, end);
  }
  return items;
}

// A lone key keeps the sentence it had before settings could hold several.
std::string key_unreadable(std::size_t position, std::size_t count, std::string_view why,
                           const MinisignSubject& subject) {
  if (count == 1) return fmt::format("{}{}", key_unreadable(subject), why);
  return fmt::format("The configured {} key {} of {} cannot be read: {}", subject.what, position, count, why);
}

// Shared by verify_file and trusted_comment, so both report an unreadable signature in the same
// words.
Result<Signature> read_signature(std::string_view text, const MinisignSubject& subject) {
  auto signature = parse_signature(text, subject.signature_in_base64);
  if (!signature) return fail(fmt::format("{}{}", signature_unreadable(subject), signature.error()));
  return signature;
}

std::string file_unreadable(const fs::path& file, std::string_view why, const MinisignSubject& subject) {
  return fmt::format("The {} {} {} cannot be read: {}", subject.what, subject.file_kind, path_text(file), why);
}

// Opens a regular file for reading; a FIFO or device would block or never end.
Result<UniqueFd> open_regular(const fs::path& file, std::uint64_t& size, const MinisignSubject& subject) {
  auto opened = open_regular_file(file);
  if (!opened) {
    const bool special = opened.error() == kNotRegularFile;
    return fail(file_unreadable(file, special ? "it is not a regular file" : opened.error(), subject));
  }
  // The size at the time of opening; a reader that depends on a limit must still count what it
  // reads.
  size = static_cast<std::uint64_t>(opened->size);
  return std::move(opened->fd);
}

// Calls `take` with each chunk of the file until its end.
template <class Take>
Result<void> read_chunks(const fs::path& file, int fd, const MinisignSubject& subject, Take take) {
  std::vector<unsigned char> buffer(kReadChunkBytes);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(file_unreadable(file, os_error(errno), subject));
    if (got == 0) return {};
    // A failure from the callback ends the reading at once and is returned as it is; the legacy
    // size limit relies on this.
    if (auto taken = take(buffer.data(), static_cast<std::size_t>(got)); !taken) return taken;
  }
}

// What the file signature covers: the BLAKE2b-512 hash of the file, or for
// a legacy signature the file itself.
Result<Bytes> signed_message(const fs::path& file, bool prehashed, const MinisignSubject& subject) {
  std::uint64_t size = 0;
  auto fd = open_regular(file, size, subject);
  if (!fd) return fail(fd.error());

  if (prehashed) {
    crypto_generichash_blake2b_state state;
    // No key, and the full 64-byte output. BLAKE2b mixes the output length into its state, so the
    // length here and in the final call must agree.
    crypto_generichash_blake2b_init(&state, nullptr, 0, kPrehashBytes);
    auto read = read_chunks(file, fd->get(), subject, [&](const unsigned char* data, std::size_t length) -> Result<void> {
      crypto_generichash_blake2b_update(&state, data, length);
      return {};
    });
    if (!read) return fail(read.error());
    Bytes hash(kPrehashBytes);
    crypto_generichash_blake2b_final(&state, hash.data(), hash.size());
    return hash;
  }

  const auto too_large = [&subject] {
    return fmt::format(
        "The {} has a legacy signature, which is accepted only for {}s up to {} MiB; it needs a prehashed signature",
        subject.what, subject.file_kind, kMaxLegacyFileBytes >> 20);
  };
  // Checked before the reserve below, so an oversized file is refused without claiming memory for
  // it.
  if (size > kMaxLegacyFileBytes) return fail(too_large());
  Bytes content;
  content.reserve(static_cast<std::size_t>(size));
  auto read = read_chunks(file, fd->get(), subject, [&](const unsigned char* data, std::size_t length) -> Result<void> {
    // The file may grow while it is read.
    if (content.size() + length > kMaxLegacyFileBytes) return fail(too_large());
    content.insert(content.end(), data, data + length);
    return {};
  });
  if (!read) return fail(read.error());
  return content;
}

// libsodium returns 0 for a signature that matches. The same key serves for the file signature and
// the global one.
bool verifies(const std::array<unsigned char, kEd25519SignatureBytes>& signature, const Bytes& message,
              const MinisignKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.ed25519.data()) == 0;
}

// Needs at least one key, which verify_file ensures before it gets here. With a single key both
// ids are shown so that they can be compared; with several only the signer's id and the number of
// keys.
std::string signed_by_another_key(const KeyId& signer, const MinisignKeys& keys, const MinisignSubject& subject) {
  if (keys.size() == 1)
    return fmt::format("The {} was signed with another key (key id {}; the configured key is {})", subject.what,
                       key_id_text(signer), key_id_text(keys.front().key_id));
  return fmt::format("The {} was signed with another key (key id {}; none of the {} configured keys has that id)",
                     subject.what, key_id_text(signer), keys.size());
}

}  // namespace

// One unreadable key fails the whole setting rather than being skipped. Places in the failure text
// count from 1. A setting of separators alone succeeds with an empty list, which verify_file then
// refuses.
Result<MinisignKeys> read_minisign_keys(std::string_view setting, const MinisignSubject& subject) {
  const auto items = setting_items(setting);
  MinisignKeys keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto key = parse_public_key(items[i]);
    if (!key) return fail(key_unreadable(i + 1, items.size(), key.error(), subject));
    keys.push_back(*key);
  }
  return keys;
}

// The checks that need only the signature text and the keys come first, so the file is not opened
// when no key fits. Success means that both the file signature and the global signature match
// under the same key.
Result<void> verify_file(const fs::path& file, std::string_view signature_text, const MinisignKeys& keys,
                         const MinisignSubject& subject) {
  if (auto ready = ready_sodium(subject); !ready) return ready;
  if (keys.empty()) return fail(fmt::format("{}it is empty", key_unreadable(subject)));
  const auto signature = read_signature(signature_text, subject);
  if (!signature) return fail(signature.error());
  // The id only selects the key; the signature checks below decide. If two keys share an id, only
  // the first of them is tried.
  const auto key = std::ranges::find(keys, signature->key_id, &MinisignKey::key_id);
  if (key == keys.end()) return fail(signed_by_another_key(signature->key_id, keys, subject));

  const auto message = signed_message(file, signature->prehashed, subject);
  if (!message) return fail(message.error());
  if (!verifies(signature->signature, *message, *key)) return fail(mismatch(subject));

  // The global message is the 64 raw signature bytes followed directly by the comment: a comment
  // of 20 bytes makes 84. This ties the comment to this one signature, so a comment taken from
  // another signature file fails here.
  Bytes global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (!verifies(signature->global_signature, global, *key)) return fail(trusted_comment_mismatch(subject));
  return {};
}

// Only parses the signature and does not check it. The comment counts as signed only once
// verify_file has succeeded with the same signature text.
Result<std::string> trusted_comment(std::string_view signature_text, const MinisignSubject& subject) {
  const auto signature = read_signature(signature_text, subject);
  if (!signature) return fail(signature.error());
  return lossy_utf8(signature->trusted_comment);
}

}  // namespace foldmix::platform
