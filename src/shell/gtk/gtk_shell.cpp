// The window shell on GTK 3 and WebKitGTK: one application, one window with
// the built-in page, the setup hook once the loop is ready.

#include "common/exit_status.hpp"
#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_host.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_view.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace foldmix::shell {
namespace {

// Everything one run shares with its signal handlers, which get it as a raw pointer. It lives on
// the stack of run_on_gtk, so it is valid as long as the loop runs. The member order matters: the
// page is built from the router and the context's assets, and being declared later it is destroyed
// before them.
struct ShellState {
  Builder& builder;
  Context context;
  RunOptions options;
  std::shared_ptr<MainQueue> main;
  std::shared_ptr<gtk::GtkHost> host;
  std::unique_ptr<Router> router;
  // Empty until the first activation, which on_activate also uses to recognise a second one.
  std::unique_ptr<gtk::PageView> page;
  std::optional<int> failed_status;
};

// Must run before the window is shown, because the type hint is meant to be set on a window that
// is not yet visible.
void apply_window_config(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorated ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, config.focused ? TRUE : FALSE);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // GTK 3 has no switch for maximizing alone. The dialog hint asks the window manager to treat the
  // window as one that is not maximized; how far it complies is up to the window manager.
  if (!config.maximizable || !config.resizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->context.identity.package_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that do not parse keep their 0: "1.4.2" gives 1, 4, 2 and "1.4" gives 1, 4, 0.
  std::sscanf(state->context.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so the one from creation is given up here.
  webkit_application_info_unref(info);
  // The WebDriver drives the one window the program has.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer page) -> WebKitWebView* {
                     return static_cast<gtk::PageView*>(page)->view();
                   }),
                   state->page.get());
}

// Quitting only asks the loop to end and carries no status, so the failure is recorded for
// run_on_gtk to return. Callers must return right after this.
void stop_with(ShellState& state, GApplication* app, const std::string& message) {
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  state.failed_status = kExitStartupFailure;
  g_application_quit(app);
}

// Builds the page, then the window around it, and runs the setup hook last. The hook may install a
// menu bar, which GtkHost::set_menu refuses until attach_window has run. It runs on the main
// thread, so it must not call show_message_and_wait.
void on_activate(GtkApplication* app, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const WindowConfig& config = state->context.window;
  if (state->page) return;  // a second activation shows nothing new

  state->page = std::make_unique<gtk::PageView>(
      state->context.assets, *state->router, state->main,
      gtk::PageViewOptions{.window_label = config.label, .automation = state->options.automation});
  if (state->options.automation)
    g_signal_connect(state->page->context(), "automation-started", G_CALLBACK(on_automation_started), state);

  GtkWidget* window = gtk_application_window_new(app);
  if (window == nullptr) return stop_with(*state, G_APPLICATION(app), "the window could not be created");
  apply_window_config(GTK_WINDOW(window), config);
  GtkWidget* view = GTK_WIDGET(state->page->view());
  // A minimum for the page itself. With a height of 600, a menu bar added later makes the window
  // taller instead of taking its height from the page.
  gtk_widget_set_size_request(view, config.width, config.height);
  // The page (or an automation session ending) closing the view closes the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  // The menu bar, once the setup hook installs one, goes above the page.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end and expanding, so the page fills whatever the menu bar leaves free.
  gtk_box_pack_end(GTK_BOX(content), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), content);
  state->host->attach_window(GTK_WINDOW(window), GTK_BOX(content), state->page->view());
  state->page->load(config.content);
  if (config.visible) gtk_widget_show_all(window);
  if (config.visible && config.focused) gtk_window_present(GTK_WINDOW(window));
  logging::debug(logging::targets::shell, "window {} created", config.label);

  if (const auto& hook = state->builder.setup_hook()) {
    if (auto ready = hook(AppHandle(state->host)); !ready)
      return stop_with(*state, G_APPLICATION(app), "error encountered during setup hook: " + ready.error());
  }
}

// Sets up GTK, the host and the router, runs the loop and turns its end into an exit status.
// Failures before the loop starts come back as errors; a failure during activation comes back as a
// status through failed_status.
Result<int> run_on_gtk(Builder& builder, Context context, const RunOptions& options) {
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  // Unlike gtk_init, this reports a missing display to the caller instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display could not be opened");

  // Non-unique, so a second start runs as its own program rather than activating the first.
  // Declared before the state, the application is released after it.
  gtk::GObjectPtr<GtkApplication> app(
      gtk_application_new(context.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  if (!app) return fail(fmt::format("{} is not a valid application identifier", context.identity.identifier));

  auto main = gtk::make_main_queue();
  // Copies the identity, so this has to come before the context is moved into the state.
  auto host = std::make_shared<gtk::GtkHost>(app.get(), context.identity, options.executable,
                                             builder.menu_event_handler(), main);
  ShellState state{builder, std::move(context), options, main, host, nullptr, nullptr, std::nullopt};
  // Reads the permissions from state.context, since the local context has been moved from by now.
  state.router = std::make_unique<Router>(state.context.permissions, builder.plugins(), builder.invoke());
  if (auto built = builder.init_plugins(AppHandle(host)); !built) return fail(built.error());

  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &state);
  // The application sees no arguments: the program takes none of its own.
  char* argv[] = {g_get_prgname() != nullptr ? const_cast<char*>(g_get_prgname()) : nullptr, nullptr};
  int status = g_application_run(G_APPLICATION(app.get()), 1, argv);
  // Tasks may still run and hold the host; from here on they reach no GTK.
  host->stop();
  // A setup failure comes first, then a nonzero status from the loop, then the code given to
  // GtkHost::exit. After exit(3) the loop itself reports 0, so 3 is returned.
  if (state.failed_status) return *state.failed_status;
  return status != 0 ? status : host->exit_status();
}

}  // namespace

Backend gtk::backend() { return run_on_gtk; }

}  // namespace foldmix::shell
