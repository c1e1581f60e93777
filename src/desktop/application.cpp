/*
 * Runs the desktop shell: it opens and tracks windows, carries page commands to their handlers and
 * back, sends events to pages, and answers requests for packaged assets and registered schemes. A
 * Builder collects the parts and is emptied into an Application, whose run() hands control to the
 * backend's loop until quit. Work on native windows is moved to the main thread, while the window
 * list and the kept answers sit behind separate mutexes. A page message becomes a CommandCall
 * sharing one ReplyState, which delivers a single answer on the main thread however many copies of
 * the call exist. Large answers can instead be kept under a random id, for the page that owns them
 * to fetch once.
 */
#include "desktop/backend.h"

#include "platform/data_folders.h"
#include "support/failure.h"
#include "support/json_messages.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/log_sink.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <future>

namespace vexul::desktop {

using nlohmann::json;

namespace {

void log_line(const std::string& line) { log_sink::write_log_line(line); }

// Invalid UTF-8 is replaced instead of making dump throw, so a stray byte in a value cannot lose a
// whole answer or event.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// 128 bits from the kernel's CSPRNG as 32 lower-case hexadecimal digits: an address no page can
// guess.
std::string random_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, or be interrupted by a signal, so the loop
    // goes on from what is already filled.
    const ssize_t read = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (read < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(read);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (const unsigned char b : bytes) {
    // High half first: the byte 0xa7 gives "a7".
    id.push_back(digits[b >> 4]);
    id.push_back(digits[b & 0xf]);
  }
  return id;
}

}  // namespace

std::string_view page_load_name(PageLoad event) { return event == PageLoad::started ? "Started" : "Finished"; }

// Copies what the window definition gives; the owner is not among it and keeps its default.
WindowOptions window_options(const app_config::WindowDefinition& d) {
  WindowOptions o;
  o.label = d.label;
  o.url = d.url;
  o.title = d.title;
  o.width = d.width;
  o.height = d.height;
  o.min_width = d.min_width;
  o.min_height = d.min_height;
  o.maximized = d.maximized;
  o.centered = d.centered;
  o.resizable = d.resizable;
  o.fullscreen = d.fullscreen;
  o.focused = d.focused;
  o.visible = d.visible;
  o.decorations = d.decorations;
  return o;
}

std::string resolve_window_url(std::string_view url) {
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  // A colon ahead of the first slash marks an address with its own scheme, which is left as it is.
  // "index.html" and "/index.html" both become asset_origin plus "/index.html", an empty text
  // becomes asset_origin plus "/", and "a/b:c" is a path because its colon comes after the slash.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return std::string(url);
  std::string out(asset_origin);
  if (url.empty() || url.front() != '/') out += '/';
  out += url;
  return out;
}

// ---- Window ----

const std::string& Window::label() const { return state_->label; }
std::optional<std::string> Window::url() const { return state_->current_url(); }
bool Window::is_open() const { return state_->is_open(); }

namespace {
template <class F>
void on_native(const std::shared_ptr<detail::WindowState>& state, F work) {
  // The closure shares ownership of the state, so the state outlives the wait for the main thread.
  // Whether the window is open is asked when the work runs, not when it is queued: a window closed
  // in between makes the call do nothing, without an error.
  state->app->runtime().run_on_main([state, work = std::move(work)] {
    if (state->is_open() && state->native) work(*state->native);
  });
}
}  // namespace

void Window::show() const {
  on_native(state_, [](BackendWindow& w) { w.show(); });
}
void Window::set_focus() const {
  on_native(state_, [](BackendWindow& w) { w.set_focus(); });
}
void Window::close() const {
  on_native(state_, [](BackendWindow& w) { w.close(); });
}
void Window::unminimize() const {
  on_native(state_, [](BackendWindow& w) { w.unminimize(); });
}

namespace {
// Runs on the main thread and waits for the answer; WindowClosed when the window is gone by then.
template <class F>
auto on_native_and_wait(const std::shared_ptr<detail::WindowState>& state, F work)
    -> std::invoke_result_t<F, BackendWindow&> {
  // Capturing by reference holds because the caller's frame waits until the work has run.
  return state->app->runtime().run_on_main_and_wait([&]() -> std::invoke_result_t<F, BackendWindow&> {
    if (!state->is_open() || !state->native) throw WindowClosed(state->label);
    return work(*state->native);
  });
}
}  // namespace

double Window::scale_factor() const {
  return on_native_and_wait(state_, [](BackendWindow& w) { return w.scale_factor(); });
}
PhysicalSize Window::inner_size() const {
  return on_native_and_wait(state_, [](BackendWindow& w) { return w.inner_size(); });
}
// Unlike show(), a caller learns here that the window is gone, through WindowClosed; the other two
// waiting variants do the same.
void Window::show_and_wait() const {
  on_native_and_wait(state_, [](BackendWindow& w) { w.show(); });
}
void Window::set_focus_and_wait() const {
  on_native_and_wait(state_, [](BackendWindow& w) { w.set_focus(); });
}
void Window::unminimize_and_wait() const {
  on_native_and_wait(state_, [](BackendWindow& w) { w.unminimize(); });
}
// Handlers are kept in the order they are added, and notify calls them in the order the state
// returns them.
void Window::on_event(WindowEventHandler handler) const {
  std::lock_guard lock(state_->mutex);
  state_->event_handlers.push_back(std::move(handler));
}

#ifdef VEXUL_TEST_BUILD
void Window::run_script(std::string body, std::function<void(bool, std::string)> done) const {
  on_native(state_, [body = std::move(body), done = std::move(done)](BackendWindow& w) { w.run_script(body, done); });
}
void Window::snapshot_png(std::filesystem::path file, std::function<void(bool, std::string)> done) const {
  on_native(state_, [file = std::move(file), done = std::move(done)](BackendWindow& w) { w.snapshot_png(file, done); });
}
#endif

// ---- Replies ----

namespace detail {

void ReplyState::answer(bool ok, std::string text) {
  // The first answer wins, whichever thread it comes from, and later ones are dropped. This also
  // means the sink is moved out only once.
  if (done.exchange(true)) return;
  auto deliver = [sink = std::move(sink), ok, text = std::move(text)]() mutable {
    // Nothing may escape from here: the delivery can run as a bare task on the main loop, or
    // inside the destructor below, where an exception would end the program.
    try {
      if (sink) sink(ok, std::move(text));
    } catch (...) {
      log_line("desktop: reply delivery failed: " + current_exception_text());
    }
  };
  // On the main thread the sink runs before answer() returns; from any other thread it is posted
  // and runs later.
  if (backend->on_main_thread()) deliver();
  else backend->post_to_main(std::move(deliver));
}

// Runs when the last copy of the call is gone. A handler that lost its call without answering
// still gets the page a refusal, so its request does not stay open. The posted delivery owns the
// sink and the text, and does not need this object any more.
ReplyState::~ReplyState() {
  if (!done.load()) {
    log_line("desktop: command " + command + " dropped without an answer");
    answer(false, std::string(interrupted_text));
  }
}

}  // namespace detail

CommandCall::CommandCall(Application& app, Window window, std::string page_url, std::string command, json args,
                         std::shared_ptr<detail::ReplyState> reply)
    : app_(&app),
      window_(std::move(window)),
      page_url_(std::move(page_url)),
      command_(std::move(command)),
      args_(std::move(args)),
      reply_(std::move(reply)) {}

// The text must already be JSON, as it is sent untouched: the string null arrives as JSON null,
// while a json value holding that string would arrive in quotes.
void CommandCall::resolve(std::string compact_json) const { reply_->answer(true, std::move(compact_json)); }
void CommandCall::resolve(const json& value) const { reply_->answer(true, compact(value)); }
void CommandCall::reject(std::string message) const { reply_->answer(false, std::move(message)); }
bool CommandCall::answered() const { return reply_->done.load(); }

// Only a Failure's own text reaches the page. Any other exception is logged in full and the page
// gets the fixed interrupted text.
void run_command(const CommandCall& call, const CommandBody& body) {
  try {
    call.resolve(body(call));
  } catch (const Failure& failure) {
    call.reject(failure.what());
  } catch (...) {
    log_line("command " + call.command() + ": fault: " + current_exception_text());
    call.reject(std::string(interrupted_text));
  }
}

void async_command_spawner(CommandCall call, CommandBody body) {
  // The queued work owns the call and with it the reply, so work dropped before it runs still ends
  // in an answer from the ReplyState destructor.
  call.app().runtime().spawn([call = std::move(call), body = std::move(body)] { run_command(call, body); });
}

// ---- Builder ----

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::permission_check(PermissionCheck check) {
  permission_check_ = std::move(check);
  return *this;
}
Builder& Builder::keep_argument_text(json_text::KeepText keep) {
  keep_text_ = std::move(keep);
  return *this;
}
Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  // Names are not checked for repeats here: when a scheme is registered twice, handle_scheme finds
  // the first one.
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  // A second call replaces the hook, as it does for the command handler and the permission check;
  // plugins, schemes, menu handlers and certificates add up instead.
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_menu_event(MenuHandler handler) {
  menu_handlers_.push_back(std::move(handler));
  return *this;
}
Builder& Builder::blocking_threads(std::size_t count) {
  blocking_threads_ = count;
  return *this;
}
Builder& Builder::clock(std::function<std::chrono::steady_clock::time_point()> now) {
  // Times the kept answers; without it the Application uses the steady clock.
  clock_ = std::move(now);
  return *this;
}
Builder& Builder::trust_certificates_for_host(std::string host, std::string pem) {
  trusted_certificates_.emplace_back(std::move(host), std::move(pem));
  return *this;
}

std::shared_ptr<Application> Builder::build(const generated_context::Context& context,
                                            std::shared_ptr<Backend> backend) {
  if (!backend) throw std::invalid_argument("desktop backend missing");
  // handle_scheme tests for the packaged scheme before it looks at the registered ones, so a
  // handler under that name would never be called.
  for (const auto& [scheme, _] : schemes_) {
    if (scheme == asset_scheme) throw std::invalid_argument("the packaged scheme cannot be replaced");
  }
  // The builder's contents are moved away, so one Builder serves for one build.
  return std::make_shared<Application>(std::move(*this), context, std::move(backend));
}

// ---- Application ----

Application::Application(Builder builder, const generated_context::Context& context, std::shared_ptr<Backend> backend)
    : context_(context),
      backend_(std::move(backend)),
      plugins_(std::move(builder.plugins_)),
      command_handler_(std::move(builder.command_handler_)),
      permission_check_(std::move(builder.permission_check_)),
      keep_text_(std::move(builder.keep_text_)),
      schemes_(std::move(builder.schemes_)),
      trusted_certificates_(std::move(builder.trusted_certificates_)),
      setup_(std::move(builder.setup_)),
      menu_handlers_(std::move(builder.menu_handlers_)),
      clock_(builder.clock_ ? std::move(builder.clock_) : [] { return std::chrono::steady_clock::now(); }) {
  // The runtime's callbacks hold a plain pointer; backend_ is a member beside runtime_ and keeps
  // the backend alive, and the destructor shuts the runtime down first.
  Backend* raw = backend_.get();
  runtime_ = std::make_unique<AsyncRuntime>(
      builder.blocking_threads_, [raw](std::function<void()> task) { raw->post_to_main(std::move(task)); },
      [raw] { return raw->on_main_thread(); });
  for (auto& [type, value] : builder.states_) states_.emplace(type, std::move(value));
}

// Done in the destructor's body, while every member still exists for work that refers to the
// application.
Application::~Application() { runtime_->shutdown(); }

void Application::run_ready() {
  try {
    // Plugins come up in the order they were added and before the setup hook, which can therefore
    // rely on them.
    for (const auto& plugin : plugins_) plugin->initialize(*this);
    if (setup_) setup_(*this);
  } catch (...) {
    // The exception is kept instead of being thrown through the backend's loop. The loop is told
    // to quit, and run() reports the error once it has ended.
    setup_error_ = std::current_exception();
    backend_->quit(101);
  }
}

int Application::run() {
  const int code = backend_->run(*this, [this] { run_ready(); });
  // A failed setup ends in SetupFailure with the original text, so the exit code 101 is not
  // returned in that case.
  if (setup_error_) {
    auto error = std::exchange(setup_error_, nullptr);
    std::string text;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      text = current_exception_text();
    }
    throw SetupFailure(text);
  }
  return code;
}

void Application::exit(int code) {
  runtime_->run_on_main([this] {
    std::vector<std::shared_ptr<detail::WindowState>> open;
    {
      std::lock_guard lock(windows_mutex_);
      // The list is copied and the lock released before any window closes, since window_closed
      // takes the same lock and removes entries from the list.
      open = windows_;
    }
    for (const auto& window : open) {
      if (window->native) window->native->close();
    }
  });
  backend_->quit(code);
}

Window Application::create_window(WindowOptions options, WindowHooks hooks) {
  options.url = resolve_window_url(options.url);
  return runtime_->run_on_main_and_wait([&]() -> Window {
    std::shared_ptr<detail::WindowState> state;
    BackendWindow* owner = nullptr;
    {
      std::lock_guard lock(windows_mutex_);
      for (const auto& window : windows_) {
        // Closed windows leave the list, so their labels can be used again.
        if (window->label == options.label) throw WindowLabelTaken(options.label);
      }
      if (!options.owner.empty()) {
        for (const auto& window : windows_) {
          // The plain pointer to the owner stays usable below because this whole block runs on the
          // main thread, where the native windows are handled.
          if (window->label == options.owner && window->is_open() && window->native) owner = window->native.get();
        }
        if (owner == nullptr) throw std::runtime_error("the owner window `" + options.owner + "` is not open");
      }
      state = std::make_shared<detail::WindowState>(*this, options.label, std::move(hooks));
      // The label is taken before the native window exists, so a second window cannot claim it
      // while this one opens. Until then get_window can find a state whose native handle is still
      // null, which is why users of the handle test it.
      windows_.push_back(state);
      ever_had_window_ = true;
    }
    try {
      auto native = backend_->open_window(*this, state, options, owner);
      // The window may already have closed while it was opening. window_closed has then done its
      // clean-up, so the handle is let go here instead of being stored in a closed state.
      if (state->is_open()) state->native = std::move(native);
    } catch (...) {
      // A window that failed to open leaves the list again, which frees its label; the caller
      // receives the original exception.
      std::lock_guard lock(windows_mutex_);
      windows_.erase(std::remove(windows_.begin(), windows_.end(), state), windows_.end());
      throw;
    }
    return Window(state);
  });
}

std::optional<Window> Application::get_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->label == label) return Window(window);
  }
  return std::nullopt;
}

std::vector<std::string> Application::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (const auto& window : windows_) out.push_back(window->label);
  return out;
}

void Application::emit(std::string_view event, const json& payload) { emit_text(event, compact(payload)); }

void Application::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  // An ordered_json keeps its members in the order they were inserted, where a plain json value
  // writes them sorted by name.
  emit_text(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Application::emit_to(std::string_view label, std::string_view event, const json& payload) {
  emit_text(event, compact(payload), std::string(label));
}

void Application::emit_text(std::string_view event, std::string text, std::optional<std::string> target) {
  // The payload is already text at this point, so later changes to the caller's value do not show,
  // and the same text serves every window. The event name is copied because its view may not
  // outlive the call.
  runtime_->run_on_main([this, event = std::string(event), text = std::move(text), target = std::move(target)] {
    std::vector<std::shared_ptr<detail::WindowState>> open;
    {
      std::lock_guard lock(windows_mutex_);
      open = windows_;
    }
    // The backend is told of the event even when no window is there to receive it.
    if (target) backend_->event_emitted_to(*target, event, text);
    else backend_->event_emitted(event, text);
    for (const auto& window : open) {
      if (!window->native || (target && window->label != *target)) continue;
      // One window's failure is logged and the remaining windows still get the event.
      try {
        window->native->deliver_event(event, text);
      } catch (...) {
        log_line("desktop: event " + event + " to " + window->label + " failed: " + current_exception_text());
      }
    }
  });
}

std::filesystem::path Application::local_data_folder() const {
  return data_folders::local_app_data() / context_.identifier;
}

save_as::Outcome Application::ask_save_as(save_as::Request request) {
  // Waiting here on the main thread would block the very loop that has to show the dialog and
  // deliver its answer.
  if (runtime_->on_main_thread()) throw std::logic_error("the Save As dialog is waited for on the main thread");
  auto promise = std::make_shared<std::promise<save_as::Outcome>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto outcome = promise->get_future();
  // Only the queued work holds the promise until it runs: work dropped because the loop has ended
  // breaks it, and the waiter gets std::future_error instead of waiting for ever.
  runtime_->run_on_main([this, promise, answered, request = std::move(request)] {
    try {
      backend_->ask_save_as(request, [promise, answered](save_as::Outcome chosen) {
        // Setting a promise twice throws, so the flag lets only the first outcome through, be it
        // the dialog's answer or the exception below.
        if (!answered->exchange(true)) promise->set_value(std::move(chosen));
      });
    } catch (...) {
      if (!answered->exchange(true)) promise->set_exception(std::current_exception());
    }
  });
  return outcome.get();
}

void Application::handle_invoke(const std::shared_ptr<detail::WindowState>& window, std::string_view message,
                                ReplySink sink) {
  std::string command;
  json args = json::object();
  try {
    // The page's text at any depth: the parse and the value's release never recurse; the
    // arguments are bounded where they are read.
    json parsed = keep_text_ ? json_text::parse_message(message, keep_text_) : json_text::parse_unbounded(message);
    // A missing "cmd", or one that is not text, throws and is handled like malformed JSON.
    command = parsed.at("cmd").get<std::string>();
    if (parsed.contains("args")) args = std::move(parsed["args"]);
  } catch (const std::exception&) {
    // No ReplyState exists yet, so the sink is called directly.
    sink(false, "Mensagem de comando inválida");
    return;
  }
  auto reply = std::make_shared<detail::ReplyState>(*backend_, command, std::move(sink));
  CommandCall call(*this, Window(window), window->current_url().value_or(""), command, std::move(args), reply);
  // The handler takes the call with its arguments, which are not copied (a catalogue import's plan
  // is some hundred MiB as a value); this one answers a name nobody handled.
  const CommandCall unhandled(*this, Window(window), call.page_url(), command, json::object(), reply);
  // Lets go of the local reference, so that the reply lives only through the calls. Once this
  // function has returned, the handler's copies alone decide how long it lasts, and losing the
  // last one triggers the refusal in the destructor.
  reply.reset();
  try {
    // Asked before any dispatch, so the check covers the built-in plugin: operations as well as
    // the application's commands.
    if (permission_check_) {
      if (auto refusal = permission_check_(PermissionRequest{call.window_label(), call.page_url(), command})) {
        call.reject(std::move(*refusal));
        return;
      }
    }
    // Names with this prefix never reach the command handler; one that dispatch_operation does not
    // know is refused there.
    if (command.rfind("plugin:", 0) == 0) {
      dispatch_operation(call);
      return;
    }
    // The call is moved away here, so everything below uses unhandled, which shares the same
    // reply. Without a command handler each such command is answered as not found.
    const bool handled = command_handler_ && command_handler_(std::move(call));
    if (!handled && !unhandled.answered()) unhandled.reject("Command " + command + " not found");
  } catch (...) {
    log_line("command " + command + ": fault: " + current_exception_text());
    // If the handler had already answered before it threw, this refusal is dropped by ReplyState.
    unhandled.reject(std::string(interrupted_text));
  }
}

void Application::dispatch_operation(const CommandCall& call) {
  const std::string& op = call.command();
  const json& args = call.args();
  // An absent argument and one that is not text both give nothing, and the operations below refuse
  // the call.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  // For any event other than the close request, listening is only acknowledged: emit_text delivers
  // to the windows without regard to who listens.
  if (op == op_listen || op == op_unlisten) {
    auto event = text_arg("event");
    if (!event) return call.reject("Evento inválido");
    // A page that listens for its own close request decides whether its window closes.
    if (*event == close_requested_event) call.window().state()->set_close_intercepted(op == op_listen);
    return call.resolve(std::string("null"));
  }
  // A page's emit and its window's close come after the commands the order holds that were sent
  // before them (a sale's commit, then the sale window's close), as when those held the loop.
  if (op == op_emit) {
    auto event = text_arg("event");
    if (!event) return call.reject("Evento inválido");
    const json* payload = args.contains("payload") ? &args["payload"] : nullptr;
    // Writing the payload out for every window recurses: bounded as a command argument is.
    if (payload && json_read::nesting_reaches_budget(*payload)) {
      return call.reject(std::string(json_messages::recursion_limit_exceeded));
    }
    // The payload is copied into the queued work, as the pointer leads into the arguments of this
    // call.
    runtime_->in_order(AsyncRuntime::Side::main,
                       [this, call, event = std::move(*event), payload = payload ? *payload : json(nullptr)] {
                         emit(event, payload);
                         call.resolve(std::string("null"));
                       });
    return;
  }
  // Both names do the same here: the window is closed through the native handle.
  if (op == op_close || op == op_destroy) {
    runtime_->in_order(AsyncRuntime::Side::main, [call] {
      // Answered before the close, while the page that asked is still there.
      call.resolve(std::string("null"));
      call.window().close();
    });
    return;
  }
  // Any other plugin: name ends here, with the same wording as an unknown command.
  call.reject("Command " + op + " not found");
}

// Stores the answer for this window and returns the id the page adds to kept_answer_path to fetch
// it.
std::string Application::keep_answer(const std::shared_ptr<detail::WindowState>& window, std::string answer) {
  // Called before the lock is taken, because it locks kept_mutex_ itself.
  drop_expired_answers();
  std::string id = random_id();
  std::lock_guard lock(kept_mutex_);
  kept_answers_.insert_or_assign(id, KeptAnswer{window, clock_(), std::move(answer)});
  return id;
}

std::size_t Application::drop_expired_answers() {
  std::vector<std::string> dropped;  // released outside the lock: tens of megabytes each
  // Declared after dropped and therefore destroyed before it, which is what puts the release of
  // the bodies after the unlock.
  std::lock_guard lock(kept_mutex_);
  const auto now = clock_();
  std::erase_if(kept_answers_, [&](auto& entry) {
    // An answer whose age equals the lifetime exactly is already dropped.
    if (now - entry.second.kept_at < kept_answer_lifetime) return false;
    dropped.push_back(std::move(entry.second.body));
    return true;
  });
  return kept_answers_.size();
}

// Nothing when the request names no kept answer; otherwise the answer, or 404 for another
// window's web view, a second request or an answer kept too long.
std::optional<SchemeResponse> Application::take_kept_answer(const SchemeRequest& request) {
  if (!request.path.starts_with(kept_answer_path)) return std::nullopt;
  SchemeResponse response{404, "text/plain", {}, "Not Found"};
  const std::string id = request.path.substr(kept_answer_path.size());
  // The window is looked up before kept_mutex_ is taken, so the two locks are not held together;
  // window_closed keeps to the same separation.
  const auto asking = get_window(request.window_label);
  // Expired answers go first, so that one kept too long is simply not found below.
  drop_expired_answers();
  std::lock_guard lock(kept_mutex_);
  auto entry = kept_answers_.find(id);
  // A request with another method, or from an unknown window, leaves the answer in place for its
  // owner to fetch.
  if (entry == kept_answers_.end() || request.method != "GET" || !asking) return response;
  // Compares the window's state, not its label: a new window that has taken over a closed one's
  // label does not match, nor does an owner that no longer exists.
  if (entry->second.window.lock() != asking->state()) return response;
  response.status = 200;
  response.content_type = "application/json";
  response.headers.emplace_back("Cache-Control", "no-store");
  // The body is moved out and the entry erased under the same lock, so of two requests for one id
  // only the first gets it.
  response.body = std::move(entry->second.body);
  kept_answers_.erase(entry);
  return response;
}

SchemeResponse Application::handle_scheme(std::string_view scheme, const SchemeRequest& request) {
  SchemeResponse response;
  try {
    if (scheme == asset_scheme) {
      // Kept answers return at once and so bypass the asset response hook below.
      if (auto kept = take_kept_answer(request)) return std::move(*kept);
      response = serve_packaged_asset(context_, request);
    } else {
      auto it = std::find_if(schemes_.begin(), schemes_.end(), [&](const auto& s) { return s.first == scheme; });
      if (it == schemes_.end()) response = SchemeResponse{404, "text/plain", {}, "Not Found"};
      else response = it->second(request);
    }
  } catch (...) {
    // A handler that throws becomes a 500 answer, and the exception's text goes only to the log.
    log_line("desktop: scheme " + std::string(scheme) + " request " + request.path +
             " failed: " + current_exception_text());
    response = SchemeResponse{500, "text/plain", {}, "Internal Error"};
  }
  if (scheme == asset_scheme && !request.window_label.empty()) {
    if (auto window = get_window(request.window_label); window && window->state()->hooks.asset_response) {
      try {
        // The hook sees the finished response of a packaged asset, error answers included. If it
        // throws, that is logged and the response is still returned.
        window->state()->hooks.asset_response(request, response);
      } catch (...) {
        log_line("desktop: asset response hook failed: " + current_exception_text());
      }
    }
  }
  return response;
}

bool Application::has_scheme(std::string_view scheme) const {
  if (scheme == asset_scheme) return true;
  return std::any_of(schemes_.begin(), schemes_.end(), [&](const auto& s) { return s.first == scheme; });
}

std::vector<std::string> Application::scheme_names() const {
  // The packaged scheme is not in schemes_, so it is added by hand, in first place.
  std::vector<std::string> out{std::string(asset_scheme)};
  for (const auto& [name, _] : schemes_) out.push_back(name);
  return out;
}

bool Application::allow_navigation(const std::shared_ptr<detail::WindowState>& window, const std::string& url) {
  // Without a hook navigation is allowed, whereas downloads and new windows are refused without
  // theirs. In all three a hook that throws means no.
  if (!window->hooks.navigation) return true;
  try {
    return window->hooks.navigation(url);
  } catch (...) {
    log_line("desktop: navigation guard of " + window->label + " failed: " + current_exception_text());
    return false;
  }
}

bool Application::allow_download(const std::shared_ptr<detail::WindowState>& window, const std::string& url) {
  if (!window->hooks.download) return false;
  try {
    // The hook gets the page's current address along with the download's, or an empty text when
    // the window has none.
    return window->hooks.download(window->current_url().value_or(""), url);
  } catch (...) {
    log_line("desktop: download guard of " + window->label + " failed: " + current_exception_text());
    return false;
  }
}

bool Application::allow_new_window(const std::shared_ptr<detail::WindowState>& window, const std::string& url) {
  if (!window->hooks.new_window) return false;
  try {
    return window->hooks.new_window(url);
  } catch (...) {
    log_line("desktop: new-window handler of " + window->label + " failed: " + current_exception_text());
    return false;
  }
}

void Application::page_loaded(const std::shared_ptr<detail::WindowState>& window, PageLoad event,
                              const std::string& url) {
  // Set before the hook runs, so a hook that asks the window for its address gets the new one.
  window->set_url(url);
  // A new page has no listener yet: until it asks, the window closes when asked to.
  if (event == PageLoad::started) window->set_close_intercepted(false);
  if (!window->hooks.page_load) return;
  try {
    window->hooks.page_load(Window(window), event, url);
  } catch (...) {
    log_line("desktop: page-load handler of " + window->label + " failed: " + current_exception_text());
  }
}

void Application::window_closed(const std::shared_ptr<detail::WindowState>& window) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    {
      // The window is marked closed and taken off the list while windows_mutex_ is held, so no
      // lookup by label finds a closed window. The state's mutex is taken inside the list's; code
      // that needs both must keep that order.
      std::lock_guard state_lock(window->mutex);
      window->open = false;
    }
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    // Decided here, before the destroyed handlers run, so a window opened by one of them does not
    // stop the quit below.
    last = windows_.empty() && ever_had_window_;
  }
  {
    // Its page will fetch nothing more.
    std::vector<std::string> dropped;
    std::lock_guard lock(kept_mutex_);
    std::erase_if(kept_answers_, [&](auto& entry) {
      const auto owner = entry.second.window.lock();
      // Answers of other living windows stay; those whose owner has already gone are cleared along
      // with this window's.
      if (owner && owner != window) return false;
      dropped.push_back(std::move(entry.second.body));
      return true;
    });
  }
  // The native window is being destroyed by the toolkit; release our handle after this callback.
  auto native = std::shared_ptr<BackendWindow>(std::move(window->native));
  // The move has already left the state's handle null, so calls still queued for this window do
  // nothing. The handle sits in a shared_ptr because a std::function needs a closure that can be
  // copied.
  backend_->post_to_main([native] {});
  notify(window, WindowEvent::destroyed);
  if (last) backend_->quit(0);
}

void Application::notify(const std::shared_ptr<detail::WindowState>& window, WindowEvent event) {
  // A handler that throws is logged and the handlers after it still run.
  for (const auto& handler : window->handlers()) {
    try {
      handler(event);
    } catch (...) {
      log_line("desktop: window event handler of " + window->label + " failed: " + current_exception_text());
    }
  }
}

bool Application::close_requested(const std::shared_ptr<detail::WindowState>& window) {
  // The handlers run first and may close the window themselves, which is why its state is tested
  // only afterwards.
  notify(window, WindowEvent::close_requested);
  if (!window->is_open() || !window->native || !window->intercepts_close()) return false;
  try {
    // True means the page has been told and now decides: the window stays until the page asks for
    // its close through op_close or op_destroy. When the event cannot be delivered the answer is
    // false, so a broken page does not hold its window open.
    window->native->deliver_event(std::string(close_requested_event), "null");
    return true;
  } catch (...) {
    log_line("desktop: close request to " + window->label + " failed: " + current_exception_text());
    return false;
  }
}

void Application::menu_activated(const std::string& id) {
  const MenuEvent event{id};
  // Each handler gets each menu event and picks out its own by the id; one that fails does not
  // keep it from the next.
  for (const auto& handler : menu_handlers_) {
    try {
      handler(*this, event);
    } catch (...) {
      log_line("desktop: menu handler failed: " + current_exception_text());
    }
  }
}

}  // namespace vexul::desktop
