// Archives made to hurt, repacked with "del": each is refused or its rebuild
// fails with one line, and nothing at all changes on disk.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cli/run.h"
#include "format/layout.h"
#include "scratch.h"

namespace velkor::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::folder;
using fixtures::putfield;

// This is one more than the largest 32-bit value, so a member of exactly this size is the smallest
// that 32 bits cannot describe.
constexpr std::uint64_t gib4 = std::uint64_t{1} << 32;

const std::vector<folder> listed = {{"f", {{"a.bin", std::string(3000, 'a')}, {"b.bin", "bb"}}}};

// The bad name is listed first and an ordinary f/a.bin second, so a rebuild that merely skipped
// the bad record would still find a member to pack and delete, and the snapshot would show it.
std::vector<folder> withname(const std::string& foldername, const std::string& filename) {
  return {{foldername, {{filename, "x"}}}, {"f", {{"a.bin", "a"}}}};
}

// A case tells its culprit by kind, because the full path is known only once the test has made its
// scratch folder.
enum class blame { archive, membera, memberb };

// damage runs before the archive is written, edit after the tree is unpacked. message stops where
// the blamed path begins.
struct hostile {
  const char* what;
  std::vector<folder> folders;                     // what the archive lists
  std::function<void(bytes&)> damage;              // then done to its bytes
  std::function<void(const fs::path& base)> edit;  // and to the unpacked tree
  const char* message;
  blame about;
};

// Cases without damage or an edit name these, since calling an empty std::function would throw.
void nothing(bytes&) {}
void untouched(const fs::path&) {}

// The first folder record, and the first file record, of `listed`.
std::uint64_t folder0(const bytes& archive) {
  // The header says where the table lies, so the result holds only while that field is undamaged.
  return fixtures::field(archive, format::foldersoffsetat);
}

// This must stay below listed, which it copies, as these objects are initialized in order of
// definition. With the file table at 0xFFFFFFE0, two records of 32 bytes end at 0x100000020, which
// cut to 32 bits is 0x20 and would seem to lie inside the archive. In the last case 6144 +
// 4294963200 is 2048 bytes past 4 GiB.
const hostile cases[] = {
    {"truncated header", listed, [](bytes& a) { a.resize(31); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"file count 0xFFFFFFFF", listed,
     [](bytes& a) { putfield(a, format::numberoffilesat, 0xFFFFFFFF); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"folder count 0xFFFFFFFF", listed,
     [](bytes& a) { putfield(a, format::numberoffoldersat, 0xFFFFFFFF); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"folder table past the end", listed,
     [](bytes& a) { putfield(a, format::foldersoffsetat, 0x7FFFFFF0); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"file table past the end", listed,
     [](bytes& a) { putfield(a, format::filesoffsetat, 0x7FFFFFF0); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    // Rewriting its records would rewrite the counts the walk is reading.
    {"file table over the header", listed, [](bytes& a) { putfield(a, format::filesoffsetat, 8); },
     untouched, "Problem! Damaged archive: ", blame::archive},
    {"name slots past the end", listed,
     [](bytes& a) { putfield(a, format::numberoffoldersat, 40); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"localindex + localcount past the file count", listed,
     [](bytes& a) { putfield(a, folder0(a) + format::localindexat, 1); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"filesoffset + 32 x count wraps at 32 bits", listed,
     [](bytes& a) { putfield(a, format::filesoffsetat, 0xFFFFFFE0); }, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"folder named ..", withname("..", "outside.txt"), nothing, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"file named ../x", withname("f", "../../outside.txt"), nothing, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"file named ..", withname("f", ".."), nothing, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"absolute folder", withname("/tmp", "outside.txt"), nothing, untouched,
     "Problem! Damaged archive: ", blame::archive},
    {"member that is a folder", listed, nothing,
     [](const fs::path& base) {
       // The file has to go first: create_directory cannot make a folder where a file stands.
       fs::remove(base / "f" / "b.bin");
       fs::create_directory(base / "f" / "b.bin");
       fixtures::writefile(base / "f" / "b.bin" / "inside", std::string("kept"));
     },
     "Error in reading a file: ", blame::memberb},
    {"member over 4 GiB", listed, nothing,
     [](const fs::path& base) { fs::resize_file(base / "f" / "a.bin", gib4 + 1); },
     "Problem! File too large: ", blame::membera},
    {"member of exactly 4 GiB", listed, nothing,
     [](const fs::path& base) { fs::resize_file(base / "f" / "a.bin", gib4); },
     "Problem! File too large: ", blame::membera},
    // 3000 bytes reach 6144; the next member, just under 4 GiB, would end past it.
    {"members that pass 4 GiB together", listed, nothing,
     [](const fs::path& base) { fs::resize_file(base / "f" / "b.bin", gib4 - 4096); },
     "Problem! Archive too large: ", blame::archive},
};

TEST(Hostile, ArchivesAreRefusedAndNothingChanges) {
  for (const hostile& h : cases) {
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    bytes built = fixtures::buildarchive(h.folders);
    h.damage(built);
    fixtures::writefile(archive, built);
    // The tree comes from listed even when the archive lists other names, so the fixture is never
    // asked to unpack a name that leads out of the base.
    fixtures::unpack(listed, base);
    // Both "..", holding outside.txt, and "f", holding ../../outside.txt, lead from the base to
    // this file, so following either would touch something the snapshot covers.
    fixtures::writefile(dir.root() / "outside.txt", std::string("outside the base folder"));
    h.edit(base);
    // Taken after the edit, so the case's own changes count as the state to keep.
    const auto before = snapshot(dir.root());

    std::ostringstream out;
    const int exitcode = cli::run({"velkor", archive.string(), base.string(), "del"},
                                  platform::realfilesystem(), out);

    const fs::path blamed = h.about == blame::archive   ? archive
                            : h.about == blame::membera ? base / "f" / "a.bin"
                                                        : base / "f" / "b.bin";
    // The whole output is compared, so a second line or a warning fails the case too.
    EXPECT_EQ(out.str(), h.message + blamed.string() + " \n") << h.what;
    EXPECT_EQ(exitcode, cli::exitproblem) << h.what;
    EXPECT_EQ(snapshot(dir.root()), before) << h.what;  // the archive and every file kept, no temp
  }
}

}  // namespace
}  // namespace velkor::testing
