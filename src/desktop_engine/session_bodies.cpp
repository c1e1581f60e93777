/*
 * Signs an operator in, binds a terminal to a store and prepares an operator's offline secret,
 * joining the cloud's answers to the store's local database. Sign-in and binding note the session
 * generation before their first cloud call and install a session only if it is still the same at
 * the end. Enrolment works from a snapshot of the open session instead, and compares it with the
 * live one before writing. Sign-in makes its cloud calls between the blocks that hold the database
 * gate, so a slow network does not keep the gate closed. Refusals are thrown as Failure, with the
 * text the operator reads.
 */
#include "desktop_engine/session_bodies.h"

#include "access/offline_access.h"
#include "access/operational.h"
#include "access/operational_store.h"
#include "access/terminal_queries.h"
#include "cash/commercial_device.h"
#include "cloud/cloud_rpc.h"
#include "cloud/operator_status.h"
#include "engine/engine_frame.h"
#include "engine/sync_coordinator.h"
#include "platform/clock.h"
#include "storage/catalog_binding.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/text.h"
#include "support/uuid.h"
#include "sync/catalog_pull.h"
#include "sync/product_admin_pull.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <variant>

namespace vexul::session_bodies_file {

using local_session::LocalSession;
using local_session::SessionState;
using nlohmann::json;

constexpr std::string_view bind_first = "Vincule e sincronize este terminal pelo Catálogo local primeiro";
constexpr std::string_view profile_unconfirmed = "Perfil da conta não confirmado";
constexpr std::string_view confirm_again = "Confirme novamente sua conta online";
constexpr std::string_view account_unreachable = "Não foi possível confirmar a conta";
// Compared with the name's size in bytes, so accented text reaches it sooner: 60 letters of two
// bytes each already fill it.
constexpr std::size_t max_terminal_name_bytes = 120;

// Narrowed to one operator. When that operator has no offline access row the update matches
// nothing, and sign-in goes on all the same.
constexpr std::string_view code_role_sql =
    "UPDATE offline_access SET role=?3 WHERE establishment_id=?1 AND operator_id=?2";
// Has no operator filter, so it sets the role on every offline access row of the store. connect
// runs it only where it found no offline access for the store, right after saving the first code.
constexpr std::string_view prepared_code_role_sql = "UPDATE offline_access SET role=?2 WHERE establishment_id=?1";

const char* role_of(bool admin) { return admin ? "admin" : "operator"; }

// The value is a ticket: the caller keeps it across its cloud calls and hands it to
// while_generation_holds, which compares it with the counter as it stands then.
std::uint64_t generation_now(const desktop_state::DesktopState& state) {
  return state.session_state->with_lock(local_session::session_unavailable,
                                        [](SessionState& s) { return s.generation_counter; });
}

// The establishment's file as resolved for the store, created and migrated when needed. Opened
// afresh, not on a connection the gate keeps: those are for bound stores only, and signing in and
// binding come before the binding is on file.
sqlite::Connection open_store(const std::filesystem::path& database) {
  return local_store::open_local_store(database, /*refuse_links=*/true);
}

// Under the session lock: the generation read before the cloud calls must still be the current
// one, so a close or another sign-in meanwhile wins. Database errors become refusals here, since
// any other fault would poison the session lock.
template <class F>
auto while_generation_holds(const desktop_state::DesktopState& state, std::uint64_t start, std::string_view moved,
                            F&& work) {
  return state.session_state->with_lock(local_session::session_unavailable, [&](SessionState& s) {
    // With a start of 7 and a counter now at 8, `moved` is thrown and `work` does not run. The
    // lock stays held through `work`, so the counter cannot move between this test and the
    // session's installation.
    if (s.generation_counter != start) throw Failure(std::string(moved));
    return sqlite::errors_as_failure([&] { return work(s); });
  });
}

// The e-mail text as the account compares it: trimmed of Unicode white space, full lower case.
std::string account_email_form(std::string_view text) {
  const std::string trimmed = text::trim_white_space(text);
  // ICU takes the length as a 32-bit integer, hence the cast; passing it explicitly means the text
  // is not cut at an embedded zero byte.
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules a capital "I"
  // would become a dotless letter and equal addresses would differ.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// True only for a literal boolean `true` at document.active. A missing member, a null, a 1 or the
// text "true" all count as inactive, so an answer of an unexpected shape refuses the enrolment
// instead of throwing a JSON type error.
bool active_user_document(const json& record) {
  if (!record.is_object()) return false;
  const auto document = record.find("document");
  if (document == record.end() || !document->is_object()) return false;
  const auto active = document->find("active");
  return active != document->end() && active->is_boolean() && active->get<bool>();
}

// The answer's JSON body, or none when the request got no answer; `refused` when the status is
// outside 200..299, `unreadable` when the body is not JSON.
json cloud_auth_answer(const cloud_rpc::CloudConnection& cloud, https_client::HttpRequest request,
                       std::string_view refused, std::string_view unreadable) {
  const auto result = cloud.client().send(request);
  if (std::holds_alternative<https_client::HttpFailure>(result)) throw Failure(std::string(account_unreachable));
  const auto& response = std::get<https_client::HttpResponse>(result);
  // Tested before the body is parsed: a 401 carrying valid JSON gives `refused`, and so does a
  // 302, while a 200 carrying HTML goes on to give `unreadable`.
  if (response.status < 200 || response.status > 299) throw Failure(std::string(refused));
  try {
    return json_text::parse(response.body);
  } catch (const Failure&) {
    throw Failure(std::string(unreadable));  // not JSON, or nested past the readers' budget
  }
}

// The pointer leads into `value` itself, so it holds only while that JSON lives unchanged. Null
// stands for a missing member, one that is not text, and a `value` that is not an object.
const std::string* text_member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The account that owns the token, GET /auth/v1/user: its id must be the operator's and its e-mail
// the login's. Returns that e-mail as the account service holds it.
std::string confirm_account_identity(const cloud_rpc::CloudConnection& cloud, std::string_view operator_id,
                                     std::string_view login) {
  const auto& settings = cloud.settings();
  https_client::HttpRequest request{
      "GET",
      settings.base_url + "/auth/v1/user",
      {{"apikey", settings.publishable_key}, {"Authorization", "Bearer " + cloud.token()}},
      std::nullopt,
      {}};
  const json user = cloud_auth_answer(cloud, std::move(request), confirm_again, "Resposta de conta inválida");
  const std::string* id = text_member(user, "id");
  const std::string* email = text_member(user, "email");
  // The null tests come first because the comparisons after them dereference. The id must match
  // byte for byte, while the e-mail is compared in its trimmed, lower-case form.
  if (id == nullptr || *id != operator_id || email == nullptr || !session_bodies::same_account_email(*email, login)) {
    throw Failure("Identidade da conta divergente");
  }
  // Returned as a copy, since `email` points into `user`, which ends here. The password check then
  // sends the service's own spelling, not what was typed.
  return *email;
}

// The password itself, through the password grant with the login's account e-mail: whoever sits at
// an unlocked terminal cannot prepare an offline password the account does not have. The grant's
// token is dropped at once.
void confirm_account_password(const cloud_rpc::CloudConnection& cloud, std::string_view operator_id,
                              std::string_view account_email, std::string_view password) {
  const auto& settings = cloud.settings();
  const json body = {{"email", account_email}, {"password", password}};
  // The body is dumped with the `replace` handler: bytes in the password that are not valid UTF-8
  // become the replacement character, where the default handler would throw a JSON exception
  // instead of a refusal.
  https_client::HttpRequest request{"POST",
                                    settings.base_url + "/auth/v1/token?grant_type=password",
                                    {{"apikey", settings.publishable_key}, {"Content-Type", "application/json"}},
                                    body.dump(-1, ' ', false, json::error_handler_t::replace),
                                    {}};
  // A rejected password and an unreadable answer give the same text; only a request without an
  // answer is told apart, by cloud_auth_answer.
  const json grant = cloud_auth_answer(cloud, std::move(request), confirm_again, confirm_again);
  // An answer that is not an object puts `user` at the end iterator, so the next line finds no id
  // and the refusal below covers that case too.
  const auto user = grant.is_object() ? grant.find("user") : grant.end();
  const std::string* id = user != grant.end() ? text_member(*user, "id") : nullptr;
  if (id == nullptr || *id != operator_id) throw Failure(std::string(confirm_again));
}

// Takes no account proof and makes no cloud call: it relies on the open session and on the
// operator's user record already being in the store's database.
void enroll_personal_code(const desktop_state::DesktopState& state, const LocalSession& snapshot,
                          const session_bodies::OfflineEnrolment& enrolment) {
  engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
    // The snapshot was taken in an earlier frame that has since ended, so the session is compared
    // again here, before anything is read or saved for its operator.
    local_session::ensure_session_unchanged(*state.session_state, snapshot);
    auto& db = connection(std::string(enrolment.store));
    if (!operational::read_operational_record(db, enrolment.store, "user", snapshot.operator_id)) {
      throw Failure("Sincronize o cadastro do seu usuário primeiro");
    }
    offline_access::save_operator_offline_code(db, enrolment.store, snapshot.operator_id, enrolment.secret);
  });
}

// Needs both `login` and `token` present, as it dereferences them untested;
// enroll_operator_offline makes sure of that. Every cloud check comes before the store is opened,
// so a wrong password or an inactive profile leaves the local database as it was.
void enroll_account_password(const desktop_state::DesktopState& state, const LocalSession& snapshot,
                             const session_bodies::OfflineEnrolment& enrolment,
                             const cloud_settings::CloudSettings& settings) {
  const std::string& store = enrolment.store;
  const std::string& login = *enrolment.login;
  const auto cloud = cloud_rpc::open_cloud_connection(settings, *enrolment.token);
  const auto status = operator_status::fetch_operator_status(cloud, store);
  // The token may belong to another account than the one signed in here; without this test that
  // account's password would be prepared under the local operator.
  if (status.operator_id != snapshot.operator_id) throw Failure("Conta online diferente da sessão local");
  const std::string& operator_id = snapshot.operator_id;
  const std::string account_email = confirm_account_identity(cloud, operator_id, login);
  confirm_account_password(cloud, operator_id, account_email, enrolment.secret);
  const json access = cloud_rpc::call_cloud_rpc_json(cloud, "operational_access_v26", {{"_store", store}});
  // Two separate conditions: the record must be this operator's own, and its document must be
  // marked active.
  if (!operational::is_operator_user_record(access, operator_id) || !active_user_document(access)) {
    throw Failure(std::string(profile_unconfirmed));
  }
  engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
    local_session::ensure_session_unchanged(*state.session_state, snapshot);
    auto& db = connection(std::string(store));
    // The order matters from here on: the records go in, the online check is stamped on them, the
    // standing is judged from both, and only then is the password saved.
    operational::apply_remote_operational_records(db, store, access);
    const auto checked_at = clock::unix_seconds_now();
    try {
      operational::stamp_online_check(db, store, operator_id, checked_at);
    } catch (const sqlite::Error&) {
      throw Failure("Perfil offline indisponível");
    }
    // Judged on the local data as just refreshed, so a refusal here comes before the offline
    // password is saved.
    operational::check_operator_standing(db, snapshot, clock::unix_seconds_now());
    offline_access::save_operator_offline_password(db, store, operator_id, login, enrolment.secret);
  });
}

}  // namespace vexul::session_bodies_file

namespace vexul::session_bodies {

using nlohmann::json;
namespace file = session_bodies_file;

bool same_account_email(std::string_view email, std::string_view login) {
  return file::account_email_form(email) == file::account_email_form(login);
}

local_session::LocalSession open_local_session(const DesktopState& state, std::string_view store, std::string token,
                                               const cloud_settings::CloudSettings& settings) {
  const auto database = establishment_storage::resolve_establishment_database(state.database_path, store);
  // Read before the first cloud call, so that a session closed or opened during any of them is
  // noticed at the end.
  const auto start = file::generation_now(state);
  const auto cloud = cloud_rpc::open_cloud_connection(settings, std::move(token));
  const auto status = operator_status::fetch_operator_status(cloud, store);
  // The file exists and is migrated before the cloud's answer is written into it; no lock is held
  // during the call that follows.
  engine_frame::with_gate(state, [&] { file::open_store(database); });
  const json access = cloud_rpc::call_cloud_rpc_json(cloud, "operational_access_v26", {{"_store", store}});
  return engine_frame::with_gate(state, [&] {
    auto db = file::open_store(database);
    clock::unix_seconds_now();
    // A store whose catalogue is not ready here is refused before the cloud's records are applied
    // to it.
    if (!terminal_queries::catalog_sync_ready(db, store)) throw Failure(std::string(file::bind_first));
    if (!operational::is_operator_user_record(access, status.operator_id)) {
      throw Failure(std::string(file::profile_unconfirmed));
    }
    operational::apply_remote_operational_records(db, store, access);
    const auto now = clock::unix_seconds_now();
    // The stamp needs the operator's record, so it follows the records applied above; a database
    // error becomes a refusal.
    sqlite::errors_as_failure([&] { operational::stamp_online_check(db, store, status.operator_id, now); });
    // An operator the cloud has made inactive gets no session.
    const local_session::LocalSession signing_in{std::string(store), status.store_name, status.operator_id,
                                                 status.admin, 0};
    operational::check_operator_standing(db, signing_in, now);
    return file::while_generation_holds(
        state, start, "Acesso cancelado; tente novamente", [&](local_session::SessionState& s) {
          // The role on the offline access row follows what the cloud just said. It is written
          // before the session is installed, so if it fails no session opens.
          db.prepare(file::code_role_sql).bind_all(store, status.operator_id, file::role_of(status.admin)).run();
          return local_session::install_local_session(s, std::string(store), status.store_name, status.operator_id,
                                                      status.admin);
        });
  });
}

// Answers for the operator of the frame's session, from the store's database and without a cloud
// connection.
json operational_access(const DesktopState& state, std::string_view store) {
  return engine_frame::in_store(state, store, {}, [](engine_frame::Frame& frame) {
    return operational::current_operator_user_record(frame.db(), frame.session());
  });
}

// Returns true when this call prepared the store's offline code from `binding.secret`, and false
// when the store already had offline access; in that case the secret is left unused and the
// existing access stays as it is.
bool connect(const DesktopState& state, TerminalBinding binding, const cloud_settings::CloudSettings& settings) {
  const std::string& store = binding.store;
  if (!uuid::is_uuid(store)) throw Failure("Loja inválida");
  // The code's length is in characters, from 8 to 128 inclusive, unlike the name's, which is in
  // bytes: eight accented letters pass although they take sixteen bytes.
  const auto code_length = text::count_characters(binding.secret);
  if (text::trim_white_space(binding.name).empty() || binding.name.size() > file::max_terminal_name_bytes ||
      code_length < 8 || code_length > 128) {
    throw Failure("Dados inválidos");
  }
  const auto database = establishment_storage::resolve_establishment_database(state.database_path, store);
  const auto start = file::generation_now(state);
  // No sync run may start while the terminal is being bound.
  const auto coordinator = sync_coordinator::try_sync_coordinator(*state.sync_coordinator);
  try {
    const auto cloud = cloud_rpc::open_cloud_connection(settings, std::move(binding.token));
    const auto status = operator_status::fetch_operator_status(cloud, store);
    // The installation id belongs to the local database, so the file is opened, and created if
    // needed, before there is any binding.
    const auto terminal = engine_frame::with_gate(state, [&] {
      auto db = file::open_store(database);
      return terminal_queries::query_installation_id(db);
    });
    engine_frame::with_gate(state, [&] {
      auto db = file::open_store(database);
      // The binding comes first because the device key is made for the identity read back from
      // this same database and store.
      catalog::bind_terminal_to_establishment(db, store, terminal, binding.name);
      // The store's device key for shared cash closings, made once right after the binding.
      commercial_device::create_device_key(db, commercial_device::native_identity(db, store));
    });
    // Runs outside with_gate and receives the gate and the session state themselves, while the
    // coordinator taken above stays held for the whole pull.
    catalog_pull::pull_catalog(database, *state.database_gate, *state.session_state, store, cloud, std::nullopt, {});
    // An administrator edits products offline from the administration pages pulled here.
    if (status.admin) {
      product_admin_pull::pull_product_admin_pages(database, *state.database_gate, *state.session_state, store, cloud,
                                                   start, {});
    }
    // By now the binding and the pulled catalogue are on file. If the generation has moved only
    // the session is withheld, which is why the refusal says that the binding was completed.
    return engine_frame::with_gate(state, [&] {
      auto db = file::open_store(database);
      return file::while_generation_holds(
          state, start, "Vinculação concluída; acesso cancelado, entre novamente", [&](local_session::SessionState& s) {
            // Asked before saving, since the save itself would make the answer true. Binding again
            // a store that has offline access therefore does not replace its code.
            const bool prepared = !terminal_queries::query_offline_access_exists(db, store);
            if (prepared) {
              offline_access::save_establishment_offline_code(db, store, status.operator_id, binding.secret);
              db.prepare(file::prepared_code_role_sql).bind_all(store, file::role_of(status.admin)).run();
            }
            // Comes last, so a failure to save the code or its role leaves no session installed.
            local_session::install_local_session(s, store, status.store_name, status.operator_id, status.admin);
            return prepared;
          });
    });
  } catch (const Failure&) {
    // A refusal, such as no network or a changed session, is an expected outcome: it leaves the
    // coordinator usable, so the binding can be tried again.
    throw;
  } catch (...) {
    coordinator.poison();  // a fault while binding: every later sync-like try is told so
    throw;
  }
}

void enroll_operator_offline(const DesktopState& state, OfflineEnrolment enrolment,
                             const cloud_settings::CloudSettings& settings) {
  // Only a copy of the session leaves this frame, which ends before any cloud call; no transaction
  // is needed to read it.
  const auto snapshot = engine_frame::in_store(state, enrolment.store, {.transaction = false},
                                               [](engine_frame::Frame& frame) { return frame.session(); });
  // With neither login nor token the secret is a personal code; with both it is the account's
  // password, proved online. Just one of the two, say a login without a token, is refused below.
  if (!enrolment.login && !enrolment.token) return file::enroll_personal_code(state, snapshot, enrolment);
  if (!enrolment.login || !enrolment.token) throw Failure("Confirmação da conta incompleta");
  file::enroll_account_password(state, snapshot, enrolment, settings);
}

}  // namespace vexul::session_bodies
