#pragma once

// The support tickets and messages as operators write them: the ticket's checks and the members a
// stored ticket gets, the message path of a save, and the image rules of both. Runs inside the
// save's transaction; refusals are Failure with their Portuguese text.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::patch30 {

// At most three images, each with a usable `name` and a PNG, JPEG or WebP Base64 data URL: "Anexos
// inválidos", "Campo inválido: name", "Imagem inválida", "Imagem acima de 3 MB".
void check_image_attachments(const nlohmann::json& attachments);

// Whether the text is standard Base64 (RFC 4648 alphabet, padding required, no white space, the
// unused bits of the last character zero).
bool is_standard_base64(std::string_view text);

// The ticket as it is stored, after its checks: "Chamado não pode ser reescrito", "Campo inválido:
// {}", "Tipo ou prioridade inválida" and the image refusals.
nlohmann::json checked_ticket(const local_session::LocalSession& session, std::string_view terminal,
                              std::string_view operation, std::int64_t expected, const nlohmann::json& ticket,
                              std::int64_t now);

// A message on one of this operator's tickets written on this computer: stored and queued, or
// answered "recorded" when the same message is already queued under the operation.
nlohmann::json save_support_message(sqlite::Connection& db, const local_session::LocalSession& session,
                                    std::string_view operation, std::int64_t expected, const nlohmann::json& message,
                                    std::int64_t now);

}  // namespace vexul::patch30
