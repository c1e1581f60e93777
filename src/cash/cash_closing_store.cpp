/*
 * Decides from local rows alone whether a cash write on a session may go ahead, and signals a
 * refusal by throwing. The fence check looks at the state recorded for the session. The membership
 * check takes the revision from the session document, adds this terminal's id and asks the proofs
 * table for an exact match. Both see the rows as they are at the moment of the call, so they
 * belong right before the write they guard.
 */
#include "cash/cash_closing_store.h"

#include "cash/cash_records.h"
#include "support/failure.h"

namespace vexul::cash_closing_store {

namespace {

// Only the whole number 2 marks a session whose writes need a proof; 2.0, other numbers, texts and
// an absent member ask for none.
bool asks_for_proof(const cash::Json& document) {
  if (!document.is_object()) return false;
  const auto version = document.find("cash_membership_version");
  return version != document.end() && version->is_number_integer() && *version == 2;
}

}  // namespace

void check_cash_closing_fence(sqlite::Connection& db, std::string_view store, std::string_view session) {
  auto read = db.prepare("SELECT state FROM cash_closing_fences WHERE establishment_id=?1 AND session_id=?2");
  read.bind(1, store).bind(2, session);
  if (!read.step()) return;
  const std::string state = read.column_text(0);
  // An aborted closing leaves its row behind, and the session takes writes again as if it had
  // none.
  if (state == "aborted") return;
  if (state == "frozen") {
    throw Failure(
        "O caixa está em conferência de fechamento. Aguarde a confirmação ou o cancelamento da conferência na "
        "Central; sua venda não foi finalizada.");
  }
  if (state == "closed") {
    throw Failure(
        "Este caixa já foi fechado na Central. Sincronize para utilizar a sessão atual; os dados foram "
        "preservados.");
  }
  throw Failure("Estado de conferência não reconhecido; dados preservados");
}

void check_cash_membership_proof(sqlite::Connection& db, std::string_view store, std::string_view session) {
  auto read = db.prepare("SELECT document FROM cash_sessions WHERE establishment_id=?1 AND id=?2");
  read.bind(1, store).bind(2, session);
  if (!read.step()) throw Failure("Query returned no rows");
  const auto document = cash::parse_json_text(read.column_text(0));
  if (!document) throw Failure("Documento de caixa inválido");
  // Sessions that ask for no proof leave here, before the revision is read, so for them a document
  // without a revision passes.
  if (!asks_for_proof(*document)) return;
  const std::string terminal = cash::read_terminal_id(db);
  const auto revision = cash::json_revision_field(*document);
  if (!revision) throw Failure("Revisão de caixa ausente");
  // The match is on the exact revision: with the document at 7, a proof recorded for 6 is not
  // enough, so a raised revision asks for a new proof.
  if (!membership_proof_exists(db, store, session, terminal, *revision)) {
    throw Failure(
        "Este computador ainda está confirmando participação neste caixa. Conecte à internet e sincronize antes "
        "de operar; nenhum movimento foi gravado.");
  }
}

bool membership_proof_exists(sqlite::Connection& db, std::string_view store, std::string_view session,
                             std::string_view terminal, std::int64_t revision) {
  auto read = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM cash_membership_proofs WHERE establishment_id=?1 AND session_id=?2 AND "
      "terminal_id=?3 AND revision=?4)");
  read.bind(1, store).bind(2, session).bind(3, terminal).bind(4, revision);
  read.step();
  return read.column_int64(0) != 0;
}

}  // namespace vexul::cash_closing_store
