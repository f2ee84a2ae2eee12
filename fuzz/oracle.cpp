#include "fuzz/oracle.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "format/layout.h"
#include "format/nested.h"
#include "format/tables.h"
#include "platform/printablepath.h"
#include "tools/fixture.h"
#include "tree/tree.h"

namespace velkor::fuzzing {

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// Nothing for damaged and unreadable bytes alike. An archive whose only damage is a name leading
// outside its folder gives nothing too, as readtables judges names.
std::optional<format::archivetables> tablesof(const bytes& archive) {
  fixtures::memoryfile source(archive);
  format::readresult read = format::readtables(source, archive.size());
  if (read.result != format::readoutcome::ok) return std::nullopt;
  return std::move(read.tables);
}

// Per file record, the member path of the walk's last visit; none for a
// record no folder covers.
std::vector<std::optional<std::string>> lastvisits(const format::archivetables& tables,
                                                   const std::string& base) {
  std::vector<std::optional<std::string>> visits(tables.numberoffiles());
  for (const format::folderentry& folder : tables.folders()) {
    const std::string folderpath = tree::joinpath(base, folder.name);
    for (const format::memberentry& member : folder.members()) {
      // A later folder overwrites an earlier one: if folder a covers records 0 and 1 and folder b
      // covers record 0, record 0 ends with b's path.
      visits[member.file] = tree::joinpath(folderpath, member.name);
    }
  }
  return visits;
}

// A range past the end gives a marker text and not an empty string, so that it does not compare
// equal to an empty member.
std::string slice(const bytes& archive, std::uint64_t offset, std::uint64_t length) {
  if (offset + length > archive.size()) return "(past the end)";
  const auto first = archive.begin() + static_cast<std::ptrdiff_t>(offset);
  return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

// A record is either kept with its flag, packed from the found member, or carried over from the
// old archive; whether its last visited path had a regular file decides between the first two and
// the third. The visit must come from the tables and base that `before` was taken with, or at()
// throws.
std::string checkrecord(const startingpoint& before, const bytes& after, std::uint32_t file,
                        const std::optional<std::string>& visit) {
  const fixtures::record now = fixtures::filerecord(after, file);
  const std::string which = "record " + std::to_string(file) + ": ";
  const fixtures::record old = fixtures::filerecord(before.archive, file);
  if (visit && before.members.at(*visit)) {
    const std::string& content = *before.members.at(*visit);
    if (now.offset % format::alignment != 0) return which + "data not at a boundary";
    // A record flagged compressed whose member is exactly its old stored data
    // keeps its flag and sizes; any other found member is plain.
    const std::string olddata = slice(before.archive, old.offset, old.storedsize);
    // A flag still in place marks the record as kept. This branch must return before the plain
    // checks further down, which demand a cleared flag.
    if (old.leading != 0 && now.leading == old.leading) {
      if (now.size != old.size || now.storedsize != old.storedsize) {
        return which + "a kept record changed its sizes";
      }
      if (slice(after, now.offset, now.storedsize) != olddata) return which + "kept, other data";
      // The noted content of a nested archive may be out of date, since the run can rebuild it
      // before packing it. Only other members are held to their noted bytes.
      if (!before.nested.contains(*visit) && content != olddata) {
        return which + "kept its flag for edited bytes";
      }
      return "";
    }
    // The converse of the branch above: bytes equal to the old stored data are still compressed,
    // so clearing the flag would present them as plain.
    if (old.leading != 0 && !before.nested.contains(*visit) && content == olddata) {
      return which + "lost its flag though its bytes are the stored ones";
    }
    if (now.leading != 0 || now.size != now.storedsize) return which + "sizes disagree";
    // A nested archive is rebuilt before its parent packs it: the parent
    // holds the old one or a whole rebuild of it.
    if (before.nested.contains(*visit)) {
      const auto inner = before.inner.find(*visit);
      // No picture was taken of this inner archive: it lies too deep, it or its folder is not a
      // real file and folder, or its tables do not check out. The size check above is then all
      // that is asked.
      if (inner == before.inner.end()) return "";
      const std::string held = slice(after, now.offset, now.size);
      // An unchanged inner archive is accepted first; only different bytes are held to the rules
      // of a rebuild, one level down.
      if (held == slice(inner->second->archive, 0, inner->second->archive.size())) return "";
      const std::string wrong = checkrebuild(*inner->second, bytes(held.begin(), held.end()));
      return wrong.empty() ? "" : which + "nested: " + wrong;
    }
    if (now.size != content.size()) return which + "size is not the member's";
    if (slice(after, now.offset, now.size) != content) return which + "data is not the member's";
    return "";
  }
  // From here on the member was not found or no folder covers the record, so its old data and
  // sizes must have been carried over.
  const std::uint64_t oldend = std::uint64_t{old.offset} + old.storedsize;
  if (now.leading != old.leading || now.size != old.size || now.storedsize != old.storedsize) {
    return which + "a carried record lost its old sizes";
  }
  // With an archive of 4096 bytes, offset 4000 and stored size 200 end at 4200: there is nothing
  // to copy, so the record must keep its old offset.
  if (oldend > before.archive.size()) {
    return now.offset == old.offset ? "" : which + "a record with no old data moved";
  }
  if (now.offset % format::alignment != 0) return which + "carried data not at a boundary";
  if (slice(after, now.offset, now.storedsize) !=
      slice(before.archive, old.offset, old.storedsize)) {
    return which + "carried data is not the old data";
  }
  return "";
}

// Outside the first 16 bytes of each file record, the block stays as it was.
std::string checkblock(const format::archivetables& tables, const bytes& old, const bytes& after) {
  const std::uint64_t length = tables.dataoffset();
  if (after.size() < length) return "the rebuild is shorter than its table block";
  // Starts from the old block and takes over the bytes a rebuild may change, so that any
  // difference left is a wrong one. The length test above must come first, because the comparison
  // reads that many bytes of the rebuild.
  bytes expected(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(length));
  for (std::uint32_t file = 0; file < tables.numberoffiles(); ++file) {
    // The 16 bytes are the flag, the size, the stored size and the data offset; bytes 16 to 31 of
    // the record must stay as they were.
    const std::uint64_t at = tables.filesoffset() + std::uint64_t{format::recordsize} * file;
    for (std::uint64_t k = at; k < at + 16; ++k) expected[k] = after[k];
  }
  return std::equal(expected.begin(), expected.end(), after.begin())
             ? ""
             : "the table block changed outside the file records' first 16 bytes";
}

bool somerecordvisitedtwice(const format::archivetables& tables) {
  std::vector<bool> visited(tables.numberoffiles());
  for (const format::folderentry& folder : tables.folders()) {
    for (const format::memberentry& member : folder.members()) {
      if (visited[member.file]) return true;
      visited[member.file] = true;
    }
  }
  return false;
}

// Whether a record's data is written anew by a rebuild: its member was
// found, or its old data lies inside the old archive and is carried.
bool laidout(const startingpoint& before, std::uint32_t file,
             const std::optional<std::string>& visit) {
  // Must choose as checkrecord does: a record that keeps its old offset has no run in the new data
  // and would be reported as lying outside it.
  if (visit && before.members.at(*visit)) return true;
  const fixtures::record old = fixtures::filerecord(before.archive, file);
  // Old data that ends exactly at the archive's end is still carried.
  return std::uint64_t{old.offset} + old.storedsize <= before.archive.size();
}

// The data written anew follows the table block one record after another,
// each at its own boundary and zero-padded, with nothing after the last.
std::string checkpacked(const startingpoint& before, const format::archivetables& tables,
                        const bytes& after, const std::vector<std::optional<std::string>>& visits) {
  if (after.size() % format::alignment != 0) return "the rebuild's length is not padded";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::uint32_t file = 0; file < tables.numberoffiles(); ++file) {
    if (!laidout(before, file, visits[file])) continue;
    const fixtures::record now = fixtures::filerecord(after, file);
    const std::uint64_t end = std::uint64_t{now.offset} + now.storedsize;
    // This also keeps the padding loop below inside the rebuild's bytes.
    if (now.offset < tables.dataoffset() || format::roundup(end) > after.size()) {
      return "record " + std::to_string(file) + " lies outside the data";
    }
    // Data of 2049 bytes at 4096 ends at 6145, so bytes 6145 to 8191 must be zero.
    for (std::uint64_t k = end; k < format::roundup(end); ++k) {
      if (after[k] != 0) return "record " + std::to_string(file) + ": padding not zero";
    }
    runs.emplace_back(now.offset, format::roundup(end));
  }
  // A record two folders cover is written at each visit and keeps the last:
  // the data written before is left behind it, unreferenced.
  const bool visitedtwice = somerecordvisitedtwice(tables);
  // Pairs sort by start and then by end, so the run of an empty member, 4096 to 4096, comes before
  // the run 4096 to 6144 that shares its start. The other way round, the walk would take the empty
  // run for an overlap.
  std::sort(runs.begin(), runs.end());
  std::uint64_t next = tables.dataoffset();
  for (const auto& [start, end] : runs) {
    if (start < next || (start > next && !visitedtwice)) {
      return "a gap or an overlap at " + std::to_string(start);
    }
    next = std::max(next, end);
  }
  // This holds even where gaps are allowed: the data written last belongs to its record's last
  // visit, so a run must reach the end.
  return next == after.size() ? "" : "bytes after the last record";
}

// A member named as the archive's temporary one is the run's to overwrite.
bool temporaryname(const startingpoint& before, const std::string& path) {
  // Compared in normal form, because a folder named "." gives the same file another spelling:
  // "x/./data.par_temp" is "x/data.par_temp".
  return fs::path(path).lexically_normal() == fs::path(before.path + "_temp").lexically_normal();
}

// A member that left the tree must be what some record holds now.
std::string checkremoved(const startingpoint& before, const bytes& after,
                         const format::archivetables& tables) {
  for (const auto& [path, content] : before.members) {
    std::error_code error;
    // Passed over are members that were no regular file to begin with, nested archives, which
    // checkinplace judges by their own pictures, and paths still present. An error from exists is
    // no proof of removal, so it passes over the path too; it has to be tested after the call that
    // sets it.
    if (!content || before.nested.contains(path) || temporaryname(before, path) ||
        fs::exists(path, error) || error) {
      continue;
    }
    bool held = false;
    // A record counts by its content, whichever path it belongs to.
    for (std::uint32_t file = 0; file < tables.numberoffiles() && !held; ++file) {
      const fixtures::record now = fixtures::filerecord(after, file);
      held =
          now.storedsize == content->size() && slice(after, now.offset, now.storedsize) == *content;
    }
    if (!held) return "removed " + path + " though no record holds its content";
  }
  return "";
}

startingpoint observeat(const std::string& archive, const std::string& base, int depth,
                        std::vector<std::string> enclosing);

// Whether anything stands at `path`, a link that leads nowhere included.
bool standing(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) || fs::exists(path, error);
}

void known(startingpoint& start, const std::string& path) {
  // Keyed by the printed form, because checklines has only the printed line to go by and needs the
  // real path to look on disk.
  start.byprinted.emplace(platform::printablepath(path), path);
}

// The folders a folder record's path lies in, inside the unpacked folder.
void knownfolders(startingpoint& start, const std::string& base, const std::string& name) {
  known(start, tree::joinpath(base, name));
  for (auto holder = tree::enclosingfoldername(name); holder;
       holder = tree::enclosingfoldername(*holder)) {
    known(start, tree::joinpath(base, *holder));
  }
}

// Notes the paths of one archive's members and folders, and of the archives
// nested in it, at every depth.
void observenested(startingpoint& start, const format::archivetables& tables,
                   const std::string& base, int depth) {
  for (const format::folderentry& folder : tables.folders()) {
    knownfolders(start, base, folder.name);
    const std::string folderpath = tree::joinpath(base, folder.name);
    for (const format::memberentry& member : folder.members()) {
      const std::string path = tree::joinpath(folderpath, member.name);
      known(start, path);
      // Both names are noted whether or not anything stands there, since a printed line may speak
      // of a missing one.
      known(start, path + "_folder");
      std::error_code error;
      if (!standing(path) || !fs::exists(path + "_folder", error)) continue;
      // Noted before the depth test, so an archive at the limit still counts and only its inside
      // is left out. Starting from depth 0, tables down to depth 4 are walked; the limit also ends
      // the recursion when links make a folder contain itself.
      start.nestedanywhere.insert(path);
      if (depth >= 4 || !fs::is_regular_file(path, error)) continue;
      if (const auto inner = tablesof(fixtures::readfile(path))) {
        observenested(start, *inner, path + "_folder", depth + 1);
      }
    }
  }
}

}  // namespace

// Walks the output line by line, remembering the line before, because a failed deletion is judged
// together with what was printed just ahead of it.
std::string checklines(const startingpoint& before, const std::string& printed, bool deleting) {
  const std::string missing = "Problem! File not exists: ";
  const std::string notdeleted = "Error in deleting a file: ";
  std::string previous;
  std::size_t start = 0;
  while (start < printed.size()) {
    std::size_t end = printed.find('\n', start);
    // A last line without a line break is judged as well; start then passes the end and stops the
    // loop.
    if (end == std::string::npos) end = printed.size();
    const std::string line = printed.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(notdeleted) && line.ends_with(" ")) {
      const std::string shown = line.substr(notdeleted.size(), line.size() - notdeleted.size() - 1);
      const auto path = before.byprinted.find(shown);
      // A printed path that the picture does not know is looked up as it was printed.
      const bool there = standing(path == before.byprinted.end() ? shown : path->second);
      // A failed deletion is believable in two cases: something still stands at the path, or the
      // line directly before reported that same path as missing.
      if (!there && previous != missing + shown + " ") {
        return "reported " + shown + " not deleted, but it is gone and was not missing";
      }
    }
    // Kept for each line, matching or not, so that "directly before" means exactly that.
    previous = line;
  }
  if (!deleting) return "";
  for (const std::string& nested : before.nestedanywhere) {
    // inner.par gone while inner.par_folder still stands is the one combination refused. Both
    // gone, both present, or only the folder gone all pass.
    if (!standing(nested) && standing(nested + "_folder")) {
      return "removed " + nested + " while something stands at its _folder name";
    }
  }
  return "";
}

startingpoint observe(const std::string& archive, const std::string& base) {
  return observeat(archive, base, 0, {});
}

namespace {

// Whether `path` is one of the archives being rebuilt around it: the run packs
// such a member as the file it is and never enters it as a nested archive.
bool enclosingarchive(const std::string& path, const std::vector<std::string>& enclosing) {
  // Compares the files themselves and not their spelling, so a link or another path to the same
  // archive matches. A path that cannot be examined counts as no match.
  return std::any_of(enclosing.begin(), enclosing.end(), [&](const std::string& archive) {
    std::error_code error;
    return fs::equivalent(path, archive, error) && !error;
  });
}

startingpoint observeat(const std::string& archive, const std::string& base, int depth,
                        std::vector<std::string> enclosing) {
  startingpoint start{fixtures::readfile(archive), archive, base, {}, {}, {}, {}, {}};
  // Added before the walk, so that a member which is this archive itself is recognised. The list
  // is a copy for each level, so archives side by side do not see each other in it.
  enclosing.push_back(archive);
  const auto tables = tablesof(start.archive);
  // The picture of an archive whose tables do not check out holds only its bytes, which is enough
  // for checkrebuild to refuse any change to it.
  if (!tables) return start;
  observenested(start, *tables, base, depth);
  for (const format::folderentry& folder : tables->folders()) {
    const std::string folderpath = tree::joinpath(base, folder.name);
    for (const format::memberentry& member : folder.members()) {
      const std::string path = tree::joinpath(folderpath, member.name);
      std::error_code error;
      // Links are followed here, so a link to a regular file counts as a found member with its
      // target's content. The inner picture further down wants a real file and a real folder.
      const fs::file_status status = fs::status(path, error);
      // Whatever is not a regular file either fails the rebuild, leaving
      // the archive as it was, or is not found, as a missing member.
      start.members[path] = std::nullopt;
      if (fs::is_regular_file(status)) {
        const bytes content = fixtures::readfile(path);
        start.members[path] = std::string(content.begin(), content.end());
      }
      if (!fs::exists(path + "_folder", error) || enclosingarchive(path, enclosing)) continue;
      // Noted as nested whatever its bytes are, while `inner` is filled only when the archive can
      // be judged by itself. Code that reads `nested` must therefore expect paths with no inner
      // picture.
      start.nested.insert(path);
      if (depth < 4 && fs::is_regular_file(fs::symlink_status(path, error)) &&
          fs::is_directory(fs::symlink_status(path + "_folder", error)) &&
          tablesof(fixtures::readfile(path))) {
        start.inner[path] = std::make_shared<const startingpoint>(
            observeat(path, path + "_folder", depth + 1, enclosing));
      }
    }
  }
  return start;
}

// The record that holds the member at `path` after the walk, if the walk's
// last visit to that record was this member.
std::optional<std::uint32_t> recordof(const startingpoint& before,
                                      const format::archivetables& tables,
                                      const std::string& path) {
  const auto visits = lastvisits(tables, before.base);
  for (std::uint32_t file = 0; file < visits.size(); ++file) {
    // A record no folder covers has an empty visit, which equals no path. If several records share
    // the path, the lowest index is taken.
    if (visits[file] == path) return file;
  }
  return std::nullopt;
}

}  // namespace

std::string checkrebuild(const startingpoint& before, const bytes& after) {
  const auto tables = tablesof(before.archive);
  // The callers come here only after finding that the bytes differ, so old tables that do not
  // check out mean that a damaged archive was written to.
  if (!tables) return "a damaged archive was rewritten";
  // The block comes first: once the counts and offsets are known to be unchanged, the old tables
  // also describe the new file, and the later checks can index it by them.
  if (std::string wrong = checkblock(*tables, before.archive, after); !wrong.empty()) return wrong;
  const auto visits = lastvisits(*tables, before.base);
  for (std::uint32_t file = 0; file < tables->numberoffiles(); ++file) {
    std::string wrong = checkrecord(before, after, file, visits[file]);
    if (!wrong.empty()) return wrong;
  }
  return checkpacked(before, *tables, after, visits);
}

namespace {

// `after` is the archive now in place for `before`'s tree.
std::string checkinplace(const startingpoint& before, const bytes& after) {
  // Unchanged bytes are accepted as no rebuild at all. The checks below still apply, since a
  // removed member must be held by the archive in place even then.
  if (after != before.archive) {
    if (std::string wrong = checkrebuild(before, after); !wrong.empty()) return wrong;
  }
  const auto tables = tablesof(before.archive);
  if (!tables) return "";
  if (std::string wrong = checkremoved(before, after, *tables); !wrong.empty()) return wrong;
  for (const auto& [path, inner] : before.inner) {
    std::error_code error;
    bytes now;
    // An inner archive still standing is judged as the file it is. If it is gone, the bytes its
    // parent packed stand in for it, and if another path made the last visit to its record, there
    // is nothing to judge.
    if (fs::is_regular_file(fs::symlink_status(path, error))) {
      now = fixtures::readfile(path);
    } else if (const auto file = recordof(before, *tables, path)) {
      const fixtures::record held = fixtures::filerecord(after, *file);
      const std::string data = slice(after, held.offset, held.size);
      now.assign(data.begin(), data.end());
    } else {
      continue;
    }
    // Descends with the inner picture, so members removed from a nested folder are looked for in
    // that nested archive and not in the outermost one.
    if (std::string wrong = checkinplace(*inner, now); !wrong.empty()) return path + ": " + wrong;
  }
  return "";
}

}  // namespace

std::string checkrun(const startingpoint& before, const std::string& archive) {
  return checkinplace(before, fixtures::readfile(archive));
}

}  // namespace velkor::fuzzing

namespace velkor::fuzzing {

namespace {

// The range must lie inside the archive; samecontent tests both ends before it calls this.
bytes span(const bytes& archive, const format::storedspan& where) {
  return bytes(archive.begin() + static_cast<std::ptrdiff_t>(where.offset),
               archive.begin() + static_cast<std::ptrdiff_t>(where.end()));
}

// A member's record as the rebuild must have kept it: only where +0 is not 0.
bool keptrecord(const format::archivetables& old, const format::archivetables& now,
                std::uint32_t file) {
  const std::uint32_t leading = old.filefield(file, format::compressedat);
  return leading == 0 ||
         (now.filefield(file, format::compressedat) == leading &&
          now.filefield(file, format::sizeat) == old.filefield(file, format::sizeat) &&
          now.filefield(file, format::storedsizeat) == old.filefield(file, format::storedsizeat));
}

}  // namespace

// The old tables lead the walk and their file numbers index the new tables, so `after` must have
// at least as many file records as `before`.
std::string samecontent(const bytes& before, const bytes& after, int depth) {
  fixtures::memoryfile oldfile(before);
  fixtures::memoryfile newfile(after);
  const auto oldread = format::readtables(oldfile, before.size());
  const auto newread = format::readtables(newfile, after.size());
  if (oldread.result != format::readoutcome::ok || newread.result != format::readoutcome::ok) {
    return "tables unreadable at depth " + std::to_string(depth);
  }
  const format::archivetables& old = oldread.tables;
  const format::archivetables& now = newread.tables;
  for (const format::folderentry& entry : old.folders()) {
    for (const format::memberentry& member : entry.members()) {
      const format::storedspan was = format::storedbytes(old, member.file);
      const format::storedspan is = format::storedbytes(now, member.file);
      if (was.end() > before.size()) continue;  // never written
      const std::string which =
          "depth " + std::to_string(depth) + ", record " + std::to_string(member.file) + ": ";
      if (is.end() > after.size()) return which + "past the end";
      // Asked only after both range tests, because nestedarchive requires the stored bytes to lie
      // inside the parent.
      const auto nested = format::nestedarchive(oldfile, before.size(), old, member.file, depth);
      if (nested.kind == format::nestedkind::nested) {
        // A rebuilt inner archive may differ from the old one in offsets and padding, so its
        // members are compared and not its bytes. One nested too deep is not of this kind and is
        // compared byte by byte below.
        const std::string inner = samecontent(span(before, was), span(after, is), depth + 1);
        if (!inner.empty()) return inner;
        // keptrecord has nothing to add here: nestedarchive answers plain for a flagged record, so
        // a nested one has no flag to keep.
        continue;
      }
      if (span(before, was) != span(after, is)) return which + "other content";
      if (!keptrecord(old, now, member.file)) return which + "lost its record";
    }
  }
  return "";
}

}  // namespace velkor::fuzzing

namespace velkor::fuzzing {

namespace {

// The members, by printed path, whose record (all but where its data lies)
// or stored bytes differ between the archive `old`, unpacked in `base`, and
// `after`; inside each nested archive (`nested`: those with a "_folder"
// beside them, at every depth) too, its bytes as the archive stored them
// against what it stores now (`enclosing`: the archives around it). A
// nested archive that was no archive before,
// or has other tables now, is judged as a member alone.
void changedmembers(const bytes& old, const std::string& base, const std::set<std::string>& nested,
                    std::vector<std::string> enclosing, const bytes& after,
                    std::set<std::string>& into) {
  const auto was = tablesof(old);
  const auto now = tablesof(after);
  if (!was || !now || now->numberoffiles() != was->numberoffiles()) return;
  const auto visits = lastvisits(*was, base);
  for (std::uint32_t file = 0; file < was->numberoffiles(); ++file) {
    if (!visits[file]) continue;
    const fixtures::record before = fixtures::filerecord(old, file);
    const fixtures::record is = fixtures::filerecord(after, file);
    const std::string stored = slice(old, before.offset, before.storedsize);
    const std::string storednow = slice(after, is.offset, is.storedsize);
    if (before.leading != is.leading || before.size != is.size ||
        before.storedsize != is.storedsize || stored != storednow) {
      into.insert(platform::printablepath(*visits[file]));
    }
    // An archive being rebuilt around it is packed as the file it is.
    if (nested.contains(*visits[file]) && !enclosingarchive(*visits[file], enclosing)) {
      std::vector<std::string> around = enclosing;
      around.push_back(*visits[file]);
      changedmembers(bytes(stored.begin(), stored.end()), *visits[file] + "_folder", nested, around,
                     bytes(storednow.begin(), storednow.end()), into);
    }
  }
}

}  // namespace

std::string checkstatus(const startingpoint& before, const std::string& printed,
                        const bytes& after) {
  std::set<std::string> named;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("changed ")) named.insert(line.substr(8));
  }
  const auto was = tablesof(before.archive);
  const auto now = tablesof(after);
  if (!was || !now || now->numberoffiles() != was->numberoffiles()) {
    return "the rebuild of " + before.path + " has other tables";
  }
  std::set<std::string> changed;
  changedmembers(before.archive, before.base, before.nestedanywhere, {before.path}, after, changed);
  std::string wrong;
  for (const std::string& path : changed) {
    if (!named.contains(path))
      wrong += "--status did not name " + path + ", which the rebuild changed\n";
  }
  for (const std::string& path : named) {
    if (!changed.contains(path)) wrong += "--status named " + path + ", which the rebuild kept\n";
  }
  return wrong;
}

}  // namespace velkor::fuzzing
