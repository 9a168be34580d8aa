#include "shell/gtk/main_thread.hpp"

#include <glib.h>

namespace foldmix::shell::gtk {

std::shared_ptr<MainQueue> make_main_queue() {
  // An idle source, never g_main_context_invoke: with the loop ended nobody
  // owns the context, and invoke would run the jobs on the posting thread.
  return std::make_shared<MainQueue>([](std::shared_ptr<MainQueue> queue) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->run_pending();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainQueue>(std::move(queue)),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  });
}

}  // namespace foldmix::shell::gtk
