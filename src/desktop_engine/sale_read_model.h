#pragma once

// The sale read model: every sale an establishment's database knows, rebuilt as one view each,
// from this terminal's local sales and from the PDV sale heads; a sale in both stores shows once.
// It only reads, inside its caller's frame (gate held, session guarded, permission tested).

#include "support/json_writer.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::sale_read_model {

// The views of `store`, newest `occurred_at` first, then greatest id (both compared as bytes).
// A local sale without a head gives 15 members; a sale with a head 25. Failures, with no partial
// list: the local sale listing's ("Terminal inválido", "Terminal não autorizado"), the head
// reader's ("Identificador inválido", "Registro local inválido"), the database's own text.
nlohmann::json list_sale_views(sqlite::Connection& db, std::string_view store);

// The same views one at a time, in the same order, each handed to `each` as soon as it is made:
// the list is never held whole. The refusals come before the first view.
void each_sale_view(sqlite::Connection& db, std::string_view store,
                    const std::function<void(nlohmann::json& view)>& each);

// Where a page of the history starts: the view after which it goes on, by its `occurred_at` and
// `id` members (the history's order is by those two, newest first, compared as bytes).
struct SaleCursor {
  std::string occurred_at;
  std::string id;
};

// Answers the history's refusals, as list_sale_views would, and nothing else. These reads and those
// below keep with the connection what the history lists, brought up to date by the sales that
// writes by any client touched since (noted by triggers, storage/sale_history_changes.h): then they
// cost only the sales they answer and those changed.
void check_sale_history(sqlite::Connection& db, std::string_view store);

// Starts reading ahead, off the commands' order (support/read_ahead.h), what the reads below keep
// of `store`'s history, when this connection keeps nothing of it yet: the first of them then
// brings that up to date through the sales changed since, instead of reading the history whole.
void read_ahead(sqlite::Connection& db, std::string_view store);

// Whether the history lists `id` (compared as bytes), with the history's refusals.
bool lists_sale(sqlite::Connection& db, std::string_view store, std::string_view id);

// The one view the history would list for `id`, with the same members, or none when it lists no
// such sale. The history's refusals come first, whatever the id: a sale the history cannot list
// is not shown from here either.
std::optional<nlohmann::json> sale_view(sqlite::Connection& db, std::string_view store, std::string_view id);

// A page of the history, in its order: up to `limit` views that come after `after` (an older
// `occurred_at`, or the same one and a smaller id), from the newest when `after` is none, each
// handed to `each` as each_sale_view hands them. The next page starts after the last view handed
// (its "occurred_at" and "id"); fewer than `limit` views means the history ends there. The
// history's refusals come before the first view, on every page.
void each_sale_view_page(sqlite::Connection& db, std::string_view store, const std::optional<SaleCursor>& after,
                         std::size_t limit, const std::function<void(nlohmann::json& view)>& each);

// The views, in the history's order, of the sales whose "customer_id" (when a text, else none) and
// "customer" (when a text, else empty) `matches`, asked once for each distinct pair; with the
// history's refusals.
std::vector<nlohmann::json> listed_sale_views_where(
    sqlite::Connection& db, std::string_view store,
    const std::function<bool(const std::optional<std::string>& customer_id, const std::string& customer)>& matches);

// Writes into `out` the array of the views, in the history's order, of the sales `chosen` takes by
// their `occurred_at` and id, each as the list's dump writes it, a sale for which `excluded` holds
// showing "sync_status" "excluded"; with the history's refusals.
void write_listed_views(sqlite::Connection& db, std::string_view store,
                        const std::function<bool(std::string_view occurred_at, std::string_view id)>& chosen,
                        const std::function<bool(const std::string& id)>& excluded, json_writer::Writer& out);

struct Sources;

// The same views as text, read first and written after: whoever writes them straight into a larger
// answer can read the rest of it in between and reserve the room for all of it at once. Reading
// answers the refusals; `write` writes a JSON array byte for byte as the list's dump, a sale for
// which `excluded` holds showing "sync_status" "excluded".
class SaleViewsText {
 public:
  SaleViewsText(sqlite::Connection& db, std::string_view store);
  SaleViewsText(const SaleViewsText&) = delete;
  SaleViewsText& operator=(const SaleViewsText&) = delete;
  ~SaleViewsText();

  // About the bytes `write` writes, to reserve: exact enough that the text is not moved again.
  std::size_t size_hint() const;
  void write(json_writer::Writer& out, const std::function<bool(const std::string& id)>& excluded) const;
  // Whether the list holds the view of `id` (compared as bytes), which no view needs to be made for.
  bool lists(std::string_view id) const;

 private:
  std::unique_ptr<Sources> read_;
};

}  // namespace vexul::sale_read_model
