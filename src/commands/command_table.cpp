/*
 * Builds the page's command table on a fresh context made from the given version and folders. The
 * install observers are set before the context is handed on as const, since the handlers that
 * share it cannot change it.
 */
#include "commands/command_table.hpp"

#include "commands/catalogue.hpp"

#include <memory>
#include <utility>

namespace foldmix::commands {

dispatch::CommandTable default_table(std::string_view program_version, UserFolders folders,
                                     installer::InstallProgress install_progress) {
  auto context = std::make_shared<Context>(make_context(std::string(program_version), std::move(folders)));
  context->install_progress = std::move(install_progress);
  return page_table(catalogue(), std::move(context));
}

}  // namespace foldmix::commands
