// The engine options of an ordinary workspace, as the program opens it: one definition, used by
// the workspace opener and by everything that must behave like it (the engine tests, the crash
// editor and the benchmarks), so that they cannot drift apart.
//
// An ordinary workspace (not journal-backed) runs the engine in local mode, bound when its
// record is bound to an account, with this window's write journal and these journal rules:
//   - a write whose store call fails is taken back in memory and reported to the caller, and its
//     journal entry is cleared (unless the failure is an abort: the window is going away, the
//     write was not refused, and the next start replays it). Keeping failed entries is for
//     journal-backed workspaces, whose journal is the only record of an edit;
//   - the journal is not required: a write whose entry cannot be recorded still goes to the
//     store. The entry only covers the moment before the store call ends, and the store call
//     runs either way, so refusing the write would throw away an edit the store could keep
//     while proceeding loses nothing a refusal would have kept.
//
// Pure; the pointers must outlive the engine made from the options.
#pragma once

#include <optional>
#include <string>

#include "core/sync/engine/sync_engine.h"

namespace bw::sync {

struct WorkspaceParts {
  platform::CoreLoop* loop = nullptr;
  store::DocumentStore* storage = nullptr;
  planner::PlannerRoot* root = nullptr;
  platform::Clock* clock = nullptr;
  WriteJournal* journal = nullptr;
  std::string workspaceId;
  bool bound = false;
};

SyncEngine::Options ordinaryWorkspaceOptions(const WorkspaceParts& parts);

}  // namespace bw::sync
