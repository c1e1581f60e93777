/*
 * Answers readiness reports as JSON from inside a store frame, turning away sessions without the
 * administrator flag first. The plain report is given only the local database and the store, while
 * the review also needs an authority record fetched over the network with the gate released. Two
 * optional texts in the review request decide whether the report is evaluated, confirmed, or
 * preceded by recording a review.
 */
#include "desktop_engine/readiness_bodies.h"

#include "cloud/cloud_rpc.h"
#include "engine/engine_frame.h"
#include "readiness/primary_choice.h"
#include "support/failure.h"
#include "sync/operational_sync.h"

namespace vexul::readiness_bodies {

namespace {

using nlohmann::json;

// The readiness operations begin their own transactions, which SQLite would refuse inside one the
// frame had already opened.
constexpr engine_frame::Access read_access{.transaction = false};

void require_admin(engine_frame::Frame& frame) {
  if (!frame.session().admin) throw Failure(std::string(admin_required));
}

}  // namespace

json readiness_report(const desktop_state::DesktopState& state, const std::string& store,
                      const std::optional<std::string>& expected) {
  return engine_frame::in_store(state, store, read_access, [&](engine_frame::Frame& frame) {
    require_admin(frame);
    const auto report = expected ? primary_choice::confirm_readiness(frame.db(), frame.store(), *expected)
                                 : primary_choice::build_readiness_report(frame.db(), frame.store());
    return primary_choice::to_json(report);
  });
}

json readiness_review(const desktop_state::DesktopState& state, const ReviewRequest& request,
                      const cloud_settings::CloudSettings& settings) {
  return engine_frame::in_store(state, request.store, read_access, [&](engine_frame::Frame& frame) {
    require_admin(frame);
    frame.require_permission("users.manage");
    // Refused before the network is used; it also leaves the branches below only three
    // combinations to tell apart.
    if (request.review_operation && !request.expected) throw Failure(std::string(primary_choice::review_invalid));
    // Copied before the gate is released, so the fetch and the evaluation after it work with the
    // same operator id.
    const std::string actor = frame.session().operator_id;
    // The network is never waited for under the gate; the frame takes it back for the same
    // session ("Sessão encerrada ou operador alterado" otherwise).
    const json authority = frame.outside_gate([&] {
      const auto cloud = cloud_rpc::open_cloud_connection(settings, request.token);
      return operational_sync::fetch_operational_snapshot(cloud, request.store, actor);
    });
    auto& db = frame.db();
    if (request.expected && request.review_operation) {
      primary_choice::record_identity_review(db, frame.store(), actor, authority, *request.expected,
                                             *request.review_operation, frame.now());
    } else if (request.expected) {
      // Returning here leaves the evaluation below to the other two cases: no text given, or a
      // review just recorded.
      return primary_choice::to_json(
          primary_choice::confirm_readiness_with_intents(db, frame.store(), *request.expected, actor, authority));
    }
    return primary_choice::to_json(
        primary_choice::evaluate_protected_name_intents(db, frame.store(), actor, authority));
  });
}

}  // namespace vexul::readiness_bodies
