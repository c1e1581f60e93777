// vexul-driver: the real application assembly (setup hook, permission set, dispatcher, command
// functions) on the headless backend, over the data folder of LOCALAPPDATA. Standard input holds
// one JSON request per line, {"window": label, "url": page address, "command": name, "args": {...}}
// ("window" defaults to "main", "url" to the window's own page, "args" to {}); standard output gets,
// per request, one line per event emitted while it ran, {"event": name, "payload": value} (the
// payload's text as the windows received it), then one line with its reply, {"ok": value} or
// {"err": text}. A line that is not such a request (not JSON, no text "command", a "window" or
// "url" that is not text, or nested deeper than max_request_depth) answers {"err": "driver: ..."}
// and the run goes on. A success answer that does not fit the reply kind of its command's row in
// the command table is written as {"err": "driver: ..."} with the reason, so no test can take it
// for a success. An event sent to one window's label carries that label as "to". Start-up ends
// like the product's: a failed setup with the panic path and code 101, a second instance with
// code 0.
//
// Lines with "driver" in place of "command" act on the windows as a user would, and answer one
// line each:
//   {"driver": "windows"}                      {"windows": [record, ...]} of every window made so
//                                              far, open or closed, by label
//   {"driver": "close", "window": label}       the user closes the window; the events it caused
//                                              come first, then {"ok": null}
//   {"driver": "request_close", "window": l}   the user asks to close it through its frame
//   {"driver": "size", "window": l, "width": w, "height": h, "scale": s}
//                                              what the window answers from now on for its inner
//                                              size (physical pixels) and scale factor
//
// Built with the tests only; never installed.

#include "app/application.h"
#include "app/context_thread.h"
#include "app/startup_log.h"
#include "config/generated_context.h"
#include "desktop/headless/headless_backend.h"
#include "support/failure.h"
#include "support/json_text.h"

#include "reply_kinds.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using namespace vexul;

void write_line(const json& value) {
  std::cout << value.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
}

// Copying and writing a JSON value recurse, in the driver as in the headless backend, so a
// request nested deeper than this is refused before either; it is far above the depth at which
// the product's own readers refuse, so every refusal of the product stays reachable.
constexpr std::size_t max_request_depth = 1000;

// Whether `value` holds more than `limit` nested arrays and objects, found without recursion.
template <class Json>
bool nested_deeper_than(const Json& value, std::size_t limit) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *v) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::string default_url(const std::string& label) {
  if (label == "catalog") return "vexul-catalog://localhost/catalog.html";
  return "app://localhost/desktop.html";
}

json window_record(const std::string& label, const desktop::headless::WindowRecord& record) {
  const auto& o = record.options;
  return {{"label", label},
          {"url", o.url},
          {"title", o.title},
          {"width", o.width},
          {"height", o.height},
          {"min_width", o.min_width},
          {"min_height", o.min_height},
          {"maximized", o.maximized},
          {"centered", o.centered},
          {"owner", o.owner},
          {"open", record.open},
          {"show_count", record.show_count},
          {"focus_count", record.focus_count},
          {"unminimize_count", record.unminimize_count},
          {"close_requests", record.close_requests}};
}

// The payload goes out as the windows received it, its members in the order they were sent.
void write_events(desktop::headless::HeadlessBackend& backend) {
  const auto text = [](const std::string& value) {
    return json(value).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  for (auto& event : backend.take_events()) {
    std::string line = "{\"event\":" + text(event.event) + ",\"payload\":" + event.payload_text;
    if (event.target) line += ",\"to\":" + text(*event.target);
    std::cout << line << "}\n" << std::flush;
  }
}

void serve_driver(desktop::headless::HeadlessBackend& backend, const json& request) {
  const std::string action = request["driver"].get<std::string>();
  const std::string label = request.contains("window") && request["window"].is_string()
                                ? request["window"].get<std::string>()
                                : std::string("main");
  if (action == "windows") {
    json windows = json::array();
    for (const auto& name : backend.window_names()) {
      if (auto record = backend.window(name)) windows.push_back(window_record(name, *record));
    }
    write_line({{"windows", windows}});
    return;
  }
  if (action == "close" || action == "request_close") {
    if (action == "close") backend.close_window(label);
    else backend.request_close(label);
    backend.run_until_idle();
    write_events(backend);
    write_line({{"ok", nullptr}});
    return;
  }
  if (action == "size") {
    backend.set_window_size(label, {request.value("width", 0.0), request.value("height", 0.0)},
                            request.value("scale", 1.0));
    write_line({{"ok", nullptr}});
    return;
  }
  write_line({{"err", "driver: unknown driver action " + action}});
}

void serve(desktop::headless::HeadlessBackend& backend, const std::string& line) {
  json request;
  try {
    // The product's reader: -0 stays a floating-point number on its way to the command.
    request = json_text::parse_unbounded(line);
  } catch (const std::exception& e) {
    write_line({{"err", std::string("driver: invalid request line: ") + e.what()}});
    return;
  }
  if (nested_deeper_than(request, max_request_depth)) {
    write_line({{"err", "driver: a request may nest at most " + std::to_string(max_request_depth) + " levels"}});
    return;
  }
  if (request.is_object() && request.contains("driver") && request["driver"].is_string()) {
    serve_driver(backend, request);
    return;
  }
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
    write_line({{"err", "driver: a request needs a text \"command\""}});
    return;
  }
  for (const char* key : {"window", "url"}) {
    if (request.contains(key) && !request[key].is_string()) {
      write_line({{"err", std::string("driver: \"") + key + "\" must be a text"}});
      return;
    }
  }
  const std::string label = request.value("window", std::string("main"));
  std::string url;
  if (request.contains("url")) {
    url = request["url"].get<std::string>();
  } else if (auto window = backend.window(label); window && window->url) {
    url = *window->url;
  } else {
    url = default_url(label);
  }
  const json args = request.contains("args") ? std::move(request["args"]) : json::object();
  const std::string command = request["command"].get<std::string>();
  const auto reply = backend.invoke(label, url, command, args);
  // Only the bound after which a command that never answers is reported: a relay of a 32 MiB
  // answer over TLS takes more than the backend's default 30 s on a loaded machine.
  backend.run_until_idle(std::chrono::minutes(5));
  write_events(backend);
  if (!reply->answered) {
    write_line({{"err", "driver: no answer"}});
  } else if (reply->ok) {
    // Parsed in member order, so a record whose order is part of its reply keeps it.
    nlohmann::ordered_json value;
    try {
      value = nlohmann::ordered_json::parse(reply->text);
    } catch (const std::exception&) {
      value = reply->text;
    }
    if (nested_deeper_than(value, max_request_depth)) {
      // Too deep to write out again: the product's compact text as it came.
      std::cout << "{\"ok\":" << reply->text << "}\n" << std::flush;
      return;
    }
    if (const auto* row = command_table::find(command)) {
      if (auto misfit = testing::reply_misfit(row->reply, json::parse(value.dump()))) {
        write_line({{"err", "driver: the answer of " + command + " does not fit its reply kind (" + *misfit +
                                "): " + reply->text}});
        return;
      }
    }
    nlohmann::ordered_json line;
    line["ok"] = std::move(value);
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n" << std::flush;
  } else {
    write_line({{"err", reply->text}});
  }
}

}  // namespace

int main() {
  try {
    startup_log::open_startup_log();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Não foi possível criar o log isolado de inicialização: %s\n", e.what());
    return 1;
  }
  startup_log::install_panic_hook();
  startup_log::append_startup_log("main: entering desktop framework with homologation logging active");

  auto backend = std::make_shared<desktop::headless::HeadlessBackend>();
  std::shared_ptr<desktop::Application> app;
  try {
    const auto context = context_thread::build_context(generated_context::generated_context_for_run);
    app = application::assemble_application(context, backend);
    app->run();
  } catch (...) {
    startup_log::log_panic("setup failed: " + current_exception_text());
    startup_log::append_startup_log("startup PANIC captured; see panic/backtrace above");
    std::fputs("VEXUL interrompido por panic. Consulte startup.log.\n", stderr);
    return 101;
  }
  backend->run_until_idle();
  backend->take_events();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      serve(*backend, line);
    } catch (const std::exception& e) {
      write_line({{"err", std::string("driver: request failed: ") + e.what()}});
    }
  }
  backend->run_until_idle();
  startup_log::append_startup_log("shutdown: normal");
  return 0;
}
