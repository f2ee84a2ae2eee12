// Every file-system call of a whole run made to fail in turn, and the run cut
// off at every call in turn: whatever happens, no edit and no file is lost, and
// a later clean run ends where a run that never failed ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "cli/run.h"
#include "format/layout.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "tests/support/process.h"

#ifndef VELKOR_FAULTABLE
#error "VELKOR_FAULTABLE names the tool built on the fault-injection seam"
#endif

namespace velkor::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::filerecord;
using fixtures::folder;
using fixtures::memberdata;
using fixtures::readfile;

bytes tobytes(const std::string& text) { return bytes(text.begin(), text.end()); }
std::string totext(const bytes& data) { return std::string(data.begin(), data.end()); }

// What an archive was, and what each of its file records may locate after a
// rebuild: the member's old content or its new one, or for a nested archive,
// the old nested archive or a rebuild of it.
struct shape {
  bytes old;
  std::vector<std::string> oldcontent;
  std::vector<std::string> newcontent;
  std::vector<const shape*> nested;
};

::testing::AssertionResult oldorrebuilt(const bytes& got, const shape& s);

// A complete rebuild: the old table block with only the first 16 bytes of
// records changed, then each record's data at its own 2048-byte boundary,
// zero-padded, tightly packed, nothing else.
::testing::AssertionResult isrebuild(const bytes& got, const shape& s) {
  const std::uint32_t records = fixtures::field(s.old, format::numberoffilesat);
  const std::uint32_t filesoffset = fixtures::field(s.old, format::filesoffsetat);
  const std::uint64_t dataoffset = format::roundup(filesoffset + 32ull * records);
  if (got.size() < dataoffset || got.size() % format::alignment != 0) {
    return ::testing::AssertionFailure() << "length " << got.size();
  }
  for (std::uint64_t k = 0; k < dataoffset; ++k) {
    const bool rewritable = k >= filesoffset && (k - filesoffset) % 32 < 16;
    if (!rewritable && got[k] != s.old[k]) {
      return ::testing::AssertionFailure() << "table byte " << k << " changed";
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::uint32_t file = 0; file < records; ++file) {
    const auto r = filerecord(got, file);
    const std::uint64_t end = std::uint64_t{r.offset} + r.size;
    if (r.leading != 0 || r.storedsize != r.size || r.offset % format::alignment != 0 ||
        r.offset < dataoffset || format::roundup(end) > got.size()) {
      return ::testing::AssertionFailure() << "record " << file << " is not laid out";
    }
    for (std::uint64_t k = end; k < format::roundup(end); ++k) {
      if (got[k] != 0) return ::testing::AssertionFailure() << "padding of " << file;
    }
    runs.emplace_back(r.offset, format::roundup(end));
    const std::string data = memberdata(got, file);
    if (s.nested[file] != nullptr) {
      const auto inner = oldorrebuilt(tobytes(data), *s.nested[file]);
      if (!inner)
        return ::testing::AssertionFailure() << "nested " << file << ": " << inner.message();
    } else if (data != s.oldcontent[file] && data != s.newcontent[file]) {
      return ::testing::AssertionFailure() << "record " << file << " locates neither content";
    }
  }
  std::sort(runs.begin(), runs.end());
  std::uint64_t next = dataoffset;
  for (const auto& [start, end] : runs) {
    if (start != next) return ::testing::AssertionFailure() << "gap or overlap at " << start;
    next = std::max(next, end);
  }
  if (next != got.size()) return ::testing::AssertionFailure() << "trailing bytes";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult oldorrebuilt(const bytes& got, const shape& s) {
  if (got == s.old) return ::testing::AssertionSuccess();
  return isrebuild(got, s);
}

// data.par: alpha holds zero.bin, one.bin and the nested inner.par (deep:
// leaf.txt, edge.bin); beta holds full.bin, over.bin and the untouched same.bin.
// Every member but same.bin was edited after unpacking; new sizes include 0,
// 1, 2048 and 2049.
struct sweepfixture {
  sweepfixture() {
    innershape.oldcontent = {"old leaf", std::string(2049, 'e')};
    innershape.newcontent = {"new leaf, longer than before", "E"};
    innershape.nested = {nullptr, nullptr};
    const std::vector<folder> inner = {
        {"deep", {{"leaf.txt", innershape.oldcontent[0]}, {"edge.bin", innershape.oldcontent[1]}}}};
    innershape.old = fixtures::buildarchive(inner);

    outershape.oldcontent = {"was not empty",        "o",
                             totext(innershape.old), std::string(100, 'f'),
                             std::string(3000, 'p'), "unchanged"};
    outershape.newcontent = {"",         "1", "", std::string(2048, 'F'), std::string(2049, 'P'),
                             "unchanged"};
    outershape.nested = {nullptr, nullptr, &innershape, nullptr, nullptr, nullptr};
    outerfolders = {{"alpha",
                     {{"zero.bin", outershape.oldcontent[0]},
                      {"one.bin", outershape.oldcontent[1]},
                      {"inner.par", outershape.oldcontent[2]}}},
                    {"beta",
                     {{"full.bin", outershape.oldcontent[3]},
                      {"over.bin", outershape.oldcontent[4]},
                      {"same.bin", outershape.oldcontent[5]}}}};
    outershape.old = fixtures::buildarchive(outerfolders);
    innerfolders = inner;
  }

  // Lays the archive and its edited tree out under `root`.
  void layout(const fs::path& root) const {
    fixtures::writefile(root / "data.par", outershape.old);
    fixtures::unpack(outerfolders, root / "data");
    fixtures::unpack(innerfolders, root / "data" / "alpha" / "inner.par_folder");
    for (std::size_t file = 0; file < memberpaths.size(); ++file) {
      if (outershape.nested[file] == nullptr) {
        fixtures::writefile(root / memberpaths[file], outershape.newcontent[file]);
      }
    }
    for (std::size_t file = 0; file < innerpaths.size(); ++file) {
      fixtures::writefile(root / innerpaths[file], innershape.newcontent[file]);
    }
  }

  shape innershape;
  shape outershape;
  std::vector<folder> innerfolders;
  std::vector<folder> outerfolders;
  const std::vector<fs::path> memberpaths = {"data/alpha/zero.bin",  "data/alpha/one.bin",
                                             "data/alpha/inner.par", "data/beta/full.bin",
                                             "data/beta/over.bin",   "data/beta/same.bin"};
  const std::vector<fs::path> innerpaths = {"data/alpha/inner.par_folder/deep/leaf.txt",
                                            "data/alpha/inner.par_folder/deep/edge.bin"};
  const fs::path innerarchive = "data/alpha/inner.par";
};

const sweepfixture& fixture() {
  static const sweepfixture instance;
  return instance;
}

std::vector<std::string> arguments(const fs::path& root) {
  return {"velkor", (root / "data.par").string(), (root / "data").string(), "del"};
}

// The end state of a run that never failed.
const std::map<std::string, std::string>& finaltree() {
  static const auto tree = [] {
    scratch dir;
    fixture().layout(dir.root());
    std::ostringstream out;
    EXPECT_EQ(cli::run(arguments(dir.root()), platform::realfilesystem(), out), cli::exitdone);
    EXPECT_EQ(out.str(), "");
    return snapshot(dir.root());
  }();
  return tree;
}

// The checks that hold after any run, failed or cut off.
void expectnothinglost(const fs::path& root) {
  const sweepfixture& f = fixture();
  const bytes outer = readfile(root / "data.par");
  ASSERT_TRUE(oldorrebuilt(outer, f.outershape));
  // The nested archive now in place: the file in the tree, or, once that is
  // gone, the copy its parent holds.
  const bytes inner = fs::exists(root / f.innerarchive) ? readfile(root / f.innerarchive)
                                                        : tobytes(memberdata(outer, 2));
  ASSERT_TRUE(oldorrebuilt(inner, f.innershape));
  for (std::uint32_t file = 0; file < f.memberpaths.size(); ++file) {
    if (f.outershape.nested[file] != nullptr || fs::exists(root / f.memberpaths[file])) continue;
    EXPECT_EQ(memberdata(outer, file), f.outershape.newcontent[file]) << f.memberpaths[file];
  }
  for (std::uint32_t file = 0; file < f.innerpaths.size(); ++file) {
    if (fs::exists(root / f.innerpaths[file])) continue;
    EXPECT_EQ(memberdata(inner, file), f.innershape.newcontent[file]) << f.innerpaths[file];
  }
}

// A clean run afterwards ends where a run that never failed ends.
void expectfinishedbyacleanrun(const fs::path& root) {
  std::ostringstream out;
  cli::run(arguments(root), platform::realfilesystem(), out);
  EXPECT_EQ(snapshot(root), finaltree()) << out.str();
}

std::uint64_t cleanruncalls() {
  scratch dir;
  fixture().layout(dir.root());
  faultinjection counting(platform::realfilesystem(), {});
  std::ostringstream out;
  EXPECT_EQ(cli::run(arguments(dir.root()), counting, out), cli::exitdone);
  EXPECT_EQ(snapshot(dir.root()), finaltree());
  return counting.calls();
}

std::size_t lines(const std::string& output) {
  return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
}

TEST(Sweep, EveryCallFailingInTurnLosesNothing) {
  const std::uint64_t count = cleanruncalls();
  ASSERT_GT(count, 50u);
  for (std::uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    scratch dir;
    fixture().layout(dir.root());
    faultinjection faulty(platform::realfilesystem(), failat(n));
    std::ostringstream out;
    const int exitcode = cli::run(arguments(dir.root()), faulty, out);
    ASSERT_TRUE(faulty.hit().has_value());
    const faultcall& hit = *faulty.hit();
    SCOPED_TRACE(hit.operation + " " + hit.path + "\n" + out.str());

    expectnothinglost(dir.root());
    for (fs::path archive : {dir.root() / "data.par", dir.root() / fixture().innerarchive}) {
      const std::string temp = archive.make_preferred().string() + "_temp";
      if (!fs::exists(temp)) continue;
      // Only a failed rename leaves a temporary archive, and it holds the rebuild.
      EXPECT_EQ(hit.operation, "replace");
      EXPECT_EQ(hit.path, temp);
      const shape& s =
          archive == dir.root() / "data.par" ? fixture().outershape : fixture().innershape;
      EXPECT_TRUE(isrebuild(readfile(temp), s));
    }
    if (hit.operation == "openfolder" || hit.operation == "list" ||
        hit.operation == "changewindow") {
      // A folder that cannot be held open, or listed, is looked up name by
      // name instead; members on a file system of unknown kind are compared.
      EXPECT_EQ(exitcode, cli::exitdone);
      EXPECT_EQ(snapshot(dir.root()), finaltree());
    } else {
      // A folder removal that fails is a failure like any other; only a
      // folder that is not empty stays without a word.
      EXPECT_EQ(exitcode, cli::exitproblem);
      EXPECT_EQ(lines(out.str()), 1u);
    }
    expectfinishedbyacleanrun(dir.root());
  }
  std::cout << "[ sweep    ] " << count << " calls failed in turn\n";
}

TEST(Sweep, EveryCallCutOffInTurnLosesNothing) {
  const std::uint64_t count = cleanruncalls();
  for (std::uint64_t n = 1; n <= count + 1; ++n) {
    SCOPED_TRACE("cut off at call " + std::to_string(n) + " of " + std::to_string(count));
    scratch dir;
    fixture().layout(dir.root());
    std::vector<std::string> command = arguments(dir.root());
    command[0] = VELKOR_FAULTABLE;
    const auto result = runprogram(command, {"VELKOR_FAULT=cutoff:" + std::to_string(n)});
    if (n > count) {
      // The tool built on the seam makes the same calls as the one counted.
      EXPECT_EQ(result.exitcode, cli::exitdone);
      EXPECT_EQ(snapshot(dir.root()), finaltree());
      break;
    }
    ASSERT_EQ(result.exitcode, cutoffexitcode)
        << (result.started ? "" : "not started\n") << result.output;
    expectnothinglost(dir.root());
    expectfinishedbyacleanrun(dir.root());
  }
  std::cout << "[ sweep    ] " << count << " cut-offs\n";
}

}  // namespace
}  // namespace velkor::testing
