#include "fuzz/repackinput.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/run.h"
#include "format/tables.h"
#include "fuzz/oracle.h"
#include "platform/filesystem.h"
#include "platform/forwardingfilesystem.h"
#include "tools/fixture.h"
#include "tree/tree.h"

namespace velkor::fuzzing {

namespace {

namespace fs = std::filesystem;

// How many member files, over all levels, one input may lay out, and how
// deep nested trees go: enough to reach every path of the repack, few enough
// to keep each input fast.
constexpr int memberlimit = 48;
constexpr int depthlimit = 2;
const std::string witness = "written before the run; nothing may change it";

// The real file system without its flushes: a fuzz run needs no stable
// storage, and thousands of flushes a second would be its whole cost.
class unflushedoutput final : public platform::outputfile {
 public:
  explicit unflushedoutput(std::unique_ptr<platform::outputfile> inner)
      : inner_(std::move(inner)) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    return inner_->writeall(offset, from);
  }
  bool flush() override { return true; }
  bool close() override { return inner_->close(); }

 private:
  std::unique_ptr<platform::outputfile> inner_;
};

class unflushedfilesystem final : public platform::forwardingfilesystem {
 public:
  unflushedfilesystem() : forwardingfilesystem(platform::realfilesystem()) {}
  platform::createdfile createwrite(const std::string& path) override {
    auto inner = inner_.createwrite(path);
    if (!inner.file) return inner;
    return {platform::outcome::ok, std::make_unique<unflushedoutput>(std::move(inner.file))};
  }
  bool syncdirectoryof(const std::string&) override { return true; }
};

// Writes what it can; a name the file system will not take is just skipped.
void putfile(const std::string& path, std::span<const std::uint8_t> content) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

// Lays out a member file for each safe name the tables list, alternately
// holding the input itself (so a nested archive parses like its parent) and
// a few bytes. A member whose name ends in ".par" gets a "_folder" too. Byte
// 16 of a file record, which the tool never reads, leaves the member out of
// the tree under the folders whose index, modulo 8, names a bit set there:
// the fuzzer chooses which members are missing, and under which folder.
bool leftout(const format::archivetables& tables, std::uint32_t folder, std::uint32_t file) {
  const std::uint32_t choice = tables.filefield(file, format::recordsize / 2) >> 24;
  return ((choice >> (folder % 8)) & 1) != 0;
}

void layout(const format::archivetables& tables, std::span<const std::uint8_t> input,
            const std::string& base, int depth, int& budget) {
  for (const format::folderentry& folder : tables.folders()) {
    if (!format::safename(folder.name)) continue;
    const std::string folderpath = tree::joinpath(base, folder.name);
    for (const format::memberentry& member : folder.members()) {
      if (budget <= 0) return;
      if (!format::safename(member.name) || leftout(tables, folder.folder, member.file)) continue;
      const std::string memberpath = tree::joinpath(folderpath, member.name);
      --budget;
      putfile(memberpath,
              budget % 2 == 0
                  ? input
                  : input.first(std::min(input.size(), static_cast<std::size_t>(budget % 7))));
      if (depth < depthlimit && member.name.ends_with(".par")) {
        layout(tables, input, memberpath + "_folder", depth + 1, budget);
      }
    }
  }
}

std::string readall(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Only the run folder and the witness may be in the scratch folder, and the
// witness must be as it was written.
std::string checkoutside(const fs::path& scratch) {
  for (const auto& entry : fs::directory_iterator(scratch)) {
    const auto name = entry.path().filename();
    if (name != "run" && name != "outside") return "a run wrote " + entry.path().string();
  }
  for (const auto& entry : fs::directory_iterator(scratch / "outside")) {
    if (entry.path().filename() != "witness") return "a run wrote " + entry.path().string();
  }
  if (readall(scratch / "outside" / "witness") != witness) return "a run changed the witness";
  return "";
}

// Unpacks the input into a fresh folder and, where that ends with exit
// status 0, rebuilds it at once: every record a folder lists must hold the
// same content as before.
std::string roundtrip(std::span<const std::uint8_t> input, const fs::path& scratch,
                      platform::filesystem& fs) {
  const fs::path run = scratch / "run";
  std::error_code ignored;
  fs::remove_all(run, ignored);
  fs::create_directories(run);
  const std::string archive = tree::joinpath(run.string(), "data.par");
  const std::string base = tree::joinpath(run.string(), "unpacked");
  putfile(archive, input);
  std::ostringstream out;
  if (cli::run({"velkor", "--unpack", archive, base}, fs, out) != cli::exitdone) {
    const std::string outside = checkoutside(scratch);
    if (!outside.empty()) return "unpack: " + outside;
    if (fixtures::readfile(archive) != std::vector<std::uint8_t>(input.begin(), input.end())) {
      return "unpack changed the archive\n" + out.str();
    }
    return "";
  }
  if (!out.str().empty()) return "unpack printed a line with exit status 0\n" + out.str();
  cli::run({"velkor", archive, base, "nodel"}, fs, out);
  const std::string outside = checkoutside(scratch);
  if (!outside.empty()) return "unpack, then rebuild: " + outside;
  const std::string wrong = samecontent(std::vector<std::uint8_t>(input.begin(), input.end()),
                                        fixtures::readfile(archive));
  if (!wrong.empty()) return "unpack, then rebuild: " + wrong + "\n" + out.str();
  return "";
}

}  // namespace

std::string repackinput(std::span<const std::uint8_t> input, const fs::path& scratch) {
  const fs::path run = scratch / "run";
  std::error_code ignored;
  fs::remove_all(run, ignored);
  fs::create_directories(run);
  fs::create_directories(scratch / "outside");
  if (!fs::exists(scratch / "outside" / "witness")) {
    fixtures::writefile(scratch / "outside" / "witness", witness);
  }

  // The tree sits beside the archive, so a folder "." and the archive's own
  // name make a member path that names the archive itself.
  const std::string base = run.string();
  const std::string archive = tree::joinpath(base, "data.par");
  fixtures::memoryfile tablesource(std::vector<std::uint8_t>(input.begin(), input.end()));
  const format::readresult read = format::readtables(tablesource, input.size());
  if (read.result == format::readoutcome::ok) {
    int budget = memberlimit;
    layout(read.tables, input, base, 0, budget);
  }
  putfile(archive, input);

  unflushedfilesystem fs;
  for (const char* ndelete : {"nodel", "del"}) {
    const startingpoint before = observe(archive, base);
    std::ostringstream out;
    cli::run({"velkor", archive, base, ndelete}, fs, out);
    const std::string outside = checkoutside(scratch);
    if (!outside.empty()) return outside;
    const std::string wrong = checkrun(before, archive, base);
    if (!wrong.empty()) return std::string(ndelete) + ": " + wrong + "\n" + out.str();
  }
  return roundtrip(input, scratch, fs);
}

}  // namespace velkor::fuzzing
