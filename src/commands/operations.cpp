// The program's operations: one row each, with its body. A body calls one
// operation of a domain module and turns its result into the answer.

#include "commands/catalogue.hpp"
#include "commands/held_updates.hpp"
#include "commands/package_verification.hpp"

#include "api/version_service.hpp"
#include "common/build_settings.hpp"
#include "debug_mode/debug_mode.hpp"
#include "detection/detection.hpp"
#include "diagnostics/diagnostics.hpp"
#include "doctor/doctor.hpp"
#include "installer/cep_cache.hpp"
#include "installer/install.hpp"
#include "installer/launch.hpp"
#include "installer/restore.hpp"
#include "installer/status.hpp"
#include "logging/installer_log.hpp"
#include "repair/repair.hpp"

#include <fmt/format.h>

namespace foldmix::commands {
namespace {

using dispatch::Answer;
using dispatch::OnExit;
using nlohmann::ordered_json;

// The answer of an operation that returns a value: the value as JSON.
template <class T>
Answer answer_of(const Result<T>& result) {
  if (!result) return fail(result.error());
  // A void result has no value to convert, so its success is null; `if constexpr` keeps the
  // conversion below from being compiled for it.
  if constexpr (std::is_void_v<T>) return nullptr;
  else return ordered_json(*result);
}

// For results that need a conversion of their own. Callers wrap installer::to_json in a lambda
// because it serves several result types, so its bare name would not let the compiler deduce
// ToJson.
template <class T, class ToJson>
Answer answer_of(const Result<T>& result, ToJson to_json) {
  if (!result) return fail(result.error());
  return to_json(*result);
}

// Runs `operation` on the user's places, or answers why there are none.
template <class Operation>
Answer on_places(const Context& context, Operation operation) {
  // Without places the operation does not run at all. Otherwise it runs before this function
  // returns, which is why the bodies can capture their context and arguments by reference.
  if (!context.places) return fail(context.places.error());
  return operation(*context.places);
}

// Writes a message the page supplies. Its row has no entry text, so log_entry adds no line of its
// own around each message. Both arguments are dereferenced unchecked, which relies on the row
// declaring them under these names and not as optional.
Answer write_log(const Context&, const Arguments& args) {
  logging::write_log(*args.text("level"), *args.text("message"));
  return nullptr;
}

// Passes on only the applications folder and does not go through on_places, so a user without a
// home directory still gets a search.
Answer detect_illustrator(const Context& context, const Arguments&) {
  return answer_of(detection::detect_illustrator(context.applications));
}

Answer get_plugin_status(const Context& context, const Arguments&) {
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(installer::get_plugin_status(places),
                     [](const installer::PluginStatus& status) { return installer::to_json(status); });
  });
}

// Takes nothing from the context: the address is fixed by the build, and missing places do not
// stop the call.
Answer fetch_latest_version(const Context&, const Arguments&) {
  return answer_of(api::fetch_latest_version(build::kApiBase));
}

// Chooses who observes an install. A Channel given as onProgress comes first; without one the
// context's own observers are used, such as the tool's progress line.
installer::InstallProgress install_observers(const Context& context, const Arguments& args) {
  const auto channel = args.channel("onProgress");
  if (!channel) return context.install_progress;
  // A Channel in a context without install_events gives empty observers. It does not fall back to
  // context.install_progress, so such an install runs unobserved.
  return context.install_events ? context.install_events(*channel) : installer::InstallProgress{};
}

Answer install_plugin(const Context& context, const Arguments& args) {
  return on_places(context, [&](const installer::Places& places) {
    // The observers are made inside the operation, so none are made for a call that ends for want
    // of places.
    return answer_of(installer::install_latest(places, build::kApiBase, context.http, install_observers(context, args)),
                     [](const installer::InstallResult& result) { return installer::to_json(result); });
  });
}

// Installs the package named by `file`. Its row declares no Channel, so the steps go straight to
// context.install_progress and install_observers is not asked.
Answer install_from_file(const Context& context, const Arguments& args) {
  // A missing allowOlder counts as false: absent or false gives refuse, and only an explicit true
  // gives allow.
  const auto older = args.flag(kAllowOlderArgument).value_or(false) ? installer::OlderVersion::allow
                                                               : installer::OlderVersion::refuse;
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(installer::install_from_file(places, *args.text("file"), context.install_progress,
                                                  installer::build_package_pins(), older),
                     [](const installer::InstallResult& result) { return installer::to_json(result); });
  });
}

Answer uninstall_plugin(const Context& context, const Arguments&) {
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(installer::uninstall_plugin(places));
  });
}

// The path comes from the call and the places supply only the tools, yet without places the call
// fails whatever the path is.
Answer launch_illustrator(const Context& context, const Arguments& args) {
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(installer::launch_illustrator(places.tools(), *args.text("path")));
  });
}

Answer clear_cep_cache(const Context& context, const Arguments&) {
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(installer::clear_cep_cache(places));
  });
}

// The places go in as a Result and not through on_places, so the reason for having none reaches
// the operation instead of ending the call here. The time is passed in as well, taken once per
// call.
Answer collect_diagnostics(const Context& context, const Arguments&) {
  return answer_of(diagnostics::collect_and_package(context.places, context.desktop, context.applications,
                                                    diagnostics::Clock::now(), context.version));
}

// Needs the places for their tools and the applications folder for the detected versions. `enable`
// is dereferenced unchecked, so the row has to keep it a required boolean.
Answer set_debug_mode(const Context& context, const Arguments& args) {
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(debug_mode::set_debug_mode(places.tools(), *args.flag("enable"), context.applications));
  });
}

// Takes the places as a Result, so a missing home directory is left to the check itself and does
// not end the call here.
Answer check_installation(const Context& context, const Arguments&) {
  return doctor::to_json(doctor::check_installation(context.places, context.applications));
}

// Like check_installation it receives the places even when there are none. It also gets the
// service address and the HTTP options, as install_plugin does.
Answer repair_installation(const Context& context, const Arguments&) {
  return repair::to_json(repair::repair_installation(context.places, context.applications, build::kApiBase, context.http));
}

Answer restore_previous_version(const Context& context, const Arguments&) {
  return on_places(context, [&](const installer::Places& places) {
    return answer_of(installer::restore_previous_version(places),
                     [](const installer::RestoreChoice& restored) { return installer::to_json(restored); });
  });
}

// Passes the places on unopened, so having none does not by itself stop the call at this point.
Answer verify_package(const Context& context, const Arguments& args) {
  return verify_package_file(*args.text("file"), context.places);
}

// The page asks once to be told when the extension changes (a menu action).
Answer watch_extension(const Context& context, const Arguments& args) {
  // make_context leaves watchers null, so an entry point with a page must set it before this call
  // can succeed.
  if (!context.watchers) return fail("Nothing here tells the page when the extension changes");
  // add ignores a Channel it already holds, so asking twice with the same one does not double the
  // messages.
  context.watchers->add(*args.channel("onChange"));
  return nullptr;
}

// The updater's calls work on the offers the context holds.
Result<HeldUpdates*> held_updates(const Context& context) {
  // make_context always creates the store, so this answers for a context that was put together
  // another way.
  if (!context.updates) return fail("The updater is not available");
  // A borrowed pointer: the context's shared_ptr owns the store, so it may be used only while the
  // context is held, as the bodies below do.
  return context.updates.get();
}

Answer check_for_update(const Context& context, const Arguments&) {
  auto updates = held_updates(context);
  if (!updates) return fail(updates.error());
  // check builds the whole answer itself, including null for no newer version, so it needs no
  // answer_of.
  return (*updates)->check(context);
}

// The rid must come from an earlier check on the same context, because it is looked up in that
// context's store; an unknown one is answered with an error. Success answers null, and the archive
// stays in the store for install_update.
Answer download_update(const Context& context, const Arguments& args) {
  auto updates = held_updates(context);
  if (!updates) return fail(updates.error());
  return answer_of((*updates)->download(context, *args.number("rid"), *args.channel("onEvent")));
}

// Needs an earlier successful download of the same rid. Without a stored archive the answer is an
// error, given before anything is put in place.
Answer install_update(const Context& context, const Arguments& args) {
  auto updates = held_updates(context);
  if (!updates) return fail(updates.error());
  return answer_of((*updates)->install(context, *args.number("rid")));
}

// Hands the same arguments to both bodies, so its row must declare what either of them reads: rid
// for both and onEvent for the download.
Answer download_and_install_update(const Context& context, const Arguments& args) {
  // A failed download is the answer and the install is not tried. On success its null is dropped.
  if (auto got = download_update(context, args); !got) return got;
  // Finds the archive by looking the rid up again, since the download left it in the shared store
  // and did not return it.
  return install_update(context, args);
}

// Reads the operand of `debug-mode` into the JSON boolean that the `enable` argument expects.
Result<nlohmann::json> on_or_off(std::string_view operand) {
  // The match is exact and in lower case: "on" gives true and "off" false, while "ON" or an empty
  // operand falls through to the usage error.
  if (operand == "on" || operand == "off") return nlohmann::json(operand == "on");
  return fail(fmt::format("`debug-mode` takes on or off, not `{}`", operand));
}

// Parameters that several rows share. The bodies look their arguments up by the same strings and
// dereference the result, so a key renamed here must be renamed in the bodies and in the entry
// texts too.
constexpr Parameter kFile{"file"};
// An unsigned 32-bit number, the type of the rid counter and of the map key in HeldUpdates.
constexpr Parameter kRid{"rid", ArgKind::u32};
constexpr Parameter kOnEvent{"onEvent", ArgKind::channel};

// Lists the rows every surface is made from. A surface flag left out is false, so a row appears
// only where it says so. install_from_file sets none and has no tool form: it is reached through
// install_plugin's file_row, so `install --file PATH` runs it with PATH as `file`. verify_package
// names no file_row and receives the file itself.
Catalogue program_catalogue() {
  // Names should stay unique, because find returns the first match. A row without on_exit is
  // abandoned when the program ends, so work that must not stop halfway needs OnExit::finish. Each
  // {key} in an entry names an argument of the same row. Updater rows carry their full prefixed
  // name and their own log target.
  return Catalogue({
      {.name = "detect_illustrator",
       .entry = "Command: detect_illustrator",
       .body = detect_illustrator,
       .page = true,
       .tool = ToolForm{.subcommand = "detect", .summary = "list the Illustrator installations"}},
      {.name = "get_plugin_status",
       .entry = "Command: get_plugin_status",
       .body = get_plugin_status,
       .page = true,
       .tool = ToolForm{.subcommand = "status", .summary = "whether the extension is installed, and its version"}},
      {.name = "fetch_latest_version",
       .entry = "Command: fetch_latest_version",
       .body = fetch_latest_version,
       .page = true,
       .tool = ToolForm{.subcommand = "latest",
                        .summary = "the latest version on the vendor's service and its package address"}},
      {.name = "install_plugin",
       .args = {{"onProgress", ArgKind::channel, false}},
       .entry = "Command: install_plugin",
       .body = install_plugin,
       .on_exit = OnExit::finish,
       .page = true,
       .tool = ToolForm{.subcommand = "install",
                        .summary = "download and install the latest version (debug mode is switched on)",
                        .file = FileOption::optional,
                        .file_row = "install_from_file"},
       .changes_extension = true},
      {.name = "uninstall_plugin",
       .entry = "Command: uninstall_plugin",
       .body = uninstall_plugin,
       .on_exit = OnExit::finish,
       .page = true,
       .tool = ToolForm{.subcommand = "uninstall", .summary = "remove the extension"},
       .changes_extension = true},
      {.name = "launch_illustrator",
       .args = {{"path"}},
       .entry = "Command: launch_illustrator path={path}",
       .body = launch_illustrator,
       .page = true,
       .tool = ToolForm{.subcommand = "launch",
                        .summary = "start the Illustrator application bundle at PATH",
                        .operand = "PATH",
                        .operand_key = "path"}},
      {.name = "set_debug_mode",
       .args = {{"enable", ArgKind::boolean}},
       .entry = "Command: set_debug_mode enable={enable}",
       .body = set_debug_mode,
       .menu = true,
       .tool = ToolForm{.subcommand = "debug-mode",
                        .summary = "switch CEP debug mode for the detected Illustrator versions",
                        .operand = "on|off",
                        .operand_key = "enable",
                        .read_operand = on_or_off}},
      {.name = "clear_cep_cache",
       .entry = "Command: clear_cep_cache",
       .body = clear_cep_cache,
       .page = true,
       .menu = true,
       .tool = ToolForm{.subcommand = "clear-cache", .summary = "remove the CEP browser cache"}},
      {.name = "collect_diagnostics",
       .entry = "Command: collect_diagnostics",
       .body = collect_diagnostics,
       .page = true,
       .menu = true,
       .tool = ToolForm{.subcommand = "diagnostics",
                        .summary = "write a diagnostic archive to the Desktop and print its path"}},
      {.name = "check_installation",
       .entry = "Command: check_installation",
       .body = check_installation,
       .menu = true,
       .tool = ToolForm{.subcommand = "doctor",
                        .summary = "check the installation: Illustrator, the extension, debug mode"}},
      {.name = "repair_installation",
       .entry = "Command: repair_installation",
       .body = repair_installation,
       .menu = true,
       .tool = ToolForm{.subcommand = "repair",
                        .summary = "check the installation and mend what can be mended, then check again"},
       .changes_extension = true},
      {.name = "restore_previous_version",
       .entry = "Command: restore_previous_version",
       .body = restore_previous_version,
       .menu = true,
       .tool = ToolForm{.subcommand = "rollback",
                        .summary = "put the previously installed version back (the current one is kept)"},
       .changes_extension = true},
      {.name = "verify_package",
       .args = {kFile},
       .entry = "Command: verify_package file={file}",
       .body = verify_package,
       .tool = ToolForm{.subcommand = "verify",
                        .summary = "check a package's signatures as an install would, without installing it",
                        .file = FileOption::required}},
      {.name = "install_from_file",
       .args = {kFile, {kAllowOlderArgument, ArgKind::boolean, false}},
       .entry = "Command: install_from_file file={file}",
       .body = install_from_file,
       .on_exit = OnExit::finish,
       .changes_extension = true},
      {.name = "watch_extension",
       .args = {{"onChange", ArgKind::channel}},
       .entry = "Command: watch_extension",
       .body = watch_extension,
       .page = true},
      {.name = "write_log", .args = {{"level"}, {"message"}}, .body = write_log, .page = true},
      {.name = "plugin:updater|check",
       .entry = "Command: plugin:updater|check",
       .body = check_for_update,
       .updater = true,
       .log_target = logging::targets::updater},
      {.name = "plugin:updater|download",
       .args = {kRid, kOnEvent},
       .entry = "Command: plugin:updater|download rid={rid}",
       .body = download_update,
       .updater = true,
       .log_target = logging::targets::updater},
      // Putting the new version in place must not be cut off by the program's end.
      {.name = "plugin:updater|install",
       .args = {kRid},
       .entry = "Command: plugin:updater|install rid={rid}",
       .body = install_update,
       .on_exit = OnExit::finish,
       .updater = true,
       .log_target = logging::targets::updater},
      {.name = "plugin:updater|download_and_install",
       .args = {kRid, kOnEvent},
       .entry = "Command: plugin:updater|download_and_install rid={rid}",
       .body = download_and_install_update,
       .on_exit = OnExit::finish,
       .updater = true,
       .log_target = logging::targets::updater},
  });
}

}  // namespace

// The catalogue is const and lives until the program ends, so no later add can move its rows, and
// pointers from find stay valid that long.
const Catalogue& catalogue() {
  // Built on the first call; the language makes other threads that arrive meanwhile wait until it
  // is complete.
  static const Catalogue program = program_catalogue();
  return program;
}

}  // namespace foldmix::commands
