/*
 * Opens an archive for reading and loads its tables. Each way this can fail prints one line and
 * gives back nothing, so a caller that gets a value holds the open file, its size and its tables
 * together.
 */
#include "unpack/openedarchive.h"

namespace velkor::unpack {

std::optional<openedarchive> openarchive(platform::filesystem& fs, const std::string& parfile,
                                         repack::report& problems) {
  platform::openedfile opened = fs.openstatus(parfile);
  if (opened.status.result == platform::outcome::notfound) {
    problems.filenotexists(parfile);
    return std::nullopt;
  }
  if (opened.status.result != platform::outcome::ok || !opened.file) {
    problems.readingfailed(parfile);
    return std::nullopt;
  }
  format::readresult read = format::readtables(*opened.file, opened.status.size);
  if (read.result == format::readoutcome::unreadable) {
    problems.readingfailed(parfile);
    return std::nullopt;
  }
  if (read.result == format::readoutcome::damaged) {
    problems.damagedarchive(parfile);
    return std::nullopt;
  }
  // The open file moves into the result and stays open for as long as the caller keeps it.
  return openedarchive{std::move(opened.file), opened.status.size, std::move(read.tables)};
}

}  // namespace velkor::unpack
