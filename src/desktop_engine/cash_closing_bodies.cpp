/*
 * Carries one cash session command from the interface to the central service and records what
 * comes back. `cash_closing` refuses unknown actions, then works inside one store frame: it
 * records a finalize's bank conference, has `signed_members` reduce the command to what is signed,
 * posts the signed body outside the gate, and stores the answer once back inside. The local
 * session is copied before the gate is left and compared again just before the post, so that order
 * must be kept.
 */
#include "desktop_engine/cash_closing_bodies.h"

#include "cash/cash_records.h"
#include "cash/cash_snapshot.h"
#include "cloud/cloud_rpc.h"
#include "cloud/commercial_transport.h"
#include "cloud/operator_status.h"
#include "engine/engine_frame.h"
#include "finance/card_fees.h"
#include "support/failure.h"
#include "support/sqlite.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <optional>

namespace vexul::cash_closing_bodies {

namespace {

using nlohmann::json;

constexpr std::string_view invalid_command = "Conferência de caixa inválida";
constexpr std::array<std::string_view, 5> interface_actions = {"open", "read", "start", "cancel", "finalize"};

// A missing member and one of another type both give nothing, so callers need a single test for
// the two.
std::optional<std::string> text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// `least` is inclusive: with a least of 1, revision 0 is refused and 1 is copied. Nothing is
// written to `into` on a refusal.
void take_integer(const json& from, json& into, const char* key, std::int64_t least) {
  const auto value = cash::whole_member(from, key);
  if (!value || *value < least) throw Failure(std::string(invalid_command));
  into[key] = *value;
}

void take_uuid(const json& from, json& into, const char* key) {
  const auto value = text_member(from, key);
  if (!value || !uuid::is_uuid(*value)) throw Failure(std::string(invalid_command));
  into[key] = *value;
}

// Upper-case digits are refused, so a digest has only one accepted spelling.
bool lower_hex_digest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

Reach application_reach() {
  return {cloud_settings::application_cloud_settings(), central_settings::application_central_settings(),
          card_fees::card_bank_closing()};
}

// Copies named members into a new object instead of removing unwanted ones, so a member unknown
// here is dropped. `action` and `session_id` must already be known to be texts, since both are
// dereferenced untested; `cash_closing` checks them first.
json signed_members(const json& command) {
  const std::string action = *text_member(command, "action");
  json out = {{"action", action}, {"session_id", *text_member(command, "session_id")}};
  if (action == "open") {
    take_integer(command, out, "opening_cents", 0);
    if (out["opening_cents"].get<std::int64_t>() > cash::money_limit_cents) throw Failure(std::string(invalid_command));
  } else if (action != "read") {
    // The requirements grow by action: start needs `request_id` and `revision`, cancel adds
    // `epoch`, and finalize adds the count, notes and digest on top.
    take_uuid(command, out, "request_id");
    take_integer(command, out, "revision", 1);
    if (action != "start") take_integer(command, out, "epoch", 1);
    if (action == "finalize") {
      take_integer(command, out, "counted_cents", 0);
      if (out["counted_cents"].get<std::int64_t>() > cash::money_limit_cents) {
        throw Failure(std::string(invalid_command));
      }
      const auto notes = text_member(command, "notes");
      // Notes must be present but may be empty; a count of 1000 passes and 1001 is refused.
      if (!notes || text::count_characters(*notes) > 1000) throw Failure(std::string(invalid_command));
      out["notes"] = *notes;
      const auto expected = text_member(command, "expected_sha256");
      if (!expected || !lower_hex_digest(*expected)) throw Failure(std::string(invalid_command));
      out["expected_sha256"] = *expected;
    }
  }
  return out;
}

json cash_closing(const desktop_state::DesktopState& state, std::string_view store, std::string_view token,
                  const json& command, const Reach& reach) {
  // A command that is not an object yields no action, which equals none of the allowed ones and
  // meets the same refusal as an unknown action.
  const auto action = command.is_object() ? text_member(command, "action") : std::nullopt;
  bool known = false;
  for (std::string_view allowed : interface_actions) known = known || action == allowed;
  if (!known) throw Failure(std::string(native_only));

  // The frame opens no transaction of its own, because SQLite refuses to begin the immediate one
  // below inside another.
  return engine_frame::in_store(
      state, store, {.permission = "cash.manage", .transaction = false}, [&](engine_frame::Frame& frame) {
        const auto session_id = text_member(command, "session_id");
        if (!session_id) throw Failure("Sessão de caixa ausente");
        if (!uuid::is_uuid(*session_id)) throw Failure("Sessão de caixa inválida");
        std::optional<json> local_check;
        json without_check = command;
        if (action == "finalize") {
          const auto found = without_check.find("local_check");
          if (found == without_check.end()) throw Failure("Confira os recebimentos bancários antes de concluir");
          // Moved out of the copy, so `command` stays whole for `signed_members` while the
          // conference sees the command without its check.
          local_check = std::move(*found);
          without_check.erase(found);
        }
        // A finalize records its bank conference before the command is checked for signing, so its
        // own refusals ("Conferência ausente", ...) come first; a command that cannot be signed then
        // takes that record back with it.
        std::optional<sqlite::Savepoint> conference;
        if (local_check) {
          conference.emplace(frame.db(), "cash_closing_conference");
          card_bank_conference::capture_bank_conference_intent(frame.db(), frame.session(), without_check, *local_check,
                                                               reach.card_bank_closing);
        }
        const json to_sign = signed_members(command);
        // With no transaction around it, releasing this savepoint commits the conference. It is
        // therefore stored before anything is sent, and a later network failure does not undo it.
        if (conference) conference->release();
        const std::string body = cash_closing_runtime::build_signed_closing_command(
            frame.db(), frame.session(), uuid::new_v4(), to_sign, frame.now(), reach.central.signature_label);
        // A copy, not a reference: it keeps the session the body was signed under while the gate
        // is open to others.
        const local_session::LocalSession snapshot = frame.session();

        const json answer = frame.outside_gate([&] {
          const auto cloud = cloud_rpc::open_cloud_connection(reach.cloud, std::string(token));
          const auto status = operator_status::fetch_operator_status(cloud, store);
          if (status.operator_id != snapshot.operator_id) {
            throw Failure("Entre online com o mesmo usuário da sessão local");
          }
          // Checked after the slower cloud calls and right before the post, so a session that
          // changed meanwhile stops the command unsent.
          local_session::ensure_session_unchanged(*state.session_state, snapshot);
          const auto client = commercial_transport::build_central_client(reach.central);
          return commercial_transport::post_cash_closing_command(client, token, body);
        });

        // The central's session and its answer are recorded together; a session of another id is
        // never written in place of the one the command was about.
        {
          sqlite::Transaction recording(frame.db(), sqlite::Transaction::Mode::Immediate);
          const auto session = answer.is_object() ? answer.find("session") : answer.end();
          if (answer.is_object() && session != answer.end() && session->is_object() &&
              text_member(*session, "id") == session_id) {
            cash::apply_cash_snapshot(frame.db(), store, "sessions", json::array({*session}));
          }
          // Stored whether or not the answer carried a matching session.
          cash_closing_runtime::store_closing_membership(frame.db(), store, *session_id, answer);
          recording.commit();
        }
        // Runs after the commit, so a failure here leaves the session and membership recorded. It
        // uses the copied session, the one the command was sent for.
        card_bank_conference::apply_bank_conference(frame.db(), snapshot, answer, reach.card_bank_closing);
        return answer;
      });
}

}  // namespace vexul::cash_closing_bodies
