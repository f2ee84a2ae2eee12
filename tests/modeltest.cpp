// The model file system kept honest: one sequence of calls made on the real
// file system and on the model of the same tree must get the same answers;
// and a real rebuild, its calls recorded from outside, must ask stable
// storage for exactly what the model takes a rebuild to ask for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/run.h"
#include "cli/shipped.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "tests/support/modelfilesystem.h"
#include "tests/support/process.h"

namespace velkor::testing {
namespace {

using platform::createkind;
using platform::outcome;

// The outcome's numeric value is the index, so the names must stand in the enumerators' order and
// a new outcome needs its name added at the same place.
const char* nameof(outcome result) {
  static const char* const names[] = {"ok",     "notfound", "failed", "busy",
                                      "denied", "notempty", "held",   "exists"};
  return names[static_cast<int>(result)];
}

// Whatever is neither file nor folder falls through to "other", so no kind goes without a name.
const char* nameof(platform::entrykind kind) {
  return kind == platform::entrykind::file        ? "file"
         : kind == platform::entrykind::directory ? "folder"
                                                  : "other";
}

// Writes down each answer of the calls made under `root`, in terms that do
// not depend on which file system gave them: results, kinds, sizes, bytes,
// and whether two statuses describe the same file.
class script {
 public:
  script(platform::filesystem& fs, const fs::path& root) : fs_(fs), root_(utf8(root)) {}
  // The name is appended as it stands: a "/" inside it, as in "sub/b.bin", is passed on unchanged
  // on each platform.
  std::string at(const std::string& name) const { return root_ + platform::separator + name; }
  // Answers are later compared by position, so both runs must reach the same calls of this in the
  // same order.
  void say(const std::string& what, const std::string& answer) {
    answers_.push_back(what + ": " + answer);
  }
  // A failed status gives its outcome alone, since kind and size mean nothing then. The size is
  // told for files only: a.bin, holding "old a", reads "file of 5", while a folder is just
  // "folder".
  std::string status(const platform::filestatus& s) {
    if (s.result != outcome::ok) return nameof(s.result);
    return std::string(nameof(s.kind)) +
           (s.kind == platform::entrykind::file ? " of " + std::to_string(s.size) : "");
  }
  // The bytes are shown only if the whole length was read; on failure the buffer may be partly
  // filled or still zeros, so it is dropped for "unread".
  std::string read(platform::inputfile& file, std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    const bool read =
        file.readexact(offset, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    return read ? "\"" + bytes + "\"" : "unread";
  }
  // Writes all the bytes at offset 0 in one call and records whether that worked, so a failed
  // write shows up as a differing answer.
  void write(platform::outputfile& file, const std::string& bytes) {
    say("write",
        file.writeall(0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})
            ? "ok"
            : "failed");
  }
  std::string committed(platform::commitresult c) {
    return std::string(nameof(c.result)) + (c.named ? ", named" : ", not named");
  }

  void looks();
  void creates();
  void removes();
  void folders();

  // Read by answers() once the script has run.
  std::vector<std::string> answers_;

 private:
  platform::filesystem& fs_;
  // Leads every path the script asks for; its length is also what looks() cuts off a resolved
  // link.
  std::string root_;
};

// Runs first, on the tree just as layout() made it. It changes nothing but the link, which it
// removes at its end where there are links.
void script::looks() {
  say("exists file", nameof(fs_.exists(at("a.bin"))));
  say("exists missing", nameof(fs_.exists(at("none"))));
  say("exists below a missing folder", nameof(fs_.exists(at("none/x"))));
  say("status file", status(fs_.status(at("a.bin"))));
  say("status folder", status(fs_.status(at("sub"))));
  say("status missing", status(fs_.status(at("none"))));
  // Ids of two file systems can't be compared with each other, so only whether two of them agree
  // within one file system is recorded.
  say("same file twice",
      platform::samefile(fs_.status(at("a.bin")), fs_.status(at("a.bin"))) ? "same" : "other");
  say("two files", fs_.status(at("a.bin")).id == fs_.status(at("sub/b.bin")).id ? "same" : "other");
  platform::openedfile opened = fs_.openstatus(at("a.bin"));
  say("openstatus file", status(opened.status));
  if (opened.file) {
    // From "old a", three bytes at offset 1 are "ld ".
    say("read", read(*opened.file, 1, 3));
    // Offset 3 plus 10 bytes ends at 13, beyond the 5 bytes of a.bin, so the read can't be met in
    // full.
    say("read past the end", read(*opened.file, 3, 10));
  }
  say("openstatus folder", status(fs_.openstatus(at("sub")).status) +
                               (fs_.openstatus(at("sub")).file ? " open" : " not open"));
  const auto folder = fs_.openfolder(at("sub"));
  // Names are given relative to the opened folder: "b.bin", not "sub/b.bin".
  say("lookup in folder", nameof(folder->lookup("b.bin")));
  say("lookup missing in folder", nameof(folder->lookup("none")));
  say("exists in folder", nameof(folder->exists("none")));
  say("openstatus in folder", status(folder->openstatus("b.bin").status));
  // A listing that failed becomes the single name "unlisted", which keeps it apart from an empty
  // folder.
  std::vector<std::string> names = folder->list().value_or(std::vector<std::string>{"unlisted"});
  // File systems list in orders of their own; without sorting, equal folders could give different
  // answers.
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names) listed += name + " ";
  say("list", listed);
  say("resolvelink of no link", fs_.resolvelink(at("a.bin")).path == at("a.bin") ? "itself" : "?");
  say("resolvelink missing", nameof(fs_.resolvelink(at("none")).result));
#ifndef _WIN32
  say("status through a link", status(fs_.status(at("link"))));
  // The two trees have different roots, so the root is cut off the front and only the rest of the
  // path is compared.
  say("resolvelink", fs_.resolvelink(at("link")).path.substr(root_.size()));
  say("resolvelink of a link that leads nowhere", nameof(fs_.resolvelink(at("nowhere")).result));
  say("exists of a link that leads nowhere", nameof(fs_.exists(at("nowhere"))));
  say("remove a link", nameof(fs_.remove(at("link"), platform::always())));
  // Asked after the link is gone, to see that the removal took the link and not a.bin, which
  // creates() needs next.
  say("what it led to stays", nameof(fs_.exists(at("a.bin"))));
#endif
  // The resolved paths hold the run's own root, so they are not written down; only whether two
  // spellings of one folder resolve alike is.
  const platform::resolvedpath one = fs_.resolvefolder(at("sub"));
  const platform::resolvedpath two = fs_.resolvefolder(at("sub/../sub"));
  say("resolvefolder",
      std::string(nameof(one.result)) + (one.path == two.path ? " same" : " other"));
  say("resolvefolder missing", nameof(fs_.resolvefolder(at("none")).result));
}

// Tries each kind of create with its commit or discard, then the holds. Each block ends the life
// of its file object before the next block uses the temporary name again. It leaves t.bin and
// p.bin behind for removes().
void script::creates() {
  {
    auto made = fs_.create(at("t.bin_unpacking"), createkind::temporary);
    say("create temporary", nameof(made.result));
    // The first file object is still open here, so this create and the removal after it meet a
    // name in use.
    say("create it again", nameof(fs_.create(at("t.bin_unpacking"), createkind::temporary).result));
    say("remove it while written",
        nameof(fs_.remove(at("t.bin_unpacking"), platform::ifnotheld())));
    write(*made.file, "temporary");
    // a.bin exists, yet no status is given for the file to be replaced; the rebuild commits
    // further down do give one.
    say("commit over a file", committed(made.file->commit(at("a.bin"), std::nullopt)));
    say("left at its temporary name", nameof(fs_.exists(at("t.bin_unpacking"))));
  }
  {
    auto made = fs_.create(at("t.bin_unpacking"), createkind::temporary);
    write(*made.file, "temporary");
    // Nothing stands at t.bin yet, unlike a.bin above. The file made here is the one removes()
    // works on.
    say("commit temporary", committed(made.file->commit(at("t.bin"), std::nullopt)));
    say("status committed", status(fs_.status(at("t.bin"))));
  }
  {
    auto made = fs_.create(at("p.bin_unpacking"), createkind::pending);
    say("create pending", nameof(made.result));
    write(*made.file, "pending!");
    say("commit pending over a file", committed(made.file->commit(at("a.bin"), std::nullopt)));
    say("discard", nameof(made.file->discard()));
  }
  {
    auto made = fs_.create(at("p.bin_unpacking"), createkind::pending);
    write(*made.file, "pending!");
    // Makes p.bin with the 8 bytes "pending!", which removes() later compares with the 4 bytes
    // "same".
    say("commit pending", committed(made.file->commit(at("p.bin"), std::nullopt)));
    say("status pending", status(fs_.status(at("p.bin"))));
    say("no temporary name left", nameof(fs_.exists(at("p.bin_unpacking"))));
  }
  say("create below a missing folder",
      nameof(fs_.create(at("none/x"), createkind::temporary).result));
  // Must be taken before the rebuild below: it describes the first a.bin, fits the first matching
  // commit, and is out of date for the second rebuild.
  const platform::filestatus old = fs_.status(at("a.bin"));
  {
    auto made = fs_.create(at("a.bin_temp"), createkind::rebuild);
    say("create rebuild", nameof(made.result));
    say("its id", made.id == fs_.status(at("a.bin_temp")).id ? "its own" : "another");
    write(*made.file, "rebuilt a");
    say("flush", made.file->flush() ? "ok" : "failed");
    // The status of sub/b.bin does not describe a.bin, so the expected file and the one in place
    // differ. The same file object is then committed again with the right status, which also tries
    // a commit after a mismatched one.
    say("commit over another file",
        committed(made.file->commit(at("a.bin"), fs_.status(at("sub/b.bin")))));
    say("commit", committed(made.file->commit(at("a.bin"), old)));
    say("status replaced", status(fs_.status(at("a.bin"))));
    say("temporary gone", nameof(fs_.exists(at("a.bin_temp"))));
  }
  {
    auto made = fs_.create(at("a.bin_temp"), createkind::rebuild);
    write(*made.file, "again");
    // The commit above put "rebuilt a" in place, 9 bytes where "old a" had 5, so the old status no
    // longer describes a.bin.
    say("commit over a file no longer as it was", committed(made.file->commit(at("a.bin"), old)));
    say("discard rebuild", nameof(made.file->discard()));
    say("nothing left", nameof(fs_.exists(at("a.bin_temp"))));
  }
  // Kept in a variable so that the result object lives until the function returns; the attempts
  // below are temporaries, gone at the end of their statements.
  const auto hold = fs_.holdarchive(at("a.bin"));
  say("hold", nameof(hold.result));
  say("hold again", nameof(fs_.holdarchive(at("a.bin")).result));
  say("hold missing", nameof(fs_.holdarchive(at("none")).result));
  say("hold to read a held one",
      nameof(fs_.holdarchive(at("a.bin"), platform::holdkind::read).result));
  // Uses another file than a.bin, whose hold is still alive and would otherwise decide the
  // answers.
  const auto reading = fs_.holdarchive(at("sub/b.bin"), platform::holdkind::read);
  say("hold to read", nameof(reading.result));
  say("hold to read again",
      nameof(fs_.holdarchive(at("sub/b.bin"), platform::holdkind::read).result));
  say("hold to rebuild what is read", nameof(fs_.holdarchive(at("sub/b.bin")).result));
}

// Needs the t.bin and p.bin left by creates(). For each file the removal whose condition does not
// fit is asked before the one that fits, since after a removal there would be nothing left to try.
void script::removes() {
  const platform::filestatus before = fs_.status(at("t.bin"));
  say("remove missing", nameof(fs_.remove(at("none"), platform::always())));
  say("remove a folder", nameof(fs_.remove(at("sub"), platform::always())));
  // The condition carries the status of p.bin while the path names t.bin, so the two do not match.
  say("remove another file's status",
      nameof(fs_.remove(at("t.bin"), platform::ifsame(fs_.status(at("p.bin"))))));
  say("remove as it was", nameof(fs_.remove(at("t.bin"), platform::ifsame(before))));
  // The open sub/b.bin, holding "same", is what both byte comparisons read: p.bin holds "pending!"
  // and differs, sub/c.bin holds "same" too.
  platform::openedfile against = fs_.openstatus(at("sub/b.bin"));
  const platform::filestatus p = fs_.status(at("p.bin"));
  say("remove other bytes",
      nameof(fs_.remove(at("p.bin"), platform::ifsamebytes(p, *against.file, 0))));
  const platform::filestatus b = fs_.status(at("sub/c.bin"));
  say("remove the same bytes",
      nameof(fs_.remove(at("sub/c.bin"), platform::ifsamebytes(b, *against.file, 0))));
  // Comes last because p.bin served above as the other file's status and as the file with other
  // bytes.
  say("remove", nameof(fs_.remove(at("p.bin"), platform::always())));
}

// Makes and removes "new" itself, so the last call asks for a folder already removed. "sub" still
// holds b.bin, which nothing in the script removes.
void script::folders() {
  say("makefolder", nameof(fs_.makefolder(at("new"))));
  say("makefolder again", nameof(fs_.makefolder(at("new"))));
  say("makefolder over a file", nameof(fs_.makefolder(at("a.bin"))));
  say("makefolder below a missing one", nameof(fs_.makefolder(at("none/new"))));
  say("removedirectory holding files", nameof(fs_.removedirectory(at("sub"))));
  say("removedirectory", nameof(fs_.removedirectory(at("new"))));
  say("removedirectory missing", nameof(fs_.removedirectory(at("new"))));
}

// Builds the tree each run starts from. b.bin and c.bin hold equal bytes for the comparison in
// removes(), and nothing may be created at "none", which the script uses as its missing name and
// "nowhere" as its target.
void layout(const fs::path& root) {
  fs::create_directories(root / "sub");
  fixtures::writefile(root / "a.bin", std::string("old a"));
  fixtures::writefile(root / "sub" / "b.bin", std::string("same"));
  fixtures::writefile(root / "sub" / "c.bin", std::string("same"));
#ifndef _WIN32
  // The target goes through "sub/..", so resolving the link has more to do than join a name.
  fs::create_symlink("sub/../a.bin", root / "link");
  fs::create_symlink("none", root / "nowhere");
#endif
}

// The order is fixed: looks() expects the untouched tree, and removes() expects the files that
// creates() commits.
std::vector<std::string> answers(platform::filesystem& fs, const fs::path& root) {
  script s(fs, root);
  s.looks();
  s.creates();
  s.removes();
  s.folders();
  return s.answers_;
}

// The model's settings for the volume the tests run on, as the real one
// tells of itself.
modelsettings asvolume(const fs::path& root) {
  // Only these two facts are copied; other settings keep their defaults. With values unlike the
  // real volume's, the model could rightly answer otherwise than the disk does.
  const platform::volumefacts facts = platform::realfilesystem().volume(utf8(root));
  modelsettings settings;
  settings.changewindow = facts.changewindow;
  settings.unnamedfiles = facts.unnamedfiles;
  return settings;
}

TEST(Model, AnswersAsTheRealFileSystemDoes) {
  scratch real;
  scratch modelled;
  layout(real.root());
  layout(modelled.root());
  modelfilesystem model(asvolume(real.root()));
  // Takes in the tree laid out on disk; the script's calls are then made on the model.
  model.load(modelled.root());
  const std::vector<std::string> want = answers(platform::realfilesystem(), real.root());
  const std::vector<std::string> got = answers(model, modelled.root());
  // Stops here if one run gave fewer answers, as when a file did not open in looks(), because the
  // loop indexes both lists by the same n.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t n = 0; n < want.size(); ++n) EXPECT_EQ(got[n], want[n]);
}

#ifdef VELKOR_RECORDINGCALLS
// data.par holds alpha/a.bin and alpha/inner.par, which holds deep/leaf.txt;
// both members are edited.
void laidoutforarebuild(const fs::path& root) {
  // The inner archive is built first because its bytes are a member of the outer one. The edits
  // come after both unpacks, which would otherwise write the old contents over them.
  const std::vector<fixtures::folder> inner = {{"deep", {{"leaf.txt", "old leaf"}}}};
  const auto nested = fixtures::buildarchive(inner);
  const std::vector<fixtures::folder> outer = {
      {"alpha", {{"a.bin", "old a"}, {"inner.par", std::string(nested.begin(), nested.end())}}}};
  fixtures::writefile(root / "data.par", fixtures::buildarchive(outer));
  fixtures::unpack(outer, root / "data");
  fixtures::unpack(inner, root / "data" / "alpha" / "inner.par_folder");
  fixtures::writefile(root / "data" / "alpha" / "a.bin", std::string("new a"));
  fixtures::writefile(root / "data" / "alpha" / "inner.par_folder" / "deep" / "leaf.txt",
                      std::string("new leaf"));
}

// The arguments are the same for both runs but for the root and the program's name, so their logs
// can be held against one list.
std::vector<std::string> command(const fs::path& root, const std::string& program) {
  return {program, (root / "data.par").string(), (root / "data").string(), "del"};
}

// The flushes and renames of a log, its root written ROOT.
std::vector<std::string> durabilitysteps(const std::vector<std::string>& log,
                                         const std::string& root) {
  std::vector<std::string> steps;
  for (std::string line : log) {
    if (!line.starts_with("flush") && !line.starts_with("rename")) continue;
    // Replaces each occurrence, since a rename line names two paths. The root must not be empty:
    // an empty string is found at every position and the loop would not end.
    for (auto at = line.find(root); at != std::string::npos; at = line.find(root)) {
      line.replace(at, root.size(), "ROOT");
    }
    steps.push_back(line);
  }
  return steps;
}

// A real rebuild of a nested archive and its parent asks the disk to flush
// each new archive, rename it over the old one and flush the folder, in that
// order, exactly as the model takes a rebuild to do: the model's power cuts
// are then the real run's.
TEST(Model, RealRebuildFlushesWhatTheModelTakesToBeFlushed) {
  scratch realdir;
  scratch modelleddir;
  // Canonical roots keep links in the temporary folder's path from giving it a second spelling,
  // which the replacement by ROOT would miss in the log.
  const fs::path real = fs::canonical(realdir.root());
  const fs::path modelled = fs::canonical(modelleddir.root());
  laidoutforarebuild(real);
  laidoutforarebuild(modelled);
  // Lies beside data.par and outside "data", so it is no part of the unpacked tree.
  const fs::path log = real / "calls.log";
  // The recorder takes the log's path first; what follows "--" is the command it is to run.
  std::vector<std::string> recorded = {VELKOR_RECORDINGCALLS, log.string(), "--"};
  for (const std::string& part : command(real, VELKOR_BINARY)) recorded.push_back(part);
  const programresult result = runprogram(recorded);
  ASSERT_EQ(result.exitcode, cli::exitdone) << result.output;
  std::vector<std::string> reallog;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) reallog.push_back(line);

  modelfilesystem model(asvolume(modelled));
  model.load(modelled);
  std::ostringstream out;
  // Runs inside the test process on the model, where the real run above was a program of its own.
  ASSERT_EQ(cli::runasshipped(command(modelled, "velkor"), model, out), cli::exitdone) << out.str();

  // The nested archive comes first because the parent takes in its rebuilt bytes. Flushing before
  // the rename keeps the old name from leading to unwritten data after a power cut; flushing the
  // folder makes the rename itself last.
  const std::vector<std::string> want = {
      "flush ROOT/data/alpha/inner.par_temp",
      "rename ROOT/data/alpha/inner.par_temp ROOT/data/alpha/inner.par",
      "flush folder ROOT/data/alpha",
      "flush ROOT/data.par_temp",
      "rename ROOT/data.par_temp ROOT/data.par",
      "flush folder ROOT",
  };
  // Both logs are held against the written list and not just against each other, so a step missing
  // from both still fails.
  EXPECT_EQ(durabilitysteps(reallog, real.string()), want);
  EXPECT_EQ(durabilitysteps(model.log(), modelled.string()), want);
}
#endif

}  // namespace
}  // namespace velkor::testing
