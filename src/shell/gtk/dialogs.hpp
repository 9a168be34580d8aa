#pragma once

// Native GTK dialogs for the program's dialog descriptions. Both are modal
// for `parent` and answer once, on the main thread, when dismissed.

#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace foldmix::shell::gtk {

// The title is the dialog's heading (and window title), the text below it.
GtkWidget* show_message_dialog(GtkWindow* parent, const MessageDialog& dialog, std::function<void(bool)> done);

void show_file_dialog(GtkWindow* parent, const FileDialog& dialog, std::function<void(ChosenFiles)> done);

}  // namespace foldmix::shell::gtk
