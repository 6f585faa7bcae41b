#include "host/process_age.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bw::host {

std::optional<double> processAgeMs() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: fields are counted after the
  // last ')'. The start time is field 22, in clock ticks since boot.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) startTicks = std::stoull(field);
  }
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (startTicks == 0 || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return std::nullopt;
  }
  double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  double startMs = static_cast<double>(startTicks) * 1000.0 / static_cast<double>(ticksPerSecond);
  return nowMs - startMs;
}

}  // namespace bw::host
