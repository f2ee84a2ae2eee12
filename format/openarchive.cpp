/*
 * Takes hold of an archive, then opens it, then reads its tables, so that size and tables are both
 * read under the hold. A step that fails prints one line for the path and ends the call with
 * nothing. Success hands all the pieces over together.
 */
#include "format/openarchive.h"

namespace velkor::format {

std::optional<openedarchive> openarchive(platform::filesystem& fs, const std::string& path,
                                         archiveuse use, report& problems) {
  const platform::holdkind kind =
      use == archiveuse::read ? platform::holdkind::read : platform::holdkind::rebuild;
  platform::heldarchive held = fs.holdarchive(path, kind);
  if (held.result == platform::outcome::notfound && use == archiveuse::read) {
    problems.filenotexists(path);
    return std::nullopt;
  }
  if (held.result != platform::outcome::ok) {
    problems.readingfailed(path);
    return std::nullopt;
  }
  platform::openedfile opened = fs.openstatus(path);
  if (opened.status.result != platform::outcome::ok || !opened.file) {
    problems.readingfailed(path);
    return std::nullopt;
  }
  readresult read = readtables(*opened.file, opened.status.size);
  if (read.result == readoutcome::unreadable) {
    problems.readingfailed(path);
    return std::nullopt;
  }
  if (read.result == readoutcome::damaged) {
    problems.damagedarchive(path);
    return std::nullopt;
  }
  // The hold is the struct's first member, so it is destroyed last, after the file.
  return openedarchive{std::move(held.hold), opened.status, std::move(opened.file),
                       std::move(read.tables)};
}

}  // namespace velkor::format
