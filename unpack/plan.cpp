/*
 * Turns an archive's tables into a flat list of folders and files to write, before any member is
 * written. planlevel walks one archive's folders, planmember checks and records each member, and
 * plannested opens a member that is itself an archive and runs planlevel on its bytes. Each level
 * has its own planner, with its bytes, claims and plan, and an inner plan joins the outer one only
 * once complete. A result other than ok ends its level at once, and that level's plan is then
 * partly filled and not to be used.
 */
#include "unpack/plan.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "format/nested.h"
#include "platform/comparefile.h"
#include "tree/tree.h"
#include "unpack/names.h"
#include "unpack/unpack.h"

namespace velkor::unpack {

namespace {

// 64-bit FNV-1a, where the multiplication is meant to wrap. Without the cast a negative char would
// sign-extend and flip the upper bits of the hash too.
std::uint64_t hashof(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The paths one archive writes below its base, by their case-folded form: a
// folder and a file, or two spellings, that would share one path where case
// is ignored cannot both be held. Kept as hashes, so that memory stays small
// for archives of many members.
class pathclaims {
 public:
  // The file record that claimed `key` first (`file` itself when none did):
  // a path listed again may hold only the same bytes, which the caller
  // compares. Nothing when a folder or another spelling holds the path.
  std::optional<std::uint32_t> claimfile(const std::string& key, std::uint32_t file) {
    // Parents are claimed as folders first, so "a/b" is refused when "a" is already a file, and a
    // later file "a" is refused once "a/b" is claimed.
    if (!claimparents(key)) return std::nullopt;
    return claim(key, file);
  }
  bool claimfolder(const std::string& key) {
    return claimparents(key) && claim(key, folder).has_value();
  }

 private:
  static constexpr std::uint32_t folder = 0xFFFFFFFF;

  struct claimed {
    std::uint64_t exact;
    std::uint32_t file;  // `folder` for a folder
  };

  std::optional<std::uint32_t> claim(const std::string& key, std::uint32_t file) {
    if (key.empty()) return file;  // the base folder itself
    const claimed mine{hashof(key), file};
    // Looked up by the folded hash and judged by the exact one: after "Models", "models" finds the
    // same entry with another exact hash and is refused. try_emplace leaves an entry that is there
    // untouched, so the first claimant stays on record.
    const auto [at, added] = claims_.try_emplace(hashof(foldcase(key)), mine);
    if (added) return file;
    const bool same =
        at->second.exact == mine.exact && (at->second.file == folder) == (file == folder);
    if (!same) return std::nullopt;
    return at->second.file;
  }

  bool claimparents(const std::string& key) {
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      if (!claim(key.substr(0, slash), folder)) return false;
    }
    return true;
  }

  std::unordered_map<std::uint64_t, claimed> claims_;
};

// Compared in lower case, since where case is ignored "x_UNPACKING" is the temporary name of "x"
// as well.
bool endswithtemporary(std::string_view name) {
  const std::string_view ending = temporaryending;
  return name.size() >= ending.size() &&
         foldcase(name.substr(name.size() - ending.size())) == ending;
}

struct planner {
  platform::inputfile& bytes;
  std::uint64_t length;
  std::uint64_t at;  // where these bytes start in the archive's file
  int depth;
  const format::archivetables& tables;
  report& problems;
  unpackplan& plan;
  pathclaims claims{};
};

planresult planlevel(planner& level, const std::string& base);

enum class samebytes { same, different, unreadable };

// Whether two records of one archive hold the same bytes: a path listed twice
// is one file only then.
samebytes comparerecords(planner& level, std::uint32_t first, std::uint32_t second) {
  const format::storedspan a = format::storedbytes(level.tables, first);
  const format::storedspan b = format::storedbytes(level.tables, second);
  // A path claimed for the first time hands back its own record, so a member listed once ends here
  // without a read.
  if (a.offset == b.offset && a.length == b.length) return samebytes::same;
  if (a.length != b.length || a.end() > level.length || b.end() > level.length)
    return samebytes::different;
  constexpr std::uint64_t chunk = 64 * 1024;
  std::vector<std::uint8_t> left(static_cast<std::size_t>(std::min(chunk, a.length)));
  std::vector<std::uint8_t> right(left.size());
  switch (
      platform::comparebytes(level.bytes, a.offset, level.bytes, b.offset, a.length, left, right)) {
    case platform::comparison::same:
      return samebytes::same;
    case platform::comparison::different:
      return samebytes::different;
    case platform::comparison::filefailed:
    case platform::comparison::againstfailed:
      break;
  }
  return samebytes::unreadable;
}

// Plans the archive inside a member, into its "_folder"; a nested archive
// that cannot be unpacked stays a plain file, with its line.
planresult plannested(planner& level, std::uint32_t file, const std::string& memberpath,
                      const std::string& key) {
  const format::nestedresult nested =
      format::nestedarchive(level.bytes, level.length, level.tables, file, level.depth);
  if (nested.kind == format::nestedkind::plain) return planresult::ok;
  if (nested.kind == format::nestedkind::unreadable) {
    level.problems.readingfailed(memberpath);
    return planresult::unreadable;
  }
  if (nested.kind != format::nestedkind::nested) {
    level.problems.damagedarchive(memberpath);
    return planresult::ok;
  }
  const format::storedspan span = format::storedbytes(level.tables, file);
  // The member's span serves as a file of its own, so inner offsets start at 0, and `at` leads
  // back to the outermost file: a nested archive at 1000 with a member at 40 inside it gives that
  // member offset 1040.
  format::memberbytes bytes(level.bytes, span.offset, span.length);
  // Planned apart, so that an archive refused halfway leaves none of its folders or files in the
  // outer plan.
  unpackplan inner;
  planner innerlevel{
      bytes,          span.length, level.at + span.offset, level.depth + 1, nested.tables,
      level.problems, inner};
  const planresult result = planlevel(innerlevel, memberpath + "_folder");
  if (result == planresult::damaged) level.problems.damagedarchive(memberpath);
  // A damaged inner archive has just had its line, and an unreadable one had it where it was met;
  // the outer plan goes on with the member as a plain file.
  if (result != planresult::ok) return planresult::ok;
  // Claimed only now, so that a refused archive does not hold a "_folder" path it will not use. A
  // file or another spelling already there refuses the whole outer level.
  if (!level.claims.claimfolder(key + "_folder")) return planresult::damaged;
  const std::size_t folders = level.plan.folders.size();
  level.plan.folders.insert(level.plan.folders.end(), inner.folders.begin(), inner.folders.end());
  for (plannedmember& innerfile : inner.files) {
    // Inner indexes count from the inner base at 0: with 3 folders already in the outer plan,
    // inner folder 0 becomes 3.
    innerfile.folder += folders;
    level.plan.files.push_back(std::move(innerfile));
  }
  return planresult::ok;
}

planresult planmember(planner& level, const tree::joinedname& folder, std::size_t folderindex,
                      const format::memberentry& member) {
  const tree::joinedname joined = tree::joinname(folder.path, member.name);
  if (!joined.readable) {
    level.problems.readingfailed(joined.path);
    return planresult::unreadable;
  }
  if (!holdablename(joined.name, false) || endswithtemporary(joined.name))
    return planresult::damaged;
  const std::string key = relativekey(folder.name, joined.name);
  const std::optional<std::uint32_t> first = level.claims.claimfile(key, member.file);
  if (!first) return planresult::damaged;
  const samebytes compared = comparerecords(level, *first, member.file);
  if (compared == samebytes::different) return planresult::damaged;
  if (compared == samebytes::unreadable) {
    level.problems.readingfailed(joined.path);
    return planresult::unreadable;
  }
  const format::storedspan span = format::storedbytes(level.tables, member.file);
  if (span.end() > level.length) {
    level.problems.damagedrecord(joined.path);
    return planresult::ok;
  }
  level.plan.files.push_back({folderindex, joined.name, level.at + span.offset, span.length});
  return plannested(level, member.file, joined.path, key);
}

planresult planlevel(planner& level, const std::string& base) {
  level.plan.folders.push_back(base);
  for (const format::folderentry& entry : level.tables.folders()) {
    const tree::joinedname folder = tree::joinname(base, entry.name);
    if (!folder.readable) {
      level.problems.readingfailed(folder.path);
      return planresult::unreadable;
    }
    if (!holdablename(folder.name, true) || !level.claims.claimfolder(relativekey(folder.name, "")))
      return planresult::damaged;
    // Fixed before the members are walked: nested archives append folders of their own meanwhile,
    // and the last index would then no longer be this folder's.
    const std::size_t folderindex = level.plan.folders.size();
    level.plan.folders.push_back(folder.path);
    for (const format::memberentry& member : entry.members()) {
      const planresult result = planmember(level, folder, folderindex, member);
      if (result != planresult::ok) return result;
    }
  }
  return planresult::ok;
}

}  // namespace

plannedfile unpackplan::file(const plannedmember& member) const {
  return {tree::joinpath(folders[member.folder], member.name), member.offset, member.length};
}

planresult planarchive(platform::inputfile& archive, std::uint64_t length,
                       const format::archivetables& tables, const std::string& base,
                       report& problems, unpackplan& plan) {
  planner level{archive, length, 0, 0, tables, problems, plan};
  return planlevel(level, base);
}

}  // namespace velkor::unpack
