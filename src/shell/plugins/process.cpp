/*
 * Lets a page end or restart the application. Both commands act through the application handle
 * that init stores, so init has to run before handle. When handle returns false the responder has
 * not been used, and the caller still has to answer.
 */
#include "dispatch/args.hpp"
#include "shell/plugins/plugins.hpp"

#include <limits>

namespace foldmix::shell::plugins {
namespace {

class Process final : public ShellComponent {
 public:
  std::string_view name() const override { return "process"; }

  Result<void> init(const AppHandle& app) override {
    app_ = app;
    return {};
  }

  bool handle(std::string_view command, const nlohmann::json& args, Responder respond) override {
    if (command == "exit") {
      auto code = exit_code(args);
      if (!code) {
        respond(fail(code.error()));
        return true;
      }
      // The answer goes out before the exit is requested, as the page may be gone afterwards.
      respond(nullptr);
      app_.exit(*code);
      return true;
    }
    if (command == "restart") {
      auto restarted = app_.restart();
      respond(restarted ? Answer(nullptr) : Answer(fail(restarted.error())));
      return true;
    }
    return false;
  }

 private:
  // A missing or null `code` gives 0. 3.0 is refused because it is not stored as an integer,
  // 2147483648 because it is one past the largest int.
  static Result<int> exit_code(const nlohmann::json& args) {
    auto code = args.find("code");
    if (code == args.end() || code->is_null()) return 0;
    if (!code->is_number_integer() || *code < std::numeric_limits<int>::min() ||
        *code > std::numeric_limits<int>::max())
      return fail("invalid args `code` for command `plugin:process|exit`: " +
                  dispatch::type_mismatch(*code, "i32"));
    return code->get<int>();
  }

  AppHandle app_;
};

}  // namespace

std::unique_ptr<ShellComponent> process() { return std::make_unique<Process>(); }

}  // namespace foldmix::shell::plugins
