// ActionSink: where the planner's screens send their write actions.
//
// The planner's editing rules (which action, which input) live above this seam; how a write
// becomes durable (memory, journal, one store transaction with its queued mutation, the undo
// log) lives below it, in the sync engine (core/sync/engine/engine_action_sink.h). Tests may put
// a sink that applies planWrite to a PlannerRoot directly.
//
// Contract:
// - perform(call): plans the call against root() (planWrite), applies it in memory at once and
//   stores it; returns when the write is durable. Throws bw::Error (validation, "row_missing",
//   a frozen or detached workspace) and changes nothing then. A call that changes nothing is
//   not an error.
// - asOneUndoStep(work): every write `work` performs is taken back by a single undo.
// - now(): the device time, ISO-8601 in UTC with milliseconds; newId(): a fresh row id.
//
// Thread rule: the core loop only, like the PlannerRoot it writes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "core/planner/actions/action_input.h"
#include "core/planner/model/planner_root.h"

namespace bw::planner {

class ActionSink {
 public:
  template <class T>
  using Task = boost::asio::awaitable<T>;

  virtual ~ActionSink() = default;
  virtual const PlannerRoot& root() const = 0;
  virtual Task<void> perform(ActionCall call) = 0;
  virtual Task<void> asOneUndoStep(std::function<Task<void>()> work) = 0;
  virtual std::string now() const = 0;
  virtual std::string newId() = 0;
};

}  // namespace bw::planner
