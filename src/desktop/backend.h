#pragma once

// What a backend implements for the core, and the shared records both sides use. Only backends and
// the core include this.

#include "desktop/desktop.h"
#include "platform/save_as.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::desktop {

// A backend's own window: called on the main thread only.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void unminimize() = 0;
  virtual double scale_factor() = 0;
  virtual PhysicalSize inner_size() = 0;
  // Destroys the window; the backend then reports window_closed.
  virtual void close() = 0;
  // Hands an event to the page's listeners; the payload is compact JSON text.
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
#ifdef VEXUL_TEST_BUILD
  virtual void run_script(const std::string& body, std::function<void(bool, std::string)> done) = 0;
  virtual void snapshot_png(const std::filesystem::path& file, std::function<void(bool, std::string)> done) = 0;
#endif
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Queues work for the main thread; any thread. Dropped once the loop has ended.
  virtual void post_to_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Main thread: a window and its web view, loading options.url (already resolved); `owner` is the
  // open owner window when options.owner names one.
  virtual std::unique_ptr<BackendWindow> open_window(Application& app,
                                                     const std::shared_ptr<detail::WindowState>& state,
                                                     const WindowOptions& options, BackendWindow* owner) = 0;
  // Runs the loop; calls ready once it runs. Returns the exit code given to quit.
  virtual int run(Application& app, std::function<void()> ready) = 0;
  // Ends the loop; any thread; the first code given wins.
  virtual void quit(int code) = 0;
  // Main thread: asks where to save an exported file; `answer` runs once, on the main thread. The
  // product shows the toolkit's Save As dialog; the test builds may answer from a folder.
  virtual void ask_save_as(const save_as::Request& request, save_as::Answer answer) {
    save_as::show_native_dialog(request, std::move(answer));
  }
  // Main thread: told of each emit() before it reaches the windows.
  virtual void event_emitted(const std::string& /*event*/, const std::string& /*payload_json*/) {}
  // Main thread: told of each emit_to() before it reaches the windows of `label`.
  virtual void event_emitted_to(const std::string& /*label*/, const std::string& /*event*/,
                                const std::string& /*payload_json*/) {}
};

namespace detail {

struct WindowState {
  WindowState(Application& app, std::string label, WindowHooks hooks)
      : app(&app), label(std::move(label)), hooks(std::move(hooks)) {}
  Application* app;
  const std::string label;
  const WindowHooks hooks;

  mutable std::mutex mutex;
  std::optional<std::string> url;
  bool open = true;
  // Set while the page listens to close_requested_event; cleared when a new page starts loading.
  bool close_intercepted = false;
  std::vector<WindowEventHandler> event_handlers;
  std::unique_ptr<BackendWindow> native;  // main thread only

  std::optional<std::string> current_url() const {
    std::lock_guard lock(mutex);
    return url;
  }
  void set_url(std::string value) {
    std::lock_guard lock(mutex);
    url = std::move(value);
  }
  bool is_open() const {
    std::lock_guard lock(mutex);
    return open;
  }
  void set_close_intercepted(bool value) {
    std::lock_guard lock(mutex);
    close_intercepted = value;
  }
  bool intercepts_close() const {
    std::lock_guard lock(mutex);
    return close_intercepted;
  }
  std::vector<WindowEventHandler> handlers() const {
    std::lock_guard lock(mutex);
    return event_handlers;
  }
};

// One reply channel. The sink runs on the main thread, at most once.
struct ReplyState {
  ReplyState(Backend& backend, std::string command, Application::ReplySink sink)
      : backend(&backend), command(std::move(command)), sink(std::move(sink)) {}
  ~ReplyState();
  void answer(bool ok, std::string text);

  Backend* backend;
  std::string command;
  Application::ReplySink sink;
  std::atomic<bool> done{false};
};

}  // namespace detail

}  // namespace vexul::desktop
