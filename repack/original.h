// The way back from an apply: the archive as it was before velkor first
// applied a mod to it, kept beside it as ARCHIVE.orig, and a note,
// ARCHIVE.applied, of every archive velkor wrote at that name since, so that
// one put there by anything else (a game update, the game's own file check)
// is told apart.
//
// The note is text: a first line "velkor applied", then one line per
// archive, "LENGTH HASH" (decimal length, 16 hex digits of a 64-bit FNV-1a
// hash of its table block), the original first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "report/report.h"

namespace velkor::repack {

struct fingerprint {
  std::uint64_t length = 0;
  std::uint64_t tables = 0;
  bool operator==(const fingerprint&) const = default;
};

fingerprint fingerprintof(std::uint64_t length, std::span<const std::uint8_t> tableblock);

inline std::string originalpath(const std::string& archive) { return archive + ".orig"; }
inline std::string notepath(const std::string& archive) { return archive + ".applied"; }

// Before an apply replaces the held archive `archive` (opened as `file`,
// its status `status`, `now` its fingerprint) with one of fingerprint
// `next`: keeps the archive as ARCHIVE.orig unless a kept original of it is
// there already (a hard link, or where the file system has none a copy made
// whole under a temporary name first), and notes `next`. A second name
// moves the archive's change time: `status` is then its status anew, once
// nothing but the entry is seen to have changed. False, with its line, when
// it cannot: the archive is then not replaced.
bool keeporiginal(platform::filesystem& fs, report& problems, const std::string& archive,
                  platform::inputfile& file, platform::filestatus& status, const fingerprint& now,
                  const fingerprint& next);

// Before a rebuild or an apply replaces `archive` with one of fingerprint
// `next`: where a note is kept beside it, the note gains `next`, so that
// the kept original stays the archive's own. False, with its line, when the
// note cannot be read or written: the archive is then not replaced.
bool notenext(platform::filesystem& fs, report& problems, const std::string& archive,
              const fingerprint& next);

// Puts ARCHIVE.orig back at `archive` in one step, and removes the note.
// Refused, with its line, when there is none, or when the archive is not
// one velkor wrote. True when it is back.
bool restorearchive(platform::filesystem& fs, report& problems, const std::string& archive);

}  // namespace velkor::repack
