#pragma once

// The product administration pull: the cloud's complete administrative product records copied
// into the local cache, the whole list on every run from the all-zero id, in pages of 200 by
// product id, each page one transaction. The database gate is held while the terminal id is read
// and while a page is applied, never during the remote call or the callback between pages; the
// session's generation is checked before each call and again before each apply.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vexul::product_admin_pull {

inline constexpr int page_size = 200;

// The pull over the establishment's file `database`. `generation` is the session generation the
// caller's work belongs to: a close or reopen of the local session ends the pull with "Acesso
// cancelado". Failure texts: the callback's, "Sessão indisponível", "Banco indisponível", the
// database error's text, the call's, "Cadastro remoto inválido", "Cursor inválido", "Cursor de
// produtos inválido", and the refusals of one record; pages committed before stay.
void pull_product_admin_pages(const std::filesystem::path& database, database_gate::DatabaseGate& gate,
                              local_session::SessionLock& sessions, std::string_view store,
                              const cloud_rpc::CloudConnection& cloud, std::uint64_t generation,
                              const std::function<void()>& between_pages);

}  // namespace vexul::product_admin_pull
