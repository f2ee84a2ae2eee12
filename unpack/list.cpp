// An archive's tables for a person to read, nested archives beneath their member.
#include <vector>

#include "format/nested.h"
#include "platform/encoding.h"
#include "platform/printablepath.h"
#include "repack/report.h"
#include "unpack/openedarchive.h"
#include "unpack/unpack.h"

namespace velkor::unpack {

namespace {

using format::archivetables;

// A name from the tables as the system reads it, printed as every path is.
std::string shown(const std::string& name) {
  return platform::printablepath(platform::namefromarchive(name).text);
}

struct lister {
  std::ostream& out;
  repack::report& problems;
  const std::string& parfile;
};

bool listtables(lister& job, const std::string& title, platform::inputfile& bytes,
                std::uint64_t length, const archivetables& tables, int depth,
                const std::string& indent);

bool listmember(lister& job, platform::inputfile& bytes, std::uint64_t length,
                const archivetables& tables, std::uint32_t file, int depth,
                const std::string& indent) {
  const std::uint32_t size = tables.filefield(file, format::sizeat);
  const std::uint32_t stored = tables.filefield(file, format::storedsizeat);
  job.out << indent << shown(tables.filename(file)) << "  size " << size << "  offset "
          << tables.filefield(file, format::dataoffsetat);
  if (stored != size) job.out << "  stored " << stored;
  if (tables.filefield(file, format::leadingzeroat) != 0) job.out << "  compressed";
  job.out << "\n";
  const format::storedspan span = format::storedbytes(tables, file);
  if (span.end() > length) return true;
  const format::nestedresult nested = format::nestedarchive(bytes, length, tables, file, depth);
  if (nested.kind == format::nestedkind::unreadable) {
    job.problems.readingfailed(job.parfile);
    return false;
  }
  if (nested.kind != format::nestedkind::nested) return true;
  format::memberbytes member(bytes, span.offset, span.length);
  return listtables(job, shown(tables.filename(file)), member, span.length, nested.tables,
                    depth + 1, indent + "  ");
}

bool listtables(lister& job, const std::string& title, platform::inputfile& bytes,
                std::uint64_t length, const archivetables& tables, int depth,
                const std::string& indent) {
  job.out << indent << title << ": " << length << " bytes, data from " << tables.dataoffset()
          << "\n";
  std::vector<bool> listed(tables.numberoffiles());
  for (const format::folderentry& folder : tables.folders()) {
    job.out << indent << "  " << shown(folder.name) << "\n";
    for (const format::memberentry& member : folder.members()) {
      listed[member.file] = true;
      if (!listmember(job, bytes, length, tables, member.file, depth, indent + "    ")) {
        return false;
      }
    }
  }
  bool heading = false;
  for (std::uint32_t file = 0; file < listed.size(); ++file) {
    if (listed[file]) continue;
    if (!heading) job.out << indent << "  (listed by no folder)\n";
    heading = true;
    if (!listmember(job, bytes, length, tables, file, depth, indent + "    ")) return false;
  }
  return true;
}

}  // namespace

int listarchive(platform::filesystem& fs, const std::string& parfile, std::ostream& out) {
  repack::report problems(out);
  std::optional<openedarchive> archive = openarchive(fs, parfile, problems);
  if (!archive) return 1;
  lister job{out, problems, parfile};
  listtables(job, platform::printablepath(parfile), *archive->file, archive->length,
             archive->tables, 0, "");
  out.flush();
  return problems.problems() == 0 ? 0 : 1;
}

}  // namespace velkor::unpack
