/*
 * Writes the money movements of the finance book into finance_entries. Each action checks the
 * command against the stored title or account, then inserts its rows; a settlement or reversal
 * also raises the title's revision. Entries are added and not edited: a reversal is a new row with
 * negated sums that points at the one it undoes, so what a title has been paid is a plain sum of
 * principal. The functions open no transaction and count on the caller's, with the event already
 * inserted.
 */
#include "finance/finance_ledger.h"

#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/json_text.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <string>
#include <tuple>

namespace vexul::finance {

namespace {

using K = sqlite::ColumnKind;

// The settlement an entry id names: only an entry with a title that is not itself a reversal.
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Integer, sqlite::Integer,
                                  sqlite::Text>
    query_settlement_entry{
        "SELECT account_id,title_kind,title_id,amount_cents,principal_cents,document FROM finance_entries WHERE "
        "establishment_id=?1 AND id=?2 AND reverses IS NULL AND title_id IS NOT NULL"};

// Must stay as it is: the ids of transfer legs are derived from it, and another value would give
// the same operation different ids.
constexpr std::string_view oid_namespace = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";
// Measured on the whole data URL, not on the file. Base64 turns 3 bytes into 4 characters, so a
// file of 2,097,152 bytes becomes 2,796,204 characters and still fits with its prefix.
constexpr std::size_t proof_limit_bytes = 2'800'000;
constexpr std::string_view proof_prefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                               "data:application/pdf;base64,"};

// Raises the revision although the document is unchanged, so that a command prepared before the
// movement no longer matches. A title at 3 goes to 4 when settled, and a second settlement still
// expecting 3 is refused. Both callers have loaded the title first, so a row is there to update.
void bump_revision(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view id) {
  db.prepare("UPDATE finance_records SET revision=revision+1 WHERE establishment_id=?1 AND kind=?2 AND id=?3")
      .bind_all(store, kind, id)
      .run();
}

// The proof is checked in one pass and stored as sent; it is never decoded.
void check_proof(const Json& proof) {
  // A proof is optional: a value that is not a string passes as none, and so does an empty string
  // further down.
  if (!proof.is_string()) return;
  const std::string& data = proof.get_ref<const std::string&>();
  if (data.size() > proof_limit_bytes) throw Failure("Comprovante excede 2 MB");
  if (data.empty()) return;
  std::size_t prefix = 0;
  for (std::string_view candidate : proof_prefixes) {
    if (data.starts_with(candidate)) {
      prefix = candidate.size();
      break;
    }
  }
  // Zero can stand for no match because none of the accepted prefixes is empty.
  if (prefix == 0) throw Failure("Formato de comprovante inválido");
  for (std::size_t i = prefix; i < data.size(); ++i) {
    const char c = data[i];
    const bool base64 =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!base64) throw Failure("Comprovante inválido");
  }
}

bool is_title_kind(std::string_view kind) { return kind == "receivable" || kind == "payable"; }

}  // namespace

// Serves settle and transfer as a check; they drop the returned document.
Json load_active_account(sqlite::Connection& db, std::string_view store, std::string_view account) {
  check_uuid_text(account);
  auto stored = load_finance_record(db, store, "account", account);
  if (!stored) throw Failure("Conta não cadastrada nesta loja");
  // Only the boolean true counts as active; the number 1 or the text "true" is refused like false.
  const Json& active = member(stored->document, "active");
  if (!(active.is_boolean() && active.get<bool>())) throw Failure("Conta inativa");
  return std::move(stored->document);
}

// Books one payment, full or partial, against an open title. The title's status is left alone
// here: how much is still owed follows from its amount and the principal of its entries, not from
// a stored flag.
void settle(sqlite::Connection& db, std::string_view store, const Command& command,
            const std::optional<StoredRecord>& before) {
  if (!is_title_kind(command.kind)) throw Failure("Título inválido");
  if (!before) throw Failure("Título não encontrado nesta loja");
  const Json& status = member(before->document, "status");
  if (before->revision != command.expected || !(status.is_string() && status.get_ref<const std::string&>() == "open"))
    throw Failure("Título alterado ou cancelado");
  const Json& document = command.document;
  const std::string account = read_required_text(document, "account_id", 40);
  load_active_account(db, store, account);
  // All four are in cents. Paying 9,500 with a discount of 500 takes 10,000 off the title; paying
  // 10,300 with 200 interest and a fine of 100 takes off 10,000 as well.
  const std::int64_t amount = read_cents_field(document, "amount_cents", false);
  const std::int64_t discount = read_cents_field(document, "discount_cents", false);
  const std::int64_t interest = read_cents_field(document, "interest_cents", false);
  const std::int64_t fine = read_cents_field(document, "fine_cents", false);
  // What the payment takes off the title: a discount settles more than was paid, interest and a
  // fine settle less. Each term is below 2^53, so the sum cannot leave 64 bits.
  const std::int64_t principal = amount + discount - interest - fine;
  // The amount comes from the stored title, not from the command. With 10,000 on the title and
  // 4,000 already paid off, 6,000 may still be settled.
  const std::int64_t title_amount = read_cents_field(before->document, "amount_cents", false);
  const auto balance =
      json_numbers::checked_sub(title_amount, title_paid_principal(db, store, command.kind, command.id));
  if (!balance) throw Failure("Saldo inválido");
  // Charges may not eat up the payment: 300 paid with 300 interest leaves a principal of 0 and is
  // refused. A principal equal to the balance is accepted and pays the title off.
  if (amount < 1 || principal < 1 || principal > *balance) throw Failure("Baixa acima do saldo ou encargos inválidos");
  const std::string date = read_finance_date(db, document, "date");
  const Json& method = member(document, "method");
  static constexpr std::string_view methods[] = {"cash", "debit", "credit", "pix", "other"};
  bool known = false;
  for (std::string_view m : methods) known = known || (method.is_string() && method.get_ref<const std::string&>() == m);
  if (!known) throw Failure("Forma inválida");
  check_proof(member(document, "proof"));

  // The amount is signed as the account sees it, the principal as the title sees it. Settling
  // 5,000 of a payable stores -5,000 and 5,000; for a receivable both are positive.
  const std::int64_t signed_amount = command.kind == "payable" ? -amount : amount;
  // ?2 fills both the entry id and the operation, so a settlement is later found by the id of the
  // operation that made it. The last column, `reverses`, stays NULL, which marks the row as one
  // that can be reversed.
  db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?2,?3,?4,?5,?6,?7,?8,?9,NULL)")
      .bind_all(store, command.operation, account, command.kind, command.id, signed_amount, principal, date,
                compact(document))
      .run();
  bump_revision(db, store, command.kind, command.id);
}

// Here command.id names the settlement entry, while command.expected is the revision of its title,
// which is why the title is loaded from the entry's own columns. Negating both sums undoes the
// effect: a payable's -5,000 and 5,000 become 5,000 and -5,000, and the title's balance rises
// again by 5,000.
void reverse(sqlite::Connection& db, std::string_view store, const Command& command) {
  auto entry = sqlite::read_optional_row(db, query_settlement_entry, store, command.id);
  if (!entry) throw Failure("Baixa original não encontrada");
  auto& [account, title_kind, title_id, amount, principal, entry_document] = *entry;
  const auto title = load_finance_record(db, store, title_kind, title_id);
  if (!title) throw Failure("Título inválido");
  if (title->revision != command.expected) throw Failure("Título alterado; atualize antes do estorno");
  if (command.kind != title_kind) throw Failure("Tipo de título inválido");
  const std::string reason = read_required_text(command.document, "reason", 500);
  const std::string date = read_finance_date(db, command.document, "date");
  Json original;
  try {
    original = json_text::parse(entry_document);
  } catch (const Failure&) {
    throw Failure("Baixa inválida");
  }
  // The settlement's document is copied in whole, so the reversal can be read without looking up
  // the entry it undoes.
  const Json document = {{"original", std::move(original)}, {"reason", reason}};
  // A second reversal of the same entry breaks the table's unique key on `reverses`.
  db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?2,?3,?4,?5,?6,?7,?8,?9,?10)")
      .bind_all(store, command.operation, account, title_kind, title_id, -amount, -principal, date, compact(document),
                command.id)
      .run();
  bump_revision(db, store, title_kind, title_id);
}

// The command is addressed to the source account: its id must equal from_account and its revision
// must match. The target only has to exist and be active. Neither account's revision is raised, so
// a transfer does not make other pending changes to them stale.
void transfer(sqlite::Connection& db, std::string_view store, const Command& command,
              const std::optional<StoredRecord>& before) {
  const Json& document = command.document;
  const std::string from = read_required_text(document, "from_account", 40);
  const std::string to = read_required_text(document, "to_account", 40);
  if (from == to) throw Failure("Selecione contas diferentes");
  if (command.kind != "account" || command.id != from || !before || before->revision != command.expected)
    throw Failure("Conta alterada; atualize antes da transferência");
  load_active_account(db, store, from);
  load_active_account(db, store, to);
  const std::int64_t amount = read_cents_field(document, "amount_cents", false);
  if (amount == 0) throw Failure("Informe valor positivo");
  const std::string date = read_finance_date(db, document, "date");
  const std::string text = compact(document);
  // Without a title and with a principal of 0, the legs count towards no title. The lookup in
  // `reverse` demands a title id, so it does not find them.
  auto insert = db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?3,?4,NULL,NULL,?5,0,?6,?7,NULL)");
  // The same operation always yields the same two leg ids.
  const std::tuple<int, const std::string&, std::int64_t> legs[] = {{0, from, -amount}, {1, to, amount}};
  // Two rows share one operation, so each needs an id of its own, derived from the operation
  // followed by ":0" or ":1". Moving 2,500 stores -2,500 on the source and 2,500 on the target,
  // which add up to zero.
  for (const auto& [leg, account, leg_amount] : legs) {
    insert.reset();
    insert.bind_all(store, uuid::new_v5(oid_namespace, command.operation + ":" + std::to_string(leg)),
                    command.operation, account, leg_amount, date, text);
    insert.run();
  }
}

}  // namespace vexul::finance
