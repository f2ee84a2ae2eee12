// What stands on standard error's terminal now, for a stop to erase: the
// bytes written since the last carriage return, which only the progress line
// writes there (its text is never wider than the terminal). Set by the
// terminal's buffer at each write, read by the stop from a signal handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace velkor::platform {

inline std::atomic<std::size_t> terminalline{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// Counts `text`, just written to the terminal, into what stands on its line.
inline void countonline(std::string_view text) {
  const auto back = text.find_last_of('\r');
  if (back == std::string_view::npos) {
    terminalline.fetch_add(text.size());
  } else {
    terminalline.store(text.size() - back - 1);
  }
}

}  // namespace velkor::platform
