/*
 * Passes the frame's connection and session to the profile module's read and save of scope
 * documents, and returns their answers unchanged.
 */
#include "desktop_engine/scope_bodies.h"

#include "profile/scope_documents.h"
#include "profile/scope_save.h"

namespace vexul::scope_bodies {

nlohmann::json patch30_read(engine_frame::Frame& frame, std::string_view scope) {
  return patch30::read_scope_documents(frame.db(), frame.session(), scope);
}

nlohmann::json patch30_save(engine_frame::Frame& frame, std::string_view scope, std::string_view operation,
                            std::int64_t expected, const nlohmann::json& document) {
  // Taken before the save is entered, so a refused clock leaves nothing written.
  const std::int64_t now = frame.now();
  return patch30::save_scope_document(frame.db(), frame.session(), scope, operation, expected, document, now);
}

}  // namespace vexul::scope_bodies
