// An archive's tables for a person to read, nested archives beneath their member.
#include <vector>

#include "format/nested.h"
#include "format/openarchive.h"
#include "platform/encoding.h"
#include "platform/printablepath.h"
#include "report/report.h"
#include "tree/tree.h"
#include "unpack/unpack.h"

namespace velkor::unpack {

namespace {

using format::archivetables;

// A name from the tables as the system reads it, printed as every path is.
std::string shown(const std::string& name) {
  // The text is used even for a name the system cannot read, which is fine for printing but not
  // for opening a file.
  return platform::printablepath(platform::namefromarchive(name).text);
}

// What stays the same at every depth of the recursion. It holds references, so the stream, the
// report and the path must outlive the listing; parfile remains the outermost archive's path.
struct lister {
  std::ostream& out;
  report& problems;
  const std::string& parfile;
};

// `where`: the archive's path, followed by the folder and member names that
// lead to this level, for the lines about a nested archive.
bool listtables(lister& job, const std::string& title, const std::string& where,
                platform::inputfile& bytes, std::uint64_t length, const archivetables& tables,
                int depth, const std::string& indent);

// `where`: the member's path, as `listtables` takes it.
bool listmember(lister& job, const std::string& where, platform::inputfile& bytes,
                std::uint64_t length, const archivetables& tables, std::uint32_t file, int depth,
                const std::string& indent) {
  const std::uint32_t size = tables.filefield(file, format::sizeat);
  const std::uint32_t stored = tables.filefield(file, format::storedsizeat);
  job.out << indent << shown(tables.filename(file)) << "  size " << size << "  offset "
          << tables.filefield(file, format::dataoffsetat);
  if (stored != size) job.out << "  stored " << stored;
  if (tables.filefield(file, format::compressedat) != 0) job.out << "  compressed";
  job.out << "\n";
  const format::storedspan span = format::storedbytes(tables, file);
  // The member's own line is already out, so data that runs past the end only stops the look
  // inside. The limit is this level's length: within a nested archive, that of the member holding
  // it.
  if (span.end() > length) return true;
  const format::nestedresult nested = format::nestedarchive(bytes, length, tables, file, depth);
  switch (nested.kind) {
    case format::nestedkind::plain:
      return true;
    case format::nestedkind::unreadable:
      // A failed read ends the whole listing, as false is passed up through every level. It is
      // reported against the outermost file, the one actually being read.
      job.problems.readingfailed(job.parfile);
      return false;
    case format::nestedkind::nested:
      break;
    case format::nestedkind::toodeep:
    case format::nestedkind::outside:
    case format::nestedkind::leadsout:
      // Listed as the plain file `--unpack` writes it as, with the same line.
      job.problems.damagedarchive(where);
      return true;
  }
  // The next level reads through this member's bytes alone and takes span.length as its length.
  // The object is local, which suffices because the recursive call ends before it goes.
  format::memberbytes member(bytes, span.offset, span.length);
  return listtables(job, shown(tables.filename(file)), where, member, span.length, nested.tables,
                    depth + 1, indent + "  ");
}

bool listtables(lister& job, const std::string& title, const std::string& where,
                platform::inputfile& bytes, std::uint64_t length, const archivetables& tables,
                int depth, const std::string& indent) {
  job.out << indent << title << ": " << length << " bytes, data from " << tables.dataoffset()
          << "\n";
  // One flag for each file record, indexed by member.file, which must therefore be below
  // numberoffiles(). A record listed by two folders is printed twice.
  std::vector<bool> listed(tables.numberoffiles());
  for (const format::folderentry& folder : tables.folders()) {
    job.out << indent << "  " << shown(folder.name) << "\n";
    const std::string folderpath = tree::joinname(where, folder.name).path;
    for (const format::memberentry& member : folder.members()) {
      listed[member.file] = true;
      // On POSIX, member "inner.par" of folder "models" in "a.par" becomes
      // "a.par/models/inner.par".
      const std::string memberpath = tree::joinname(folderpath, member.name).path;
      if (!listmember(job, memberpath, bytes, length, tables, member.file, depth,
                      indent + "    ")) {
        return false;
      }
    }
  }
  // The heading waits for the first leftover record, so an archive whose folders list every file
  // prints none.
  bool heading = false;
  for (std::uint32_t file = 0; file < listed.size(); ++file) {
    if (listed[file]) continue;
    if (!heading) job.out << indent << "  (listed by no folder)\n";
    heading = true;
    const std::string memberpath = tree::joinname(where, tables.filename(file)).path;
    if (!listmember(job, memberpath, bytes, length, tables, file, depth, indent + "    "))
      return false;
  }
  return true;
}

}  // namespace

int listarchive(platform::filesystem& fs, const std::string& parfile, std::ostream& out) {
  // Problems go to the same stream as the listing, so each appears beside the lines it concerns.
  report problems(out);
  std::optional<format::openedarchive> archive =
      format::openarchive(fs, parfile, format::archiveuse::read, problems);
  if (!archive) return 1;
  lister job{out, problems, parfile};
  // The result is not needed here: the exit code comes from the problem count once the listing has
  // ended, early or not.
  listtables(job, platform::printablepath(parfile), parfile, *archive->file, archive->status.size,
             archive->tables, 0, "");
  out.flush();
  return problems.problems() == 0 ? 0 : 1;
}

}  // namespace velkor::unpack
