// How an archive's names map to paths under a base folder, and what lies
// inside that folder: the one rule the rebuild and anything that reads or
// writes the unpacked tree share, so that both make the same path from the
// same name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::tree {

// Member path: the unpacked folder, the folder name and the file name joined
// by the platform's separator. On Windows each "/" of `right` becomes "\":
// a "\\?\" path takes every character as written, and would read
// "models/trees" as one name.
std::string joinpath(const std::string& left, const std::string& right);

// The folder that holds `path` and the name it has there, split at the last
// separator the system reads ("/", and "\" on Windows). The folder is "" for
// a path with no separator; the root keeps its own.
std::pair<std::string, std::string> splitlast(const std::string& path);

// A name from an archive's tables, read as the system names files, and the
// path it makes inside a folder.
struct joinedname {
  // False when the system cannot read the name: `path` then serves only to
  // show it in a message and must never name a file.
  bool readable = false;
  std::string name;
  std::string path;
};

joinedname joinname(const std::string& folder, const std::string& name);

// A folder name from an archive's tables split where the system splits a
// path ("/", and "\" on Windows), without its "." and empty parts: the
// folders it goes down, outermost first.
std::vector<std::string> folderparts(const std::string& name);

// The path a member takes below any base folder, in the one spelling a file
// found below a folder has too (`pathkey`): the parts of the folder name and
// of the file name between the system's separators, "" and "." left out, so
// that a file of a mod folder is matched to the member it stands for.
std::string memberkey(const std::string& foldername, const std::string& filename);

// Parts of a path below a folder, outermost first, as one key: joined by
// "/", and on Windows, where a path names its file whatever its case, in
// ASCII lower case.
std::string pathkey(const std::vector<std::string>& parts);

// Whether one part of a folder name, between separators, goes down a folder:
// "" and "." do not, on any system.
bool isfolderpart(std::string_view part);

// The folder a folder record names under `base`, as a path without its "."
// and empty parts (`base` itself for the unpacked folder): a system will not
// remove a folder by a path that ends in "." ("base/sub/./" is the folder
// "sub"), so a folder goes by this path.
std::string folderpath(const std::string& base, const std::string& name);

// True when a folder name, split at "/" and "\", has only "." and empty
// parts ("." , "", "./"...): it names the folder its archive is unpacked into, which is removed
// with that archive, never as one of the archive's own folders.
bool namesunpackedfolder(const std::string& name);

// The name of the folder that holds the one `name` names, as its own text
// up to the separator before its last part ("models/sub" gives "models",
// "./models" gives "."); nothing when it goes down no folder.
std::optional<std::string> enclosingfoldername(const std::string& name);

// Where a folder lies against the base folder of a run: only what lies
// inside it, every link followed, is ever removed or written.
enum class placement {
  base,    // the base folder itself: its files may go, the folder never does
  inside,  // below the base folder
  outside,
  unknown,  // it could not be resolved
};

// Both paths resolved, every link followed; an empty `base` has nothing
// inside it.
placement placeunder(const std::string& base, const std::string& resolved);

}  // namespace velkor::tree
