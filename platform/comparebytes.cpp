// Comparing a member with what the new archive holds for it, through the
// calls every file system has.
#include "platform/comparefile.h"

namespace velkor::platform {

outcome comparethenremove(filesystem& fs, const std::string& path, const filestatus& expected,
                          inputfile& archive, std::uint64_t offset) {
  {
    // Closed before the removal: Windows removes no file that is open
    // without leave to delete it.
    const openedfile opened = fs.openstatus(path);
    if (opened.status.result != outcome::ok) return opened.status.result;
    if (!opened.file || !samefile(expected, opened.status)) return outcome::failed;
    if (comparebytes(*opened.file, 0, archive, offset, expected.size) != comparison::same) {
      return outcome::failed;
    }
  }
  // A save during the comparison shows in the status, which is checked again.
  return fs.removeifsame(path, expected);
}

}  // namespace velkor::platform
