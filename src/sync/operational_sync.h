#pragma once

// The exchange of the establishment's operational records (users, sellers, goals, commission
// releases and payments) in a sync run: the online operator must be the session's; the local
// queue is pushed one event per remote call in queue order, each answer recorded as it comes;
// then the cloud's operational snapshot is applied page by page. The identity authority (the
// operator's own user record in that snapshot) is what identity reviews are checked against.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::operational_sync {

inline constexpr int page_size = 200;
// Full pages the identity authority search reads before it gives up.
inline constexpr int authority_page_limit = 50;

// The operator's own user record in `operational_snapshot_v26`, read page by page, nothing
// written and no lock taken. Failures: the call's text, or one of LOCAL_IDENTITY_AUTHORITY_
// UNAVAILABLE (an answer no array), _AMBIGUOUS (a second such row), _MISSING (none), _INVALID (a
// full page's last row without text kind and id), _CURSOR (a cursor not moving on), _LIMIT (the
// 50th page still full).
nlohmann::json fetch_operational_snapshot(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                                          std::string_view operator_id);

// Every page of the snapshot applied to the local records, one transaction per page, the session
// checked before each call and each write. A refusal with a label (identity or permission) is
// logged and is no failure. Failures: the session's, the call's, "Snapshot operacional
// inválido", "Tipo inválido", "Id inválido", "Cursor operacional inválido", "Banco
// indisponível", the apply's and the database's texts. Pages applied before a failure stay.
void pull_operational_snapshot(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                               local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                               const cloud_rpc::CloudConnection& cloud);

// The operational step of the push phase and of the run: operator check, the intents that identity
// reviews on this computer retain (left out of the push, so they stay pending and unsent), the push loop (batches of
// 100, each operation offered once per run), then the snapshot pull. Every answered row is committed on its own.
// Failures: "Entre online com o mesmo operador da sessão local para sincronizar", "Evento operacional sem
// identificador", "Identificador operacional inválido", "Tipo operacional inválido", the ack's ("Resposta operacional
// inválida", "Recibo operacional divergente", "Cadastro confirmado diverge da tentativa"), an unlabelled refusal's
// text, the session's, the database's, the snapshot's, the identity authority's and the readiness
// evaluation's.
void sync_operational_records(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                              local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                              const cloud_rpc::CloudConnection& cloud, sync_steps::OperationSets& sets);

}  // namespace vexul::operational_sync
