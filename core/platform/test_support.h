// Helpers shared by the platform tests (not part of the library).
#pragma once

#include "core/platform/core_loop.h"

namespace bw::platform::testing {

// Lets every chain of posted work settle: each round runs after everything queued before it.
// Suspended coroutines that wait on a timer or a lock stay suspended.
inline void settle(CoreLoop& loop, int rounds = 64) {
  for (int i = 0; i < rounds; ++i) loop.runOnLoopAndWait([] {});
}

}  // namespace bw::platform::testing
