// The two forms of a report: JSON for scripts and the text a person reads,
// the second made from the first so that both always say the same.

#include "doctor/doctor.hpp"

#include <fmt/format.h>

#include <cctype>
#include <utility>

namespace foldmix::doctor {
namespace {

using nlohmann::ordered_json;

// "OK", "WARN", "FAIL", "SKIP".
std::string label_of(std::string name) {
  // `std::toupper` is undefined for negative values other than EOF, which a plain char can hold,
  // hence the cast to unsigned char first.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// A missing key, a null and a value of another type all read as an empty string, so a malformed
// report does not throw here.
std::string text_member(const ordered_json& check, const char* key) {
  auto found = check.find(key);
  return found != check.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string_view status_name(Status status) {
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::warn:
      return "warn";
    case Status::fail:
      return "fail";
    case Status::skip:
      // Leaves the switch for the return below, which also covers a value outside the enumerators.
      break;
  }
  return "skip";
}

ordered_json to_json(const std::vector<Check>& checks) {
  ordered_json list = ordered_json::array();
  for (const Check& check : checks) {
    ordered_json entry;
    entry["id"] = check.id;
    entry["status"] = status_name(check.status);
    entry["summary"] = check.summary;
    // The key is written even without a fix, as null, so each entry has the same four keys;
    // `text_member` then reads the null as no fix.
    entry["fix"] = check.fix ? ordered_json(*check.fix) : ordered_json(nullptr);
    list.push_back(std::move(entry));
  }
  ordered_json report;
  report["checks"] = std::move(list);
  return report;
}

std::string report_text(const ordered_json& report) {
  std::string text;
  auto checks = report.find("checks");
  if (checks == report.end() || !checks->is_array()) return text;
  for (const ordered_json& check : *checks) {
    if (!text.empty()) text += '\n';
    // The label is padded to four characters and followed by a space, so "OK" and "WARN" both put
    // the summary in the sixth column, where the five spaces below also place the fix.
    text += fmt::format("{:<4} {}", label_of(text_member(check, "status")), text_member(check, "summary"));
    if (const std::string fix = text_member(check, "fix"); !fix.empty()) text += fmt::format("\n     {}", fix);
  }
  return text;
}

// Warnings and skipped checks do not count as failure, nor does a report without a list of checks.
bool reports_failure(const ordered_json& report) {
  auto checks = report.find("checks");
  if (checks == report.end() || !checks->is_array()) return false;
  for (const ordered_json& check : *checks)
    if (text_member(check, "status") == status_name(Status::fail)) return true;
  return false;
}

}  // namespace foldmix::doctor
