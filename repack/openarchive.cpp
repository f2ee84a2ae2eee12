/*
 * Turns an archive path into a held, open archive with its tables read; the first step to fail
 * prints one line and yields nothing.
 */
#include "repack/openarchive.h"

namespace velkor::repack {

std::optional<openedarchive> openarchive(repackcontext& context, const std::string& parfile) {
  platform::heldarchive held = context.fs.holdarchive(parfile);
  if (held.result != platform::outcome::ok) {
    context.problems.readingfailed(parfile);
    return std::nullopt;
  }
  // Asked only after the hold is taken; a folder can have a status too, so the kind is checked as
  // well.
  const platform::filestatus status = context.fs.status(parfile);
  if (status.result != platform::outcome::ok || status.kind != platform::entrykind::file) {
    context.problems.readingfailed(parfile);
    return std::nullopt;
  }
  auto file = context.fs.openread(parfile);
  if (!file) {
    context.problems.readingfailed(parfile);
    return std::nullopt;
  }
  format::readresult read = format::readtables(*file, status.size);
  if (read.result == format::readoutcome::unreadable) {
    context.problems.readingfailed(parfile);
    return std::nullopt;
  }
  if (read.result == format::readoutcome::damaged) {
    context.problems.damagedarchive(parfile);
    return std::nullopt;
  }
  // The hold has a single owner: moved out here, but destroyed with `held` on each earlier return.
  return openedarchive{std::move(held.hold), status, std::move(file), std::move(read.tables)};
}

}  // namespace velkor::repack
