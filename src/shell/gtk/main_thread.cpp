#include "shell/gtk/glib_ptr.hpp"

namespace foldmix::shell::gtk {

void post_to_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace foldmix::shell::gtk
