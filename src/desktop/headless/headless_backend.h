#pragma once

// The backend for tests and the test driver: windows are records, page calls are injected, events
// are captured, and the thread that made the backend is the main thread, whose queue the caller
// pumps.
//
//   auto backend = std::make_shared<headless::HeadlessBackend>();
//   auto app = builder.build(context, backend);
//   app->run();                               // runs plugins and the setup hook, returns at once
//   auto reply = backend->invoke("main", "app://localhost/desktop.html", "stores", {});
//   backend->run_until_idle();                // main queue empty and no pool task left
//   reply->ok, reply->text                    // compact JSON, or the message
//   backend->take_events();                   // what emit() sent, in order
//
// A window named in invoke() that does not exist yet is opened on that URL (without hooks); an
// existing one is moved to the URL first, as if its page had navigated there.

#include "desktop/backend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace vexul::desktop::headless {

struct Reply {
  bool answered = false;
  bool ok = false;
  std::string text;  // compact JSON when ok, the message otherwise
};

struct EmittedEvent {
  std::string event;
  nlohmann::json payload;
  std::string payload_text;           // as the windows received it
  std::vector<std::string> windows;   // the open windows it was delivered to, in order
  std::optional<std::string> target;  // the label of an emit_to(); none for an emit to all
};

struct WindowRecord {
  WindowOptions options;  // as created (url resolved)
  std::optional<std::string> url;
  bool open = true;
  int show_count = 0;
  int focus_count = 0;
  int unminimize_count = 0;
  // What the window answers when asked: its inner size in physical pixels (the options' logical
  // size at first) and its scale factor.
  PhysicalSize physical_size;
  double scale = 1.0;
  std::vector<std::string> close_requests;  // "page" when handed to the page, "closed" otherwise
  std::vector<std::string> loads;           // "Started <url>" / "Finished <url>"
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  // ---- Backend ----
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  std::unique_ptr<BackendWindow> open_window(Application& app, const std::shared_ptr<detail::WindowState>& state,
                                             const WindowOptions& options, BackendWindow* owner) override;
  int run(Application& app, std::function<void()> ready) override;
  void quit(int code) override;
  void event_emitted(const std::string& event, const std::string& payload_json) override;
  void event_emitted_to(const std::string& label, const std::string& event, const std::string& payload_json) override;
  // No dialog: a test build answers from VEXUL_TEST_SAVE_AS (the folder plus the proposed name),
  // cancelled when it is unset; a test may set its own answer instead.
  void ask_save_as(const save_as::Request& request, save_as::Answer answer) override;
  void answer_save_as(std::function<save_as::Outcome(const save_as::Request&)> answer);

  // ---- Driving (main thread) ----
  // Runs what is queued for the main thread now; returns how many tasks ran.
  std::size_t pump();
  // Pumps until the main queue is empty and the pool has nothing queued or running; false when
  // the time ran out first.
  bool run_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // A page call from the window `label` showing `url`. The reply slot fills on the main thread.
  std::shared_ptr<const Reply> invoke(const std::string& label, const std::string& url, const std::string& command,
                                      const nlohmann::json& args = nlohmann::json::object());
  // The same with the message text as the page sends it ({"cmd": name, "args": {...}}), taken
  // as it is: what the page may send whatever its depth or form.
  std::shared_ptr<const Reply> invoke_message(const std::string& label, const std::string& url,
                                              const std::string& message);
  // invoke + run_until_idle.
  Reply invoke_and_wait(const std::string& label, const std::string& url, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object());

  // Opens a window without hooks on `url`, or returns the open one.
  Window open_page(const std::string& label, const std::string& url);
  // The page of `label` navigates: asks its guard; when allowed, the URL changes and the load
  // events run. Returns whether it was allowed.
  bool navigate(const std::string& label, const std::string& url);
  // The page asks for a new window; returns what the window's handler answered.
  bool request_new_window(const std::string& label, const std::string& url);
  // The web view of `label` fetches `uri` (e.g. "app://localhost/desktop.html").
  SchemeResponse fetch(const std::string& label, const std::string& uri);
  // The user activates a menu entry / closes a window through its frame.
  void activate_menu(const std::string& id);
  void close_window(const std::string& label);
  // The user asks to close the window through its frame: handed to its page when the page listens
  // for the request, else the window closes.
  void request_close(const std::string& label);
  // What the window answers from now on when asked for its inner size and scale factor.
  void set_window_size(const std::string& label, PhysicalSize physical, double scale);

  std::vector<EmittedEvent> take_events();
  std::optional<WindowRecord> window(const std::string& label) const;
  // Every window made so far, open or closed, by label.
  std::vector<std::string> window_names() const;
  std::optional<int> exit_code() const;

 private:
  class NativeWindow;
  friend class NativeWindow;
  void record_event(const std::string& label, const std::string& event, const std::string& payload);

  Application* app_ = nullptr;
  const std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, WindowRecord> records_;                         // main thread
  std::map<std::string, std::shared_ptr<detail::WindowState>> states_;  // main thread
  std::vector<EmittedEvent> events_;                                    // main thread
  std::optional<int> exit_code_;
  std::function<save_as::Outcome(const save_as::Request&)> save_as_answer_;  // under mutex_
};

}  // namespace vexul::desktop::headless
