// SwitchGuards: what must hold before the user leaves the open workspace (a switch, a removal of
// the open workspace; later also sign-out and installing an update).
//
// Any part of the core or the pages may register a guard (answers nothing, or a refusal message)
// and a flusher (saves its draft); each registration ends with its Subscription. check():
//   1. refuses with kDialogOpenMessage while the UI reports an open modal dialog;
//   2. calls every guard in registration order; the first message is raised;
//   3. starts every flusher, waits for all of them, then raises the first failure in
//      registration order.
// Refusals are bw::Error with reason "switch_refused"; a flusher's failure is raised unchanged.
// A guard or flusher registered or removed while check() runs does not change that run.
//
// Thread rules: the core loop only. The object outlives every check() in flight.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/host_bridge.h"
#include "core/platform/subscription.h"

namespace bw::workspaces {

using platform::Task;

inline constexpr const char* kDialogOpenMessage =
    "Close the open dialog before switching workspaces. Its draft has been kept.";
inline constexpr const char* kSwitchRefused = "switch_refused";

class SwitchGuards {
 public:
  using Guard = std::function<std::optional<std::string>()>;
  using Flusher = std::function<Task<void>()>;

  platform::Subscription addGuard(Guard guard);
  platform::Subscription addFlusher(Flusher flusher);
  // Reported by the UI whenever a modal dialog opens or closes.
  void setDialogOpen(bool open) { dialogOpen_ = open; }

  Task<void> check();

 private:
  template <class Fn>
  struct Entry {
    Fn fn;
    bool alive = true;
  };
  template <class Fn>
  using List = std::vector<std::shared_ptr<Entry<Fn>>>;
  std::shared_ptr<List<Guard>> guards_ = std::make_shared<List<Guard>>();
  std::shared_ptr<List<Flusher>> flushers_ = std::make_shared<List<Flusher>>();
  bool dialogOpen_ = false;
};

}  // namespace bw::workspaces
