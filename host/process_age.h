// How long this process has been running, from the moment the system started it (before the
// program's own code ran: exec, loading and static initialisation included). Used for the
// start-up figure "process start to first screen".
//
// Linux reads the start time from /proc/self/stat against CLOCK_BOOTTIME; another platform
// supplies its own (process creation time of the process handle). Any thread.
#pragma once

#include <optional>

namespace bw::host {

// Milliseconds since the process started, or nothing when the system does not tell.
std::optional<double> processAgeMs();

}  // namespace bw::host
