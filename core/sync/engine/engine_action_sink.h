// EngineActionSink: the planner's write actions (ActionSink) carried out by a SyncEngine.
//
// perform(call) plans the call against the engine's PlannerRoot (planWrite) and hands the
// result to the engine's write path, which applies it in memory, journals it, stores it with
// its queued mutation in one transaction and records its undo:
//   create / update / upsert / capture without a tag   -> SyncEngine::mutate (a create that
//                                                          brings a row back -> restore write)
//   destroy                                            -> SyncEngine::remove (local cascade)
//   link / unlink                                      -> SyncEngine::mutateJoin
// A call that changes nothing on this device stores nothing. Calls the engine cannot carry as
// one write (a capture with a tag, a template publication) are refused with reason
// "unsupported_write" before anything changes.
//
// Thread rule: the core loop only; the engine and clock outlive the sink.
#pragma once

#include <optional>

#include "core/planner/actions/action_plan.h"
#include "core/planner/actions/action_sink.h"
#include "core/platform/clock.h"
#include "core/sync/engine/sync_engine.h"

namespace bw::sync {

// The engine write that carries one planned call (the table above), started and returned
// unawaited; nothing when the plan changes nothing on this device. Throws Error with reason
// "unsupported_write" before anything changes when the engine cannot carry the plan as one
// write. `restoring`: the call brings a removed row back (an undo's create). perform() awaits
// the task; the crash-safety editor keeps several of them in flight.
std::optional<Task<void>> startPlannedWrite(SyncEngine& engine, const planner::ActionDef& def,
                                            planner::PlannedWrite plan, bool restoring);

class EngineActionSink final : public planner::ActionSink {
 public:
  EngineActionSink(SyncEngine& engine, const planner::PlannerRoot& root, platform::Clock& clock)
      : engine_(engine), root_(root), clock_(clock) {}

  const planner::PlannerRoot& root() const override { return root_; }
  Task<void> perform(planner::ActionCall call) override;
  Task<void> asOneUndoStep(std::function<Task<void>()> work) override;
  std::string now() const override;
  std::string newId() override;

 private:
  SyncEngine& engine_;
  const planner::PlannerRoot& root_;
  platform::Clock& clock_;
};

}  // namespace bw::sync
