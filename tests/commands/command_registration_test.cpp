// The registrations against the command layer's tables: every command of the command table has
// exactly one (built or still to come), with the window rule, the events after success and the
// interrupted-job answer the tables give it.

#include "commands/command_registration.h"
#include "config/command_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexul {
namespace {

using command_registration::Registration;
using command_registration::WindowRule;
using nlohmann::json;

// The rows below are compared with the registrations by event text, so a registration that renames
// an event fails even if nothing else about it changes.
constexpr const char* outbox = "vexul-outbox-changed";
constexpr const char* cash = "vexul-cash-changed";
constexpr const char* finance = "vexul-finance-changed";
constexpr const char* card_fees = "vexul-card-fees-changed";
constexpr const char* session = "vexul-local-session-changed";
constexpr const char* product = "vexul-product-changed";
constexpr const char* sync_result = "vexul-sync-result";

// The defaults describe a command that any window may call, that sends nothing and has no
// interrupted answer, so an empty `{}` is already a complete row. Values are positional: rule,
// then events, then the interrupted text.
struct Expected {
  WindowRule rule = WindowRule::any;
  std::vector<std::string> events = {};
  // The answer of a lost job numbered 7 whose fault said "boom"; empty for sync commands.
  std::string interrupted = {};
};

// `general` carries neither the job number nor the fault text, while `runtime` carries both. The 7
// and "boom" inside `runtime` must stay equal to the values the second test passes to
// interrupted_answer.
constexpr const char* general = "Operação interrompida";
constexpr const char* runtime = "task 7 panicked with message \"boom\"";

// Built once, on the first call, and shared by reference afterwards. A map keeps only the first of
// two rows with the same name, so a row repeated by mistake shrinks the map and shows up in the
// size comparison of the first test.
const std::map<std::string, Expected>& expected_registrations() {
  using W = WindowRule;
  // The order of events within a row counts, because the lists are compared element by element:
  // cash_commit expects outbox then cash, order_advances_commit expects cash then outbox. Swapping
  // two names in a row is therefore a change of expectation.
  static const std::map<std::string, Expected> rows = {
      // synchronous commands
      {"pdv_commit", {W::any, {outbox}}},
      {"pdv_orders", {}},
      {"cash_commit", {W::any, {outbox, cash}}},
      {"sale_status", {}},
      {"seller_list", {}},
      {"cash_details", {}},
      {"finance_read", {W::main}},
      {"patch30_read", {W::main_or_support_scope}},
      {"patch30_save", {W::main_or_support_scope, {outbox}}},
      {"reports_read", {W::main}},
      {"reports_period_read", {W::main}},
      {"sale_history", {}},
      {"sale_day_summary", {}},
      {"sale_waiting_count", {}},
      {"sale_view", {}},
      {"sale_session_list", {}},
      {"sale_period_views", {}},
      {"ux_customers", {}},
      {"print_context", {}},
      {"sale_products", {}},
      {"whatsapp_open", {W::main}},
      {"card_fees_read", {W::main}},
      {"finance_commit", {W::main, {finance}}},
      {"sale_operation", {}},
      {"auth_diagnostic", {}},
      {"card_fees_commit", {W::main, {card_fees, cash, finance}}},
      {"customer_history", {}},
      {"operational_read", {W::main}},
      {"operational_save", {W::main, {outbox}}},
      {"printer_settings", {}},
      {"operational_access", {}},
      {"catalog_import_jobs", {W::main}},
      {"close_local_session", {W::any, {session}}},
      {"cloud_configuration", {}},
      {"create_offline_sale", {}},
      {"order_advances_read", {}},
      {"pdv_operation_exists", {}},
      {"remember_access_read", {W::remembered_access}},
      {"cloud_session_storage", {}},
      {"open_operator_offline", {W::main, {session}}},
      {"order_advances_commit", {W::any, {cash, outbox}}},
      {"purchase_preview_read", {W::print_window}},
      {"remember_access_write", {W::remembered_access}},
      {"verify_offline_access", {W::any, {session}}},
      {"card_fees_commit_batch", {W::main, {card_fees, cash, finance}}},
      {"catalog_import_mapping", {W::main}},
      {"order_advances_resolve", {W::any, {outbox}}},
      {"lookup", {}},
      {"stores", {}},
      {"pdv_head", {}},
      {"cash_read", {}},
      {"cash_state", {}},
      {"pdv_audit", {}},
      {"pdv_draft", {}},
      {"desktop_update_status", {W::update_main}},
      {"local_session", {}},
      {"installation", {}},
      // asynchronous commands
      {"open_local_session", {W::any, {session}, general}},
      {"enroll_operator_offline", {W::main, {}, "Preparação offline interrompida; dados preservados"}},
      {"operational_payment", {W::main, {outbox}, runtime}},
      {"exclude_offline_sales", {W::any, {}, general}},
      {"sync_offline_sales", {W::any, {}, general}},
      {"pdv_open", {W::any, {}, std::string("Falha ao abrir janela do PDV: ") + runtime}},
      {"print_open", {W::any, {}, runtime}},
      {"product_admin_open", {W::any, {}, runtime}},
      {"purchase_preview_open", {W::main, {}, runtime}},
      {"export_file", {W::main, {}, runtime}},
      {"postal_code_lookup", {W::main, {}, general}},
      {"catalog_import_begin", {W::main, {}, runtime}},
      {"catalog_import_chunk", {W::main, {outbox}, runtime}},
      {"document_print", {W::any, {}, "Impressão interrompida. Confira a fila antes de reimprimir"}},
      {"receipt_printers", {W::any, {}, runtime}},
      {"receipt_print", {W::any, {}, runtime}},
      {"sync_cycle", {W::any, {sync_result}, general}},
      {"refresh", {W::any, {}, general}},
      {"connect", {W::any, {session}, general}},
      {"cloud_request", {W::any, {}, "cloud_worker_failed"}},
      {"ux_save", {W::any, {outbox, product}, runtime}},
      {"ux_resolve_conflict", {W::any, {outbox}, runtime}},
      {"ux_conflict_preview", {W::any, {}, runtime}},
      {"operation_note_read", {W::any, {}, runtime}},
      {"ux_read", {W::any, {}, runtime}},
      {"product_admin_read", {W::any, {}, general}},
      {"product_admin_save", {W::any, {product, outbox}, general}},
      {"product_image_encode", {W::any, {}, general}},
      {"cash_closing", {W::any, {cash}, "Conferência interrompida; consulte o estado"}},
      {"order_advance_print", {W::any, {}, "Impressão interrompida; utilize reimpressão manual"}},
      {"check_desktop_update", {W::update_main, {}, general}},
      {"download_desktop_update", {W::update_main, {}, general}},
      {"install_desktop_update", {W::update_main, {}, general}},
      {"readiness_report", {W::main, {}, general}},
      {"readiness_review", {W::main, {}, general}},
  };
  return rows;
}

// The check runs in both directions: first each command must have a registration, then each
// registration must name a known command. Either direction alone would let a leftover or a
// forgotten name through.
TEST(CommandRegistration, EveryCommandHasExactlyOneRegistration) {
  // A multiset keeps repeats, so a command listed as both built and pending counts 2 and fails the
  // test for 1; a plain set would hide it. It holds views, not copies, so the text behind each row
  // name has to outlive the loops.
  std::multiset<std::string_view> names;
  for (const auto& row : command_registration::built_commands()) {
    names.insert(row.name);
    // The function pointer is what separates the two lists: set for a built command, null for a
    // pending one. Moving a command from pending to built means supplying its function in the same
    // step.
    EXPECT_NE(row.function, nullptr) << row.name;
  }
  for (const auto& row : command_registration::pending_commands()) {
    names.insert(row.name);
    EXPECT_EQ(row.function, nullptr) << row.name;
  }
  for (const auto& command : command_table::commands()) EXPECT_EQ(names.count(command.name), 1u) << command.name;
  for (auto name : names) EXPECT_NE(command_table::find(name), nullptr) << name;
  // This adds what the loops cannot see: if the command table listed one name twice and it had a
  // single registration, both loops would pass, but the sizes would be 1 and 2.
  EXPECT_EQ(names.size(), command_table::commands().size());
  // Keeps the expectations complete. A command added to the table without a row above fails here,
  // where the next test, which walks only the rows, would not notice it.
  EXPECT_EQ(expected_registrations().size(), command_table::commands().size());
}

TEST(CommandRegistration, WindowRulesEventsAndInterruptedAnswersAreTheTables) {
  const std::string boom = "boom";
  for (const auto& [name, expected] : expected_registrations()) {
    const Registration* row = command_registration::find(name);
    // An assertion rather than an expectation, because the row is dereferenced right after. It
    // ends the whole test at the first unregistered name, so later names go unchecked in that run.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->window, expected.rule) << name;
    std::vector<std::string> events;
    // Only the names are collected here; payloads and the after_refusal flag are covered by the
    // next test.
    for (const auto& event : row->events) events.emplace_back(event.name);
    EXPECT_EQ(events, expected.events) << name;
    const auto* command = command_table::find(name);
    ASSERT_NE(command, nullptr) << name;
    // The command table, not the registration, decides whether an answer is expected. For
    // pdv_open, job 7 with fault "boom" must give the window-opening prefix followed by: task 7
    // panicked with message "boom".
    if (command->execution == command_table::Execution::async) {
      EXPECT_EQ(command_registration::interrupted_answer(row->interrupted, 7, &boom), expected.interrupted) << name;
    } else {
      // Without this branch an interrupted text written into a synchronous row would be ignored
      // silently.
      EXPECT_TRUE(expected.interrupted.empty()) << name << " is synchronous in the command table";
    }
  }
}

TEST(CommandRegistration, EventPayloadsAndTheResultEventOfARefusedSync) {
  const auto* save = command_registration::find("product_admin_save");
  ASSERT_EQ(save->events.size(), 2u);
  // The arguments go through the command's own table entry, so the payload function gets them in
  // the form read_arguments produces, not as raw JSON.
  const auto args =
      command_args::read_arguments(*command_table::find("product_admin_save"), json{{"store", "s1"},
                                                                                    {"product", "p1"},
                                                                                    {"operation", "o"},
                                                                                    {"expected", 0},
                                                                                    {"available", 0},
                                                                                    {"target", 0},
                                                                                    {"document", nullptr}});
  ASSERT_NE(save->events[0].payload, nullptr);
  // Just product and store reach the event; the operation, the numbers and the document of the
  // same call must stay out of it.
  EXPECT_EQ(save->events[0].payload(args), (json{{"product", "p1"}, {"store", "s1"}}));
  // The outbox event has no payload function at all, which differs from ux_save below, whose
  // function exists and returns an empty object.
  EXPECT_EQ(save->events[1].payload, nullptr);

  const auto* ux_save = command_registration::find("ux_save");
  ASSERT_NE(ux_save->events[1].payload, nullptr);
  // The arguments of product_admin_save are reused on purpose of contrast: they hold a store and a
  // product, yet this payload must still be `{}`.
  EXPECT_EQ(ux_save->events[1].payload(args), json::object());

  // Only the sync run's result follows a refusal too; every other event waits for a success.
  for (const auto& [name, expected] : expected_registrations()) {
    for (const auto& event : command_registration::find(name)->events) {
      // Equality checks both sides at once: the flag must be true for the events of sync_cycle and
      // false for those of the other commands.
      EXPECT_EQ(event.after_refusal, name == "sync_cycle") << name << " " << event.name;
    }
  }
}

TEST(CommandRegistration, RuntimeDescriptionsOfALostJob) {
  using command_registration::interrupted_answer;
  // The fault pointer has three meanings: null is a cancelled job, an empty text is a panic
  // without a message, and any other text is quoted after "with message". Empty and null must not
  // be merged.
  const std::string empty;
  EXPECT_EQ(interrupted_answer(command_registration::runtime_description, 3, &empty), "task 3 panicked");
  EXPECT_EQ(interrupted_answer(command_registration::runtime_description, 4, nullptr), "task 4 was cancelled");
  // The `{}` in the template is replaced by the whole runtime description, so the prefix is kept
  // for a cancellation as well as for a panic.
  EXPECT_EQ(
      interrupted_answer(command_registration::runtime_description_in("Falha ao abrir janela do PDV: {}"), 5, nullptr),
      "Falha ao abrir janela do PDV: task 5 was cancelled");
}

TEST(CommandRegistration, WindowRuleTexts) {
  // The two argument sets differ only in the case of the scope, "support" against "Support", to
  // pin down that the scope is matched exactly.
  const auto args =
      command_args::read_arguments(*command_table::find("patch30_read"), json{{"store", "s"}, {"scope", "support"}});
  const auto other_scope =
      command_args::read_arguments(*command_table::find("patch30_read"), json{{"store", "s"}, {"scope", "Support"}});
  const command_args::Arguments none;
  struct Case {
    WindowRule rule;
    const char* label;
    // A reference, so the argument sets must be declared before the cases and live as long as they
    // do; a temporary written into a row would dangle.
    const command_args::Arguments& args;
    const char* refusal;  // "" when the rule passes
  };
  const char* pdv = "pdv-sale-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";
  const char* print = "print-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f";
  // Near misses mark the edges of each rule. "Main" is refused, so labels are case-sensitive;
  // "print-" passes, so nothing need follow the prefix. Under main_or_support_scope either
  // condition is enough: a print window passes with "support", and the main window passes with
  // "Support". Rules that refuse the same window still differ in their text, as main and
  // update_main do for the sale window.
  const Case cases[] = {
      {WindowRule::any, pdv, none, ""},
      {WindowRule::main, "main", none, ""},
      {WindowRule::main, pdv, none, "Ação permitida somente na janela principal"},
      {WindowRule::main, "Main", none, "Ação permitida somente na janela principal"},
      {WindowRule::main_or_support_scope, print, args, ""},
      {WindowRule::main_or_support_scope, print, other_scope, "Escopo restrito à janela principal"},
      {WindowRule::main_or_support_scope, "main", other_scope, ""},
      {WindowRule::remembered_access, "catalog", none, "Janela não autorizada"},
      {WindowRule::print_window, print, none, ""},
      {WindowRule::print_window, "print-", none, ""},
      {WindowRule::print_window, "main", none, "Janela de impressão inválida"},
      {WindowRule::update_main, pdv, none, "Atualização disponível somente na janela principal."},
      {WindowRule::update_main, "main", none, ""},
  };
  for (const auto& c : cases) {
    const auto refusal = command_registration::window_refusal(c.rule, c.label, c.args);
    // An absent refusal is folded into the empty text, so one comparison serves both the rows that
    // pass and those that are refused.
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.label;
  }
}

}  // namespace
}  // namespace vexul
