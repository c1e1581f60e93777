/*
 * Opens the secondary windows and decides whether each may be opened. Under one shared lock, the
 * jobs run their checks, compare the number of open windows with the limit, create the window with
 * the caller as its owner and focus it. Checks come before creation, so a refusal leaves no new
 * window behind. Refusals travel as Failure and leave the lock usable, while another exception
 * poisons it for later jobs. The catalog window stands apart, with neither lock nor limit, and its
 * errors end in the log.
 */
#include "commands/desktop_catalog.h"

#include "access/session_guard.h"
#include "commands/command_args.h"
#include "commands/command_origin.h"
#include "config/command_table.h"
#include "desktop/desktop.h"
#include "desktop_engine/import_bodies.h"
#include "desktop_engine/pdv_bodies.h"
#include "desktop_engine/sale_read_model.h"
#include "engine/engine_frame.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/uuid.h"

#include <algorithm>
#include <future>

namespace vexul::desktop_catalog {

using command_registration::CommandContext;
using nlohmann::json;

void open_catalog_window(desktop::Application& app) {
  try {
    desktop::WindowOptions options;
    options.label = std::string(catalog_label);
    options.url = std::string(catalog_url);
    options.title = std::string(catalog_title);
    options.width = 960;
    options.height = 720;
    desktop::WindowHooks hooks;
    hooks.navigation = [](const std::string& url) { return command_origin::is_allowed_navigation(catalog_label, url); };
    hooks.new_window = [](const std::string&) { return false; };
    app.create_window(std::move(options), std::move(hooks));
  } catch (const std::exception& e) {
    log_sink::write_log_line(std::string("catalog: window not opened: ") + e.what());
  } catch (...) {
    log_sink::write_log_line("catalog: window not opened");
  }
}

PoisonableMutex<>& window_open_lock() {
  // Built on first use, which C++ guarantees happens once even when several threads arrive
  // together; every caller gets the same lock.
  static PoisonableMutex<> lock;
  return lock;
}

namespace {

void log_line(const std::string& line) { log_sink::write_log_line(line); }

// A refusal of the framework (a window gone, a taken label, an owner not open, a loop that has
// ended) is the job's answer in the framework's own words; anything else is a fault.
template <class F>
auto framework(F&& work) -> decltype(work()) {
  // Failure is caught first so that it passes through unchanged whatever its base class is.
  // std::future_error needs its own handler because it derives from std::logic_error, so the
  // runtime_error handler would miss it. Other exceptions go on as faults.
  try {
    return work();
  } catch (const Failure&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw Failure(error.what());
  } catch (const std::future_error& error) {
    throw Failure(error.what());
  }
}

// Holds the window lock for the whole job; a fault that leaves the job poisons it.
template <class F>
void holding_window_lock(std::string_view poisoned_text, F&& job) {
  // A Failure, such as the window limit being reached, leaves the lock usable, so the next job may
  // succeed. A fault, such as the std::logic_error of call_command_body for an unknown command,
  // poisons it. A `return` inside the job ends only the job's lambda, and the lock is then
  // released normally.
  auto hold = window_open_lock().hold(poisoned_text);
  try {
    job();
  } catch (const Failure&) {
    throw;
  } catch (...) {
    hold.poison();
    throw;
  }
}

// The unlocked local session as the command `local_session` reads it; `missing` without one.
local_session::LocalSession unlocked_session(const desktop_state::DesktopState& state, std::string_view missing) {
  // The session is returned as a copy, so a job works with one reading of it from start to end.
  auto session = engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
    return local_session::local_session(*state.session_state, connection);
  });
  if (!session) throw Failure(std::string(missing));
  return *session;
}

std::size_t open_windows(desktop::Application& app) { return app.window_labels().size(); }

desktop::WindowHooks secondary_hooks(const std::string& label) {
  desktop::WindowHooks hooks;
  // The label is captured by value because the hooks stay with the window after the job that made
  // them has returned.
  hooks.navigation = [label](const std::string& url) { return command_origin::is_allowed_navigation(label, url); };
  hooks.download = [label](const std::string& page_url, const std::string& url) {
    return command_origin::is_page_download(label, page_url, url);
  };
  hooks.new_window = [](const std::string&) { return false; };
  return hooks;
}

// Keeps only the path for the log, without the query; an address that does not parse gives an
// empty text.
std::string url_path(const std::string& url) {
  const auto parts = command_origin::parse_url(url);
  return parts ? parts->path : std::string();
}

// Unminimize, show, focus, in this order; the first refusal ends it.
void bring_forward(const desktop::Window& window) {
  framework([&] {
    window.unminimize_and_wait();
    window.show_and_wait();
    window.set_focus_and_wait();
  });
}

void show_and_focus(const desktop::Window& window) {
  framework([&] {
    window.show_and_wait();
    window.set_focus_and_wait();
  });
}

// The storing form of the preview body: no identifier, the document to keep.
json store_purchase_preview(const CommandContext& context, std::string_view store, const json& document) {
  return import_bodies::purchase_preview(context.desktop(), store, std::nullopt, document);
}

}  // namespace

// With an entity the label is predictable: mode "edit" and entity X give "pdv-edit-X", which lets
// open_pdv_window find a window already open for X. Without one, a new UUID makes the label
// unique, so each call leads to a new window. "edit" must have an entity, "sale" and "rapid" must
// not, and "order" works either way.
PdvRoute pdv_window_route(std::string_view mode, const std::optional<std::string>& entity) {
  if (mode != "sale" && mode != "edit" && mode != "order" && mode != "rapid") throw Failure("Modo de PDV inválido");
  if ((mode == "sale" || mode == "rapid") && entity) throw Failure("Nova venda não recebe identidade externa");
  if (mode == "edit" && !entity) throw Failure("Selecione a venda para editar");
  const std::string m(mode);
  if (entity) {
    // The check comes before the entity is joined into the label and the page address, so no other
    // text reaches either.
    if (!command_origin::is_uuid_text(*entity)) throw Failure("Identidade de janela inválida");
    return {"pdv-" + m + "-" + *entity, "desktop.html?pdv=" + m + "&entity=" + *entity};
  }
  const std::string id = uuid::new_v4();
  return {"pdv-" + m + "-" + id, "desktop.html?pdv=" + m + "&operation=" + id};
}

// A 1920 x 1080 caller gives 1843.2 x 1015.2, cut to 1480 x 1000, with a minimum of 900 x 620. An
// 800 x 600 caller gives 768 x 564, and the minimum shrinks to the same numbers, so it never
// exceeds the size. Below that, 320 is the floor in both directions.
WindowSize pdv_window_size(std::string_view mode, double width, double height) {
  const double w = std::max(std::min(0.96 * width, 1480.0), 320.0);
  const double h = std::max(std::min(0.94 * height, 1000.0), 320.0);
  const double min_w = std::min(w, 900.0);
  const double min_h = std::min(h, 620.0);
  if (mode == "sale" || mode == "order") return {w, h, min_w, min_h, false};
  // "edit" and "rapid" open maximized with a fixed 1180 x 800; only their minimum still follows
  // the caller. As that minimum is at most 900 x 620, it fits within the fixed size.
  return {1180.0, 800.0, min_w, min_h, true};
}

// "sale" and "rapid" share the last title. An unknown mode would get it too, but open_pdv_window
// has already refused such a mode through pdv_window_route.
std::string_view pdv_window_title(std::string_view mode) {
  if (mode == "edit") return "VEXUL — Editar Venda";
  if (mode == "order") return "VEXUL — Pedido em Aberto";
  return "VEXUL — Nova Venda";
}

// An unknown command name is a programming error and throws std::logic_error, while a registered
// command without a function is a refusal. The inner context keeps the outer call and state, so
// the body acts for the same calling window. Only the registration's function is used here; its
// window rule and events play no part.
std::string call_command_body(const CommandContext& context, std::string_view command, const json& args) {
  const auto* table = command_table::find(command);
  const auto* registration = command_registration::find(command);
  if (table == nullptr || registration == nullptr) throw std::logic_error("no command " + std::string(command));
  if (registration->function == nullptr) throw Failure(command_registration::pending_text(command));
  auto read = command_args::read_arguments(*table, args);
  const CommandContext inner{context.call, read, context.state};
  return registration->function(inner);
}

void open_pdv_window(const CommandContext& context, const std::string& mode, const std::optional<std::string>& entity) {
  auto& app = context.call.app();
  const auto& state = context.desktop();
  const desktop::Window caller = context.call.window();
  holding_window_lock("Abertura de janela indisponível", [&] {
    const auto session = unlocked_session(state, "Entre ou desbloqueie o terminal antes de abrir o PDV");
    // Run for its refusal only: an exception from the guard ends the job before any route is made.
    engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
      session_guard::require_operating_session(connection(session.store_id), *state.session_state, session.store_id,
                                               "");
    });
    // Plain names, not a structured binding: the label is captured by the lambdas below.
    const PdvRoute pdv_route = pdv_window_route(mode, entity);
    const std::string& label = pdv_route.label;
    const std::string& route = pdv_route.route;
    if (mode == "edit" && !session.admin) throw Failure("Somente administrador pode editar venda");
    // The record's head is read under the sales.read permission and its result dropped; what
    // counts is that a refusal stops the job here. Since "sale" and "rapid" cannot carry an
    // entity, whatever is not "edit" is "order" at this point.
    if (entity) {
      engine_frame::in_store(state, session.store_id, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
        pdv_bodies::head(frame, mode == "edit" ? "sale" : "order", *entity);
      });
    }
    // This lookup stands before the limit check, so a window that is already open can still be
    // brought forward when the limit is reached.
    if (auto existing = app.get_window(label)) {
      bring_forward(*existing);
      log_line("pdv: reused label=" + label);
      return;
    }
    // With 12 windows open the job goes on and makes the 13th; with 13 it refuses. The lock keeps
    // another of these jobs from creating a window between this count and the creation below.
    if (open_windows(app) >= window_limit) throw Failure("Feche uma janela do PDV antes de abrir outra");
    log_line("pdv: creating label=" + label + " route=" + route + " shared-state=true");
    // The inner size is in physical pixels and pdv_window_size expects logical ones. At a scale of
    // 1.5, 1920 x 1080 becomes 1280 x 720, which gives a window of 1228.8 x 676.8.
    const double scale = framework([&] { return caller.scale_factor(); });
    const auto physical = framework([&] { return caller.inner_size(); });
    const auto size = pdv_window_size(mode, physical.width / scale, physical.height / scale);

    desktop::WindowOptions options;
    options.label = label;
    options.url = route;
    options.title = std::string(pdv_window_title(mode));
    options.maximized = size.maximized;
    options.width = size.width;
    options.height = size.height;
    options.min_width = size.min_width;
    options.min_height = size.min_height;
    options.centered = true;
    options.owner = caller.label();
    auto hooks = secondary_hooks(label);
    hooks.page_load = [label](const desktop::Window&, desktop::PageLoad event, const std::string& url) {
      log_line("pdv: page " + std::string(desktop::page_load_name(event)) + " label=" + label +
               " path=" + url_path(url));
    };
    std::optional<desktop::Window> window;
    try {
      window = framework([&] { return app.create_window(std::move(options), std::move(hooks)); });
    } catch (const Failure& failure) {
      log_line("pdv: creation error label=" + label + " error=" + failure.what());
      throw;
    }
    // These are the two modes that do not open maximized, so the caller can stay visible behind
    // the new window and is told to dim itself.
    if (mode == "sale" || mode == "order") {
      const std::string caller_label = caller.label();
      try {
        // Sent before the handler below is attached, so the closing message is never issued ahead
        // of the opening one.
        app.emit_to(caller_label, pdv_overlay_event, {{"label", label}, {"open", true}});
      } catch (...) {
        // A lost overlay only leaves the caller undimmed.
      }
      // The labels are copied because the handler runs after this job has ended. The application
      // is held by reference and must outlive the window. The caller is looked up again by label,
      // as it may have closed in the meantime.
      window->on_event([&app, caller_label, label](desktop::WindowEvent event) {
        if (event != desktop::WindowEvent::destroyed) return;
        try {
          app.emit_to(caller_label, pdv_overlay_event, {{"label", label}, {"open", false}});
          if (auto back = app.get_window(caller_label)) back->set_focus();
        } catch (...) {
          // Nobody to tell: the caller may be gone too.
        }
      });
    }
    framework([&] { window->set_focus_and_wait(); });
    log_line("pdv: created label=" + label);
  });
}

void open_print_window(const CommandContext& context, const std::string& kind, const std::string& sale) {
  auto& app = context.call.app();
  const desktop::Window caller = context.call.window();
  const auto session = unlocked_session(context.desktop(), "Entre no terminal");
  const auto& store = session.store_id;
  // The body answers with JSON text, so it is parsed back here. This and the direct branch below
  // run before the window lock is taken, so direct printing never waits for another window job.
  const json settings = json::parse(call_command_body(context, "printer_settings", {{"store", store}}));
  // The object check comes first because json's `value` throws on anything else. A missing
  // "direct" counts as false and leads to the print window.
  if (settings.is_object() && settings.value("direct", false) == true) {
    // Each call gets a new job UUID, so printing the same sale twice makes two separate jobs.
    call_command_body(context, "document_print",
                      {{"store", store}, {"kind", kind}, {"entity", sale}, {"job", uuid::new_v4()}});
    return;
  }
  holding_window_lock("Abertura indisponível", [&] {
    // The two branches refuse differently: the sale lookup answers with a boolean that is turned
    // into a Failure here, while the head read for other kinds must throw by itself.
    if (kind == "sale") {
      const bool found = engine_frame::in_store(
          context.desktop(), store, {.permission = "sales.read"},
          [&](engine_frame::Frame& frame) { return sale_read_model::lists_sale(frame.db(), frame.store(), sale); });
      if (!found) throw Failure("Venda não encontrada");
    } else {
      engine_frame::in_store(context.desktop(), store, {.permission = "sales.read"},
                             [&](engine_frame::Frame& frame) { pdv_bodies::head(frame, kind, sale); });
    }
    // The label is new on each call, so printing the same sale again opens another window instead
    // of reusing one.
    const std::string label = "print-" + uuid::new_v4();
    if (open_windows(app) >= window_limit) throw Failure("Feche uma janela antes de abrir outra");
    desktop::WindowOptions options;
    options.label = label;
    options.url = "desktop.html?print=" + sale + "&printkind=" + kind;
    options.title = "VEXUL — Impressão";
    options.width = 620;
    options.height = 720;
    options.min_width = 400;
    options.min_height = 400;
    options.centered = true;
    options.owner = caller.label();
    const auto window = framework([&] { return app.create_window(std::move(options), secondary_hooks(label)); });
    show_and_focus(window);
  });
}

void open_product_edit_window(const CommandContext& context, const std::string& product) {
  auto& app = context.call.app();
  const desktop::Window caller = context.call.window();
  holding_window_lock("Abertura indisponível", [&] {
    const auto session = unlocked_session(context.desktop(), "Entre no terminal");
    // The answer is dropped; the call is made so that a refusal of the read ends the job before a
    // window exists. The store comes from the unlocked session, not from the caller's arguments.
    call_command_body(context, "product_admin_read", {{"store", session.store_id}, {"product", product}});
    // The product text becomes the page's address: only a UUID text does.
    if (!command_origin::is_uuid_text(product)) throw Failure("Identificador inválido");
    const std::string label = "product-edit-" + uuid::new_v4();
    if (open_windows(app) >= window_limit) throw Failure("Feche uma janela antes de abrir outra");
    desktop::WindowOptions options;
    options.label = label;
    options.url = "desktop.html?product=" + product;
    options.title = "VEXUL — Editar Produto";
    options.width = 860;
    options.height = 720;
    options.min_width = 650;
    options.min_height = 580;
    options.owner = caller.label();
    const auto window = framework([&] { return app.create_window(std::move(options), secondary_hooks(label)); });
    const std::string caller_label = caller.label();
    // Closing the editor brings its caller back. The caller is found by label at that moment, and
    // nothing happens if it is gone. It is unminimized before it is shown and focused, since it
    // may have been minimized while the editor was open.
    window.on_event([&app, caller_label](desktop::WindowEvent event) {
      if (event != desktop::WindowEvent::destroyed) return;
      auto back = app.get_window(caller_label);
      if (!back) return;
      back->unminimize();
      back->show();
      back->set_focus();
    });
    show_and_focus(window);
  });
}

void open_purchase_preview_window(const CommandContext& context, const std::string& store, const json& rows,
                                  const std::string& supplier) {
  auto& app = context.call.app();
  const desktop::Window caller = context.call.window();
  holding_window_lock("Abertura indisponível", [&] {
    // The rows and the supplier are stored first, and the page address then carries only the
    // identifier of the stored document, so its length does not grow with the list.
    const json stored = store_purchase_preview(context, store, {{"rows", rows}, {"supplier", supplier}});
    // The order of these tests matters: reading a missing key of a const json with [] is
    // undefined, so `contains` must come before it.
    if (!stored.is_object() || !stored.contains("id") || !stored["id"].is_string()) throw Failure("Impressão inválida");
    const std::string label = "print-" + uuid::new_v4();
    if (open_windows(app) >= window_limit) throw Failure("Feche uma visualização antes de abrir outra");
    desktop::WindowOptions options;
    options.label = label;
    options.url = "desktop.html?purchase=" + stored["id"].get<std::string>();
    options.title = "VEXUL — Lista de compra (visualização)";
    options.width = 760;
    options.height = 560;
    options.min_width = 480;
    options.min_height = 400;
    options.centered = true;
    options.owner = caller.label();
    const auto window = framework([&] { return app.create_window(std::move(options), secondary_hooks(label)); });
    show_and_focus(window);
  });
}

}  // namespace vexul::desktop_catalog
