/*
 * Reads the monotonic clock in milliseconds; only differences between readings mean anything.
 */
#include <chrono>

#include "platform/standarderror.h"

namespace velkor::platform {

std::uint64_t steadymilliseconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // The cast truncates: 1999 microseconds give 1.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace velkor::platform
