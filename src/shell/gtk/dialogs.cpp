/*
 * Builds GTK 3 message boxes and file choosers from the shell's dialog descriptions. Showing a
 * dialog does not wait for it: the call returns with the dialog on screen, and the answer comes
 * later through the "response" signal. There connect_response reads the result from the widget,
 * destroys the widget and only then calls the caller's function. The response ids given to the
 * buttons must therefore agree with the ones the reading functions test for.
 */
#include "shell/gtk/dialogs.hpp"

#include "shell/gtk/glib_ptr.hpp"

#include <filesystem>

namespace foldmix::shell::gtk {
namespace {

// Info leaves the switch and shares the final return, so a value outside the enum also shows as
// information. With no default label, compilers can warn when a new kind is not handled.
GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::warning: return GTK_MESSAGE_WARNING;
    case DialogKind::error: return GTK_MESSAGE_ERROR;
    case DialogKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

// These are standard icon theme names, looked up in the user's theme. A new kind needs an entry
// both here and in message_type.
const char* icon_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::warning: return "dialog-warning";
    case DialogKind::error: return "dialog-error";
    case DialogKind::info: break;
  }
  return "dialog-information";
}

// GTK 3 message boxes no longer draw the kind's icon on their own.
void show_kind_icon(GtkMessageDialog* box, DialogKind kind) {
  // GTK marks the image setter as deprecated; the two macros silence that warning for this call
  // alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(box, gtk_image_new_from_icon_name(icon_name(kind), GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Adds the refusing button before the confirming one. The underscore marks the access key, so
// "_Yes" answers to Alt+Y. With DialogButtons::ok there is no refusing button and cancel_label
// goes unused.
void add_buttons(GtkDialog* box, const MessageDialog& dialog) {
  const char* confirm = dialog.buttons == DialogButtons::yes_no ? "_Yes" : "_OK";
  const char* refuse = dialog.buttons == DialogButtons::yes_no ? "_No" : "_Cancel";
  if (dialog.buttons != DialogButtons::ok)
    gtk_dialog_add_button(box, dialog.cancel_label ? dialog.cancel_label->c_str() : refuse, GTK_RESPONSE_CANCEL);
  GtkWidget* confirming = gtk_dialog_add_button(box, dialog.ok_label ? dialog.ok_label->c_str() : confirm, GTK_RESPONSE_OK);
  // Has to follow the adding of the button, because GTK looks for an existing button with this
  // response.
  gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
  // Return confirms, wherever the focus would start; Escape answers as
  // closing the dialog does (the dialog's own binding: not confirmed).
  gtk_widget_grab_focus(confirming);
}

// Calls `done` with what `read` makes of the response. The signal connection owns Pending and
// deletes it when the handler goes. If the dialog is destroyed without a response, as a message
// box is along with its parent, `done` is dropped uncalled; in show_message_and_wait that breaks
// the promise and ends the wait.
template <class Answer>
void connect_response(GtkWidget* widget, std::function<void(Answer)> done,
                      Answer (*read)(GtkWidget*, gint response)) {
  struct Pending {
    std::function<void(Answer)> done;
    Answer (*read)(GtkWidget*, gint);
  };
  auto* pending = new Pending{std::move(done), read};
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkWidget* self, gint response, gpointer data) {
        auto* waiting = static_cast<Pending*>(data);
        // Taken out before the widget and its handlers go. A moved-from std::function has no
        // specified content, so it is cleared explicitly; a further response would then find
        // nothing to call.
        auto answer_with = std::move(waiting->done);
        waiting->done = nullptr;
        // The read must come before the destroy, since the chosen names are held by the chooser.
        Answer answer = waiting->read(self, response);
        gtk_widget_destroy(self);
        if (answer_with) answer_with(std::move(answer));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
}

// Any response but accept, closing the window included, counts as cancelled.
ChosenFiles chosen_files(GtkWidget* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
  for (GSList* file = files; file != nullptr; file = file->next) {
    // Copies the name before it is freed. GTK hands over both the strings and the list, so each is
    // released here.
    paths.emplace_back(static_cast<char*>(file->data));
    g_free(file->data);
  }
  g_slist_free(files);
  return paths;
}

// An existing folder is simply opened. Otherwise, when saving, "/tmp/a.txt" opens /tmp and
// proposes "a.txt", while a bare "a.txt" has no parent and sets only the name. When opening, the
// path selects that file.
void apply_default_path(GtkFileChooser* chooser, const FileDialog& dialog) {
  if (!dialog.default_path) return;
  std::filesystem::path path(*dialog.default_path);
  std::error_code error;
  // The error_code form does not throw; a path that is missing or cannot be examined counts as not
  // a folder.
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (dialog.mode == FileDialog::Mode::save) {
    if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

void add_filters(GtkFileChooser* chooser, const FileDialog& dialog) {
  for (const FileFilter& wanted : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

}  // namespace

// Without a title the text itself becomes the heading, and no secondary text is set, or it would
// appear twice. The returned box destroys itself on its response, so the pointer must not be used
// after that.
GtkWidget* show_message_dialog(GtkWindow* parent, const MessageDialog& dialog, std::function<void(bool)> done) {
  const bool has_title = !dialog.title.empty();
  // The texts go in as data, never as markup or a format string.
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                          has_title ? dialog.title.c_str() : dialog.text.c_str());
  if (has_title) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  show_kind_icon(GTK_MESSAGE_DIALOG(box), dialog.kind);
  add_buttons(GTK_DIALOG(box), dialog);
  connect_response<bool>(box, std::move(done), +[](GtkWidget*, gint response) {
    return response == GTK_RESPONSE_OK;
  });
  gtk_widget_show_all(box);
  gtk_window_present(GTK_WINDOW(box));
  return box;
}

void show_file_dialog(GtkWindow* parent, const FileDialog& dialog, std::function<void(ChosenFiles)> done) {
  const bool saving = dialog.mode == FileDialog::Mode::save;
  // Saving takes precedence over `directory`.
  GtkFileChooserAction action = saving             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = dialog.title ? dialog.title->c_str() : (saving ? "Save File" : "Open File");
  GtkWidget* chooser = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                   saving ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  // GTK does not accept multiple selection when saving; file_dialog_from_args has already cleared
  // the flag for that mode.
  gtk_file_chooser_set_select_multiple(files, dialog.multiple ? TRUE : FALSE);
  // Takes effect only when saving, so it can be set for every mode.
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  apply_default_path(files, dialog);
  add_filters(files, dialog);
  connect_response<ChosenFiles>(chooser, std::move(done), &chosen_files);
  gtk_widget_show_all(chooser);
}

}  // namespace foldmix::shell::gtk
