// The framework's command, event, window and runtime logic, on the headless backend.
#include "headless_fixture.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <thread>

namespace vexul {
namespace {

using desktop::Builder;
using desktop::CommandCall;
using desktop::headless::Reply;
using nlohmann::json;
using testing::Headless;
using testing::kMainUrl;

// One command handler and the reply its page should get. Each case is sent as command `x` with the
// arguments `{"x":7}`, so a handler may read `x` and the "not found" text names `x`. `name` only
// labels a failed expectation.
struct ReplyCase {
  std::string name;
  desktop::CommandHandler handler;
  bool ok;
  std::string text;
};

// Covers what a handler can do with a call: answer it, answer it twice, decline it, drop it or
// throw. Each path must still end in one reply, because the page is waiting for it.
TEST(Commands, RepliesAndTheirDefaults) {
  const std::vector<ReplyCase> cases = {
      {"resolve with text",
       [](CommandCall c) {
         // The string overload takes text that is already JSON and passes it on as it stands. If
         // it were encoded again, the page would get a quoted string instead of the object
         // `{"a":1}`.
         c.resolve(std::string("{\"a\":1}"));
         return true;
       },
       true, "{\"a\":1}"},
      {"resolve with json, keys sorted",
       [](CommandCall c) {
         // `nlohmann::json` keeps object members sorted by key, so `b` before `a` here comes out
         // as `{"a":7,"b":2}`. The 7 is the argument the loop sends.
         c.resolve(json{{"b", 2}, {"a", c.args()["x"]}});
         return true;
       },
       true, "{\"a\":7,\"b\":2}"},
      {"invalid UTF-8 is replaced",
       [](CommandCall c) {
         // The byte 0xff can't occur in UTF-8, and the library's default `dump` throws on it. The
         // reply must still go out, with the byte replaced by U+FFFD, written EF BF BD.
         c.resolve(json(std::string("a\xff")));
         return true;
       },
       true, "\"a\xef\xbf\xbd\""},
      {"reject",
       [](CommandCall c) {
         c.reject("Sem permissão: sales.read");
         return true;
       },
       false, "Sem permissão: sales.read"},
      {"first answer wins",
       [](CommandCall c) {
         // The second answer is ignored without an error, so code that has already rejected a call
         // may run into a later `resolve` and the page still sees `primeira`.
         c.reject("primeira");
         c.resolve(std::string("1"));
         return true;
       },
       false, "primeira"},
      {"unhandled", [](CommandCall) { return false; }, false, "Command x not found"},
      {"unhandled after answering keeps the answer",
       [](CommandCall c) {
         // Returning false normally yields the "not found" refusal. Here the call has its answer
         // already, and the return value must not replace it.
         c.resolve(std::string("2"));
         return false;
       },
       true, "2"},
      {"handled but dropped", [](CommandCall) { return true; }, false, "Operação interrompida"},
      {"handler throws", [](CommandCall) -> bool { throw std::runtime_error("boom"); }, false, "Operação interrompida"},
  };
  // The handler is fixed when the application is built, so each case needs its own builder and
  // backend.
  for (const auto& c : cases) {
    Builder builder;
    builder.command_handler(c.handler);
    Headless h(builder);
    h.start();
    const Reply reply = h.backend->invoke_and_wait("main", kMainUrl, "x", {{"x", 7}});
    EXPECT_TRUE(reply.answered) << c.name;
    EXPECT_EQ(reply.ok, c.ok) << c.name;
    EXPECT_EQ(reply.text, c.text) << c.name;
  }
  // With no handler registered at all, a command ends the same way as one the handler declines,
  // and the text carries the command's own name.
  Headless none;
  none.start();
  EXPECT_EQ(none.backend->invoke_and_wait("main", kMainUrl, "stores").text, "Command stores not found");
}

// The handler sees the label, the page's full address with its query, the command and the
// arguments exactly as the caller gave them.
TEST(Commands, TheCallCarriesItsWindowPageAndArguments) {
  std::vector<std::string> seen;
  Builder builder;
  // The handler keeps a reference to `seen`. That vector is declared before the builder and the
  // backend, so it outlives both.
  builder.command_handler([&](CommandCall c) {
    seen.push_back(c.window_label() + " " + c.page_url() + " " + c.command() + " " + c.args().dump());
    c.resolve(std::string("null"));
    return true;
  });
  Headless h(builder);
  h.start();
  // A call sent without arguments reaches the handler as an empty object, not as null: the
  // expected line ends in `{}`.
  h.backend->invoke_and_wait("main", kMainUrl, "stores");
  h.backend->invoke_and_wait("main", "app://localhost/desktop.html?x=1", "sale_status", {{"store", "s"}});
  // Arguments need not be an object. The array `[1]` arrives unchanged, so a handler that looks up
  // members by name must allow for other kinds of JSON.
  h.backend->invoke_and_wait("catalog", "vexul-catalog://localhost/catalog.html", "lookup", json::array({1}));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "main app://localhost/desktop.html stores {}",
                      "main app://localhost/desktop.html?x=1 sale_status {\"store\":\"s\"}",
                      "catalog vexul-catalog://localhost/catalog.html lookup [1]",
                  }));
}

// A call may be answered from any thread, but its reply is delivered by the main queue. The test
// stops between the two steps to show that they are separate.
TEST(Commands, RepliesFromOtherThreadsArriveOnTheMainThread) {
  auto resolved = std::make_shared<std::promise<void>>();
  // A promise hands out its future once, so it is taken here, before the promise is shared with
  // the detached thread.
  auto resolved_on_thread = resolved->get_future();
  // The other thread answers only once the call has returned to the page.
  auto go = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the handler and from there into the thread, each holding
  // its own copy. A plain future could not be copied.
  std::shared_future<void> returned = go->get_future().share();
  Builder builder;
  builder.command_handler([resolved, returned](CommandCall c) {
    // The thread is detached and outlives this handler call, so it holds copies of everything it
    // uses. Its copy of `c` keeps the call open: once a call is dropped unanswered it is refused
    // as interrupted, as the "handled but dropped" case shows.
    std::thread([c, resolved, returned] {
      returned.wait();
      c.resolve(std::string("true"));
      resolved->set_value();
    }).detach();
    // True means the command was recognised, not that it has been answered. False here would have
    // the call refused as not found before the thread gets to it.
    return true;
  });
  Headless h(builder);
  h.start();
  auto reply = h.backend->invoke("main", kMainUrl, "x");
  EXPECT_FALSE(reply->answered);
  go->set_value();
  // `resolved` is set after `c.resolve` on the same thread, so from here on the answer has been
  // given. The limit of 10 s makes a lost answer fail the test instead of hanging it.
  ASSERT_EQ(resolved_on_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(reply->answered) << "nothing is delivered until the main thread runs its queue";
  // Runs the main queue, where the reply has been waiting since the other thread answered.
  h.backend->pump();
  EXPECT_TRUE(reply->answered);
  EXPECT_EQ(reply->text, "true");
}

// The spawner runs a body on the pool and turns its outcome into the reply: a returned value
// resolves, a `Failure` rejects with its own text, and another exception rejects with the general
// interruption text.
TEST(Commands, AsyncSpawnerAnswersValuesFailuresAndFaults) {
  struct Case {
    std::string command;
    bool ok;
    std::string text;
  };
  Builder builder;
  builder.command_handler([](CommandCall c) {
    desktop::async_command_spawner(c, [](const CommandCall& call) -> json {
      EXPECT_TRUE(call.app().runtime().on_pool_thread());
      if (call.command() == "value") return json{{"n", 1}};
      // A `Failure` carries a message meant for the page, so it passes through word for word. The
      // `logic_error` below it does not: its text `fault` must not appear in the reply.
      if (call.command() == "refused") throw Failure("Banco indisponível");
      throw std::logic_error("fault");
    });
    return true;
  });
  Headless h(builder);
  h.start();
  for (const Case& c : {Case{"value", true, "{\"n\":1}"}, Case{"refused", false, "Banco indisponível"},
                        Case{"fault", false, "Operação interrompida"}}) {
    const Reply reply = h.backend->invoke_and_wait("main", kMainUrl, c.command);
    EXPECT_EQ(reply.ok, c.ok) << c.command;
    EXPECT_EQ(reply.text, c.text) << c.command;
  }
}

// The check stands in front of both the application's commands and the built-in `plugin:`
// operations. A refusal must keep the handler from running and the operation from having any
// effect.
TEST(Commands, PermissionCheckRunsFirstForCommandsAndOperations) {
  std::vector<std::string> asked;
  int handled = 0;
  Builder builder;
  // An empty optional lets the call through. A string refuses it and becomes the text the page
  // receives.
  builder.permission_check([&](const desktop::PermissionRequest& r) -> std::optional<std::string> {
    // The request's fields are turned into strings before they are stored, so the list keeps its
    // own text after the request has gone.
    asked.push_back(std::string(r.window_label) + " " + std::string(r.page_url) + " " + std::string(r.command));
    if (r.window_label == "main") return std::nullopt;
    return "Command " + std::string(r.command) + " not allowed by ACL";
  });
  builder.command_handler([&](CommandCall c) {
    ++handled;
    c.resolve(std::string("null"));
    return true;
  });
  Headless h(builder);
  h.start();
  EXPECT_EQ(h.backend->invoke_and_wait("main", kMainUrl, "reports_read").text, "null");
  const std::string print = "print-0f8fad5b-d9cb-469f-a165-70867728950e";
  const Reply refused = h.backend->invoke_and_wait(print, kMainUrl, "reports_read");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Command reports_read not allowed by ACL");
  // Closing a window is a built-in operation that never reaches the command handler. It is asked
  // about all the same, and the refused close leaves the window open.
  const Reply close = h.backend->invoke_and_wait(print, kMainUrl, "plugin:window|close");
  EXPECT_EQ(close.text, "Command plugin:window|close not allowed by ACL");
  EXPECT_TRUE(h.backend->window(print)->open);
  // Three calls were asked about and one was allowed, so the handler ran once, for `main`.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"main " + std::string(kMainUrl) + " reports_read",
                                             print + " " + kMainUrl + " reports_read",
                                             print + " " + kMainUrl + " plugin:window|close"}));
}

// An event goes to the windows open when it is delivered. It may be emitted from any thread, while
// delivery happens as the main queue runs.
TEST(Events, EmitReachesEveryOpenWindowFromAnyThread) {
  Headless h;
  h.start();
  h.backend->open_page("main", kMainUrl);
  h.backend->open_page("catalog", "vexul-catalog://localhost/catalog.html");
  h.backend->open_page("pdv-sale", kMainUrl);
  // Closed before anything is emitted, so `pdv-sale` must be missing from the receivers listed
  // below.
  h.backend->close_window("pdv-sale");

  // Joining the thread before the next emit fixes the order of the two events. Without it either
  // could come first and the indexes below would not hold.
  std::thread([&] { h.app->emit("vexul-sync-progress", {{"store", "s"}, {"phase", "cash"}}); }).join();
  h.app->emit("vexul-outbox-changed");
  h.backend->run_until_idle();
  const auto events = h.backend->take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "vexul-sync-progress");
  // This compares parsed objects, where member order does not count. The order of the text is the
  // subject of the next test.
  EXPECT_EQ(events[0].payload, (json{{"phase", "cash"}, {"store", "s"}}));
  EXPECT_EQ(events[0].windows, (std::vector<std::string>{"main", "catalog"}));
  EXPECT_EQ(events[1].event, "vexul-outbox-changed");
  // An event emitted without a payload arrives with null, not with an empty object.
  EXPECT_TRUE(events[1].payload.is_null());
}

// A typed record's members reach the page in their declared order, not sorted by name.
TEST(Events, OrderedPayloadsKeepTheirMemberOrder) {
  Headless h;
  h.start();
  h.backend->open_page("main", kMainUrl);
  // `ordered_json` keeps members in the order they were inserted, whereas plain `json` would sort
  // them as `active_session`, `checking`, `configured`.
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["configured"] = false;
  status["checking"] = true;
  status["active_session"] = false;
  h.app->emit_ordered("vexul-update-state", status);
  h.backend->run_until_idle();
  const auto events = h.backend->take_events();
  ASSERT_EQ(events.size(), 1u);
  // The raw text is compared because a payload parsed into plain `json` would have lost the order
  // under test.
  EXPECT_EQ(events[0].payload_text, "{\"configured\":false,\"checking\":true,\"active_session\":false}");
}

// The built-in operations a page can call: listening and emitting need an event name, and an
// operation the framework does not have is refused like an unknown command.
TEST(Events, PageOperations) {
  struct Case {
    std::string op;
    json args;
    bool ok;
    std::string text;
    std::size_t events;
  };
  // The last column is the number of events the call sends out. Only the valid emit gives 1:
  // listening sends none, and an emit without a name is refused before anything is delivered.
  const std::vector<Case> cases = {
      {"plugin:event|listen", {{"event", "vexul-sync-result"}}, true, "null", 0},
      {"plugin:event|unlisten", {{"event", "vexul-sync-result"}, {"id", 1}}, true, "null", 0},
      {"plugin:event|listen", json::object(), false, "Evento inválido", 0},
      {"plugin:event|emit", {{"event", "vexul-pdv-overlay"}, {"payload", {{"open", true}}}}, true, "null", 1},
      {"plugin:event|emit", {{"payload", 1}}, false, "Evento inválido", 0},
      {"plugin:window|maximize", json::object(), false, "Command plugin:window|maximize not found", 0},
  };
  for (const auto& c : cases) {
    Headless h;
    h.start();
    const Reply reply = h.backend->invoke_and_wait("main", kMainUrl, c.op, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.op;
    EXPECT_EQ(reply.text, c.text) << c.op;
    EXPECT_EQ(h.backend->take_events().size(), c.events) << c.op;
  }
}

// A page's event payload is written out for every window, which recurses: past the budget the
// command arguments use it is refused with their text, whatever its depth. The page's message
// itself is taken at any depth.
TEST(Events, PagePayloadsKeepToTheNestingBudget) {
  // Builds arrays inside one another: a depth of 2 gives `[[]]`. The text is made directly because
  // the point is what happens when it is parsed and written out.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string message;
    bool ok;
    std::string text;
    std::size_t events;
  };
  // The whole message is written as text and sent raw, so the framework's own parsing of it is
  // tested as well as the payload check.
  const auto emit = [&](std::size_t depth) {
    return R"({"cmd":"plugin:event|emit","args":{"event":"vexul-pdv-overlay","payload":)" + nested(depth) + "}}";
  };
  // The limit lies between 127 arrays, which pass, and 128, which are refused. The last two rows
  // show what it applies to: 300000 levels in a member that `listen` does not use are accepted,
  // and as the arguments of an emit they fail for lacking an event name, not for their depth.
  const std::vector<Case> cases = {
      {emit(127), true, "null", 1},
      {emit(128), false, "recursion limit exceeded", 0},
      {emit(300000), false, "recursion limit exceeded", 0},
      {R"({"cmd":"plugin:event|listen","args":{"event":"x","unused":)" + nested(300000) + "}}", true, "null", 0},
      {R"({"cmd":"plugin:event|emit","args":)" + nested(300000) + "}", false, "Evento inválido", 0},
  };
  for (const auto& c : cases) {
    Headless h;
    h.start();
    h.backend->open_page("main", kMainUrl);
    h.backend->open_page("catalog", "vexul-catalog://localhost/catalog.html");
    const auto reply = h.backend->invoke_message("main", kMainUrl, c.message);
    h.backend->run_until_idle();
    EXPECT_TRUE(reply->answered);
    // The deep messages are over 600000 characters long, so a failure prints just their first 80.
    EXPECT_EQ(reply->ok, c.ok) << c.message.substr(0, 80);
    EXPECT_EQ(reply->text, c.text) << c.message.substr(0, 80);
    const auto events = h.backend->take_events();
    ASSERT_EQ(events.size(), c.events) << c.message.substr(0, 80);
    if (c.events == 1) {
      // The accepted payload must reach both windows whole, at its full depth of 127.
      EXPECT_EQ(events[0].payload.dump(), nested(127));
      EXPECT_EQ(events[0].windows, (std::vector<std::string>{"main", "catalog"}));
    }
  }
}

// A label names at most one open window. A second window with the same label is refused, and the
// label is free again once the first has closed.
TEST(Windows, LabelsAreUniqueWhileOpen) {
  Headless h;
  h.start();
  desktop::WindowOptions options;
  options.label = "catalog";
  options.url = "vexul-catalog://localhost/catalog.html";
  h.app->create_window(options);
  EXPECT_THROW(h.app->create_window(options), desktop::WindowLabelTaken);
  // From a pool thread the refusal comes back to the caller the same way.
  auto refused = h.app->runtime().spawn_blocking([&] {
    // The exception is caught on the pool thread and its text handed back, which shows that the
    // refusal reaches the code that called `create_window` there.
    try {
      h.app->create_window(options);
      return std::string("created");
    } catch (const desktop::WindowLabelTaken& e) {
      return std::string(e.what());
    }
  });
  while (refused.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) h.backend->pump();
  // The loop above pumps the main queue while it waits, since that is where a pool thread's window
  // work runs. A plain `get` on this thread would wait for work that nobody else runs.
  EXPECT_EQ(refused.get(), "a webview with label `catalog` already exists");
  EXPECT_EQ(h.app->window_labels(), std::vector<std::string>{"catalog"});

  // The close takes effect by way of the main queue, so the queue is run before the label is
  // looked up again.
  h.app->get_window("catalog")->close();
  h.backend->run_until_idle();
  EXPECT_FALSE(h.app->get_window("catalog"));
  h.app->create_window(options);
  EXPECT_TRUE(h.app->get_window("catalog"));
}

// Follows one window from its configured options through its hooks to its closing, and checks the
// order in which the hooks are called.
TEST(Windows, OptionsHooksAndThePageClosingItself) {
  std::vector<std::string> seen;
  Headless h;
  h.start();
  desktop::WindowOptions options = desktop::window_options(app_config::windows().front());
  desktop::WindowHooks hooks;
  hooks.navigation = [&](const std::string& url) {
    seen.push_back("nav " + url);
    return url.rfind("app://", 0) == 0;
  };
  hooks.page_load = [&](const desktop::Window& w, desktop::PageLoad e, const std::string& url) {
    seen.push_back(w.label() + " " + std::string(desktop::page_load_name(e)) + " " + url);
  };
  // False declines the new window. The request is still recorded, so the test can tell a declined
  // request from one that never arrived.
  hooks.new_window = [&](const std::string& url) {
    seen.push_back("new " + url);
    return false;
  };
  auto window = h.app->create_window(options, hooks);
  const auto record = h.backend->window("main");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->options.url, "app://localhost/desktop.html");
  EXPECT_EQ(record->options.title, "VEXUL Zaduza Duzivuzed");
  EXPECT_EQ(record->options.width, 1280);
  EXPECT_EQ(record->options.height, 800);
  EXPECT_EQ(record->options.min_width, 900);
  EXPECT_EQ(record->options.min_height, 600);
  EXPECT_TRUE(record->options.maximized);
  EXPECT_EQ(window.url(), std::optional<std::string>("app://localhost/desktop.html"));

  EXPECT_FALSE(h.backend->navigate("main", "https://example.com/"));
  EXPECT_FALSE(h.backend->request_new_window("main", "app://localhost/desktop.html?pdv=sale"));
  EXPECT_EQ(window.url(), std::optional<std::string>("app://localhost/desktop.html"));
  // The navigation hook comes first, then `Started` and `Finished`, for the window's first page as
  // well. A hook that refuses is thus asked before anything loads.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"nav app://localhost/desktop.html", "main Started app://localhost/desktop.html",
                                      "main Finished app://localhost/desktop.html", "nav https://example.com/",
                                      "new app://localhost/desktop.html?pdv=sale"}));

  // The page still receives its reply although the operation closes the window it came from.
  EXPECT_EQ(h.backend->invoke_and_wait("main", kMainUrl, "plugin:window|close").text, "null");
  EXPECT_FALSE(window.is_open());
  EXPECT_FALSE(h.backend->window("main")->open);
  EXPECT_EQ(h.backend->exit_code(), std::optional<int>(0)) << "the last window closing ends the application";
}

// `show` and `set_focus` may be called from another thread. The counts are read after the main
// queue has run, and each call must have taken effect once.
TEST(Windows, ShowAndFocusReachTheWindow) {
  Headless h;
  h.start();
  auto window = h.backend->open_page("catalog", "vexul-catalog://localhost/catalog.html");
  std::thread([window] {
    window.show();
    window.set_focus();
  }).join();
  h.backend->run_until_idle();
  EXPECT_EQ(h.backend->window("catalog")->show_count, 1);
  EXPECT_EQ(h.backend->window("catalog")->focus_count, 1);
}

// Runs `work` on a pool thread while the main queue is pumped, as a window job does.
template <class F>
auto from_pool(Headless& h, F work) {
  // `work` may capture the caller's locals by reference, because this function does not return
  // before it has finished. Pumping in between lets `work` wait for the main thread without a
  // deadlock.
  auto done = h.app->runtime().spawn_blocking(std::move(work));
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) h.backend->pump();
  // `get` also rethrows what `work` threw, which lets a caller expect an exception from the pool
  // thread as if it had made the call itself.
  return done.get();
}

// Window calls made from a pool thread, which have to go through the main thread and bring their
// result or their error back.
TEST(Windows, OwnedWindowsSizesTargetedEventsAndTheDestroyedHandler) {
  Headless h;
  h.start();
  auto main = h.backend->open_page("main", kMainUrl);
  desktop::WindowOptions options;
  options.label = "pdv-sale-1";
  options.url = "desktop.html?pdv=sale";
  // An owner must be an open window. The creation is refused with a text naming the missing owner,
  // and the label stays free for the second attempt.
  options.owner = "nobody";
  EXPECT_EQ(from_pool(h,
                      [&] {
                        try {
                          h.app->create_window(options);
                          return std::string("created");
                        } catch (const std::runtime_error& e) {
                          return std::string(e.what());
                        }
                      }),
            "the owner window `nobody` is not open");
  options.owner = "main";
  auto pdv = from_pool(h, [&] { return h.app->create_window(options); });
  EXPECT_EQ(h.backend->window("pdv-sale-1")->options.owner, "main");

  // The size is given in physical pixels with a scale of 2. `inner_size` returns the 2560
  // unchanged, not the 1280 that dividing by the scale would give.
  h.backend->set_window_size("main", {2560, 1600}, 2);
  EXPECT_EQ(from_pool(h, [&] { return main.scale_factor(); }), 2.0);
  EXPECT_EQ(from_pool(h, [&] { return main.inner_size().width; }), 2560.0);
  // The call returns once the main thread has done the work, so the count can be checked without
  // running the queue again.
  from_pool(h, [&] { main.unminimize_and_wait(); });
  EXPECT_EQ(h.backend->window("main")->unminimize_count, 1);

  std::vector<desktop::WindowEvent> told;
  pdv.on_event([&](desktop::WindowEvent event) { told.push_back(event); });
  // Empties the event list, so that the count of one below covers just the targeted event.
  h.backend->take_events();
  // `emit_to` names one window. The other one is open too, so its absence from the receivers shows
  // that the target is respected.
  h.app->emit_to("main", "vexul-pdv-overlay", {{"open", true}});
  h.backend->run_until_idle();
  const auto events = h.backend->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].windows, std::vector<std::string>{"main"}) << "not delivered to the PDV window";

  // Asked to close without a listening page: it closes, and the handler hears both events.
  h.backend->request_close("pdv-sale-1");
  h.backend->run_until_idle();
  EXPECT_FALSE(pdv.is_open());
  EXPECT_EQ(told, (std::vector<desktop::WindowEvent>{desktop::WindowEvent::close_requested,
                                                     desktop::WindowEvent::destroyed}));
  // A handle may outlive its window. Asking it for a value then throws `WindowClosed` in the
  // thread that asked, instead of returning a made-up number.
  EXPECT_THROW(from_pool(h, [&] { return pdv.scale_factor(); }), desktop::WindowClosed);
}

TEST(Windows, AListeningPageDecidesOnACloseRequestUntilItStopsOrReloads) {
  Headless h;
  h.start();
  h.backend->open_page("pdv-sale-2", kMainUrl);
  const auto listen = [&](const char* op) {
    return h.backend->invoke_and_wait("pdv-sale-2", kMainUrl, op, {{"event", "vexul://close-requested"}}).text;
  };
  EXPECT_EQ(listen("plugin:event|listen"), "null");
  // The request goes to the listening page, which does nothing here, so the window stays open.
  h.backend->request_close("pdv-sale-2");
  EXPECT_TRUE(h.backend->window("pdv-sale-2")->open);
  // A new page has not asked yet.
  h.backend->navigate("pdv-sale-2", kMainUrl);
  h.backend->request_close("pdv-sale-2");
  EXPECT_FALSE(h.backend->window("pdv-sale-2")->open);
  // One entry for each request: the first was passed to the page, the second closed the window.
  EXPECT_EQ(h.backend->window("pdv-sale-2")->close_requests, (std::vector<std::string>{"page", "closed"}));
}

// Packaged files are found by their exact path, and the content type follows from the file. Among
// these cases the pages alone carry the security policy header.
TEST(Schemes, PackagedAssetsWithTypesAndPolicy) {
  std::vector<std::string> hook;
  Headless h;
  h.start();
  desktop::WindowOptions options;
  options.label = "main";
  options.url = "desktop.html";
  desktop::WindowHooks hooks;
  // Called with each response for the window's packaged assets, found or not, so the 404 cases are
  // counted too.
  hooks.asset_response = [&](const desktop::SchemeRequest& req, const desktop::SchemeResponse& res) {
    hook.push_back(req.path + " " + std::to_string(res.status));
  };
  h.app->create_window(options, hooks);

  struct Case {
    std::string uri;
    int status;
    std::string type;
    bool csp;
  };
  // The query and the fragment play no part in finding a file. There is no fallback either: `/`
  // and `/desktop` give 404 although `desktop.html` exists.
  const std::vector<Case> cases = {
      {"app://localhost/desktop.html", 200, "text/html", true},
      {"app://localhost/desktop.html?purchase=1#x", 200, "text/html", true},
      {"app://localhost/assets/desktop.js", 200, "text/javascript", false},
      {"app://localhost/assets/worker.mjs", 200, "text/javascript", false},
      {"app://localhost/assets/desktop.css", 200, "text/css", false},
      {"app://localhost/desktop-package-manifest.json", 200, "application/json", false},
      {"app://localhost/index.html", 404, "text/plain", false},
      {"app://localhost/", 404, "text/plain", false},
      {"app://localhost/desktop", 404, "text/plain", false},
  };
  for (const auto& c : cases) {
    const auto response = h.backend->fetch("main", c.uri);
    EXPECT_EQ(response.status, c.status) << c.uri;
    EXPECT_EQ(response.content_type, c.type) << c.uri;
    // The header list is checked for being empty before its first entry is read, since most of
    // these responses have none.
    const bool has_csp = !response.headers.empty() && response.headers[0].first == "Content-Security-Policy" &&
                         response.headers[0].second == "default-src 'self'";
    EXPECT_EQ(has_csp, c.csp) << c.uri;
  }
  EXPECT_EQ(h.backend->fetch("main", "app://localhost/assets/desktop.js").body, "console.log(1)");
  // Nine cases and the extra fetch of `desktop.js` make ten calls. The window's creation added
  // none, and the fetch with an unknown scheme comes after the count.
  EXPECT_EQ(hook.size(), cases.size() + 1);
  EXPECT_EQ(hook.front(), "/desktop.html 200");
  EXPECT_EQ(h.backend->fetch("main", "nowhere://localhost/x").status, 404);
}

// An application may serve schemes of its own. An exception in such a handler becomes a response
// with status 500 and does not reach the caller of the fetch.
TEST(Schemes, CustomSchemeHandlersAndTheirFaults) {
  Builder builder;
  builder.register_uri_scheme("vexul-catalog", [](const desktop::SchemeRequest& r) -> desktop::SchemeResponse {
    if (r.path == "/boom") throw std::runtime_error("boom");
    // Returns the path and query it was given, so the body shows how the address was split: the
    // path keeps its slash and the query loses its question mark.
    return {200, "text/html", {}, r.path + "?" + r.query};
  });
  Headless h(builder);
  h.start();
  h.backend->open_page("catalog", "vexul-catalog://localhost/catalog.html");
  EXPECT_EQ(h.backend->fetch("catalog", "vexul-catalog://localhost/catalog.html?a=1").body, "/catalog.html?a=1");
  EXPECT_EQ(h.backend->fetch("catalog", "vexul-catalog://localhost/boom").status, 500);
  EXPECT_EQ(h.app->scheme_names(), (std::vector<std::string>{"app", "vexul-catalog"}));
  // `app` belongs to the packaged files. Registering it is accepted by the builder, and the
  // refusal comes when the application is built from it.
  Builder replacing;
  replacing.register_uri_scheme("app", [](const desktop::SchemeRequest&) { return desktop::SchemeResponse{}; });
  EXPECT_THROW(Headless{replacing}, std::invalid_argument);
}

// A large answer kept for its page: 32 hexadecimal digits, served once to the web view of the
// window that asked, on the packaged origin only, dropped with the window or once it has waited
// for its lifetime.
TEST(KeptAnswers, ServedOnceOnlyToTheWindowThatAsked) {
  Headless h;
  h.start();
  // An answer is kept for this window state, not for the label, so the state is what `keep_answer`
  // is given.
  const auto main = h.backend->open_page("main", kMainUrl).state();
  h.backend->open_page("pdv", "app://localhost/desktop.html#/pdv");
  const std::string id = h.app->keep_answer(main, "{\"vendas\":[1,2,3]}");
  // A second answer that is never fetched. It shows that ids differ and gives the final count
  // something to find.
  const std::string other = h.app->keep_answer(main, "[]");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(id, other);
  const std::string address = "app://localhost" + std::string(desktop::kept_answer_path) + id;

  struct Fetch {
    std::string what;
    std::string label;
    std::string uri;
    int status;
    std::string body;
  };
  // The order of the rows matters. The three fetches that must fail come first, which shows that
  // they do not use the answer up. Then the right window gets it, and the same address fails from
  // there on.
  const std::vector<Fetch> fetches = {
      {"another window's web view", "pdv", address, 404, "Not Found"},
      {"another scheme", "main", "vexul-catalog://localhost" + std::string(desktop::kept_answer_path) + id, 404,
       "Not Found"},
      {"an id that was never kept", "main", address.substr(0, address.size() - 1) + (id.back() == '0' ? "1" : "0"), 404,
       "Not Found"},
      {"the window that asked", "main", address, 200, "{\"vendas\":[1,2,3]}"},
      {"the same again", "main", address, 404, "Not Found"},
  };
  for (const auto& f : fetches) {
    const auto response = h.backend->fetch(f.label, f.uri);
    EXPECT_EQ(response.status, f.status) << f.what;
    EXPECT_EQ(response.body, f.body) << f.what;
    if (f.status == 200) {
      EXPECT_EQ(response.content_type, "application/json");
      // The answer is served once, so the response tells the web view not to store a copy.
      EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
    }
  }
  EXPECT_EQ(h.app->drop_expired_answers(), 1u) << "the other answer is still kept";
}

TEST(KeptAnswers, DroppedWithTheirWindowOrAfterTheirLifetime) {
  // The clock is a variable the test moves, so a lifetime passes without waiting. It starts an
  // hour after the clock's zero point.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  Builder builder;
  builder.clock([&] { return now; });
  Headless h(builder);
  h.start();
  const auto address = [](const std::string& id) {
    return "app://localhost" + std::string(desktop::kept_answer_path) + id;
  };
  const auto pdv = h.backend->open_page("pdv", kMainUrl).state();
  const auto main = h.backend->open_page("main", kMainUrl).state();
  const std::string of_pdv = h.app->keep_answer(pdv, "1");
  const std::string of_main = h.app->keep_answer(main, "2");
  h.backend->close_window("pdv");
  // The return value is the number of answers still kept, not the number dropped: `of_main`
  // remains.
  EXPECT_EQ(h.app->drop_expired_answers(), 1u) << "the closed window's answer is gone at once";
  h.backend->open_page("pdv", kMainUrl);
  EXPECT_EQ(h.backend->fetch("pdv", address(of_pdv)).status, 404) << "nor does a new window of its label get it";

  // With L as the lifetime and the first answers kept at 0, the time is now L - 1 s. `of_main` is
  // still served and `later` is kept at this moment.
  now += desktop::kept_answer_lifetime - std::chrono::seconds(1);
  const std::string later = h.app->keep_answer(main, "3");
  EXPECT_EQ(h.backend->fetch("main", address(of_main)).body, "2") << "within its lifetime";
  // The time is L. `unfetched` is kept now, one second after `later`, and with `of_main` fetched
  // these two remain.
  now += std::chrono::seconds(1);
  const std::string unfetched = h.app->keep_answer(main, "4");
  EXPECT_EQ(h.app->drop_expired_answers(), 2u);
  // The time is 2L - 1 s. `later` has waited exactly L and is gone, so an answer expires on
  // reaching its lifetime, not after it. `unfetched` is at L - 1 s and remains.
  now += desktop::kept_answer_lifetime - std::chrono::seconds(1);
  EXPECT_EQ(h.app->drop_expired_answers(), 1u) << "the answer kept last is still kept";
  EXPECT_EQ(h.backend->fetch("main", address(later)).status, 404) << "waited its whole lifetime";
  now += std::chrono::seconds(1);
  EXPECT_EQ(h.app->drop_expired_answers(), 0u);
  EXPECT_EQ(h.backend->fetch("main", address(unfetched)).status, 404);
}

// The headless backend has no page: its callers get every answer as it was made, however large
// (the handing over by address is the web view's reply, after the answer).
TEST(KeptAnswers, AHeadlessCallerGetsALargeAnswerWhole) {
  // The text is a valid JSON string: threshold + 1 letters and two quotes, so it is over the
  // threshold with or without the quotes.
  const std::string large = "\"" + std::string(desktop::kept_answer_threshold + 1, 'a') + "\"";
  Builder builder;
  builder.command_handler([&](CommandCall c) {
    c.resolve(std::string(large));
    return true;
  });
  Headless h(builder);
  h.start();
  const Reply reply = h.backend->invoke_and_wait("main", kMainUrl, "relatorio");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, large);
  // Nothing was put aside for a later fetch: the whole text went into the reply.
  EXPECT_EQ(h.app->drop_expired_answers(), 0u);
}

// State is looked up by type, so two small types of the test's own are enough. This one is added
// after the application is built.
struct DesktopStateStub {
  int value = 0;
};
// The second type, given to the builder before the application exists.
struct UpdateDownloadStub {
  std::string staged;
};

// The application holds one value for each type. The backend is never started here, so state is
// available before the run begins.
TEST(State, OneValuePerTypeFromBuilderOrLater) {
  Builder builder;
  builder.manage(UpdateDownloadStub{"none"});
  Headless h(builder);
  EXPECT_EQ(h.app->state<UpdateDownloadStub>().staged, "none");
  // `try_state` reports a missing type as a null pointer, while `state` throws. Code that can do
  // without the value should use the first.
  EXPECT_EQ(h.app->try_state<DesktopStateStub>(), nullptr);
  EXPECT_THROW(h.app->state<DesktopStateStub>(), std::logic_error);
  EXPECT_TRUE(h.app->manage(DesktopStateStub{4}));
  // The second value is refused and the first stays, so references to it remain good. The value is
  // still 4 below.
  EXPECT_FALSE(h.app->manage(DesktopStateStub{5}));
  EXPECT_EQ(h.app->state<DesktopStateStub>().value, 4);
  // The rule also covers a value that came from the builder.
  EXPECT_FALSE(h.app->manage(UpdateDownloadStub{"other"}));
}

// A plugin that records when it is initialized. It holds a reference to the test's list, which
// must outlive it.
class CountingPlugin : public desktop::Plugin {
 public:
  explicit CountingPlugin(std::vector<std::string>& order) : order_(order) {}
  std::string name() const override { return "counting"; }
  void initialize(desktop::Application&) override { order_.push_back("plugin"); }

 private:
  std::vector<std::string>& order_;
};

// Plugins are initialized before setup runs, so setup can rely on them. An exception in setup ends
// the start with a `SetupFailure`.
TEST(Setup, RunsAfterPluginsAndAFailureEndsTheRun) {
  std::vector<std::string> order;
  Builder ok;
  ok.plugin(std::make_shared<CountingPlugin>(order)).setup([&](desktop::Application& app) {
    // `std::to_string` turns the bool into a number, so `main=1` means that setup ran on the main
    // thread.
    order.push_back("setup on main=" + std::to_string(app.runtime().on_main_thread()));
  });
  Headless good(ok);
  EXPECT_EQ(good.start(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"plugin", "setup on main=1"}));

  Builder failing;
  failing.setup([](desktop::Application&) { throw Failure("Configuração da janela principal ausente"); });
  Headless bad(failing);
  try {
    // `start` must throw. The line after it is reached only if it did not, and then fails the
    // test.
    bad.start();
    ADD_FAILURE() << "setup failure not raised";
  } catch (const desktop::SetupFailure& e) {
    EXPECT_STREQ(e.what(), "Configuração da janela principal ausente");
  }
  // The exit code is set although `start` ended with an exception, so the failure also shows in
  // how the process would end.
  EXPECT_EQ(bad.backend->exit_code(), std::optional<int>(101));
}

// Listeners are called in the order they were registered. An exception in one is contained, so the
// ones after it still hear the entry.
TEST(Menu, EveryListenerHearsEachEntryAndAFaultStaysInside) {
  std::vector<std::string> heard;
  Builder builder;
  builder.on_menu_event([&](desktop::Application&, const desktop::MenuEvent& e) {
    // Recorded before the throw, so the list proves that the failing listener really ran first.
    heard.push_back("a " + e.id);
    throw std::runtime_error("listener fault");
  });
  builder.on_menu_event([&](desktop::Application&, const desktop::MenuEvent& e) { heard.push_back("b " + e.id); });
  Headless h(builder);
  h.start();
  h.backend->activate_menu("catalog");
  EXPECT_EQ(heard, (std::vector<std::string>{"a catalog", "b catalog"}));
}

// Eight tasks each wait for blocking work of their own on a pool of two threads. If that inner
// work needed a free thread, two waiting tasks would hold both and nothing could go on.
TEST(Runtime, ThePoolIsBoundedAndBlockingWorkInsideATaskCannotStarveIt) {
  Builder builder;
  builder.blocking_threads(2);
  Headless h(builder);
  h.start();
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 8; ++i) {
    h.app->runtime().spawn([&] {
      int now = ++running;
      int seen = peak.load();
      // Raises `peak` to `now` if that is higher. When another thread changes `peak` first, the
      // exchange fails and loads the new value into `seen`, and the loop ends once `seen` is at
      // least `now`.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Blocking work from a task runs on the same thread, so two threads suffice for eight. It
      // holds its thread until the other one runs a task too (or no task is left to run), so both
      // threads are busy at once and a third would show.
      auto inner = h.app->runtime().spawn_blocking([&] {
        while (running.load() < 2 && done.load() + running.load() < 8) std::this_thread::yield();
        return 1;
      });
      // Waiting here does not block the pool, since the inner work has run on this very thread.
      // The last task has no partner: with 7 done and 1 running the sum is 8, which ends its wait.
      done += inner.get();
      --running;
    });
  }
  EXPECT_TRUE(h.backend->run_until_idle(std::chrono::seconds(10)));
  EXPECT_EQ(done.load(), 8);
  // Exactly 2 shows both sides: no third thread was used, and the two ran at the same time.
  EXPECT_EQ(peak.load(), 2);
  EXPECT_TRUE(h.app->runtime().idle());
}

TEST(Runtime, MainThreadWorkFromThePool) {
  Headless h;
  h.start();
  auto& runtime = h.app->runtime();
  // Queueing this call and waiting for it would hang, because the waiting thread is the one that
  // runs the queue.
  EXPECT_EQ(runtime.run_on_main_and_wait([] { return 3; }), 3) << "on the main thread it runs at once";
  auto from_pool = runtime.spawn_blocking(
      [&] { return runtime.run_on_main_and_wait([&] { return runtime.on_main_thread() ? 1 : 0; }); });
  while (from_pool.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) h.backend->pump();
  EXPECT_EQ(from_pool.get(), 1);
  // A plain bool is enough: it is written by the main queue and read by this same thread after the
  // queue has run.
  bool ran = false;
  // The task's exception ends that task alone. The next one must still run, which `ran` shows.
  runtime.spawn([&] { throw std::runtime_error("a task fault is logged, not fatal"); });
  runtime.spawn([&] { runtime.run_on_main([&] { ran = true; }); });
  h.backend->run_until_idle();
  EXPECT_TRUE(ran);
}

// The commands of one order as a dispatcher sends them: "slow" and "read" on the order's worker
// (store work), "window" on the main thread after them, "plain" at once. The slow body waits on a
// latch the test opens, so the main loop is seen to run while it holds its turn.
struct OrderedCommands {
  // Set when the slow body begins. A promise can be set once, so a test may send "slow" a single
  // time for each object.
  std::promise<void> started;
  std::promise<void> release;
  // Made from `release`, which must therefore be declared before it. Members are initialized in
  // the order of their declaration.
  std::shared_future<void> released = release.get_future().share();
  // Written on the worker and read by the test while the slow body may still be running, hence
  // atomic.
  std::atomic<bool> slow_on_pool{false};
  std::atomic<bool> window_on_main{false};
  std::vector<std::string> log;  // main thread: events and replies in the order they arrived

  desktop::CommandHandler handler() {
    // The handler holds a pointer to this object, so the object must outlive the application. The
    // tests declare it before the builder and the backend.
    return [this](CommandCall c) {
      using Side = desktop::AsyncRuntime::Side;
      auto& runtime = c.app().runtime();
      if (c.command() == "plain") {
        // Answered inside the handler without a turn in the order, so it may overtake commands
        // sent earlier.
        c.resolve(std::string("\"plain\""));
      } else if (c.command() == "slow") {
        // The task holds its own copy of the call, which keeps it open until its turn has come.
        runtime.in_order(Side::worker, [this, c] {
          slow_on_pool = c.app().runtime().on_pool_thread();
          started.set_value();
          released.wait();
          // Its change event goes out before its answer, as a store command's does.
          c.app().emit("slow-changed", {{"n", 1}});
          c.resolve(std::string("\"slow\""));
        });
      } else if (c.command() == "fault") {
        // The call goes with the task that threw, and is answered as interrupted in its turn.
        runtime.in_order(Side::worker, [c] {
          (void)c;
          throw std::runtime_error("a fault stays in its turn");
        });
      } else if (c.command() == "read") {
        runtime.in_order(Side::worker, [c] { c.resolve(std::string("\"read\"")); });
      } else if (c.command() == "window") {
        runtime.in_order(Side::main, [this, c] {
          window_on_main = c.app().runtime().on_main_thread();
          c.resolve(std::string("\"window\""));
        });
      } else {
        // The command is unknown, so the framework refuses it as not found.
        return false;
      }
      return true;
    };
  }
};

// Sends five commands without running the main queue in between, then holds the first at its latch
// to see what may go on and what must wait.
TEST(Order, ASlowWorkerTurnLeavesTheLoopFreeAndTheRestFollowInTheOrderSent) {
  OrderedCommands commands;
  Builder builder;
  builder.command_handler(commands.handler());
  Headless h(builder);
  h.start();
  const auto window = h.backend->open_page("main", kMainUrl);
  const auto send = [&](const std::string& command) {
    // The test gives its own reply callback instead of using `invoke`, so replies are logged as
    // they arrive and not just found answered at the end.
    h.app->handle_invoke(window.state(), json{{"cmd", command}}.dump(), [&](bool ok, std::string text) {
      // Events delivered before this reply are logged ahead of it. This is how the log shows that
      // `slow-changed` came before the answer of "slow".
      for (const auto& event : h.backend->take_events()) commands.log.push_back("event " + event.event);
      commands.log.push_back((ok ? "reply " : "refused ") + text);
    });
  };
  for (const char* command : {"slow", "fault", "read", "window", "plain"}) send(command);
  // Only the command outside the order has answered, at once.
  EXPECT_EQ(commands.log, (std::vector<std::string>{"reply \"plain\""}));

  // Makes sure that the slow body has begun and holds its turn. Otherwise the checks below could
  // pass just because nothing had started yet.
  ASSERT_EQ(commands.started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  bool beat = false;
  h.app->runtime().run_on_main([&] { beat = true; });
  h.backend->pump();
  EXPECT_TRUE(beat) << "the main loop runs while the slow body holds its turn";
  EXPECT_TRUE(commands.slow_on_pool);
  EXPECT_EQ(commands.log.size(), 1u) << "the later commands wait for the slow one";

  commands.release.set_value();
  ASSERT_TRUE(h.backend->run_until_idle());
  // Collects events that no later reply has picked up, so that a stray one would show in the
  // comparison.
  for (const auto& event : h.backend->take_events()) commands.log.push_back("event " + event.event);
  // The failing command is refused in its own place, between "slow" and "read", and the commands
  // behind it still run.
  EXPECT_EQ(commands.log,
            (std::vector<std::string>{"reply \"plain\"", "event slow-changed", "reply \"slow\"",
                                      "refused Operação interrompida", "reply \"read\"", "reply \"window\""}));
  EXPECT_TRUE(commands.window_on_main);

  // With the order empty again, a main-thread turn given on the main thread runs before in_order
  // returns, as a command on the loop did.
  send("window");
  // Nothing pumps the queue between the send and this check, so the reply must have come before
  // `send` returned.
  EXPECT_EQ(commands.log.back(), "reply \"window\"");
}

// A page's emit and its window's close wait for the turns sent before them: the sale window's
// close after its commit comes once the commit has answered.
TEST(Order, APageEmitAndCloseFollowTheTurnsBeforeThem) {
  OrderedCommands commands;
  Builder builder;
  builder.command_handler(commands.handler());
  Headless h(builder);
  h.start();
  h.backend->open_page("main", kMainUrl);
  const std::string sale = "pdv-sale-0f8fad5b-d9cb-469f-a165-70867728950e";
  // `invoke` returns at once with a reply to be filled in later, so four calls can be under way
  // together.
  const auto slow = h.backend->invoke(sale, kMainUrl, "slow");
  const auto emitted = h.backend->invoke(sale, kMainUrl, "plugin:event|emit", {{"event", "page-said"}});
  const auto closed = h.backend->invoke(sale, kMainUrl, "plugin:window|close");
  // Listening takes no turn in the order, so it is answered while the slow command still holds its
  // own.
  const auto listened = h.backend->invoke(sale, kMainUrl, "plugin:event|listen", {{"event", "x"}});
  ASSERT_EQ(commands.started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  h.backend->pump();
  EXPECT_TRUE(listened->answered) << "a listen waits for nothing";
  EXPECT_FALSE(emitted->answered);
  EXPECT_FALSE(closed->answered);
  // The close waits as well: had it overtaken the slow command, the window would be gone before
  // that command had answered.
  EXPECT_TRUE(h.backend->window(sale)->open);

  commands.release.set_value();
  ASSERT_TRUE(h.backend->run_until_idle());
  EXPECT_TRUE(slow->answered && emitted->answered && closed->answered);
  EXPECT_FALSE(h.backend->window(sale)->open);
  std::vector<std::string> events;
  for (const auto& event : h.backend->take_events()) events.push_back(event.event);
  // The slow command's event precedes the page's own, which was sent while the slow one was still
  // held.
  EXPECT_EQ(events, (std::vector<std::string>{"slow-changed", "page-said"}));
}

// The order's worker is a thread of its own: a pool whose every thread is held (cloud calls
// waiting on the network) does not hold a store command back.
TEST(Order, AHeldPoolDoesNotHoldTheWorkerBack) {
  OrderedCommands commands;
  Builder builder;
  // One pool thread, so a single waiting task is enough to hold the whole pool.
  builder.blocking_threads(1).command_handler(commands.handler());
  Headless h(builder);
  h.start();
  std::promise<void> free_pool;
  std::shared_future<void> pool_freed = free_pool.get_future().share();
  // Takes that thread and keeps it until the test lets it go, well after the store command must
  // have answered.
  h.app->runtime().spawn([pool_freed] { pool_freed.wait(); });
  const auto read = h.backend->invoke("main", kMainUrl, "read");
  // The held pool keeps the runtime from being idle: the main queue is pumped until the answer
  // comes, 30 s at most so that a fault fails instead of hanging.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!read->answered && std::chrono::steady_clock::now() < bound) {
    h.backend->pump();
    std::this_thread::yield();
  }
  EXPECT_TRUE(read->answered);
  EXPECT_EQ(read->text, "\"read\"");
  // Lets the pool task end. Until then the runtime is not idle, and the check below could not
  // succeed.
  free_pool.set_value();
  EXPECT_TRUE(h.backend->run_until_idle());
}

// Once the runtime has stopped, a task given to the order is dropped: its call is answered as
// interrupted, never left hanging.
TEST(Order, TasksGivenAfterShutdownAreDropped) {
  OrderedCommands commands;
  Builder builder;
  builder.command_handler(commands.handler());
  Headless h(builder);
  h.start();
  // Stops the runtime while the application still exists, so a page can still send a command
  // afterwards.
  h.app->runtime().shutdown();
  const auto reply = h.backend->invoke("main", kMainUrl, "read");
  // The dropped task released its copy of the call, which answers it. The queue is run so that the
  // reply is delivered.
  h.backend->pump();
  EXPECT_TRUE(reply->answered);
  EXPECT_EQ(reply->text, "Operação interrompida");
}

// A label may contain quotes. Placed in the script unescaped, a quote would end the string early
// and the rest would be read as script.
TEST(Bridge, TheLabelIsQuotedIntoTheScript) {
  Headless h;
  const std::string script = h.app->bridge_script("pdv-sale-\"x\"");
  // A label is written into the page's script as a JSON string, never as code.
  EXPECT_NE(script.find("var label = \"pdv-sale-\\\"x\\\"\";"), std::string::npos);
}

}  // namespace
}  // namespace vexul
