// Every file-system call of a whole run made to fail in turn, and the run cut
// off at every call in turn: whatever happens, no edit and no file is lost, and
// a later clean run ends where a run that never failed ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "cli/run.h"
#include "cli/shipped.h"
#include "format/layout.h"
#include "scratch.h"
#include "tests/support/sweep.h"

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
    EXPECT_EQ(cli::runasshipped(arguments(dir.root()), platform::realfilesystem(), out),
              cli::exitdone);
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

// A temporary archive outlives a failed run only when its rename failed: it
// holds the whole rebuild, and the archive it was to replace is its old self.
void expectnohalftemporary(const fs::path& root) {
  const sweepfixture& f = fixture();
  for (const auto& [archive, s] : {std::pair{root / "data.par", &f.outershape},
                                   std::pair{root / f.innerarchive, &f.innershape}}) {
    const fs::path temp = archive.string() + "_temp";
    if (!fs::exists(temp)) continue;
    EXPECT_TRUE(isrebuild(readfile(temp), *s)) << temp;
    if (fs::exists(archive)) {
      EXPECT_EQ(readfile(archive), s->old) << archive;
    }
  }
}

const sweepcase& rebuild() {
  static const sweepcase c{
      .what = "",
      .layout = [](const fs::path& root) { fixture().layout(root); },
      .command = arguments,
      .invariant = expectnothinglost,
      .afterfailure = expectnohalftemporary,
      .finished = [](const fs::path& root,
                     const sweptrun& run) { EXPECT_EQ(snapshot(root), finaltree()) << run.output; },
      // A folder that cannot be held open, or listed, is looked up name by
      // name instead; members on a file system of unknown kind are compared.
      // Any other failure is reported, a failed folder removal included:
      // only a folder that is not empty stays without a word.
      .workedaround = {"openfolder", "list", "changewindow"},
      .below = &platform::realfilesystem(),
      .environment = {},
  };
  return c;
}

TEST(Sweep, EveryCallFailingInTurnLosesNothing) { sweepfailures(rebuild()); }

TEST(Sweep, EveryCallCutOffInTurnLosesNothing) { sweepcutoffs(rebuild()); }

}  // namespace
}  // namespace velkor::testing
