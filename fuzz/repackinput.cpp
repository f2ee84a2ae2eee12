#include "fuzz/repackinput.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/run.h"
#include "format/tables.h"
#include "fuzz/oracle.h"
#include "platform/filesystem.h"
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
class unflushedoutput final : public platform::forwardingoutput {
 public:
  using forwardingoutput::forwardingoutput;
  bool flush() override { return true; }
};

class unflushedfilesystem final : public platform::forwardingfilesystem {
 public:
  unflushedfilesystem() : forwardingfilesystem(platform::realfilesystem()) {}
  platform::createdfile create(const std::string& path, platform::createkind kind) override {
    platform::createdfile made = inner_.create(path, kind);
    if (made.file) made.file = std::make_unique<unflushedoutput>(std::move(made.file));
    return made;
  }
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

// A generated tree takes its choices from the input, a byte at a time:
// zeros once the input runs out.
class choices {
 public:
  explicit choices(std::span<const std::uint8_t> input) : input_(input) {}
  unsigned next(unsigned count) {
    const unsigned byte = at_ < input_.size() ? input_[at_++] : 0;
    return byte % count;
  }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

// A folder record's name: the root in its three spellings, or a path down
// one to three folders, at times with "./" before it, or "/" or "." parts
// that name the same folder after it.
std::string generatedfoldername(choices& pick) {
  const unsigned kind = pick.next(6);
  if (kind < 3) return std::array<const char*, 3>{".", "", "./"}[kind];
  std::string name;
  if (pick.next(4) == 0) name.append("./");
  const unsigned depth = 1 + pick.next(3);
  for (unsigned level = 0; level < depth; ++level) {
    if (level > 0) name.push_back('/');
    name.push_back(static_cast<char>('a' + pick.next(3)));
  }
  const unsigned tail = pick.next(8);
  if (tail < 3) name.append(std::array<const char*, 3>{"/", "/.", "/./"}[tail]);
  return name;
}

// What a generation lays out beside the tree.
struct generation {
  choices pick;
  std::string run;  // the run folder, which holds the base folder
  int counter = 0;  // makes every member name and every side folder unique
  // False once a member is left out of the tree, or a nested archive's
  // members are out of reach: only then may a run print a line.
  bool everymemberthere = true;
  // False once anything but a folder stands at a "_folder" name, or a
  // folder no table lists is laid out inside the base folder.
  bool onlyfolders = true;
};

// What stands at a nested archive's "_folder" name.
enum class folderstand { folder, plainfile, linktofolderinside, linktofolderoutside, linktofile };

bool makelink(const fs::path& target, const fs::path& link, bool folder) {
  std::error_code made;
  if (folder) {
    fs::create_directory_symlink(target, link, made);
  } else {
    fs::create_symlink(target, link, made);
  }
  return !made;
}

std::vector<std::uint8_t> generatearchive(generation& made, const std::string& unpacked, int depth);

// Lays out a nested archive's tree and puts at its "_folder" name what the
// input chooses; returns the archive's bytes.
std::vector<std::uint8_t> generatenested(generation& made, const std::string& memberpath,
                                         int depth) {
  const std::string folder = memberpath + "_folder";
  const auto stand = static_cast<folderstand>(made.pick.next(8) % 5);
  if (made.pick.next(2) == 0 || stand == folderstand::folder) {
    return generatearchive(made, folder, depth + 1);
  }
  const std::string side =
      stand == folderstand::linktofolderoutside
          ? tree::joinpath(made.run, "outside" + std::to_string(made.counter++))
          : tree::joinpath(made.run,
                           tree::joinpath("data", "side" + std::to_string(made.counter++)));
  made.onlyfolders = false;
  const bool reached = made.everymemberthere;
  std::vector<std::uint8_t> archive = generatearchive(made, side, depth + 1);
  std::error_code ignored;
  fs::create_directories(fs::path(folder).parent_path(), ignored);
  switch (stand) {
    case folderstand::plainfile:
      putfile(folder, std::span<const std::uint8_t>(archive).first(5));
      made.everymemberthere = false;
      break;
    case folderstand::linktofile:
      if (makelink(memberpath, folder, false)) made.everymemberthere = false;
      break;
    default:
      // Where no link can be made, the member has no folder and is packed as it is.
      if (!makelink(side, folder, true)) made.everymemberthere = reached;
      break;
  }
  return archive;
}

// Lays out a generated game-shaped archive's tree under `unpacked` and
// returns the archive's bytes. Names are chosen so that nothing in the tree
// is a problem by design: no member named "." or "", none ending in
// "_folder" or "_temp", no member path that is also a folder, none naming
// an enclosing archive.
std::vector<std::uint8_t> generatearchive(generation& made, const std::string& unpacked,
                                          int depth) {
  std::vector<fixtures::folder> folders(1 + made.pick.next(4));
  for (fixtures::folder& folder : folders) {
    folder.name = generatedfoldername(made.pick);
    const std::string folderpath = tree::joinpath(unpacked, folder.name);
    std::error_code ignored;
    fs::create_directories(folderpath, ignored);
    const unsigned files = made.pick.next(4);
    for (unsigned file = 0; file < files; ++file) {
      const int number = made.counter++;
      const bool nested = depth < depthlimit && made.pick.next(3) == 0;
      std::string name = std::to_string(number);
      name.insert(0, 1, 'm');
      name.append(nested ? ".par" : ".bin");
      const std::string memberpath = tree::joinpath(folderpath, name);
      std::string old = "old member " + std::to_string(number);
      std::string now = made.pick.next(2) == 0 ? old : "edited member " + std::to_string(number);
      if (nested) {
        const std::vector<std::uint8_t> inner = generatenested(made, memberpath, depth);
        old = now = std::string(inner.begin(), inner.end());
      }
      folder.files.push_back({name, old});
      if (made.pick.next(8) == 0) {
        made.everymemberthere = false;
        continue;
      }
      putfile(memberpath, std::span(reinterpret_cast<const std::uint8_t*>(now.data()), now.size()));
    }
  }
  return fixtures::buildarchive(folders, fixtures::shape::game);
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
  const startingpoint unpacked = observe(archive, base);
  std::ostringstream predicted;
  const bool predicts = cli::run({"velkor", "--status", archive, base}, fs, predicted) == 0;
  const bool rebuilt = cli::run({"velkor", archive, base, "nodel"}, fs, out) == 0;
  const std::string outside = checkoutside(scratch);
  if (!outside.empty()) return "unpack, then rebuild: " + outside;
  if (predicts && rebuilt) {
    const std::string wrong = checkstatus(unpacked, predicted.str(), fixtures::readfile(archive));
    if (!wrong.empty()) return "unpack, --status, rebuild: " + wrong + predicted.str();
  }
  const std::string wrong = samecontent(std::vector<std::uint8_t>(input.begin(), input.end()),
                                        fixtures::readfile(archive));
  if (!wrong.empty()) return "unpack, then rebuild: " + wrong + "\n" + out.str();
  return "";
}

}  // namespace

namespace {

// Runs "nodel", then "del", and checks each run. `quiet`: every member is in
// the tree and nothing is a problem by design, so no line may be printed.
// `cleared`: besides, only what the tables list is in the tree, so "del"
// must leave the base folder empty.
std::string runboth(const fs::path& scratch, const std::string& archive, const std::string& base,
                    bool quiet, bool cleared) {
  unflushedfilesystem fs;
  for (const char* ndelete : {"nodel", "del"}) {
    const startingpoint before = observe(archive, base);
    // What --status said the rebuild would change, judged against what it did.
    std::ostringstream predicted;
    const bool predicts = cli::run({"velkor", "--status", archive, base}, fs, predicted) == 0;
    std::ostringstream out;
    const int status = cli::run({"velkor", archive, base, ndelete}, fs, out);
    const std::string outside = checkoutside(scratch);
    if (!outside.empty()) return outside;
    std::string wrong = checkrun(before, archive);
    if (wrong.empty() && predicts && status == 0) {
      wrong = checkstatus(before, predicted.str(), fixtures::readfile(archive));
      if (!wrong.empty()) wrong += "--status printed:\n" + predicted.str();
    }
    if (wrong.empty()) wrong = checklines(before, out.str(), std::string(ndelete) == "del");
    if (wrong.empty() && quiet && (status != 0 || !out.str().empty())) {
      wrong = "a tree with every member in place gave exit status " + std::to_string(status);
    }
    std::error_code error;
    if (wrong.empty() && cleared && std::string(ndelete) == "del" && !fs::is_empty(base, error) &&
        !error) {
      wrong = "a clean run left " + fs::directory_iterator(base)->path().string();
    }
    if (!wrong.empty()) return std::string(ndelete) + ": " + wrong + "\n" + out.str();
  }
  return "";
}

// The archive and its tree generated from the input's choices, shaped as the
// game's: archive at run/data.par, tree under run/data.
std::string repackgenerated(std::span<const std::uint8_t> input, const fs::path& scratch) {
  const std::string run = (scratch / "run").string();
  const std::string base = tree::joinpath(run, "data");
  const std::string archive = tree::joinpath(run, "data.par");
  generation made{choices(input), run};
  const std::vector<std::uint8_t> bytes = generatearchive(made, base, 0);
  std::error_code ignored;
  fs::create_directories(base, ignored);
  putfile(archive, bytes);
  return runboth(scratch, archive, base, made.everymemberthere,
                 made.everymemberthere && made.onlyfolders);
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
  // An input starting with "G" chooses a tree to generate; any other is an
  // archive's bytes.
  if (!input.empty() && input[0] == 'G') return repackgenerated(input.subspan(1), scratch);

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
  const std::string wrong = runboth(scratch, archive, base, false, false);
  if (!wrong.empty()) return wrong;
  unflushedfilesystem fs;
  return roundtrip(input, scratch, fs);
}

}  // namespace velkor::fuzzing
