#include "desktop/webkit/webkit_backend.h"

#include "platform/atomic_file.h"
#include "platform/data_folders.h"
#include "platform/save_as.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/uuid.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexul::desktop::webkit {

namespace {

// The page's channel; the bridge script posts to window.webkit.messageHandlers.vexul.
constexpr const char* handler_name = "vexul";

#ifdef VEXUL_TEST_BUILD
std::atomic<bool> automation_allowed{false};
#endif

void log_line(const std::string& line) { log_sink::write_log_line(line); }

// Every toolkit callback runs its body through this: nothing escapes into C.
template <class F>
void guarded(const char* where, F&& body) {
  try {
    body();
  } catch (...) {
    log_line(std::string("desktop: ") + where + " failed: " + current_exception_text());
  }
}

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

bool driven_by_automation() {
#ifdef VEXUL_TEST_BUILD
  return automation_allowed.load();
#else
  return false;
#endif
}

// An environment variable set for as long as the object lives, then put back as it was.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WebkitBackend;

struct MainTask {
  std::function<void()> work;
  const std::atomic<bool>* ended;
};

gboolean run_main_task(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  if (!task->ended->load()) guarded("main-thread task", [&] { task->work(); });
  return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) {
  guarded("main-thread task release", [&] { delete static_cast<MainTask*>(data); });
}

class NativeWindow : public BackendWindow {
 public:
  NativeWindow(Application& app, const std::shared_ptr<detail::WindowState>& state) : app_(app), state_(state) {}

  void attach(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* manager) {
    window_ = window;
    view_ = view;
    manager_ = manager;
  }

  void show() override {
    if (window_) gtk_widget_show_all(window_);
  }
  void set_focus() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  double scale_factor() override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
  // GTK 3 sizes a window in application pixels; the physical size is that times the scale.
  PhysicalSize inner_size() override {
    if (!window_) return {};
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const double scale = scale_factor();
    return {width * scale, height * scale};
  }
  GtkWidget* widget() const { return window_; }
  void close() override {
    if (window_) gtk_widget_destroy(window_);
  }
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    if (!view_) return;
    const std::string script = "window.__VEXUL__ && window.__VEXUL__._dispatch(" +
                               nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               ", " + payload_json + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

#ifdef VEXUL_TEST_BUILD
  struct ScriptDone {
    std::function<void(bool, std::string)> done;
  };
  void run_script(const std::string& body, std::function<void(bool, std::string)> done) override {
    if (!view_) return done(false, "window closed");
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ScriptDone> pending(static_cast<ScriptDone*>(data));
          guarded("script result", [&] {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
              std::string text = error ? error->message : "script failed";
              if (error) g_error_free(error);
              pending->done(false, text);
              return;
            }
            char* json = jsc_value_to_json(value, 0);
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            pending->done(true, text);
          });
        },
        new ScriptDone{std::move(done)});
  }
  void snapshot_png(const std::filesystem::path& file, std::function<void(bool, std::string)> done) override {
    if (!view_) return done(false, "window closed");
    struct Pending {
      std::filesystem::path file;
      std::function<void(bool, std::string)> done;
    };
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          guarded("snapshot", [&] {
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
              std::string text = error ? error->message : "snapshot failed";
              if (error) g_error_free(error);
              pending->done(false, text);
              return;
            }
            const cairo_status_t status = cairo_surface_write_to_png(surface, pending->file.c_str());
            cairo_surface_destroy(surface);
            pending->done(status == CAIRO_STATUS_SUCCESS, cairo_status_to_string(status));
          });
        },
        new Pending{file, std::move(done)});
  }
#endif

  std::shared_ptr<detail::WindowState> state() const { return state_.lock(); }
  Application& app() { return app_; }
  WebKitWebView* view() const { return view_; }

  // The toolkit is destroying the window: no signal may reach us after this.
  void detach() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (manager_) g_signal_handlers_disconnect_by_data(manager_, this);
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    window_ = nullptr;
    view_ = nullptr;
    manager_ = nullptr;
  }

 private:
  Application& app_;
  std::weak_ptr<detail::WindowState> state_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
};

// A page call: answered later, from the reply channel, on the main thread.
// Bytes that own the text's buffer, freed with them: an answer of tens of megabytes is not copied.
GBytes* bytes_owning(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer kept) { delete static_cast<std::string*>(kept); }, owned);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// One pending sweep of kept answers at a time, so an answer its page never fetched is not held
// past about two lifetimes; the backend removes it when it goes.
struct AnswerSweep {
  Application* app = nullptr;
  guint source = 0;
};
AnswerSweep answer_sweep;  // main thread

void sweep_kept_answers_later(Application& app) {
  if (answer_sweep.source != 0) return;
  answer_sweep.app = &app;
  answer_sweep.source = g_timeout_add_seconds(
      static_cast<guint>(kept_answer_lifetime.count()) + 1,
      [](gpointer) -> gboolean {
        bool again = false;
        guarded("kept answers sweep", [&] { again = answer_sweep.app->drop_expired_answers() > 0; });
        if (!again) answer_sweep.source = 0;
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      nullptr);
}

// A page of the packaged interface fetches from its own origin; any other page keeps the reply.
bool on_packaged_origin(const std::optional<std::string>& url) {
  return url && url->starts_with(std::string(asset_origin) + "/");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  bool taken = false;
  guarded("script message", [&] {
    auto state = self->state();
    if (!state) return;
    char* text = jsc_value_to_string(value);
    std::string message = text_or_empty(text);
    g_free(text);
    if (const char* uri = webkit_web_view_get_uri(self->view())) state->set_url(uri);
    std::shared_ptr<PendingReply> pending(new PendingReply{webkit_script_message_reply_ref(reply),
                                                           JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    taken = true;
    Application& app = self->app();
    std::weak_ptr<detail::WindowState> asking = state;
    app.handle_invoke(state, message, [pending, asking, &app](bool ok, std::string answer) {
      std::string framed;
      // A large answer is kept for the page to fetch: the reply would copy it into a string of
      // this process's script engine, serialize that for the web process and make it again there
      // (for a report of 80 MB the program peaked past 1.3 GB, and the way took a second more than
      // a fetch); a fetch streams it.
      if (auto window = asking.lock();
          ok && answer.size() >= kept_answer_threshold && window && on_packaged_origin(window->current_url())) {
        framed = "2" + app.keep_answer(window, std::move(answer));
        sweep_kept_answers_later(app);
      } else {
        // The answer's own buffer, framed in place, becomes the reply's bytes.
        framed = std::move(answer);
        framed.insert(framed.begin(), ok ? '1' : '0');
      }
      GBytes* bytes = bytes_owning(std::move(framed));
      JSCValue* result = jsc_value_new_string_from_bytes(pending->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
  });
  if (!taken) webkit_script_message_reply_return_error_message(reply, "Operação interrompida");
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the toolkit's default
  }
  bool allow = false;
  bool download = false;
  guarded("navigation guard", [&] {
    auto state = self->state();
    if (!state) return;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Never a new window; an allowed request loads in this web view, through the guard again.
      if (self->app().allow_new_window(state, uri)) webkit_web_view_load_uri(view, uri.c_str());
      return;
    }
    // A file the page made itself (an anchor with `download` to its own blob: or data: address),
    // on the operator's click, is saved, never shown; a page cannot open the dialog by itself.
    download = webkit_navigation_action_is_user_gesture(action) && self->app().allow_download(state, uri);
    if (!download) allow = self->app().allow_navigation(state, uri);
  });
  if (download) webkit_policy_decision_download(decision);
  else if (allow) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A page's file being saved: where the operator chose, written to a temporary file beside it and
// renamed over it once whole, so a failed download leaves an existing file as it was.
struct SavedDownload {
  std::filesystem::path target;
  std::filesystem::path temporary;
  bool failed = false;
};

constexpr const char* download_key = "vexul-download";

// The failure is told in a dialog of its own, in the file export's words: the page that started
// the download hears nothing.
void show_download_failure(const std::string& text) {
  log_line("desktop: download failed: " + text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(save_as::title).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// The base name the page proposed, without folders or control characters; "arquivo" when none.
std::string proposed_download_name(const char* suggested) {
  std::string name = text_or_empty(suggested);
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (name.empty() || name == "." || name == "..") name = "arquivo";
  return name;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  guarded("download failure", [&] {
    auto* saved = static_cast<SavedDownload*>(g_object_get_data(G_OBJECT(download), download_key));
    if (saved) {
      saved->failed = true;
      std::error_code ignored;
      std::filesystem::remove(saved->temporary, ignored);
    }
    const bool cancelled =
        error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    if (!cancelled) {
      show_download_failure(std::string("Não foi possível gravar o arquivo: ") +
                            (error && error->message ? error->message : "erro desconhecido"));
    }
  });
}

void on_download_finished(WebKitDownload* download, gpointer) {
  guarded("download end", [&] {
    auto* saved = static_cast<SavedDownload*>(g_object_get_data(G_OBJECT(download), download_key));
    if (!saved || saved->failed) return;
    if (const std::error_code error = atomic_file::move_into_place(saved->temporary, saved->target)) {
      std::error_code ignored;
      std::filesystem::remove(saved->temporary, ignored);
      show_download_failure("Não foi possível gravar o arquivo: " + error.message());
      return;
    }
    log_line("desktop: download saved");
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  guarded("page-load handler", [&] {
    if (auto state = self->state()) {
      self->app().page_loaded(state, event == WEBKIT_LOAD_STARTED ? PageLoad::started : PageLoad::finished,
                              text_or_empty(webkit_web_view_get_uri(view)));
    }
  });
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("uri change", [&] {
    if (auto state = self->state()) state->set_url(text_or_empty(webkit_web_view_get_uri(view)));
  });
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("web process end", [&] {
    auto state = self->state();
    log_line("desktop: web process of " + (state ? state->label : std::string("?")) + " ended, reason " +
             std::to_string(static_cast<int>(reason)));
  });
  return FALSE;
}

// The page's own paper: WebKitGTK prints on the dialog's paper and ignores CSS @page, so the size
// and margins the page declares in its @page rule (millimetres) become the print's page setup.
constexpr const char* page_rule_script = R"JS((() => {
  let size = '', margin = '';
  for (const sheet of document.styleSheets) {
    let rules;
    try { rules = sheet.cssRules; } catch (e) { continue; }
    for (const rule of rules) {
      if (rule instanceof CSSPageRule) {
        size = rule.style.getPropertyValue('size') || size;
        margin = rule.style.getPropertyValue('margin') || margin;
      }
    }
  }
  return size + '|' + margin;
})())JS";

std::vector<double> millimetres(const std::string& text) {
  std::vector<double> values;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (word.size() > 2 && word.compare(word.size() - 2, 2, "mm") == 0) {
      try {
        values.push_back(std::stod(word.substr(0, word.size() - 2)));
      } catch (const std::exception&) {
        return {};
      }
    } else if (!word.empty()) {
      return {};
    }
    at = end;
  }
  return values;
}

void print_with_page_rule(WebKitWebView* view, const std::string& rule) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  const auto bar = rule.find('|');
  const auto size = millimetres(rule.substr(0, bar));
  if (size.size() == 2 && size[0] > 0 && size[1] > 0) {
    GtkPaperSize* paper = gtk_paper_size_new_custom("vexul-page", "Página", size[0], size[1], GTK_UNIT_MM);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    auto margins = bar == std::string::npos ? std::vector<double>{} : millimetres(rule.substr(bar + 1));
    if (margins.size() == 1) margins = {margins[0], margins[0], margins[0], margins[0]};
    if (margins.size() == 2) margins = {margins[0], margins[1], margins[0], margins[1]};
    if (margins.size() == 3) margins = {margins[0], margins[1], margins[2], margins[1]};
    if (margins.size() == 4) {
      gtk_page_setup_set_top_margin(setup, margins[0], GTK_UNIT_MM);
      gtk_page_setup_set_right_margin(setup, margins[1], GTK_UNIT_MM);
      gtk_page_setup_set_bottom_margin(setup, margins[2], GTK_UNIT_MM);
      gtk_page_setup_set_left_margin(setup, margins[3], GTK_UNIT_MM);
    }
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    gtk_paper_size_free(paper);
  }
#ifdef VEXUL_TEST_BUILD
  // A test build writes the print to a PDF file instead of showing the dialog.
  if (const char* file = std::getenv("VEXUL_TEST_PRINT_PDF"); file != nullptr && *file != '\0') {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    webkit_print_operation_print(operation);
    g_object_unref(operation);
    return;
  }
#endif
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  g_object_unref(operation);
}

// The page asked to print: its @page rule is read, then the print runs with it.
void print_page(WebKitWebView* view) {
  g_object_ref(view);
  webkit_web_view_evaluate_javascript(
      view, page_rule_script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        auto* view = WEBKIT_WEB_VIEW(source);
        guarded("print", [&] {
          std::string rule;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr)) {
            char* text = jsc_value_to_string(value);
            rule = text ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          print_with_page_rule(view, rule);
        });
        g_object_unref(view);
      },
      nullptr);
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
  print_page(view);
  return TRUE;
}

#ifdef VEXUL_TEST_BUILD
// WebKit ignores window.print() in a page controlled by automation: no "print" signal, no
// afterprint. A driven view's page gets a window.print() that posts here instead, and it prints
// as the signal would; the print operation then brings afterprint as it does for the product.
constexpr const char* automation_print_handler = "vexulAutomationPrint";
constexpr const char* automation_print_script =
    "window.print = function print() { window.webkit.messageHandlers.vexulAutomationPrint.postMessage(''); };";

void on_automation_print(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("automation print", [&] {
    if (WebKitWebView* view = self->view()) print_page(view);
  });
}

void route_print_under_automation(WebKitUserContentManager* manager, NativeWindow* self) {
  WebKitUserScript* script = webkit_user_script_new(automation_print_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::vexulAutomationPrint", G_CALLBACK(on_automation_print), self);
  webkit_user_content_manager_register_script_message_handler(manager, automation_print_handler);
}
#endif

// The frame's close button or the system: the page decides when it listens for the request.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  bool keep = false;
  guarded("close request", [&] {
    if (auto state = self->state()) keep = self->app().close_requested(state);
  });
  return keep ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("window close", [&] {
    auto state = self->state();
    self->detach();
    if (state) self->app().window_closed(state);
  });
}

void on_menu_activate(GtkMenuItem* item, gpointer data) {
  auto* app = static_cast<Application*>(data);
  guarded("menu entry", [&] {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vexul-menu-id"));
    if (id) app->menu_activated(id);
  });
}

struct SchemeSource {
  Application* app;
  std::string scheme;
};

std::string window_label_of(WebKitWebView* view) {
  if (!view) return {};
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "vexul-label"));
  return text_or_empty(label);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = static_cast<SchemeSource*>(data);
  bool finished = false;
  guarded("scheme request", [&] {
    SchemeRequest in;
    in.uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
    in.path = text_or_empty(webkit_uri_scheme_request_get_path(request));
    if (in.path.empty()) in.path = "/";
    std::string rest = in.uri.substr(0, in.uri.find('#'));
    if (auto q = rest.find('?'); q != std::string::npos) in.query = rest.substr(q + 1);
    in.method = text_or_empty(webkit_uri_scheme_request_get_http_method(request));
    if (in.method.empty()) in.method = "GET";
    in.window_label = window_label_of(webkit_uri_scheme_request_get_web_view(request));

    SchemeResponse out = source->app->handle_scheme(source->scheme, in);
    // The body's own buffer is streamed, not copied: a kept answer is tens of megabytes.
    const auto length = static_cast<gint64>(out.body.size());
    GBytes* bytes = bytes_owning(std::move(out.body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(out.status),
                                          soup_status_get_phrase(static_cast<guint>(out.status)));
    if (!out.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, out.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : out.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    finished = true;
  });
  if (!finished) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request failed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

class WebkitBackend : public Backend {
 public:
  // Drawn uncomposited, this process never needs GL: the web process paints and the window shows
  // its pictures with cairo. Yet the toolkit probes GLX when it opens the display, and WebKit opens
  // an EGL display for its context and first view; each loads Mesa's driver, which on a computer
  // without a GPU driver is LLVM-based and cost this process some 28 MB of PSS. So neither finds a
  // GL driver while it starts: GDK_GL is read once, by the toolkit's start, and libglvnd lists its
  // EGL drivers once, at the first EGL call. The web process starts later, with the environment
  // put back, and keeps its own EGL display.
  WebkitBackend() : main_thread_(std::this_thread::get_id()) {
    if (!driven_by_automation()) without_egl_.emplace("__EGL_VENDOR_LIBRARY_FILENAMES", "");
    std::optional<ScopedEnvironment> without_gl;
    if (!driven_by_automation()) without_gl.emplace("GDK_GL", "disable");
    if (!gtk_init_check(nullptr, nullptr)) throw Failure("Tela indisponível para abrir a janela (DISPLAY)");
  }

  ~WebkitBackend() override {
    if (answer_sweep.source != 0) g_source_remove(answer_sweep.source);
    answer_sweep = {};
  }

  void post_to_main(std::function<void()> task) override {
    if (ended_.load()) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(task), &ended_}, free_main_task);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

#ifdef VEXUL_TEST_BUILD
  // A test build answers from VEXUL_TEST_SAVE_AS when it is set, without a dialog, unless the
  // dialog itself is to be photographed.
  void ask_save_as(const save_as::Request& request, save_as::Answer answer) override {
    if (save_as::test_folder() != nullptr && save_as::dialog_snapshot_file() == nullptr) {
      answer(save_as::answer_from_folder(request, save_as::test_folder()));
      return;
    }
    save_as::show_native_dialog(request, std::move(answer));
  }
#endif

  std::unique_ptr<BackendWindow> open_window(Application& app, const std::shared_ptr<detail::WindowState>& state,
                                             const WindowOptions& options, BackendWindow* owner) override {
    ensure_context(app);
    auto native = std::make_unique<NativeWindow>(app, state);
    GtkWidget* owner_widget = owner ? static_cast<NativeWindow*>(owner)->widget() : nullptr;
    if (owner && !owner_widget) throw std::runtime_error("the owner window `" + options.owner + "` has no handle");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(options.width)),
                                static_cast<int>(std::lround(options.height)));
    if (owner_widget) {
      gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner_widget));
      gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    }
    if (options.min_width > 0 || options.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(std::lround(options.min_width));
      geometry.min_height = static_cast<int>(std::lround(options.min_height));
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    if (options.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string bridge = app.bridge_script(state->label);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // Every window of an automated run belongs to the driver's session (same context, controlled by
    // automation), so its window handles reach the sale and edit windows too; the main one is what
    // the session gets when it asks for its first view.
    const bool automated = driven_by_automation();
    // Forms and lists need no GPU compositing; on a computer whose GL is software (no GPU driver)
    // it cost the web process a second of CPU and tens of megabytes at start. WebDriver's
    // screenshots only work on a composited view, so a driven window keeps it.
    if (!automated) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              manager, "settings", settings, "is-controlled-by-automation",
                                              automated ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    without_egl_.reset();
    g_object_set_data_full(G_OBJECT(view), "vexul-label", g_strdup(state->label.c_str()), g_free);
#ifdef VEXUL_TEST_BUILD
    if (automated) {
      if (state->label == "main" && automation_view_ == nullptr) {
        automation_view_ = view;
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&automation_view_));
      }
      // Ending the session (or WebDriver's Close Window) closes the view: the window closes with
      // it, as the operator's would.
      g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    }
#endif

    NativeWindow* self = native.get();
    g_signal_connect(manager, "script-message-with-reply-received::vexul", G_CALLBACK(on_script_message), self);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
#ifdef VEXUL_TEST_BUILD
    if (automated) route_print_under_automation(manager, self);
#endif
    g_object_unref(manager);  // the view keeps it
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(view, "create", G_CALLBACK(on_create), self);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), self);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self);
    g_signal_connect(view, "print", G_CALLBACK(on_print), self);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), self);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self);

    if (!options.menu.empty()) {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      GtkWidget* bar = gtk_menu_bar_new();
      for (const auto& item : options.menu) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data_full(G_OBJECT(entry), "vexul-menu-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(on_menu_activate), &app);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), entry);
      }
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(window), box);
    } else {
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    }
    native->attach(window, view, manager);

    webkit_web_view_load_uri(view, options.url.c_str());
    if (options.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (options.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (options.visible) {
      gtk_widget_show_all(window);
      if (options.focused) gtk_window_present(GTK_WINDOW(window));
    }
    return native;
  }

  // The web context (and with it the web process and its data folder) appears with the first
  // window, after the setup hook has checked the data folder.
  int run(Application&, std::function<void()> ready) override {
    post_to_main(std::move(ready));
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    gtk_main();
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    // Work still queued is released unrun, so no thread keeps waiting for the main thread.
    ended_ = true;
    for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    return quit_code().value_or(0);
  }

  void quit(int code) override {
    {
      std::lock_guard lock(mutex_);
      if (!code_) code_ = code;
    }
    if (ended_.load()) return;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }

 private:
  std::optional<int> quit_code() const {
    std::lock_guard lock(mutex_);
    return code_;
  }

  // Only the page's own files reach a download (the policy decision above); anything else the web
  // view would save is cancelled.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guarded("download start", [&] {
      const std::string uri = text_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download)));
      if (!uri.starts_with("blob:") && !uri.starts_with("data:")) {
        log_line("desktop: download refused");
        webkit_download_cancel(download);
        return;
      }
      g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
      g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
      g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
    });
  }

  // The same Save As dialog as the file export, answered later: the download waits for it.
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<WebkitBackend*>(data);
    bool asked = false;
    guarded("download destination", [&] {
      const std::string name = proposed_download_name(suggested);
      const auto dot = name.rfind('.');
      save_as::Request request{name, dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1)};
      g_object_ref(download);
      asked = true;
      self->ask_save_as(request, [download](save_as::Outcome outcome) {
        guarded("download choice", [&] { choose_destination(download, outcome); });
        g_object_unref(download);
      });
    });
    if (!asked) webkit_download_cancel(download);
    return TRUE;
  }

  static void choose_destination(WebKitDownload* download, const save_as::Outcome& outcome) {
    if (outcome.kind == save_as::Outcome::Kind::cancelled) {
      webkit_download_cancel(download);
      return;
    }
    if (outcome.kind == save_as::Outcome::Kind::failed || !outcome.path || outcome.path->empty()) {
      webkit_download_cancel(download);
      show_download_failure(outcome.kind == save_as::Outcome::Kind::failed
                                ? "Não foi possível abrir Salvar como (" + std::to_string(outcome.code) + ")"
                                : "Destino inválido");
      return;
    }
    auto* saved = new SavedDownload{*outcome.path, *outcome.path + ".vexul-" + uuid::new_v4() + ".tmp"};
    g_object_set_data_full(G_OBJECT(download), download_key, saved,
                           [](gpointer p) { delete static_cast<SavedDownload*>(p); });
    gchar* destination = g_filename_to_uri(saved->temporary.c_str(), nullptr, nullptr);
    if (destination == nullptr) {
      webkit_download_cancel(download);
      show_download_failure("Destino inválido");
      return;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, destination);
    g_free(destination);
  }

  void ensure_context(Application& app) {
    if (context_) return;
    // Local storage and caches live beside the shop's data, private to this user.
    const auto base = app.local_data_folder() / "webview";
    data_folders::ensure_private_folder(base);
    const std::string data_dir = (base / "data").string();
    const std::string cache_dir = (base / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
#ifdef VEXUL_TEST_BUILD
    if (automation_allowed.load()) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
      log_line("desktop: automation allowed");
    }
#endif
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const auto& scheme : app.scheme_names()) {
      webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request,
                                             new SchemeSource{&app, scheme},
                                             [](gpointer data) { delete static_cast<SchemeSource*>(data); });
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    for (const auto& [host, pem] : app.trusted_certificates()) allow_certificates(host, pem);
  }

  // Each certificate of the PEM text is accepted from that host alone; one that does not parse is
  // logged and skipped, so the web view then refuses the host as it would any unknown one.
  void allow_certificates(const std::string& host, const std::string& pem) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
      const std::size_t stop = pem.find(end, at);
      if (stop == std::string::npos) break;
      const std::string block = pem.substr(at, stop + end.size() - at);
      GError* error = nullptr;
      GTlsCertificate* certificate = g_tls_certificate_new_from_pem(block.c_str(), -1, &error);
      if (certificate == nullptr) {
        log_line("desktop: trusted certificate unreadable");
        if (error) g_error_free(error);
        continue;
      }
      webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
      g_object_unref(certificate);
    }
  }

#ifdef VEXUL_TEST_BUILD
  static void on_view_close(WebKitWebView*, gpointer window) {
    guarded("automation close", [&] { gtk_widget_destroy(GTK_WIDGET(window)); });
  }
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebkitBackend*>(data);
    WebKitWebView* view = nullptr;
    guarded("automation view", [&] {
      view = self->automation_view_;
      log_line(view ? "desktop: automation session got the main window" : "desktop: automation session without window");
    });
    return view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    guarded("automation start", [&] {
      WebKitApplicationInfo* info = webkit_application_info_new();
      webkit_application_info_set_name(info, "vexul");
      webkit_automation_session_set_application_info(session, info);
      webkit_application_info_unref(info);
      g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
      log_line("desktop: automation session started");
    });
  }
  WebKitWebView* automation_view_ = nullptr;
#endif

  const std::thread::id main_thread_;
  std::optional<ScopedEnvironment> without_egl_;
  WebKitWebContext* context_ = nullptr;
  mutable std::mutex mutex_;
  std::optional<int> code_;
  bool running_ = false;
  std::atomic<bool> ended_{false};
};

}  // namespace

std::shared_ptr<Backend> make_webkit_backend() { return std::make_shared<WebkitBackend>(); }

#ifdef VEXUL_TEST_BUILD
void allow_automation() { automation_allowed = true; }
bool automation_requested() { return automation_allowed.load(); }
#endif

}  // namespace vexul::desktop::webkit
