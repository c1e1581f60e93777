/*
 * Reads and saves preferences, with each public function opening its own engine frame. A read
 * takes one of three paths: pricing data for administrators, the bare settings record, or that
 * record extended with lists. A save first works out which permission the change needs and then
 * writes within the same frame.
 */
#include "desktop_engine/preference_bodies.h"

#include "catalog/directory_entries.h"
#include "catalog/pricing.h"
#include "catalog/pricing_mass.h"
#include "catalog/product_admin_read.h"

#include "customers/ux_preferences.h"
#include "engine/engine_frame.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"

namespace vexul::preference_bodies {

namespace {

using engine_frame::Frame;
using nlohmann::json;

json quote_list(Frame& frame) {
  json quotes = json::array();
  for (const auto& head : pdv_operations::list_quote_heads(frame.db(), frame.store())) {
    quotes.push_back(json(cloud_rows::head_to_json(head)));
  }
  return quotes;
}

// Needs both the administrator flag and "settings.manage". A given markup takes precedence over
// the current preference, and the operation history is added in either case.
json pricing_form(Frame& frame, const ReadForm& form) {
  if (!frame.session().admin) throw Failure("Somente administrador pode consultar atualizações de preço");
  frame.require_permission("settings.manage");
  json answer;
  if (form.markup) {
    // Must come before the cast below: -1 would turn into 18446744073709551615. Zero is accepted.
    if (*form.markup < 0) throw Failure("Custo/markup inválido");
    answer = pricing_mass::compute_markup_reprice_candidates(frame.db(), frame.store(),
                                                             static_cast<std::uint64_t>(*form.markup));
  } else {
    answer = {{"current", pricing::read_pricing_preference(frame.db(), frame.store())}};
  }
  answer["history"] = pricing_mass::list_markup_operations(frame.db(), frame.store());
  return answer;
}

}  // namespace

json ux_read(const DesktopState& state, std::string_view store, const ReadForm& form) {
  return engine_frame::in_store(state, store, {}, [&](Frame& frame) {
    // Tested first, so a pricing request ignores the compact flag.
    if (form.markup || form.markup_history) return pricing_form(frame, form);
    const auto& session = frame.session();
    json answer = ux_preferences::read_ux_settings(frame.db(), frame.store(), session.operator_id, session.store_name);
    // Leaves before the quotes, directories and products are read, which keeps the compact form
    // cheap.
    if (form.compact) return answer;
    answer["quotes"] = quote_list(frame);
    answer["directories"] = directory_entries::list_directory_preferences(frame.db(), frame.store());
    // Asks rather than requires: without the permission the "products" member is absent and the
    // rest of the answer still arrives.
    if (frame.has_permission("products.manage")) {
      answer["products"] = product_admin::list_product_admin_cache(frame.db(), frame.store());
    }
    return answer;
  });
}

void ux_save(const DesktopState& state, const PreferenceChange& change) {
  engine_frame::in_store(state, change.store, {}, [&](Frame& frame) {
    // The expected value and the document are passed along with the key, so the permission can
    // depend on the change itself. It is required before anything is written.
    frame.require_permission(ux_preferences::key_permission(change.key, change.expected, change.document));
    const auto& session = frame.session();
    ux_preferences::save_preference(frame.db(), frame.store(), session.operator_id, session.admin, change.key,
                                    change.operation, change.expected, change.document);
  });
}

json operation_note_read(const DesktopState& state, std::string_view store, std::string_view key) {
  return engine_frame::in_store(state, store, {}, [&](Frame& frame) {
    return ux_preferences::preference_with_pending_state(frame.db(), frame.store(), key);
  });
}

}  // namespace vexul::preference_bodies
