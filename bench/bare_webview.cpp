// The floor of the start-up benchmark: one GTK window of the main window's size with one WebKitGTK
// view (its own web context and data folder, as the program's) loading a one-line page. Prints
// "loaded" when the page has loaded and runs until it is killed.
//
//   bare_webview <data folder> [composited|uncomposited]
//
// "composited" (the default) is WebKit's own choice; "uncomposited" draws without GPU compositing,
// as the program's windows do when no WebDriver drives them, so the two compare like for like.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::puts("loaded");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "composited";
  if ((argc != 2 && argc != 3) || (mode != "composited" && mode != "uncomposited")) {
    std::fputs("usage: bare_webview <data folder> [composited|uncomposited]\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  const std::string base = argv[1];
  const std::string data = base + "/data";
  const std::string cache = base + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitSettings* settings = webkit_settings_new();
  if (mode == "uncomposited") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!doctype html><p>VEXUL</p>", "file:///");
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
