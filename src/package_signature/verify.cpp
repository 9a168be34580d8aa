/*
 * Gives the verdict on a package from its signature file, the files it holds and the time now. The
 * signature file is parsed, split into its parts and checked in a chain: the given files against
 * the Manifest's list, the Manifest against the digest in SignedInfo, and SignedInfo against the
 * signer's key. The certificates are then judged, at a time that a trusted timestamp may move into
 * the past. One report travels through these steps and gathers the signer and notes; the first
 * problem ends the run with that report marked invalid.
 */
#include <fmt/format.h>

#include "package_signature/canonical_xml.hpp"
#include "package_signature/certificate_chain.hpp"
#include "platform/sha256.hpp"
#include "package_signature/file_list_check.hpp"
#include "package_signature/package_signature.hpp"
#include "package_signature/rsa_signature.hpp"
#include "package_signature/signature_parts.hpp"
#include "package_signature/time_text.hpp"
#include "package_signature/timestamp.hpp"
#include "package_signature/xml_document.hpp"

namespace foldmix::package_signature {
namespace {

// Takes the report by value and keeps what it already holds, so an invalid verdict can still name
// the signer and carry earlier notes.
SignatureReport refused(SignatureReport report, std::string problem) {
  report.verdict = Verdict::invalid;
  report.problem = std::move(problem);
  return report;
}

// What the report says about the signer, from its certificate.
Result<void> describe_signer(const CertificateChain& chain, const VerifyOptions& options, SignatureReport& report) {
  X509* signer = chain.front().get();
  report.signer = subject_line(signer);
  auto fingerprint = key_fingerprint(signer);
  if (!fingerprint) return fail(fingerprint.error());
  report.key_fingerprint = std::move(*fingerprint);
  // An expiry that cannot be had leaves the field unset and does not refuse the package, unlike a
  // missing fingerprint.
  if (auto expires = not_after(signer)) report.expires = *expires;
  // This goes into the report alone; the verdict does not depend on it.
  if (options.report_root_trust) report.root_trusted = ends_at_system_root(chain);
  return {};
}

// The Manifest hashes to the digest SignedInfo holds for it.
std::optional<std::string> contents_problem(const SignatureParts& parts) {
  auto canonical = canonical_form(parts.manifest);
  if (!canonical) return canonical.error();
  auto digest = platform::sha256(*canonical);
  if (!digest) return digest.error();
  if (*digest != parts.contents_digest) return "the list of files does not match the digest it was signed with";
  return std::nullopt;
}

// The signature is checked over the canonical form of SignedInfo, not its raw text, with the key
// of the first certificate. As SignedInfo holds the Manifest's digest, this check is what ties the
// list of files to the signer.
std::optional<std::string> signed_info_problem(const SignatureParts& parts, const CertificateChain& chain) {
  auto canonical = canonical_form(parts.signed_info);
  if (!canonical) return canonical.error();
  return rsa_signature_problem(chain.front().get(), parts.signature_hash, *canonical, parts.signature_value);
}

// The timestamp over the canonical SignatureValue element.
Result<Timestamp> timestamp_over_signature(const SignatureParts& parts, TimePoint now, const VerifyOptions& options) {
  auto canonical = canonical_form(parts.signature_value_element);
  if (!canonical) return fail(canonical.error());
  return check_timestamp(*parts.timestamp, *canonical, now, options.timestamp_roots);
}

// The time the certificates are judged at: a trusted timestamp's, else now.
// Sets what the report says of the timestamp.
Result<TimePoint> checking_time(const SignatureParts& parts, TimePoint now, const VerifyOptions& options,
                                SignatureReport& report) {
  // No timestamp is no problem and adds no note. One that is present but fails its check refuses
  // the package, while one that holds without a trusted root is noted and its time ignored.
  if (!parts.timestamp) return now;
  auto stamp = timestamp_over_signature(parts, now, options);
  if (!stamp) return fail(stamp.error());
  if (!stamp->trusted) {
    report.notes.emplace_back(kUntrustedTimestampNote);
    return now;
  }
  report.signed_at = stamp->time;
  return stamp->time;
}

SignatureReport verify_document(xmlDoc* document, std::span<const PackageFile> files, TimePoint now,
                                const VerifyOptions& options) {
  SignatureReport report;
  auto parts = read_signature_parts(document);
  if (!parts) return refused(std::move(report), parts.error());
  if (parts->signature_hash == SignatureHash::sha1) report.notes.emplace_back(kSha1Note);
  auto chain = parse_certificates(parts->certificates);
  if (!chain) return refused(std::move(report), chain.error());
  // Filled in before the checks below, so their refusals report who the signer claims to be.
  if (auto described = describe_signer(*chain, options, report); !described)
    return refused(std::move(report), described.error());

  if (auto problem = file_list_problem(parts->listed_files, files)) return refused(std::move(report), *problem);
  if (auto problem = contents_problem(*parts)) return refused(std::move(report), *problem);
  if (auto problem = signed_info_problem(*parts, *chain)) return refused(std::move(report), *problem);
  if (auto problem = chain_link_problem(*chain)) return refused(std::move(report), *problem);
  if (auto problem = weakness_problem(certificates_of(*chain), ChainOf::signature))
    return refused(std::move(report), *problem);

  // Must come before the validity check, which needs its time. With a certificate that ran out in
  // 2023, a trusted timestamp from 2022 has it judged as of 2022; without one it is judged as of
  // now and refused.
  auto checked_at = checking_time(*parts, now, options, report);
  if (!checked_at) return refused(std::move(report), checked_at.error());
  if (auto problem = validity_problem(*chain, *checked_at)) {
    const std::string when =
        report.signed_at ? fmt::format(" (checked at the timestamp's time, {})", time_text(*report.signed_at)) : "";
    return refused(std::move(report), *problem + when);
  }
  // Reached when no step above returned, so a new check belongs before this line.
  report.verdict = Verdict::valid;
  return report;
}

}  // namespace

SignatureReport verify_package_signature(std::optional<std::string_view> signatures_xml,
                                         std::span<const PackageFile> files, TimePoint now,
                                         const VerifyOptions& options) {
  // An absent signature file means unsigned, not invalid; one that is present but empty goes on to
  // the parser.
  if (!signatures_xml) return SignatureReport{.verdict = Verdict::unsigned_package};
  auto document = parse_signature_file(*signatures_xml);
  if (!document) return refused({}, document.error());
  // The document must outlive this call, since the parts read from it are pointers into its tree.
  return verify_document(document->get(), files, now, options);
}

}  // namespace foldmix::package_signature
