/*
 * Writes a new archive in which files from mods take the place of members, or only prints what
 * that would do. Both entry points first index the mods, open the archive and plan; the plan is a
 * tree of levels, level 0 for the archive itself and further ones for nested archives, whose
 * pieces name mod files by index. An apply walks that tree from level 0, writing pieces in order
 * and recursing into nested ones, while each level's tables collect the new records. The pack job
 * has to be started before the first write and then either discarded or finished.
 */
#include "repack/apply.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "format/nested.h"
#include "format/openarchive.h"
#include "repack/applyplan.h"
#include "repack/modfiles.h"
#include "repack/original.h"
#include "repack/pack.h"

namespace velkor::repack {

namespace {

// The one source of every padding byte.
const std::array<std::uint8_t, format::alignment> padding{};

using source = namedinput;

// What stays the same for the whole walk. The source and the tables being filled change from level
// to level, so they travel as arguments instead.
struct applywriter {
  packjob& job;
  const applyplan& plan;
  const modindex& mods;
};

bool writeat(applywriter& w, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  if (w.job.temp->writeall(at, bytes)) return true;
  w.job.context.problems.writingfailed(w.job.temppath);
  return false;
}

// Fills the gap between the end of `length` bytes at `at` and the next aligned position. The gap
// has to fit in the zero array, which is format::alignment bytes long.
bool pad(applywriter& w, std::uint64_t at, std::uint64_t length) {
  const std::uint64_t padded = format::roundup(length);
  return writeat(w, at + length, {padding.data(), static_cast<std::size_t>(padded - length)});
}

// Copies `length` bytes into the temporary file and pads after them, so callers must not pad
// again. A failure is reported against the side that caused it, the source or the temporary file.
bool copy(applywriter& w, const source& from, std::uint64_t fromoffset, std::uint64_t at,
          std::uint64_t length) {
  const platform::copyresult copied = w.job.temp->copyfrom(from.file, fromoffset, at, length);
  if (copied == platform::copyresult::readfailed) w.job.context.problems.readingfailed(from.path);
  if (copied == platform::copyresult::writefailed)
    w.job.context.problems.writingfailed(w.job.temppath);
  return copied == platform::copyresult::ok && pad(w, at, length);
}

// A mod's file opened again to be copied: still the file that was planned.
std::unique_ptr<platform::inputfile> openmodfile(applywriter& w, const modfile& planned) {
  // The plan's lengths and choices rest on the status taken at planning. A file that cannot be
  // opened or is no longer the same one is reported as a reading failure, and the null result
  // stops the apply.
  platform::openedfile opened = w.job.context.fs.openstatus(planned.path);
  if (opened.status.result != platform::outcome::ok || !opened.file ||
      !platform::samefile(planned.status, opened.status)) {
    w.job.context.problems.readingfailed(planned.path);
    return nullptr;
  }
  return std::move(opened.file);
}

// The record of bytes that lie in the archive just as they are: size and stored size are both
// `length`. The offset counts from the start of the level that owns the tables, not from the start
// of the whole file.
void setrecord(format::archivetables& tables, std::uint32_t file, std::uint32_t compressed,
               std::uint64_t length, std::uint64_t offset) {
  tables.setfilefield(file, format::compressedat, compressed);
  tables.setfilefield(file, format::sizeat, static_cast<std::uint32_t>(length));
  tables.setfilefield(file, format::storedsizeat, static_cast<std::uint32_t>(length));
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(offset));
}

// Declared ahead because the calls form a circle: writelevel, writepiece, writenested and
// writelevel again for the child.
bool writelevel(applywriter& w, std::size_t index, std::uint64_t at, const source& origin,
                format::archivetables& tables);

// A mod's file in place of a member: a member flagged compressed whose file
// holds its very stored bytes keeps its record, as a rebuild keeps it.
bool writemodfile(applywriter& w, const plannedlevel& level, const plannedpiece& piece,
                  std::uint64_t position, std::uint64_t offset, const source& origin,
                  format::archivetables& tables) {
  const modfile& taken = w.mods.files[piece.modfile];
  const std::unique_ptr<platform::inputfile> file = openmodfile(w, taken);
  if (!file) return false;
  const source member{*file, taken.path};
  const format::storedspan old = format::storedbytes(level.tables, piece.file);
  // Only a member flagged compressed, with the same stored length and lying inside its level, is
  // worth comparing. With 500 stored bytes, a 500-byte mod file is compared, while a 480-byte one
  // is copied and recorded as uncompressed.
  const bool comparable = level.tables.filefield(piece.file, format::compressedat) != 0 &&
                          piece.length == old.length && old.end() <= level.origin.length;
  if (!comparable) {
    if (!copy(w, member, 0, position, piece.length)) return false;
    setrecord(tables, piece.file, 0, piece.length, offset);
    return true;
  }
  // The comparison happens during the copy, so the bytes are in place whichever way it turns out
  // and only the record depends on it. An empty result is a failure, not a difference. Unlike
  // after copy, the padding is added here.
  const std::optional<bool> same =
      copycompared(w.job, member, origin, level.origin.at + old.offset, position, piece.length);
  if (!same || !pad(w, position, piece.length)) return false;
  if (*same) {
    tables.setfilefield(piece.file, format::dataoffsetat, static_cast<std::uint32_t>(offset));
  } else {
    setrecord(tables, piece.file, 0, piece.length, offset);
  }
  return true;
}

bool writenested(applywriter& w, const plannedpiece& piece, std::uint64_t position,
                 std::uint64_t offset, const source& origin, format::archivetables& tables) {
  const plannedlevel& child = w.plan.levels[piece.level];
  // A copy, since the plan is const: the child's new offsets are set in it and writelevel writes
  // it out as the child's block.
  format::archivetables childtables = child.tables;
  bool written = false;
  // A nested archive shipped by a mod is read from that mod's file, which must stay open until its
  // level is written. Otherwise the child's bytes come from the same source as the parent's.
  if (piece.frommod) {
    const modfile& shipped = w.mods.files[piece.modfile];
    const std::unique_ptr<platform::inputfile> file = openmodfile(w, shipped);
    written = file && writelevel(w, piece.level, position, {*file, shipped.path}, childtables);
  } else {
    written = writelevel(w, piece.level, position, origin, childtables);
  }
  if (!written || !pad(w, position, child.length)) return false;
  setrecord(tables, piece.file, 0, child.length, offset);
  return true;
}

bool writepiece(applywriter& w, const plannedlevel& level, const plannedpiece& piece,
                std::uint64_t position, std::uint64_t offset, const source& origin,
                format::archivetables& tables) {
  switch (piece.kind) {
    // Nothing is copied and the record stays as it is, but writelevel still moves past the padded
    // length of the piece.
    case piecekind::kept:
      return true;
    case piecekind::stored: {
      const format::storedspan span = format::storedbytes(level.tables, piece.file);
      if (!copy(w, origin, level.origin.at + span.offset, position, piece.length)) return false;
      // With keeprecord only the place changes, so the compressed flag and both sizes stay valid
      // for the copied bytes.
      if (piece.keeprecord) {
        tables.setfilefield(piece.file, format::dataoffsetat, static_cast<std::uint32_t>(offset));
      } else {
        setrecord(tables, piece.file, 0, piece.length, offset);
      }
      return true;
    }
    case piecekind::modfile:
      return writemodfile(w, level, piece, position, offset, origin, tables);
    case piecekind::nested:
      return writenested(w, piece, position, offset, origin, tables);
  }
  return false;
}

// Writes level `index` at `at` of the new archive: its members after its
// table block, then the block with their new records. The archive's own
// block is written last by the rebuild's commit.
bool writelevel(applywriter& w, std::size_t index, std::uint64_t at, const source& origin,
                format::archivetables& tables) {
  const plannedlevel& level = w.plan.levels[index];
  // Positions are in the new file, offsets in the level. For a level at 8192 whose data starts at
  // 2048, the first piece is written at 10240 and recorded at 2048.
  std::uint64_t position = at + level.tables.dataoffset();
  for (const plannedpiece& piece : level.pieces) {
    if (!writepiece(w, level, piece, position, position - at, origin, tables)) return false;
    position += format::roundup(piece.length);
    // Progress was told the number of pieces in level 0, so members of nested archives are not
    // counted on their own.
    if (index == 0) w.job.context.progress.memberdone(piece.length);
  }
  // The block has to follow the pieces, as each of them may change its record in `tables`.
  return index == 0 || writeat(w, at, tables.block());
}

// Kept together because the plan's pieces point into mods.files by index: reordering or trimming
// that list after planning would make them name other files.
struct opened {
  std::string path;
  modindex mods;
  format::openedarchive archive;
  applyplan plan;
};

// The mods indexed, the archive opened (and held for an apply) and the
// apply planned; nothing, with every line, when any of it cannot be.
std::optional<opened> openandplan(platform::filesystem& fs, report& problems,
                                  const std::string& archivepath,
                                  const std::vector<std::string>& mods, format::archiveuse use) {
  // Where a link leads, as a rebuild: the file the game reads is replaced.
  const platform::resolvedpath target = fs.resolvelink(archivepath);
  if (target.result != platform::outcome::ok) {
    problems.readingfailed(archivepath);
    return std::nullopt;
  }
  std::optional<modindex> index = indexmods(fs, problems, mods);
  if (!index) return std::nullopt;
  std::optional<format::openedarchive> archive =
      format::openarchive(fs, target.path, use, problems);
  if (!archive) return std::nullopt;
  opened run{target.path, std::move(*index), std::move(*archive), {}};
  if (!planapply(fs, problems, run.mods, *run.archive.file, run.path, run.archive.status.size,
                 run.archive.tables, run.plan)) {
    return std::nullopt;
  }
  return std::optional<opened>(std::move(run));
}

// Prints a level's lines in the rebuild's order: each nested archive's
// whole, in the order of the tables, before the level's own.
void printlevel(const applyplan& plan, const modindex& mods, applylines& lines, std::size_t index) {
  // A separate pass, so that the lines of nested archives come out before any line of this level,
  // even where a nested piece stands last.
  for (const plannedpiece& piece : plan.levels[index].pieces) {
    if (piece.kind == piecekind::nested) printlevel(plan, mods, lines, piece.level);
  }
  for (const plannedpiece& piece : plan.levels[index].pieces) {
    const bool frommod = piece.kind == piecekind::modfile || piece.frommod;
    if (frommod) lines.applies(mods.files[piece.modfile].path);
    for (const std::size_t loser : piece.losers) {
      lines.conflict(mods.files[piece.modfile].path, mods.files[loser].path);
    }
  }
}

}  // namespace

// Returns true only when finishpack succeeds. A refusal before startpack leaves nothing to undo; a
// failure while writing discards the job.
bool applymods(platform::filesystem& fs, report& problems, progressline& progress,
               const std::string& archive, const std::vector<std::string>& mods) {
  std::optional<opened> run = openandplan(fs, problems, archive, mods, format::archiveuse::rebuild);
  // A mod lands whole or not at all: nothing is written while any file of
  // it lands nowhere.
  if (!run || !refuseunused(problems, run->mods, run->plan)) return false;
  // Taken before writelevel, which changes the records in these same tables. The second
  // fingerprint, passed to keeporiginal, is computed after the writing and so describes the new
  // block and length.
  const fingerprint now = fingerprintof(run->archive.status.size, run->archive.tables.block());
  rebuildcontext context{.fs = fs, .problems = problems, .progress = progress};
  packjob job{.context = context, .archivepath = run->path, .archive = run->archive};
  if (!startpack(job)) return false;
  progress.enterarchive(run->path, run->archive.status.size, run->plan.levels[0].pieces.size());
  applywriter w{job, run->plan, run->mods};
  const bool written =
      writelevel(w, 0, 0, {*run->archive.file, run->path}, run->archive.tables) &&
      keeporiginal(fs, problems, run->path, *run->archive.file, run->archive.status, now,
                   fingerprintof(run->plan.levels[0].length, run->archive.tables.block()));
  progress.leavearchive();
  if (!written) {
    discardpack(job);
    return false;
  }
  // Every record was written above: none is left for the commit to carry.
  job.visited.assign(job.visited.size(), true);
  // writelevel counts its position in a local variable, so the job learns the end of the new
  // archive here, before finishpack.
  job.position = run->plan.levels[0].length;
  return finishpack(job);
}

// Opens the archive for reading only and prints the planned lines even when unused files would
// make an apply refuse; the return value tells that refusal.
bool dryrunmods(platform::filesystem& fs, report& problems, applylines& lines,
                const std::string& archive, const std::vector<std::string>& mods) {
  std::optional<opened> run = openandplan(fs, problems, archive, mods, format::archiveuse::read);
  if (!run) return false;
  printlevel(run->plan, run->mods, lines, 0);
  // Called before the count is printed, so that problems it adds to the report are in the total.
  const bool goes = refuseunused(problems, run->mods, run->plan);
  lines.count(run->plan.applied, run->plan.conflicts, problems.problems());
  return goes;
}

}  // namespace velkor::repack
