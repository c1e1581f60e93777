/*
 * Keeps windows, events and page loads in memory, and runs main-thread work only when the caller
 * pumps for it. Tasks enter through post_to_main() and wait in queue_ until pump() or
 * run_until_idle() takes them. A window has an entry in records_, which outlives its closing, and
 * one in states_, which close_window() erases. mutex_ guards the queue, the exit code and the
 * save-as answer; records, states and events have no lock and belong to the main thread.
 * open_window() or run() sets app_, so one of them must come before calls that use it.
 */
#include "desktop/headless/headless_backend.h"

namespace vexul::desktop::headless {

using nlohmann::json;

namespace {

// scheme, path and query of a URL such as "app://localhost/desktop.html?x=1".
SchemeRequest request_for(const std::string& uri, const std::string& label) {
  SchemeRequest request;
  request.uri = uri;
  request.window_label = label;
  std::string_view rest(uri);
  rest = rest.substr(0, rest.find('#'));
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  const auto slash = rest.find('/');
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const auto q = rest.find('?');
  request.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(rest.substr(q + 1));
  if (request.path.empty()) request.path.assign(1, '/');
  return request;
}

std::string scheme_of(const std::string& uri) {
  auto colon = uri.find(':');
  return colon == std::string::npos ? std::string() : uri.substr(0, colon);
}

}  // namespace

// Holds only the label and looks its record up on each call. The lookup still works after closing
// because records_ entries are never erased. It refers to the backend, which must outlive it.
class HeadlessBackend::NativeWindow : public BackendWindow {
 public:
  NativeWindow(HeadlessBackend& backend, std::string label) : backend_(backend), label_(std::move(label)) {}
  void show() override { ++record().show_count; }
  void set_focus() override { ++record().focus_count; }
  void unminimize() override { ++record().unminimize_count; }
  double scale_factor() override { return record().scale; }
  PhysicalSize inner_size() override { return record().physical_size; }
  void close() override { backend_.close_window(label_); }
  void deliver_event(const std::string& event, const std::string& payload) override {
    backend_.record_event(label_, event, payload);
  }
#ifdef VEXUL_TEST_BUILD
  // Answers with a failure before returning, so a caller is not left waiting for the callback.
  void run_script(const std::string&, std::function<void(bool, std::string)> done) override {
    done(false, "no script engine in the headless backend");
  }
  void snapshot_png(const std::filesystem::path&, std::function<void(bool, std::string)> done) override {
    done(false, "no rendering in the headless backend");
  }
#endif

 private:
  WindowRecord& record() { return backend_.records_.at(label_); }
  HeadlessBackend& backend_;
  std::string label_;
};

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

void HeadlessBackend::post_to_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  wake_.notify_all();
}

bool HeadlessBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::unique_ptr<BackendWindow> HeadlessBackend::open_window(Application& app,
                                                            const std::shared_ptr<detail::WindowState>& state,
                                                            const WindowOptions& options, BackendWindow*) {
  app_ = &app;
  WindowRecord record;
  record.options = options;
  record.physical_size = {options.width, options.height};
  // Both entries must exist before navigate(), which finds the window through states_ and its
  // record through records_. Reusing a label replaces the old record, so its counts and loads
  // start afresh.
  records_[state->label] = std::move(record);
  states_[state->label] = state;
  // The first load goes through the guard as any navigation does.
  navigate(state->label, options.url);
  // The window is returned even when the first load was refused; its record then has no url and no
  // loads.
  return std::make_unique<NativeWindow>(*this, state->label);
}

int HeadlessBackend::run(Application& app, std::function<void()> ready) {
  app_ = &app;
  // Called without the lock, since quit() and post_to_main() take the same non-recursive mutex.
  // Queued tasks are not run here.
  ready();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: quit(3) followed by quit(0) leaves 3.
  if (!exit_code_) exit_code_ = code;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::size_t HeadlessBackend::pump() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out lets tasks run unlocked, so they may post more. What they post waits
    // for the next pump and is not in the returned count.
    tasks.swap(queue_);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

bool HeadlessBackend::run_until_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    {
      std::unique_lock lock(mutex_);
      // Both conditions are needed: an empty queue alone does not mean that the pool has no reply
      // still to post.
      if (queue_.empty() && (!app_ || app_->runtime().idle())) {
        // A pool task may post its reply just after it stops counting as running.
        lock.unlock();
        // The lock is released because pump() takes it again. If this second pump ran something,
        // that task may have started new work, so the loop checks again.
        if (pump() == 0) return true;
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Only post_to_main() signals wake_, so the wait is cut to 5 ms to notice a pool that goes
      // idle without posting.
      wake_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
    }
  }
}

Window HeadlessBackend::open_page(const std::string& label, const std::string& url) {
  // An open window is returned as it is; url is then ignored.
  if (auto window = app_->get_window(label)) return *window;
  WindowOptions options;
  options.label = label;
  options.url = url;
  options.title = label;
  return app_->create_window(options);
}

std::shared_ptr<const Reply> HeadlessBackend::invoke(const std::string& label, const std::string& url,
                                                     const std::string& command, const json& args) {
  // Invalid UTF-8 in the arguments is replaced instead of making dump() throw.
  return invoke_message(label, url,
                        json{{"cmd", command}, {"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::shared_ptr<const Reply> HeadlessBackend::invoke_message(const std::string& label, const std::string& url,
                                                             const std::string& message) {
  // Shared with the callback, so a late answer still has a place to go if the caller drops its
  // pointer.
  auto slot = std::make_shared<Reply>();
  auto window = app_->get_window(label);
  // Setting the URL directly bypasses navigate(): the guard is not asked and no load is recorded.
  if (!window) window = open_page(label, url);
  else if (window->url() != url) window->state()->set_url(url);
  app_->handle_invoke(window->state(), message, [slot](bool ok, std::string text) {
    slot->answered = true;
    slot->ok = ok;
    slot->text = std::move(text);  // an answer of megabytes is not copied on the main thread
  });
  return slot;
}

Reply HeadlessBackend::invoke_and_wait(const std::string& label, const std::string& url, const std::string& command,
                                       const json& args) {
  auto slot = invoke(label, url, command, args);
  run_until_idle();
  // After a timeout this may be an unanswered Reply, so check answered before reading ok.
  return *slot;
}

bool HeadlessBackend::navigate(const std::string& label, const std::string& url) {
  auto state = states_.find(label);
  if (state == states_.end() || !state->second->is_open()) return false;
  // A refusal returns before the record is touched, leaving url and loads as they were.
  if (!app_->allow_navigation(state->second, url)) return false;
  auto& record = records_.at(label);
  record.url = url;
  record.loads.push_back("Started " + url);
  app_->page_loaded(state->second, PageLoad::started, url);
  record.loads.push_back("Finished " + url);
  app_->page_loaded(state->second, PageLoad::finished, url);
  return true;
}

bool HeadlessBackend::request_new_window(const std::string& label, const std::string& url) {
  auto state = states_.find(label);
  if (state == states_.end()) return false;
  const bool allowed = app_->allow_new_window(state->second, url);
  // An allowed request loads in the same window. The result is the handler's answer, even if
  // navigate() then refuses the URL.
  if (allowed) navigate(label, url);
  return allowed;
}

SchemeResponse HeadlessBackend::fetch(const std::string& label, const std::string& uri) {
  return app_->handle_scheme(scheme_of(uri), request_for(uri, label));
}

void HeadlessBackend::activate_menu(const std::string& id) { app_->menu_activated(id); }

void HeadlessBackend::close_window(const std::string& label) {
  auto state = states_.find(label);
  if (state == states_.end()) return;
  // Keeps the state alive past the erase. Erasing before window_closed() makes a nested close of
  // the same label return early.
  auto keep = state->second;
  states_.erase(state);
  if (auto record = records_.find(label); record != records_.end()) record->second.open = false;
  app_->window_closed(keep);
}

void HeadlessBackend::request_close(const std::string& label) {
  auto state = states_.find(label);
  if (state == states_.end()) return;
  auto keep = state->second;
  // The state is held in keep because the call may lead to the window closing. In that case
  // close_window() below finds nothing and returns.
  const bool to_page = app_->close_requested(keep);
  if (auto record = records_.find(label); record != records_.end()) {
    record->second.close_requests.push_back(to_page ? "page" : "closed");
  }
  if (!to_page) close_window(label);
}

void HeadlessBackend::set_window_size(const std::string& label, PhysicalSize physical, double scale) {
  if (auto record = records_.find(label); record != records_.end()) {
    record->second.physical_size = physical;
    record->second.scale = scale;
  }
}

void HeadlessBackend::event_emitted_to(const std::string& label, const std::string& event, const std::string& payload) {
  // The entry has to be added before the windows get the event, since record_event() attaches
  // labels to the last entry. A payload that is not valid JSON makes parse() throw.
  events_.push_back(EmittedEvent{event, json::parse(payload), payload, {}, label});
}

void HeadlessBackend::ask_save_as(const save_as::Request& request, save_as::Answer answer) {
  std::function<save_as::Outcome(const save_as::Request&)> chosen;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so the function may itself call
    // answer_save_as() or post tasks.
    chosen = save_as_answer_;
  }
  if (chosen) {
    answer(chosen(request));
    return;
  }
#ifdef VEXUL_TEST_BUILD
  answer(save_as::answer_from_folder(request, save_as::test_folder()));
#else
  answer(save_as::Outcome{});
#endif
}

void HeadlessBackend::answer_save_as(std::function<save_as::Outcome(const save_as::Request&)> answer) {
  std::lock_guard lock(mutex_);
  // An empty function restores the default answer.
  save_as_answer_ = std::move(answer);
}

void HeadlessBackend::record_event(const std::string& label, const std::string& event, const std::string&) {
  // A delivery whose name differs from the newest entry, or that comes after take_events() emptied
  // the list, is not recorded.
  if (!events_.empty() && events_.back().event == event) events_.back().windows.push_back(label);
}

void HeadlessBackend::event_emitted(const std::string& event, const std::string& payload) {
  events_.push_back(EmittedEvent{event, json::parse(payload), payload, {}, std::nullopt});
}

std::vector<EmittedEvent> HeadlessBackend::take_events() { return std::exchange(events_, {}); }

std::vector<std::string> HeadlessBackend::window_names() const {
  std::vector<std::string> names;
  // Names come out sorted, in the map's key order, not in order of opening.
  for (const auto& [label, _] : records_) names.push_back(label);
  return names;
}

std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  auto it = records_.find(label);
  if (it == records_.end()) return std::nullopt;
  // Returns a copy, which does not follow later changes; ask again after driving the window.
  return it->second;
}

}  // namespace vexul::desktop::headless
