#pragma once

// The stock figures kept with the connection. Each product's available stock is its confirmed
// stock plus its movements not yet proven included in it (`operational_stock`), and that sum runs
// over the product's whole history; the connection keeps the sum of every product, and what each of
// its operations adds to it, and works out again only the operations and products that
// `stock_figure_notes` noted since it last read (any client's writes note them, in plain SQL).
// Another file in the store's place (another origin token), notes that went back or notes it
// missed (the log keeps the latest) make it read every product again. The reports and the sale search read
// the same sums.

#include "support/sqlite.h"
#include "support/text_keys.h"

#include <cstdint>
#include <string_view>

namespace vexul::stock_figures {

// The sum the view adds to a product `p`'s confirmed stock, written against the outer row `p`: the
// same rows the view sums, found through the by-product indexes; NULL when there are none.
std::string_view pending_sql();

// Every product of `store` with its sum (a product without movements sums to 0), up to date with
// what the connection reads now; valid until the connection's next call. None when a sum is not an
// integer, a product's id is not UTF-8 text, the notes cannot be read (a file without them) or a
// sum fails: the caller then reads the view, or its own statement, which answers its own figures
// and refusals. The caller has written nothing the sums read in an open transaction (its notes
// could still be undone); outside one, a write committed between two of its reads is read again
// on the next call.
// A read ahead of them still running is waited for; with `wait_for_read_ahead` false, none is
// answered while it runs (the caller's own statement answers), and nothing is summed here.
const text_keys::TextMap<std::int64_t>* pending_sums(sqlite::Connection& db, std::string_view store,
                                                     bool wait_for_read_ahead = true);

// Starts summing every product of `store` ahead, off the commands' order (support/read_ahead.h),
// when this connection keeps no sums of it yet: the next pending_sums then works out again only
// the products noted since.
void read_ahead(sqlite::Connection& db, std::string_view store);

// The sums as a JSON object text {"<id>": <sum>, ...}, for a statement to join (json_each).
std::string sums_text(const text_keys::TextMap<std::int64_t>& sums);

}  // namespace vexul::stock_figures
