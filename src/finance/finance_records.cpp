/*
 * Decides whether a finance document may be saved, and supplies the JSON, amount and date readers
 * that the receipt code shares. validate_finance_record applies the checks common to all kinds and
 * then hands over to those for a category, an account or a title; the first broken rule throws a
 * Failure. Many rules compare the document with its previous form or with stored entries,
 * suppliers, categories and barcodes. Nothing here writes, so a verdict holds only until those
 * rows change. Absent members read as null throughout, so a missing key and an explicit null are
 * treated alike.
 */
#include "finance/finance_records.h"

#include "finance/boleto_barcode.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_text.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <limits>

namespace vexul::finance {

namespace {

using json_equal::same_json;

inline constexpr sqlite::RowQuery<3, sqlite::Integer, sqlite::Text> query_finance_record{
    "SELECT revision,document FROM finance_records WHERE establishment_id=?1 AND kind=?2 AND id=?3"};
// The principals are summed with their signs, so negative ones bring the total down. COALESCE
// turns the NULL that SUM gives for a title without entries into 0.
inline constexpr sqlite::RowQuery<3, sqlite::Integer> query_title_paid_principal{
    "SELECT COALESCE(SUM(principal_cents),0) FROM finance_entries WHERE establishment_id=?1 AND title_kind=?2 AND "
    "title_id=?3"};
inline constexpr sqlite::RowQuery<1, sqlite::TextOrNull> query_normalized_date{"SELECT date(?1,'+0 days')"};
// Suppliers have no table of their own in these queries: each is a preference row whose key is
// "supplier:" followed by its id.
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_supplier_document{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_account_has_entries{
    "SELECT EXISTS(SELECT 1 FROM finance_entries WHERE establishment_id=?1 AND account_id=?2)"};
// The record's own id is left out so that a title can be saved again with its barcode. Status and
// deletion are not looked at, so a cancelled or deleted boleto still holds its barcode.
inline constexpr sqlite::RowQuery<3, sqlite::Flag> query_barcode_taken{
    "SELECT EXISTS(SELECT 1 FROM finance_records WHERE establishment_id=?1 AND kind='payable' AND id<>?2 AND "
    "json_extract(document,'$.boleto_barcode')=?3)"};

// Applies to the document without its boleto file, which has the separate limit below.
constexpr std::size_t document_limit_bytes = 20'000;
// Counts the base64 text with its prefix, not the decoded file. A file of 2 MiB (2,097,152 bytes)
// becomes 2,796,204 characters and still fits.
constexpr std::size_t boleto_file_limit_bytes = 2'800'000;
// A file must begin with one of these exactly, in this letter case and with no further parameters
// before the comma.
constexpr std::string_view boleto_file_prefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                     "data:application/pdf;base64,"};

std::optional<Json> parse_stored(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

bool is_text(const Json& value) { return value.is_string(); }
const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

// Tests the alphabet only; the payload is not decoded here.
bool base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

bool line_character(char32_t cp) {
  return (cp >= '0' && cp <= '9') || cp == '.' || cp == '-' || text::is_white_space(cp);
}

bool blank(std::string_view value) { return text::trim_white_space(value).empty(); }

// A JSON integer within [low, finance_limit].
std::optional<std::int64_t> bounded(const Json& value, std::int64_t low) {
  const auto n = json_integer(value);
  if (!n || *n < low || *n > finance_limit) return std::nullopt;
  return n;
}

// All boleto members are optional, but one that is present must be text. The types are settled
// first, so the later blocks can take any value that is not text as absent.
void check_boleto_fields(std::string_view kind, const Json& document) {
  for (const char* key : {"boleto_file", "boleto_file_name", "boleto_line"}) {
    const Json& value = member(document, key);
    if (!value.is_null() && !is_text(value)) throw Failure("Dados de boleto inválidos");
  }
  if (const Json& name = member(document, "boleto_file_name"); is_text(name)) {
    // The limit counts characters, not bytes, so accented letters in a file name do not use it up
    // faster.
    if (text::count_characters(text_of(name)) > 180 || text_of(name).find('\0') != std::string::npos)
      throw Failure("Nome do arquivo de boleto inválido");
  }
  if (const Json& file = member(document, "boleto_file"); is_text(file)) {
    const std::string& data = text_of(file);
    // The size is tested before the payload is walked, so an oversized file is refused without a
    // scan.
    if (kind != "payable" || data.size() > boleto_file_limit_bytes)
      throw Failure("Arquivo de boleto inválido ou excede 2 MB");
    // Zero means that no prefix matched, which works because none of the candidates is empty.
    std::size_t prefix = 0;
    for (std::string_view candidate : boleto_file_prefixes) {
      if (data.starts_with(candidate)) {
        prefix = candidate.size();
        break;
      }
    }
    if (prefix == 0) throw Failure("Formato do boleto inválido");
    const std::string_view payload = std::string_view(data).substr(prefix);
    // A prefix with nothing after it is not a file, so an empty payload is refused.
    bool valid = !payload.empty();
    for (const char c : payload) valid = valid && base64_character(c);
    if (!valid) throw Failure("Arquivo de boleto inválido");
  }
  if (const Json& line = member(document, "boleto_line"); is_text(line)) {
    // Here 180 counts bytes, unlike the file name's limit. Dots, hyphens and white space are
    // allowed, so the line may keep its separators.
    if (kind != "payable" || text_of(line).size() > 180 || !text::every_character(text_of(line), &line_character))
      throw Failure("Linha digitável inválida");
  }
}

void check_category(const Json& document, const std::optional<Json>& previous) {
  const Json& direction = member(document, "direction");
  if (!is_text(direction) ||
      (text_of(direction) != "income" && text_of(direction) != "fixed" && text_of(direction) != "variable"))
    throw Failure("Categoria inválida");
  if (!member(document, "active").is_boolean()) throw Failure("Categoria inválida");
  // The direction is fixed once the category exists, because check_title_category matches titles
  // against it; a change would leave saved titles under a category of the wrong side.
  if (previous && !same_json(direction, member(*previous, "direction")))
    throw Failure("Tipo da categoria não pode ser alterado");
}

void check_account(sqlite::Connection& db, std::string_view store, std::string_view id, const Json& document,
                   const std::optional<Json>& previous) {
  read_cents_field(document, "opening_cents", true);
  // The reconciled balance and its date go together: a balance needs a valid date, and without a
  // balance the date is not looked at.
  if (!member(document, "reconciled_cents").is_null()) {
    read_cents_field(document, "reconciled_cents", true);
    read_finance_date(db, document, "reconciled_on");
  }
  if (!member(document, "active").is_boolean()) throw Failure("Situação inválida");
  // The opening balance may change until the account has its first entry. A new account has no
  // previous document, so the query is not run for it.
  if (previous && sqlite::read_single_row(db, query_account_has_entries, store, id) &&
      !same_json(member(document, "opening_cents"), member(*previous, "opening_cents")))
    throw Failure("Saldo inicial não pode ser alterado após movimentações");
}

void check_supplier(sqlite::Connection& db, std::string_view store, const Json& document,
                    const std::optional<Json>& previous) {
  const Json& supplier = member(document, "supplier_id");
  // A supplier is optional at this point, and an empty text counts as none. check_barcode is
  // stricter for titles that carry a barcode.
  if (!is_text(supplier) || text_of(supplier).empty()) return;
  check_uuid_text(text_of(supplier));
  const auto stored = sqlite::read_optional_row(db, query_supplier_document, store, "supplier:" + text_of(supplier));
  if (!stored) throw Failure("Fornecedor não cadastrado nesta loja");
  const auto parsed = parse_stored(*stored);
  if (!parsed) throw Failure("Fornecedor inválido");
  const Json& deleted = member(*parsed, "deleted");
  if (deleted.is_boolean() && deleted.get<bool>()) {
    // A deleted supplier may stay on a title that already had it, never be chosen anew.
    const bool kept = previous && is_text(member(*previous, "supplier_id")) &&
                      text_of(member(*previous, "supplier_id")) == text_of(supplier);
    if (!kept) throw Failure("Fornecedor inativo: preserve somente vínculos existentes");
  }
}

// Runs after check_supplier, so a supplier that is present has already been found valid; what is
// left here is to demand that there is one.
void check_barcode(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view id,
                   const Json& document, std::int64_t amount) {
  const Json& barcode = member(document, "boleto_barcode");
  if (!is_text(barcode)) return;
  if (kind != "payable") throw Failure("Boleto exige conta a pagar");
  const BoletoAmount carried = check_boleto_barcode(text_of(barcode));
  // A barcode may carry no amount, and then the title's amount is free. One that carries 15000
  // cents accepts only a title of exactly 15000.
  if (carried.carries_amount && carried.amount_cents != amount) throw Failure("Valor difere do código de boleto");
  const Json& supplier = member(document, "supplier_id");
  if (!is_text(supplier)) throw Failure("Selecione fornecedor");
  // check_supplier lets an empty id pass as no supplier, so it has to be refused here.
  if (text_of(supplier).empty()) throw Failure("UUID inválido");
  if (sqlite::read_single_row(db, query_barcode_taken, store, id, text_of(barcode)))
    throw Failure("Boleto já cadastrado nesta loja");
}

// The category is optional, but one that is given must exist in this store, be active and suit the
// title's kind. The previous document is not consulted, so a title that already had the category
// gets no exception.
void check_title_category(sqlite::Connection& db, std::string_view store, std::string_view kind, const Json& document) {
  const Json& category = member(document, "category_id");
  if (!is_text(category) || text_of(category).empty()) return;
  check_uuid_text(text_of(category));
  const auto stored = load_finance_record(db, store, "category", text_of(category));
  if (!stored) throw Failure("Categoria não cadastrada nesta loja");
  const Json& active = member(stored->document, "active");
  const Json& direction = member(stored->document, "direction");
  const bool income = is_text(direction) && text_of(direction) == "income";
  // A receivable needs an income category. A payable takes any other direction, so both "fixed"
  // and "variable" suit it.
  const bool matches = kind == "receivable" ? income : !income;
  if (!(active.is_boolean() && active.get<bool>()) || !matches) throw Failure("Categoria incompatível ou inativa");
}

// `document` with `deleted` set (true) or removed (and `status` open): the only shapes a deletion
// and a restoration of a boleto may take.
Json deleted_form(const Json& previous) {
  Json copy = previous;
  copy["deleted"] = true;
  return copy;
}
// A boleto is cancelled before it can be deleted, so bringing it back also sets the status to
// open.
Json restored_form(const Json& previous) {
  Json copy = previous;
  copy.erase("deleted");
  copy["status"] = "open";
  return copy;
}

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The order matters: the amount is read first because the barcode check needs it, and the paid
// principal is fetched before the deletion, restoration and cancellation rules that depend on it.
void check_title(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view id,
                 const Json& document, const std::optional<Json>& previous) {
  const std::int64_t amount = read_cents_field(document, "amount_cents", false);
  // read_cents_field has already refused negative amounts, so zero is the only case left.
  if (amount == 0) throw Failure("Valor deve ser maior que zero");
  check_supplier(db, store, document, previous);
  check_barcode(db, store, kind, id, document, amount);
  // A barcode may be added to a title that had none, but once stored it can be neither changed nor
  // removed.
  if (previous && is_text(member(*previous, "boleto_barcode")) &&
      !same_json(member(document, "boleto_barcode"), member(*previous, "boleto_barcode")))
    throw Failure("Não altere ou remova a identidade do boleto cadastrado");
  read_finance_date(db, document, "due_on");
  read_required_text(document, "party", 180);
  const Json& status = member(document, "status");
  if (!is_text(status) || (text_of(status) != "open" && text_of(status) != "cancelled"))
    throw Failure("Situação inválida");
  // Any value other than null is refused, whatever its type.
  if (!member(document, "source_sale_id").is_null())
    throw Failure("Conciliação com vendas ainda não habilitada; não duplique recebimentos");
  check_title_category(db, store, kind, document);

  const std::int64_t paid = title_paid_principal(db, store, kind, id);
  // Reads `previous` without testing it, so it may be called only where a previous document is
  // known to exist. Both uses below make sure of that first.
  const auto previous_cancelled = [&] {
    const Json& old = member(*previous, "status");
    return is_text(old) && text_of(old) == "cancelled";
  };
  // The only document accepted over a deleted boleto is its exact restored form. Saving the
  // deleted document again, even unchanged, is refused.
  if (previous && is_true(member(*previous, "deleted"))) {
    if (kind != "payable" || !previous_cancelled() || paid != 0 || !carries_boleto_data(*previous) ||
        !same_json(document, restored_form(*previous)))
      throw Failure("Boleto excluído: use a recuperação do registro original, sem alterar seus dados");
  }
  // Deletion takes two saves: one that cancels the boleto, then one that adds `deleted` and
  // changes nothing else. The comparison is with a form where the value is true, so an explicit
  // false is refused too.
  if (!member(document, "deleted").is_null()) {
    if (!previous) throw Failure("Boleto não localizado para exclusão");
    if (kind != "payable" || !previous_cancelled() || paid != 0 || !carries_boleto_data(*previous) ||
        !same_json(document, deleted_form(*previous)))
      throw Failure("Somente boletos cancelados sem saldo de pagamento podem ser excluídos");
  }
  // A title cannot fall below what has been paid. With 4000 cents paid on 10000, the amount may
  // drop to 4000 but not to 3999, and the title cannot be cancelled until reversals bring the paid
  // sum back to zero.
  if (amount < paid || (text_of(status) == "cancelled" && paid != 0))
    throw Failure("Estorne as baixas antes de cancelar ou reduzir o título");
  const Json& recurrence = member(document, "recurrence");
  if (is_text(recurrence) && text_of(recurrence) != "none" && text_of(recurrence) != "monthly" &&
      text_of(recurrence) != "yearly")
    throw Failure("Recorrência inválida");
}

}  // namespace

// Returns a reference into `document`, or to one shared null when the key is absent or the value
// is not an object. The document must outlive the reference, so a temporary must not be passed
// when the result is kept.
const Json& member(const Json& document, std::string_view key) {
  static const Json null;
  if (!document.is_object()) return null;
  const auto it = document.find(key);
  return it == document.end() ? null : *it;
}

// Writes one line without indentation and keeps UTF-8 text unescaped. Invalid UTF-8 is replaced by
// the substitution character instead of making dump() throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Unsigned numbers are tested first because the library also counts them as integers, and one
// above the signed maximum would not fit the result; it gives an empty result. Floating-point
// values do too, so 10.0 is not accepted as 10.
std::optional<std::int64_t> json_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool blank_or_over_180_chars(std::string_view value) { return blank(value) || text::count_characters(value) > 180; }

// An empty result means there is no such row; a row whose document cannot be read throws, so
// damage is not mistaken for absence.
std::optional<StoredRecord> load_finance_record(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                                std::string_view id) {
  auto row = sqlite::read_optional_row(db, query_finance_record, store, kind, id);
  if (!row) return std::nullopt;
  auto& [revision, text] = *row;
  auto document = parse_stored(text);
  if (!document) throw Failure("Registro financeiro inválido");
  return StoredRecord{revision, std::move(*document)};
}

// Returns the text as it stands: white space at the ends is kept and counts towards the limit.
// Text of white space alone fails, and so does one with an embedded NUL.
std::string read_required_text(const Json& document, std::string_view key, std::size_t max_characters) {
  const Json& value = member(document, key);
  if (!is_text(value)) throw Failure("Campo obrigatório: " + std::string(key));
  const std::string& text = text_of(value);
  if (blank(text) || text::count_characters(text) > max_characters || text.find('\0') != std::string::npos)
    throw Failure("Campo inválido: " + std::string(key));
  return text;
}

// An absent field reads as null, which is not an integer, so it fails just like a value out of
// range.
std::int64_t read_cents_field(const Json& document, std::string_view key, bool negatives_allowed) {
  const auto cents = bounded(member(document, key), negatives_allowed ? -finance_limit : 0);
  if (!cents) throw Failure("Valor inválido: " + std::string(key));
  return *cents;
}

// The document-side counterpart of check_finance_date, with the same round trip through SQLite:
// '2023-02-29' comes back as '2023-03-01' and is refused. The size test counts bytes, so ten
// characters that are not all ASCII fail.
std::string read_finance_date(sqlite::Connection& db, const Json& document, std::string_view key) {
  std::string date = read_required_text(document, key, 10);
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') throw Failure("Data inválida");
  if (sqlite::read_single_row(db, query_normalized_date, date) != date) throw Failure("Data inválida");
  return date;
}

void check_uuid_text(std::string_view value) {
  if (!uuid::is_uuid(value)) throw Failure("UUID inválido");
}

std::int64_t title_paid_principal(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                  std::string_view id) {
  return sqlite::read_single_row(db, query_title_paid_principal, store, kind, id);
}

// A file name alone does not count, nor does a member holding only white space. check_title uses
// this to confine deletion and restoration to titles that are boletos.
bool carries_boleto_data(const Json& document) {
  for (const char* key : {"boleto_barcode", "boleto_line", "boleto_file"}) {
    const Json& value = member(document, key);
    if (is_text(value) && !blank(text_of(value))) return true;
  }
  return false;
}

// `previous` is the stored document on an edit and empty for a new record; the rules about what
// may not change apply only when it is set.
void validate_finance_record(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view id,
                             const Json& document, const std::optional<Json>& previous) {
  if (!document.is_object()) throw Failure("Cadastro financeiro inválido");
  {
    // The size is measured on a copy without the file, so a large attachment does not use up the
    // 20,000 bytes meant for the other members.
    Json without_file = document;
    without_file.erase("boleto_file");
    if (compact(without_file).size() > document_limit_bytes) throw Failure("Cadastro financeiro inválido");
  }
  check_boleto_fields(kind, document);
  // Optional for every kind. When present it must be an integer from 0 to finance_limit.
  if (const Json& updated = member(document, "updated_amount_cents"); !updated.is_null() && !bounded(updated, 0))
    throw Failure("Valor inválido: updated_amount_cents");
  read_required_text(document, "name", 180);
  // The kind is examined last, so an unknown one is reported only after the common checks have
  // passed.
  if (kind == "category") return check_category(document, previous);
  if (kind == "account") return check_account(db, store, id, document, previous);
  if (kind == "payable" || kind == "receivable") return check_title(db, store, kind, id, document, previous);
  throw Failure("Tipo financeiro inválido");
}

}  // namespace vexul::finance
