/*
 * Opens an archive in a fixed order: take hold of it if it is to be rebuilt, open it together with
 * its status, then check its tables against the size in that status. A step that fails prints one
 * problem line and returns nothing, and a hold already taken is destroyed on the way out.
 */
#include "format/openarchive.h"

namespace velkor::format {

std::optional<openedarchive> openarchive(platform::filesystem& fs, const std::string& path,
                                         archiveuse use, report& problems) {
  std::unique_ptr<platform::archivehold> hold;
  if (use == archiveuse::rebuild) {
    platform::heldarchive held = fs.holdarchive(path);
    if (held.result != platform::outcome::ok) {
      problems.readingfailed(path);
      return std::nullopt;
    }
    hold = std::move(held.hold);
  }
  platform::openedfile opened = fs.openstatus(path);
  // A rebuild that finds the archive gone falls through to the reading failure below.
  if (opened.status.result == platform::outcome::notfound && use == archiveuse::read) {
    problems.filenotexists(path);
    return std::nullopt;
  }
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
  return openedarchive{std::move(hold), opened.status, std::move(opened.file),
                       std::move(read.tables)};
}

}  // namespace velkor::format
