#include "commands/command_table.hpp"

#include "commands/catalogue.hpp"
#include "platform/home.hpp"

#include <system_error>

namespace foldmix::commands {

dispatch::CommandTable default_table(std::string_view program_version, installer::InstallProgress install_progress) {
  std::error_code error;
  auto context = std::make_shared<Context>(
      make_context(std::string(program_version), platform::home_dir(), std::filesystem::temp_directory_path(error)));
  context->install_progress = std::move(install_progress);
  return page_table(catalogue(), std::move(context));
}

}  // namespace foldmix::commands
