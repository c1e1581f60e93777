/*
 * Shows GTK's save chooser without blocking and reports the choice through a callback.
 * show_native_dialog moves the callback into a heap-allocated Pending, which on_response takes
 * back when the dialog answers; the dialog is released before the callback runs. In test builds a
 * snapshot may be hooked on: the window's map signal, the frame clock's after-paint and an idle
 * call lead in turn to take_snapshot, which ends by cancelling the dialog, so the usual response
 * path still delivers an answer. answer_from_folder builds an outcome with no dialog at all.
 */
#include "platform/save_as.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#ifdef VEXUL_TEST_BUILD
#include <nlohmann/json.hpp>

#include <fstream>
#endif

namespace vexul::save_as {

std::string filter_name(std::string_view extension) { return "Arquivo " + std::string(extension); }
std::string filter_pattern(std::string_view extension) { return "*." + std::string(extension); }

namespace {

struct Pending {
  Answer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the Pending allocated in show_native_dialog, so it is freed on return even when the
  // answer throws.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Outcome outcome;
  if (response == GTK_RESPONSE_ACCEPT) {
    outcome.kind = Outcome::Kind::chosen;
    // Null means the choice has no local path: the outcome then stays "chosen" with an empty path.
    // The name has to be read before the dialog is destroyed below.
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      outcome.path = std::string(file);
      g_free(file);
    }
  }
  gtk_native_dialog_destroy(dialog);
  // Destroying a native dialog does not drop the reference that its creator owns, so it is
  // released separately.
  g_object_unref(dialog);
  try {
    pending->answer(std::move(outcome));
  } catch (...) {
    // The waiting export learns nothing more; no exception crosses into GTK.
  }
}

#ifdef VEXUL_TEST_BUILD
struct Snapshot {
  std::string file;
  GtkWidget* dialog;
};

gboolean take_snapshot(gpointer data) {
  // The Snapshot travels as a raw pointer through the signal handlers and is freed here, so this
  // must run once for each one.
  std::unique_ptr<Snapshot> shot(static_cast<Snapshot*>(data));
  auto* chooser = GTK_FILE_CHOOSER(shot->dialog);
  nlohmann::json shown = nlohmann::json::object();
  const char* window_title = gtk_window_get_title(GTK_WINDOW(shot->dialog));
  shown["title"] = window_title ? window_title : "";
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  shown["name"] = name ? name : "";
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  const char* filter_text = filter ? gtk_file_filter_get_name(filter) : nullptr;
  shown["filter"] = filter_text ? filter_text : "";
  shown["overwrite_confirmation"] = gtk_file_chooser_get_do_overwrite_confirmation(chooser) == TRUE;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* screen = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  shown["saved"] = screen != nullptr && gdk_pixbuf_save(screen, shot->file.c_str(), "png", nullptr, nullptr) == TRUE;
  if (screen) g_object_unref(screen);
  std::ofstream(shot->file + ".json") << shown.dump() << "\n";
  gtk_dialog_response(GTK_DIALOG(shot->dialog), GTK_RESPONSE_CANCEL);
  // Removes the idle source; a second run would use the freed Snapshot.
  return G_SOURCE_REMOVE;
}

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  // after-paint fires for every frame, so the handler disconnects itself first; otherwise a later
  // frame could queue take_snapshot again with the same pointer.
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), data);
  // The frame's drawing went out before the screen is read on the same display connection.
  g_idle_add(take_snapshot, data);
}

void on_mapped(GtkWidget* dialog, gpointer data) {
  // When photograph_when_shown calls this directly for a window already mapped, no handler is
  // connected and this does nothing.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_mapped), data);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(dialog);
  if (clock == nullptr) {
    take_snapshot(data);
    return;
  }
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), data);
  // Requests a new frame, so after-paint comes even if the window has already been drawn.
  gtk_widget_queue_draw(dialog);
}

void photograph_when_shown(const std::string& file) {
  // The native object is not itself a widget, so its window is looked up among the toplevels by
  // type and title. If none matches, no snapshot is taken and the dialog stays open.
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    auto* window = GTK_WIDGET(at->data);
    const char* shown = gtk_window_get_title(GTK_WINDOW(window));
    if (!GTK_IS_FILE_CHOOSER(window) || shown == nullptr || std::string_view(shown) != title) continue;
    auto* shot = new Snapshot{file, window};
    if (gtk_widget_get_mapped(window)) on_mapped(window, shot);
    else g_signal_connect(window, "map", G_CALLBACK(on_mapped), shot);
    break;
  }
  // Frees the list only; the windows in it are not owned here.
  g_list_free(windows);
}
#endif

}  // namespace

void show_native_dialog(const Request& request, Answer answer) {
  // The title is a string_view, so it is copied into a string to get the terminated text that GTK
  // expects.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(std::string(title).c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // A name without an extension (a saved proof called "comprovante") offers every file.
  if (!request.extension.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_name(request.extension).c_str());
    gtk_file_filter_add_pattern(filter, filter_pattern(request.extension).c_str());
    // The chooser takes ownership of the new filter's floating reference, so there is no unref
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  // Connected before the dialog is shown, so no response can be missed. From here on_response owns
  // the Pending and releases the dialog.
  g_signal_connect(native, "response", G_CALLBACK(on_response), new Pending{std::move(answer)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
#ifdef VEXUL_TEST_BUILD
  if (const char* file = dialog_snapshot_file()) photograph_when_shown(file);
#endif
}

Outcome answer_from_folder(const Request& request, const char* folder) {
  if (folder == nullptr || *folder == '\0') return {};
  // Folder "/tmp/out" and name "a.pdf" give "/tmp/out/a.pdf"; whether that file exists is not
  // checked.
  return {Outcome::Kind::chosen, (std::filesystem::path(folder) / request.proposed_name).string()};
}

#ifdef VEXUL_TEST_BUILD
const char* test_folder() {
  const char* folder = std::getenv("VEXUL_TEST_SAVE_AS");
  // A variable that is set but empty counts as not set.
  return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

const char* dialog_snapshot_file() {
  const char* file = std::getenv("VEXUL_TEST_SAVE_AS_SNAPSHOT");
  return file != nullptr && *file != '\0' ? file : nullptr;
}
#endif

}  // namespace vexul::save_as
