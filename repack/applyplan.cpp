#include "repack/applyplan.h"

#include <memory>
#include <set>

#include "format/nested.h"
#include "tree/tree.h"

namespace velkor::repack {

namespace {

constexpr std::uint64_t limit32 = std::uint64_t{1} << 32;
const std::string folderending = "_folder";

struct planner {
  platform::filesystem& fs;
  report& problems;
  modindex& mods;
  applyplan& plan;
};

struct levelwalk {
  std::size_t level;
  platform::inputfile& bytes;  // the level's own bytes, from its offset 0
  std::string prefix;          // the key of its "_folder", "" for the archive
  std::size_t frommod;         // the first mod whose files patch it
  int depth;
  std::vector<bool> visited{};
};

bool planlevel(planner& p, levelwalk& walk);

// Whether a piece of `length` bytes placed at `position` keeps every offset
// within 32 bits.
bool fits(std::uint64_t position, std::uint64_t length) {
  return position < limit32 && position + length <= limit32;
}

// Files of mods before `before` that lie under the "_folder" a later mod's
// whole nested archive replaces: they lose to it.
void supersede(planner& p, const std::string& folderkey, std::size_t before, plannedpiece& piece) {
  for (std::size_t file = 0; file < p.mods.files.size(); ++file) {
    modfile& f = p.mods.files[file];
    if (f.mod < before && f.key.starts_with(folderkey)) {
      f.used = true;
      piece.losers.push_back(file);
    }
  }
}

// A nested archive that a mod ships whole, when its bytes hold tables that
// check out: nothing when they do not, and it is a plain file.
std::optional<std::size_t> planwhole(planner& p, levelwalk& walk, plannedpiece& piece,
                                     const std::string& key, bool& failed) {
  const modfile& shipped = p.mods.files[piece.modfile];
  platform::openedfile opened = p.fs.openstatus(shipped.path);
  if (opened.status.result != platform::outcome::ok || !opened.file) {
    p.problems.readingfailed(shipped.path);
    failed = true;
    return std::nullopt;
  }
  format::readresult read = format::readtables(*opened.file, opened.status.size);
  if (read.result == format::readoutcome::unreadable) {
    p.problems.readingfailed(shipped.path);
    failed = true;
    return std::nullopt;
  }
  if (read.result != format::readoutcome::ok) return std::nullopt;
  const std::size_t child = p.plan.levels.size();
  p.plan.levels.push_back(
      {shipped.path, {true, piece.modfile, 0, opened.status.size}, std::move(read.tables)});
  levelwalk inner{child, *opened.file, key + folderending + "/", shipped.mod, walk.depth + 1};
  if (!planlevel(p, inner)) {
    failed = true;
    return std::nullopt;
  }
  return child;
}

// A nested archive stored in this level: planned from its stored bytes.
bool plannestedstored(planner& p, levelwalk& walk, plannedpiece& piece, const std::string& key,
                      format::archivetables tables, const format::storedspan& span,
                      const std::string& memberpath) {
  const plannedlevel& level = p.plan.levels[walk.level];
  const levelorigin origin{level.origin.frommod, level.origin.modfile,
                           level.origin.at + span.offset, span.length};
  const std::size_t child = p.plan.levels.size();
  p.plan.levels.push_back({memberpath, origin, std::move(tables)});
  format::memberbytes bytes(walk.bytes, span.offset, span.length);
  levelwalk inner{child, bytes, key + folderending + "/", walk.frommod, walk.depth + 1};
  if (!planlevel(p, inner)) return false;
  piece.kind = piecekind::nested;
  piece.level = child;
  return true;
}

// Where a member the mods hold nothing for comes from: its stored bytes, or
// the nested archive they hold, laid out anew as unpacking and rebuilding it
// would.
bool planstored(planner& p, levelwalk& walk, plannedpiece& piece, const std::string& key,
                const std::string& memberpath) {
  const plannedlevel& level = p.plan.levels[walk.level];
  const format::storedspan span = format::storedbytes(level.tables, piece.file);
  if (span.end() > level.origin.length) {
    piece.kind = piecekind::kept;
    return true;
  }
  piece.kind = piecekind::stored;
  piece.length = span.length;
  piece.keeprecord = level.tables.filefield(piece.file, format::compressedat) != 0;
  format::nestedresult nested =
      format::nestedarchive(walk.bytes, level.origin.length, level.tables, piece.file, walk.depth);
  if (nested.kind == format::nestedkind::unreadable) {
    p.problems.readingfailed(memberpath);
    return false;
  }
  if (nested.kind != format::nestedkind::nested) return true;
  return plannestedstored(p, walk, piece, key, std::move(nested.tables), span, memberpath);
}

// A member one or more mods hold a file for: the last one's.
bool planfrommod(planner& p, levelwalk& walk, plannedpiece& piece, const std::string& key,
                 const std::string& name, std::vector<std::size_t> holders) {
  piece.kind = piecekind::modfile;
  piece.modfile = holders.back();
  for (const std::size_t file : holders) p.mods.files[file].used = true;
  holders.pop_back();
  piece.losers.assign(holders.rbegin(), holders.rend());
  const modfile& taken = p.mods.files[piece.modfile];
  piece.length = taken.status.size;
  if (piece.length >= limit32) {
    p.problems.filetoolarge(taken.path);
    return false;
  }
  const plannedlevel& level = p.plan.levels[walk.level];
  // A nested archive shipped whole takes the place of the one stored; a
  // member flagged compressed is never read as one.
  if (!format::nestedname(name) || level.tables.filefield(piece.file, format::compressedat) != 0 ||
      walk.depth + 1 > format::maxnesting) {
    return true;
  }
  bool failed = false;
  const std::optional<std::size_t> child = planwhole(p, walk, piece, key, failed);
  if (failed) return false;
  if (!child) return true;
  supersede(p, key + folderending + "/", taken.mod, piece);
  piece.kind = piecekind::nested;
  piece.frommod = true;
  piece.level = *child;
  return true;
}

bool planmember(planner& p, levelwalk& walk, const tree::joinedname& folder,
                const format::memberentry& member) {
  const tree::joinedname joined = tree::joinname(folder.path, member.name);
  if (!joined.readable) {
    p.problems.readingfailed(joined.path);
    return false;
  }
  walk.visited[member.file] = true;
  const std::string key = walk.prefix + tree::memberkey(folder.name, joined.name);
  plannedpiece piece{member.file};
  std::vector<std::size_t> holders = p.mods.holding(key, walk.frommod);
  const bool planned = holders.empty()
                           ? planstored(p, walk, piece, key, joined.path)
                           : planfrommod(p, walk, piece, key, joined.name, std::move(holders));
  if (!planned) return false;
  if (piece.kind == piecekind::nested) {
    p.plan.nestedfolders.insert(key + folderending + "/");
    piece.length = p.plan.levels[piece.level].length;
  }
  p.plan.levels[walk.level].pieces.push_back(std::move(piece));
  return true;
}

// Records no folder covers keep their stored bytes and their record, after
// the walked members, as a rebuild carries them.
void plancarried(planner& p, levelwalk& walk) {
  plannedlevel& level = p.plan.levels[walk.level];
  for (std::uint32_t file = 0; file < walk.visited.size(); ++file) {
    if (walk.visited[file]) continue;
    const format::storedspan span = format::storedbytes(level.tables, file);
    const bool inside = span.end() <= level.origin.length;
    level.pieces.push_back({file, inside ? piecekind::stored : piecekind::kept, true, 0, false, 0,
                            inside ? span.length : 0});
  }
}

// The level's new length, every offset within 32 bits.
bool laidout(planner& p, plannedlevel& level) {
  std::uint64_t position = level.tables.dataoffset();
  for (const plannedpiece& piece : level.pieces) {
    if (!fits(position, piece.length)) {
      p.problems.archivetoolarge(level.name);
      return false;
    }
    position += format::roundup(piece.length);
  }
  level.length = position;
  return true;
}

bool planlevel(planner& p, levelwalk& walk) {
  walk.visited.assign(p.plan.levels[walk.level].tables.numberoffiles(), false);
  // Copied: the walk below adds levels, which moves this one.
  const format::archivetables tables = p.plan.levels[walk.level].tables;
  const std::string name = p.plan.levels[walk.level].name;
  for (const format::folderentry& entry : tables.folders()) {
    const tree::joinedname folder = tree::joinname(name, entry.name);
    if (!folder.readable) {
      p.problems.readingfailed(folder.path);
      return false;
    }
    for (const format::memberentry& member : entry.members()) {
      if (!planmember(p, walk, folder, member)) return false;
    }
  }
  plancarried(p, walk);
  return laidout(p, p.plan.levels[walk.level]);
}

// The path of a mod file's first `count` parts.
std::string partpath(const modindex& mods, const modfile& file, std::size_t count) {
  std::string path = mods.mods[file.mod];
  for (std::size_t part = 0; part < count; ++part) path = tree::joinpath(path, file.parts[part]);
  return path;
}

void count(applyplan& plan) {
  for (const plannedlevel& level : plan.levels) {
    for (const plannedpiece& piece : level.pieces) {
      if (piece.kind == piecekind::modfile || piece.frommod) ++plan.applied;
      plan.conflicts += piece.losers.size();
    }
  }
}

}  // namespace

bool planapply(platform::filesystem& fs, report& problems, modindex& mods,
               platform::inputfile& archive, const std::string& archivepath, std::uint64_t length,
               const format::archivetables& tables, applyplan& plan) {
  planner p{fs, problems, mods, plan};
  plan.levels.push_back({archivepath, {false, 0, 0, length}, tables});
  levelwalk top{0, archive, "", 0, 0};
  if (!planlevel(p, top)) return false;
  count(plan);
  return true;
}

bool refuseunused(report& problems, const modindex& mods, const applyplan& plan) {
  bool refused = false;
  std::set<std::string> said;
  for (const modfile& file : mods.files) {
    if (file.used) continue;
    refused = true;
    std::optional<std::string> folder;
    for (std::size_t part = 0; part + 1 < file.parts.size() && !folder; ++part) {
      const std::string key =
          tree::pathkey(
              {file.parts.begin(), file.parts.begin() + static_cast<std::ptrdiff_t>(part) + 1}) +
          "/";
      if (key.ends_with(folderending + "/") && !plan.nestedfolders.contains(key)) {
        folder = partpath(mods, file, part + 1);
      }
    }
    if (!folder) {
      problems.notamember(file.path);
    } else if (said.insert(*folder).second) {
      problems.notnested(*folder);
    }
  }
  return !refused;
}

}  // namespace velkor::repack
