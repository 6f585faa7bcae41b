/*
 * Turns one planner write call into one engine write. perform() looks up the action, plans it
 * against the root with a fresh timestamp and revision, and passes the plan to startPlannedWrite,
 * which picks the engine call by the action's kind: remove for destroys, mutateJoin for links and
 * unlinks, mutate for everything else.
 */
#include "core/sync/engine/engine_action_sink.h"

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/action_plan.h"
#include "core/platform/crypto.h"
#include "core/platform/error.h"
#include "core/platform/js/js_math.h"

namespace bw::sync {

using planner::ActionKind;
using planner::RowChange;

std::optional<Task<void>> startPlannedWrite(SyncEngine& engine, const planner::ActionDef& def,
                                            planner::PlannedWrite plan, bool restoring) {
  // A plan with no row changes starts no engine write, so nothing is stored or queued.
  if (plan.changes.empty()) return std::nullopt;
  switch (def.kind) {
    case ActionKind::kDestroy:
      return engine.remove(std::string(def.table), plan.call.id, plan.call.action);
    case ActionKind::kLink:
    case ActionKind::kUnlink: {
      // A link or unlink carries only its first row change; the join key comes from that row.
      const RowChange& change = plan.changes.front();
      JoinRequest request;
      request.table = change.table;
      request.key = planner::documentKey(change.table, boost::json::value(change.row));
      request.doc = change.row;
      request.remove = def.kind == ActionKind::kUnlink;
      request.action = plan.call.action;
      request.inverseAction = std::string(def.opposite);
      request.actionId = plan.call.id;
      request.input = plan.call.input;
      return engine.mutateJoin(std::move(request));
    }
    default:
      break;
  }
  // Any other kind must be exactly one put; anything else throws before the engine is called, so
  // nothing changes.
  if (plan.changes.size() != 1 || plan.changes.front().op != RowChange::Op::kPut) {
    throw Error(plan.call.action + " cannot be saved as one write here; nothing was changed",
                "unsupported_write");
  }
  MutateRequest request;
  request.table = plan.changes.front().table;
  request.doc = std::move(plan.changes.front().row);
  request.action = plan.call.action;
  request.input = plan.call.input;
  request.restore = restoring;
  return engine.mutate(std::move(request));
}

Task<void> EngineActionSink::perform(planner::ActionCall call) {
  const planner::ActionDef* def = planner::findAction(call.action);
  if (def == nullptr) throw Error("unknown write action: " + call.action, "unknown_action");
  planner::WriteContext context;
  context.now = now();
  context.newRevision = platform::randomUuidV4();
  // Read before `call` is moved into planWrite; a call carrying a restore row becomes a restore
  // write.
  bool restoring = call.restoreRow.has_value();
  planner::PlannedWrite plan = planner::planWrite(root_, std::move(call), context);
  std::optional<Task<void>> started = startPlannedWrite(engine_, *def, std::move(plan), restoring);
  // Nothing to await when the plan changed nothing.
  if (!started) co_return;
  Task<void> writing = std::move(*started);
  co_await std::move(writing);
}

// Delegates to the engine so that the writes of `work` undo as one step.
Task<void> EngineActionSink::asOneUndoStep(std::function<Task<void>()> work) {
  Task<void> step = engine_.asOneUndoStep(std::move(work));
  co_await std::move(step);
}

std::string EngineActionSink::now() const {
  return platform::js::toIsoString(static_cast<double>(clock_.nowMs()));
}

std::string EngineActionSink::newId() { return platform::randomUuidV4(); }

}  // namespace bw::sync
