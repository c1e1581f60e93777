#pragma once

// Our desktop framework: the application, its windows and the channel between page and native
// code. The core here knows no toolkit; a Backend (webkit/ for the product, headless/ for tests)
// gives it windows and a main loop.
//
//   Builder           plugin(), manage<T>(), command_handler(), permission_check(),
//                     register_uri_scheme(), setup(), on_menu_event(), build(context, backend).
//   Application       run(); exit(code); managed state by type (manage<T>, state<T>, try_state<T>);
//                     windows by label (create_window refuses a taken label, get_window), a window
//                     may be owned by another (kept above it, destroyed with it);
//                     emit(event, payload) to every window's listeners, emit_to(label, ...) to one
//                     label's; runtime().
//   Window            a handle by label, usable from any thread: url(), show(), set_focus(), close();
//                     unminimize(); scale_factor() and inner_size() asked of the window and waited
//                     for; on_event() handlers told of a close request and of its destruction.
//   WindowHooks       per window: navigation guard, new-window handler (refused by default),
//                     page-load handler, hook on packaged-asset responses.
//   CommandCall       one call from a page: window label and page URL as they were at the call,
//                     command name, JSON args, and a reply channel answered once from any thread
//                     (resolve with compact JSON text, reject with one message string); replies
//                     are delivered on the main thread. An unanswered call that is dropped is
//                     rejected with "Operação interrompida" so no page promise hangs.
//   PermissionCheck   runs before the command handler and before the framework's own operations
//                     ("plugin:event|listen", ... below); a returned text refuses the call.
//   AsyncRuntime      spawn() detached tasks and spawn_blocking() work on a bounded pool of
//                     threads; run_on_main() / run_on_main_and_wait() marshal to the main thread;
//                     in_order() runs tasks one after another, each on the order's own thread or
//                     the main thread.
//
// The page sees one global, injected into each page's top frame only:
//   window.__VEXUL__.invoke(cmd, args) -> Promise (resolves with the JSON value, rejects with the
//                                          message string)
//   window.__VEXUL__.listen(event, cb) -> Promise<unlisten function>; cb({event, payload})
//   window.__VEXUL__.unlisten(event, id), .emit(event, payload) -> Promise
//   window.__VEXUL__.label, .currentWindow() -> {label}; .close() / .destroy() -> Promise (both
//                                          close this window at once)
//   window.__VEXUL__.onCloseRequested(cb) -> Promise<unlisten>; while one is listening, the user's
//                                          request to close the window (its frame's button, the
//                                          system) reaches cb({preventDefault}) instead of closing
//                                          it; unless a handler prevents it, the window is then
//                                          destroyed
//
// Packaged assets are served on app://localhost/ (registered secure and CORS-enabled), HTML with
// the context's content security policy as a header. A success answer of a megabyte or more reaches a page on
// that origin as a one-time address its bridge fetches (kept_answer_threshold below); the page's
// callers get the same value either way. Every callback that a backend receives from
// the toolkit catches: no exception crosses into C code; faults go to the log sink.

#include "config/generated_context.h"
#include "platform/save_as.h"
#include "support/json_text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexul::desktop {

class Application;
class Backend;

// The scheme and origin under which the packaged interface is served.
inline constexpr std::string_view asset_scheme = "app";
inline constexpr std::string_view asset_origin = "app://localhost";

// Names of the framework's own operations, as the permission check sees them.
inline constexpr std::string_view op_listen = "plugin:event|listen";
inline constexpr std::string_view op_unlisten = "plugin:event|unlisten";
inline constexpr std::string_view op_emit = "plugin:event|emit";
inline constexpr std::string_view op_close = "plugin:window|close";
inline constexpr std::string_view op_destroy = "plugin:window|destroy";

// The event a window's page listens to for the user's request to close it; while the page
// listens, the request is handed to the page instead of closing the window.
inline constexpr std::string_view close_requested_event = "vexul://close-requested";

// Reply to a call whose work was lost (a fault, or a call dropped without an answer).
inline constexpr std::string_view interrupted_text = "Operação interrompida";

// A success answer of at least this many bytes (a report over a year of sales is tens of
// megabytes) does not go back through the channel's reply, which copies and converts the text
// several times over in both processes: it is kept under a one-time random id and the page fetches
// it from its own origin at kept_answer_path + id. Only the web view of the window that asked gets
// it, once; it is dropped with that window or after kept_answer_lifetime unfetched.
inline constexpr std::size_t kept_answer_threshold = std::size_t{1} << 20;
inline constexpr std::string_view kept_answer_path = "/.vexul/answer/";
inline constexpr std::chrono::seconds kept_answer_lifetime{60};

// Raised by Application::run when the setup hook failed; carries the hook's error text.
class SetupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The label is already used by an open window.
class WindowLabelTaken : public std::runtime_error {
 public:
  explicit WindowLabelTaken(const std::string& label)
      : std::runtime_error("a webview with label `" + label + "` already exists") {}
};

enum class PageLoad { started, finished };
std::string_view page_load_name(PageLoad event);  // "Started" / "Finished"

struct MenuItem {
  std::string id;
  std::string text;
};

struct MenuEvent {
  std::string id;
};

struct WindowOptions {
  std::string label;
  std::string url;  // an asset path such as "desktop.html", or an absolute URL
  std::string title;
  // Inner sizes in logical pixels; a backend rounds them to what its toolkit takes.
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool maximized = false;
  bool centered = false;
  bool resizable = true;
  bool fullscreen = false;
  bool focused = true;
  bool visible = true;
  bool decorations = true;
  std::vector<MenuItem> menu;  // a menu bar of plain entries; empty: no menu bar
  // The label of the window that owns this one: kept above it, hidden and destroyed with it. The
  // owner must be open ("the owner window `{}` is not open" otherwise).
  std::string owner;
};

// What a window tells its event handlers. A close request comes before the page sees it; the
// destruction comes once, after the window has left the list of windows.
enum class WindowEvent { close_requested, destroyed };
using WindowEventHandler = std::function<void(WindowEvent event)>;

// A window's inner size in physical pixels.
struct PhysicalSize {
  double width = 0;
  double height = 0;
};

// A window operation asked of a window that is no longer open.
class WindowClosed : public std::runtime_error {
 public:
  explicit WindowClosed(const std::string& label) : std::runtime_error("the window `" + label + "` is not open") {}
};

// The options of a configured window entry.
WindowOptions window_options(const app_config::WindowDefinition& definition);

// An asset path becomes a URL on app://localhost/; a URL with a scheme is kept.
std::string resolve_window_url(std::string_view url);

struct SchemeRequest {
  std::string uri;
  std::string path;   // without query; "/" when empty
  std::string query;  // without "?"
  std::string method = "GET";
  std::string window_label;  // the window whose web view asked; empty when unknown
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// Answers a request for the packaged interface from the context's asset table.
SchemeResponse serve_packaged_asset(const generated_context::Context& context, const SchemeRequest& request);

namespace detail {
struct WindowState;
struct ReplyState;
}  // namespace detail

// A window by label. Copies share one state; every operation may be called from any thread and
// does nothing once the window is closed.
class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}
  const std::string& label() const;
  // The URL the web view shows now, or nothing before its first load.
  std::optional<std::string> url() const;
  bool is_open() const;
  void show() const;
  void set_focus() const;
  void close() const;
  void unminimize() const;
  // Asked of the window on the main thread and waited for; any thread. WindowClosed once closed.
  double scale_factor() const;
  PhysicalSize inner_size() const;
  // The same for the three operations above, so a caller learns that the window was gone.
  void show_and_wait() const;
  void set_focus_and_wait() const;
  void unminimize_and_wait() const;
  // Adds a handler of this window's events; it runs on the main thread and its throws are logged.
  void on_event(WindowEventHandler handler) const;
#ifdef VEXUL_TEST_BUILD
  // Test builds only: runs an async function body in the page and hands back its result as JSON
  // text (ok) or an error text; and renders the visible web view to a PNG file.
  void run_script(std::string body, std::function<void(bool ok, std::string text)> done) const;
  void snapshot_png(std::filesystem::path file, std::function<void(bool ok, std::string error)> done) const;
#endif
  const std::shared_ptr<detail::WindowState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::WindowState> state_;
};

struct WindowHooks {
  // Asked before every navigation of the web view; false denies. None: allow.
  std::function<bool(const std::string& url)> navigation;
  // Asked when the page asks for a new window; true lets the page load the URL in its own web view
  // (through the navigation guard). None: refused.
  std::function<bool(const std::string& url)> new_window;
  // Asked when the page at `page_url` navigates to a file of its own to save it (an anchor with
  // `download`); true hands it to the download, whose Save As dialog says where it goes. None:
  // refused (and the navigation guard decides as for any other address).
  std::function<bool(const std::string& page_url, const std::string& url)> download;
  std::function<void(const Window& window, PageLoad event, const std::string& url)> page_load;
  // Shown each packaged-asset response before it is delivered.
  std::function<void(const SchemeRequest& request, const SchemeResponse& response)> asset_response;
};

// One call from a page. Copies share the reply channel; the first answer wins.
class CommandCall {
 public:
  CommandCall(Application& app, Window window, std::string page_url, std::string command, nlohmann::json args,
              std::shared_ptr<detail::ReplyState> reply);
  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  // The arguments moved out, for the one reader that needs them no more after; the call keeps an
  // empty object.
  nlohmann::json take_args() { return std::exchange(args_, nlohmann::json::object()); }
  const std::string& window_label() const { return window_.label(); }
  const std::string& page_url() const { return page_url_; }
  const Window& window() const { return window_; }
  Application& app() const { return *app_; }

  void resolve(std::string compact_json) const;
  // Compact, keys in byte order; invalid UTF-8 in texts is replaced, never thrown.
  void resolve(const nlohmann::json& value) const;
  void reject(std::string message) const;
  bool answered() const;

 private:
  Application* app_;
  Window window_;
  std::string page_url_;
  std::string command_;
  nlohmann::json args_;
  std::shared_ptr<detail::ReplyState> reply_;
};

// Returns whether the name was handled; an unhandled, unanswered call is rejected with
// "Command {} not found".
using CommandHandler = std::function<bool(CommandCall call)>;

struct PermissionRequest {
  std::string_view window_label;
  std::string_view page_url;
  std::string_view command;
};
// Nothing: allowed. A text: the rejection, e.g. "Command {} not allowed by ACL".
using PermissionCheck = std::function<std::optional<std::string>(const PermissionRequest& request)>;

using SetupHook = std::function<void(Application& app)>;  // throws to fail the start
using MenuHandler = std::function<void(Application& app, const MenuEvent& event)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // On the main thread when the loop is ready, before the setup hook.
  virtual void initialize(Application& app) = 0;
};

// A fixed number of threads at most; tasks wait in a queue beyond that.
class AsyncRuntime {
 public:
  using Poster = std::function<void(std::function<void()>)>;
  AsyncRuntime(std::size_t max_threads, Poster post_to_main, std::function<bool()> on_main);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // A detached task; a throw is logged and dropped.
  void spawn(std::function<void()> task);

  // Work for the pool; called from a pool thread it runs at once on that thread, so a task that
  // waits for its own blocking work can never starve the pool.
  template <class F>
  auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    if (on_pool_thread()) (*task)();
    else enqueue([task] { (*task)(); });
    return future;
  }

  void run_on_main(std::function<void()> task);

  // Where a task of the order below runs: on the order's own worker thread (one thread of the
  // runtime beside the pool, so on_pool_thread() holds there too), on the main thread, or on
  // whichever side the order stands when the task's turn comes.
  enum class Side { worker, main, any };
  // One order of tasks (the store's commands, as the pages sent them): each starts once the one
  // before it has ended, on its side, so the main loop goes on while the worker's task runs, and work
  // on the main thread that must follow it waits without holding any thread. With nothing before
  // it, a main or any task given on the main thread runs at once, before this returns. A throw is
  // logged and dropped; after shutdown() the tasks given are dropped, and shutdown() waits for a
  // task running on the order's thread. idle() counts that thread's work.
  void in_order(Side side, std::function<void()> task);

  // Runs on the main thread and waits; on the main thread it runs at once.
  template <class F>
  auto run_on_main_and_wait(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    // Only the queued work holds the task: work dropped because the loop has ended breaks the
    // promise, and the waiter gets std::future_error instead of waiting for ever.
    run_on_main([task = std::move(task)] { (*task)(); });
    return future.get();
  }

  bool on_main_thread() const;
  bool on_pool_thread() const;
  // No task queued or running.
  bool idle() const;
  std::size_t max_threads() const { return max_threads_; }
  // Stops taking work, drops what is queued, waits for running tasks.
  void shutdown();

 private:
  void enqueue(std::function<void()> task);
  void worker();
  struct Order;
  void take_turns(const std::shared_ptr<Order>& order);
  void hand_turn(const std::shared_ptr<Order>& order, Side side);
  void order_worker(const std::shared_ptr<Order>& order);

  struct Pool;
  std::size_t max_threads_;
  Poster post_to_main_;
  std::function<bool()> on_main_;
  std::unique_ptr<Pool> pool_;
  // Shared with the turns on their way to a side: one that arrives after shutdown finds it stopped.
  std::shared_ptr<Order> order_;
};

class Builder {
 public:
  Builder() = default;
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(T value) {
    states_.emplace_back(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    return *this;
  }
  Builder& command_handler(CommandHandler handler);
  Builder& permission_check(PermissionCheck check);
  // The arguments of a call that stay as their message text (see json_text::parse_message).
  Builder& keep_argument_text(json_text::KeepText keep);
  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_menu_event(MenuHandler handler);
  Builder& blocking_threads(std::size_t count);
  // PEM certificates the web view accepts from `host` (a host name, no port) in place of the
  // system's trust: a self-hosted cloud's own certificate, for that host only.
  Builder& trust_certificates_for_host(std::string host, std::string pem);
  // The clock that ages kept answers (the steady clock unless a test gives its own).
  Builder& clock(std::function<std::chrono::steady_clock::time_point()> now);

  std::shared_ptr<Application> build(const generated_context::Context& context, std::shared_ptr<Backend> backend);

 private:
  friend class Application;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  CommandHandler command_handler_;
  PermissionCheck permission_check_;
  json_text::KeepText keep_text_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  SetupHook setup_;
  std::vector<MenuHandler> menu_handlers_;
  std::size_t blocking_threads_ = 32;
  std::vector<std::pair<std::string, std::string>> trusted_certificates_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
};

class Application {
 public:
  Application(Builder builder, const generated_context::Context& context, std::shared_ptr<Backend> backend);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const generated_context::Context& context() const { return context_; }
  AsyncRuntime& runtime() { return *runtime_; }
  Backend& backend() { return *backend_; }

  // Runs the loop: plugins and the setup hook once it is ready, then windows until exit() or the
  // last window closes. Returns the exit code; a failed setup hook throws SetupFailure after the
  // loop has stopped. The headless backend runs the setup and returns at once.
  int run();
  // Ends the loop with this code, closing every window; any thread.
  void exit(int code);

  // Managed state: one value per type. A second value of a type is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  bool manage(T value) {
    return manage<T>(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::shared_lock lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  T& state() const {
    auto value = try_state<T>();
    if (!value) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *value;
  }

  // Opens a window with a web view; any thread (the work runs on the main thread). A label that an
  // open window already has throws WindowLabelTaken.
  Window create_window(WindowOptions options, WindowHooks hooks = {});
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Sends the event to every open window's listeners; any thread.
  void emit(std::string_view event, const nlohmann::json& payload = nullptr);
  // The same to the listeners of the open windows labelled `label` only; none open: nothing.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload = nullptr);
  // The same for a payload whose members keep their declared order (a typed record).
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload);

  // LOCALAPPDATA joined with the application identifier (not created here).
  std::filesystem::path local_data_folder() const;

  // Asks where to save an exported file (the backend's Save As dialog, owned by no window) and
  // waits for the answer; any thread but the main one, whose loop keeps running meanwhile.
  save_as::Outcome ask_save_as(save_as::Request request);

  // ---- Called by backends only, on the main thread. ----
  // The text is the sink's own: a large answer goes on to the page without another copy.
  using ReplySink = std::function<void(bool ok, std::string text)>;
  // A message from a page's bridge: {"cmd": name, "args": value}.
  void handle_invoke(const std::shared_ptr<detail::WindowState>& window, std::string_view message, ReplySink sink);
  SchemeResponse handle_scheme(std::string_view scheme, const SchemeRequest& request);
  bool has_scheme(std::string_view scheme) const;
  std::vector<std::string> scheme_names() const;  // the packaged scheme first
  // The (host, PEM certificates) pairs given to the builder.
  const std::vector<std::pair<std::string, std::string>>& trusted_certificates() const { return trusted_certificates_; }
  bool allow_navigation(const std::shared_ptr<detail::WindowState>& window, const std::string& url);
  bool allow_new_window(const std::shared_ptr<detail::WindowState>& window, const std::string& url);
  bool allow_download(const std::shared_ptr<detail::WindowState>& window, const std::string& url);
  void page_loaded(const std::shared_ptr<detail::WindowState>& window, PageLoad event, const std::string& url);
  void window_closed(const std::shared_ptr<detail::WindowState>& window);
  // The user asks to close the window (its frame, the system): true when the request was handed
  // to the page, which then decides; false when the window should close now.
  bool close_requested(const std::shared_ptr<detail::WindowState>& window);
  void menu_activated(const std::string& id);
  // The bridge script for a window of this label.
  std::string bridge_script(std::string_view label) const;
  // Keeps a large answer for the window's page (see kept_answer_threshold) and returns its id, 32
  // hexadecimal digits of 128 random bits. Served by handle_scheme on the packaged scheme.
  std::string keep_answer(const std::shared_ptr<detail::WindowState>& window, std::string answer);
  // Drops the kept answers older than kept_answer_lifetime; returns how many are still kept.
  std::size_t drop_expired_answers();

 private:
  void run_ready();
  void dispatch_operation(const CommandCall& call);
  void notify(const std::shared_ptr<detail::WindowState>& window, WindowEvent event);
  // Hands the compact payload text to every open window, on the main thread.
  void emit_text(std::string_view event, std::string text, std::optional<std::string> target = std::nullopt);

  const generated_context::Context context_;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<AsyncRuntime> runtime_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  PermissionCheck permission_check_;
  json_text::KeepText keep_text_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::vector<std::pair<std::string, std::string>> trusted_certificates_;
  SetupHook setup_;
  std::vector<MenuHandler> menu_handlers_;

  mutable std::shared_mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<detail::WindowState>> windows_;
  bool ever_had_window_ = false;

  std::exception_ptr setup_error_;

  struct KeptAnswer {
    std::weak_ptr<detail::WindowState> window;
    std::chrono::steady_clock::time_point kept_at;
    std::string body;
  };
  std::optional<SchemeResponse> take_kept_answer(const SchemeRequest& request);
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::mutex kept_mutex_;
  std::unordered_map<std::string, KeptAnswer> kept_answers_;  // by id
};

// Runs a command body on the pool, detached: its JSON result resolves the call, a Failure rejects
// it with its text, any other throw is logged and answered with "Operação interrompida".
using CommandBody = std::function<nlohmann::json(const CommandCall& call)>;
void async_command_spawner(CommandCall call, CommandBody body);
// The same on the calling thread (synchronous commands).
void run_command(const CommandCall& call, const CommandBody& body);

}  // namespace vexul::desktop
