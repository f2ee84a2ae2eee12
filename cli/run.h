// The command line: turns the arguments into one repack and an exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "report/progress.h"

namespace velkor::cli {

inline constexpr int exitdone = 0;       // usage asked for, or a run with no problem
inline constexpr int exitproblem = 1;    // a "Problem!" or "Error in" line was printed
inline constexpr int exitwrongcall = 2;  // the arguments make no sense

// Only this exact word asks for the unpacked data to be removed.
inline bool asksremoval(const std::string& word) { return word == "del"; }

// `args` holds the program name first, as main receives it.
int run(const std::vector<std::string>& args, platform::filesystem& fs, std::ostream& out);

// As above, counting on `progress` what a rebuild, an unpack or a status has
// done; `out` must erase the line before it prints one (besideprogress).
int run(const std::vector<std::string>& args, platform::filesystem& fs, std::ostream& out,
        progressline& progress);

// Prints the usage text for a call that makes no sense, and gives its exit status.
int wrongcall(std::ostream& out);

// What a main does with the arguments the platform read (none when one could
// not be read exactly): runs on them, writing to the standard output, with a
// progress line on standard error when that is a terminal; then,
// in a console window made for this run alone, waits for Enter before it
// closes.
int runwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                          platform::filesystem& fs);

// Milliseconds from any fixed moment, never going back: what paces the
// progress line.
using millisecondclock = std::function<std::uint64_t()>;

// As above, the progress line paced by `clock` in place of the platform's:
// the faultable tool's, which a held run moves on, so that its tests need not
// wait for the line in real time.
int runwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                          platform::filesystem& fs, const millisecondclock& clock);

}  // namespace velkor::cli
