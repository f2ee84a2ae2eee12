// What a repack must have made of an archive, told from what the run started
// from: every record agrees with the last visit the walk made to it. The
// fuzz target and the fault sweep of a rebuild judge their runs by it.
//
// A whole rebuild: the old table block with only the first 16 bytes of file
// records changed, then each record's data at its own 2048-byte boundary,
// zero-padded, one after another with no gap and nothing after the last.
// Every record holds what the last visit of the walk found: a member found
// as a regular file is stored as it is (an edit kept), unless it is exactly
// the old stored data of a record flagged compressed, which keeps its flag
// and sizes; a nested archive holds the old nested archive or a whole
// rebuild of it; a record no member was found for is carried, old data and
// old record. After "del", every member gone from the tree is held by a
// record of the archive now in place, at every depth.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor::fuzzing {

// The archive's bytes and, for each member path its tables name, what the
// tree held there when the run started.
struct startingpoint {
  std::vector<std::uint8_t> archive;
  std::string path;                                           // the archive's
  std::string base;                                           // the folder its tree is unpacked in
  std::map<std::string, std::optional<std::string>> members;  // none: no regular file there
  std::set<std::string> nested;  // members with a "_folder" beside them: rebuilt on the way
  // Every path the run may name, by its printed form: members, their
  // "_folder" names, the folders, the folders that hold them.
  std::map<std::string, std::string> byprinted{};
  std::set<std::string> nestedanywhere{};  // nested archives at every depth
  // Where a nested archive is a regular file with readable tables and a
  // folder at its "_folder" name: what it and its own tree held.
  std::map<std::string, std::shared_ptr<const startingpoint>> inner{};
};

startingpoint observe(const std::string& archive, const std::string& base);

// Empty when the lines a run printed agree with the tree it left: every
// "Error in deleting a file: P" names a path (in its printed form) that is
// still there, or one the line just before reported missing; and, with
// "del", no nested archive `before` saw, at any depth, left the tree while something still
// stands at its "_folder" name.
std::string checklines(const startingpoint& before, const std::string& printed, bool deleting);

// Empty when `after` is a whole rebuild of `before`'s archive (above).
std::string checkrebuild(const startingpoint& before, const std::vector<std::uint8_t>& after);

// Empty when the archive now at `before`'s path is as it was or a whole
// rebuild, and every member gone from the tree is held by a record: of this
// archive, or, for a nested one, of the nested archive now in place (the file
// in the tree, or once that is gone, the copy its parent holds).
std::string checkrun(const startingpoint& before, const std::string& archive);

// Empty when the "changed" lines a `--status` run printed on `before` name
// exactly the members whose record (all but where its data lies) or stored
// bytes the rebuild that made `after` changed, nested archives included.
std::string checkstatus(const startingpoint& before, const std::string& printed,
                        const std::vector<std::uint8_t>& after);

// Empty when every record a folder of `before` lists holds the same content in
// `after`, as an unpack followed by a rebuild must leave it: a plain member
// the same stored bytes, with its +0, +4 and +8 kept where +0 is not 0; a
// nested archive the same content in turn, whatever its layout now.
std::string samecontent(const std::vector<std::uint8_t>& before,
                        const std::vector<std::uint8_t>& after, int depth = 0);

}  // namespace velkor::fuzzing
