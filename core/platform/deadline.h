// Racing work against a deadline on the injectable clock.
//
// Thread rules: core loop only. `clock` must outlive the work.
#pragma once

#include <chrono>

#include "core/platform/clock.h"
#include "core/platform/host_bridge.h"

namespace bw::platform {

// Runs `work` and a deadline side by side; answers true when the deadline came first, false when
// the work finished first (its failure, if any, is rethrown). Unlike Asio's `||`, it does not wait
// for the losing side: after a deadline `work` keeps running to its end on its own, its outcome
// dropped, so what it already did stays done.
Task<bool> deadlineFirst(Clock& clock, std::chrono::milliseconds deadline, Task<void> work);

}  // namespace bw::platform
