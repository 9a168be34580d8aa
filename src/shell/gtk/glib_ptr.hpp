#pragma once

// RAII holders for GLib-owned values.

#include <glib-object.h>

#include <functional>
#include <memory>

namespace foldmix::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Runs `work` on the main loop's thread: at once when called there,
// otherwise as soon as the loop gets to it.
void post_to_main(std::function<void()> work);

}  // namespace foldmix::shell::gtk
