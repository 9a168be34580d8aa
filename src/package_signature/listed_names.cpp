/*
 * Takes the listed paths out of a signature file and holds entry names to them without looking at
 * digests. The first function yields owned strings that can be passed to the second as `listed`.
 */
#include "package_signature/listed_names.hpp"

#include "package_signature/file_list_check.hpp"
#include "package_signature/signature_parts.hpp"
#include "package_signature/xml_document.hpp"

namespace foldmix::package_signature {

Result<std::vector<std::string>> listed_file_names(std::string_view signatures_xml) {
  auto document = parse_signature_file(signatures_xml);
  if (!document) return fail(document.error());
  auto parts = read_signature_parts(document->get());
  if (!parts) return fail(parts.error());
  std::vector<std::string> names;
  names.reserve(parts->listed_files.size());
  // The paths are moved out, so the names stay usable after the parts and the XML document are
  // freed on return.
  for (ListedFile& file : parts->listed_files) names.push_back(std::move(file.path));
  return names;
}

std::optional<std::string> entry_names_problem(std::span<const std::string> listed,
                                               std::span<const std::string_view> entries) {
  std::vector<CheckedName> listed_names;
  listed_names.reserve(listed.size());
  // The digest pointer is left null, which makes list_problem compare names alone.
  for (const std::string& path : listed) listed_names.push_back({path});
  std::vector<CheckedName> entry_names;
  entry_names.reserve(entries.size());
  for (const std::string_view path : entries) entry_names.push_back({path});
  return list_problem(listed_names, entry_names);
}

}  // namespace foldmix::package_signature
