/*
 * Deleters and unique_ptr aliases that release a GObject reference, GLib memory or a GError at
 * scope end; a holder takes over a reference already owned and adds none.
 */
#pragma once

// RAII holders for GLib-owned values.

#include <glib-object.h>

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

}  // namespace foldmix::shell::gtk
