// One path given alone, as dropping a file or a folder on the program gives
// it (its full path): the call it stands for, read from what lies there.
#pragma once

#include <string>

#include "platform/filesystem.h"

namespace velkor::cli {

struct onepath {
  enum class meaning {
    // None of the calls below: the usage text.
    nothing,
    // An archive with nothing at its folder's name: `--unpack ARCHIVE FOLDER`.
    unpack,
    // An archive with its folder beside it: `--status ARCHIVE FOLDER`.
    status,
    // A folder named after the archive beside it: `ARCHIVE FOLDER nodel`.
    rebuild,
    // A lookup failed, which says nothing about what lies there: nothing is
    // done, and `failed` names the path.
    unreadable,
  };
  meaning what = meaning::nothing;
  std::string archive;
  // The archive's path and "_folder", the name unpacking gives its tree.
  std::string folder;
  std::string failed;
};

// Separators after the path's last name are not part of it: a shell's
// completion leaves one after a folder.
onepath readonepath(platform::filesystem& fs, const std::string& path);

}  // namespace velkor::cli
