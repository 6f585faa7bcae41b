/*
 * Copies the workspace parts into engine options and fixes the local mode, a journal that is not
 * required, and no keeping of failed journal writes.
 */
#include "core/sync/engine/workspace_options.h"

namespace bw::sync {

SyncEngine::Options ordinaryWorkspaceOptions(const WorkspaceParts& parts) {
  SyncEngine::Options options;
  options.loop = parts.loop;
  options.storage = parts.storage;
  options.root = parts.root;
  options.clock = parts.clock;
  options.mode = EngineMode::kLocal;
  options.bound = parts.bound;
  options.workspaceId = parts.workspaceId;
  options.journal = parts.journal;
  options.journalRequired = false;
  options.retainFailedJournalWrites = false;
  return options;
}

}  // namespace bw::sync
