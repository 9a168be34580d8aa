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
  if (auto expires = not_after(signer)) report.expires = *expires;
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

std::optional<std::string> signed_info_problem(const SignatureParts& parts, const CertificateChain& chain) {
  auto canonical = canonical_form(parts.signed_info);
  if (!canonical) return canonical.error();
  return rsa_signature_problem(chain.front().get(), parts.signature_hash, *canonical, parts.signature_value);
}

// The timestamp's time, over the canonical SignatureValue element.
Result<TimePoint> timestamp_time(const SignatureParts& parts) {
  auto canonical = canonical_form(parts.signature_value_element);
  if (!canonical) return fail(canonical.error());
  return check_timestamp(*parts.timestamp, *canonical);
}

SignatureReport verify_document(xmlDoc* document, std::span<const PackageFile> files, TimePoint now,
                                const VerifyOptions& options) {
  SignatureReport report;
  auto parts = read_signature_parts(document);
  if (!parts) return refused(std::move(report), parts.error());
  auto chain = parse_certificates(parts->certificates);
  if (!chain) return refused(std::move(report), chain.error());
  if (auto described = describe_signer(*chain, options, report); !described)
    return refused(std::move(report), described.error());

  if (auto problem = file_list_problem(parts->listed_files, files)) return refused(std::move(report), *problem);
  if (auto problem = contents_problem(*parts)) return refused(std::move(report), *problem);
  if (auto problem = signed_info_problem(*parts, *chain)) return refused(std::move(report), *problem);
  if (auto problem = chain_link_problem(*chain)) return refused(std::move(report), *problem);

  TimePoint checked_at = now;
  std::string when;
  if (parts->timestamp) {
    auto stamped = timestamp_time(*parts);
    if (!stamped) return refused(std::move(report), stamped.error());
    report.signed_at = checked_at = *stamped;
    when = fmt::format(" (checked at the timestamp's time, {})", time_text(*stamped));
  }
  if (auto problem = validity_problem(*chain, checked_at)) return refused(std::move(report), *problem + when);
  report.verdict = Verdict::valid;
  return report;
}

}  // namespace

SignatureReport verify_package_signature(std::optional<std::string_view> signatures_xml,
                                         std::span<const PackageFile> files, TimePoint now,
                                         const VerifyOptions& options) {
  if (!signatures_xml) return SignatureReport{.verdict = Verdict::unsigned_package};
  auto document = parse_signature_file(*signatures_xml);
  if (!document) return refused({}, document.error());
  return verify_document(document->get(), files, now, options);
}

}  // namespace foldmix::package_signature
