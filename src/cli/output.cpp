#include "cli/output.hpp"

namespace foldmix::cli {

std::string answer_text(const Subcommand& subcommand, const nlohmann::ordered_json& answer, bool json) {
  // Invalid UTF-8 (a path, say) is replaced rather than thrown on, as the
  // page bridge does.
  if (json) return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
  return subcommand.describe(answer) + '\n';
}

}  // namespace foldmix::cli
