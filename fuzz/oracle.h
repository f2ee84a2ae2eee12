// What a repack must have made of an archive, told from what the run started
// from: every record agrees with the last visit the walk made to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor::fuzzing {

// The archive's bytes and, for each member path its tables name, what the
// tree held there when the run started.
struct startingpoint {
  std::vector<std::uint8_t> archive;
  std::map<std::string, std::optional<std::string>> members;  // none: no regular file there
  std::set<std::string> nested;  // members with a "_folder" beside them: rebuilt on the way
  // Every path the run may name, by its printed form: members, their
  // "_folder" names, the folders, the folders that hold them.
  std::map<std::string, std::string> byprinted{};
  std::set<std::string> nestedanywhere{};  // nested archives at every depth
};

startingpoint observe(const std::string& archive, const std::string& base);

// Empty when the lines a run printed agree with the tree it left: every
// "Error in deleting a file: P" names a path (in its printed form) that is
// still there, or one the line just before reported missing; and, with
// "del", no nested archive `before` saw, at any depth, left the tree while something still
// stands at its "_folder" name.
std::string checklines(const startingpoint& before, const std::string& printed, bool deleting);

// Empty when the archive is as it was, or is a rebuild in which every record
// holds what its last visit found (the member's content, or the old data
// with the old record), the table block changed only in the first 16 bytes
// of file records, and every member gone from the tree is held by a record.
std::string checkrun(const startingpoint& before, const std::string& archive,
                     const std::string& base);

// Empty when every record a folder of `before` lists holds the same content in
// `after`, as an unpack followed by a rebuild must leave it: a plain member
// the same stored bytes, with its +0, +4 and +8 kept where +0 is not 0; a
// nested archive the same content in turn, whatever its layout now.
std::string samecontent(const std::vector<std::uint8_t>& before,
                        const std::vector<std::uint8_t>& after, int depth = 0);

}  // namespace velkor::fuzzing
