#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "format/layout.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using fixtures::filerecord;
using fixtures::folder;
using fixtures::memberdata;
using fixtures::readfile;
using fixtures::writefile;
using bytes = std::vector<std::uint8_t>;

const std::string sep(1, platform::separator);

std::string text(std::size_t size, char fill) { return std::string(size, fill); }
std::string totext(const bytes& data) { return std::string(data.begin(), data.end()); }

// Every record of a rebuilt archive points at a 2048-aligned run followed by
// zero padding, and the table block differs from the old one only in the first
// 16 bytes of the records in `rewritten`.
void expectlaidout(const bytes& rebuilt, const bytes& old,
                   const std::vector<std::uint32_t>& rewritten) {
  // The data starts where the file table ends, rounded up to the alignment: table offset plus 32
  // bytes a record, so a table ending at byte 200 gives 2048. The 32ull makes the product and the
  // sum 64 bits wide, so neither can wrap before the rounding.
  const std::uint32_t dataoffset = static_cast<std::uint32_t>(
      format::roundup(fixtures::field(old, format::filesoffsetat) +
                      32ull * fixtures::field(old, format::numberoffilesat)));
  // The comparison below reads this many bytes of the rebuilt archive, so a shorter one has to
  // stop here. A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_GE(rebuilt.size(), dataoffset);
  bytes expectedblock(old.begin(), old.begin() + dataoffset);
  const std::uint32_t filesoffset = fixtures::field(old, format::filesoffsetat);
  for (const std::uint32_t file : rewritten) {
    // Copying the first 16 bytes of the rebuilt record into the expected block exempts them from
    // the comparison. The other 16 bytes of the 32-byte record, and records not listed, must still
    // equal the old ones.
    const std::size_t at = filesoffset + 32u * file;
    std::copy_n(rebuilt.begin() + static_cast<std::ptrdiff_t>(at), 16,
                expectedblock.begin() + static_cast<std::ptrdiff_t>(at));
  }
  EXPECT_TRUE(std::equal(expectedblock.begin(), expectedblock.end(), rebuilt.begin()));
  EXPECT_EQ(rebuilt.size() % format::alignment, 0u);
  for (const std::uint32_t file : rewritten) {
    const auto record = filerecord(rebuilt, file);
    EXPECT_EQ(record.offset % format::alignment, 0u) << file;
    // The end comes from size, not storedsize. A one-byte member at 2048 has bytes 2049 to 4095
    // checked for zero, and an empty member has none. For a record of size 1001 at 6144 the check
    // starts at 7145, even if fewer bytes are stored.
    const auto end = record.offset + record.size;
    // ASSERT rather than EXPECT, so the first stray byte ends the check instead of reporting up to
    // 2047 of them.
    for (std::uint64_t k = end; k < format::roundup(end); ++k) ASSERT_EQ(rebuilt[k], 0) << file;
  }
}

// The sizes sit on and around the 2048-byte alignment, and the edits move members across it in
// both directions: full.bin stays at exactly one run, over.bin shrinks from two runs to one, and
// one.bin grows inside its run.
TEST(Repack, TakesEveryMemberFromTheTreeAtBoundaries) {
  packcase c({{"alpha", {{"zero.bin", ""}, {"one.bin", "x"}, {"full.bin", text(2048, 'f')}}},
              {"beta", {{"over.bin", text(2049, 'o')}, {"four.bin", text(4096, '4')}}}});
  const bytes old = readfile(c.archive);
  // Indexed by record number. Entry 0 is zero.bin, which is left unedited, so its expected content
  // is still empty.
  const std::string edited[] = {"", "edited", text(2048, 'F'), text(1, 'O'), text(4096, 'Z')};
  writefile(c.member("alpha", "one.bin"), edited[1]);
  writefile(c.member("alpha", "full.bin"), edited[2]);
  writefile(c.member("beta", "over.bin"), edited[3]);
  writefile(c.member("beta", "four.bin"), edited[4]);

  EXPECT_EQ(repack(c, "nodel"), "");

  const bytes rebuilt = readfile(c.archive);
  expectlaidout(rebuilt, old, {0, 1, 2, 3, 4});
  // The empty member takes no room, so records 0 and 1 share offset 2048. Six bytes of "edited"
  // fill up to 4096, the 2048-byte member ends exactly at 6144 with no padding, the single byte
  // fills up to 8192, and the last 4096 bytes end the archive at 12288.
  const std::uint32_t expectedoffsets[] = {2048, 2048, 4096, 6144, 8192};
  for (std::uint32_t file = 0; file < 5; ++file) {
    const auto record = filerecord(rebuilt, file);
    EXPECT_EQ(memberdata(rebuilt, file), edited[file]);
    EXPECT_EQ(record.offset, expectedoffsets[file]) << file;
    EXPECT_EQ(record.storedsize, record.size);
    EXPECT_EQ(record.leading, 0u);
  }
  EXPECT_EQ(rebuilt.size(), 8192u + 4096u);
  EXPECT_FALSE(fs::exists(c.archive.string() + "_temp"));
  EXPECT_TRUE(fs::exists(c.member("beta", "four.bin")));
}

TEST(Repack, PlacesMembersInWalkOrderNotFileTableOrder) {
  packcase c({{"first", {{"a", "AAAA"}}}, {"second", {{"b", "BB"}}}});
  // Swap which folder covers which record: the walk now meets record 1 first.
  bytes archive = readfile(c.archive);
  const std::uint32_t folders = fixtures::field(archive, format::foldersoffsetat);
  // Folder records are 32 bytes long, and the four bytes at offset 12 are exchanged between the
  // first two. Each folder covers one record, so nothing else has to change: "first" now covers
  // record 1 and "second" covers record 0.
  std::swap_ranges(archive.begin() + folders + 12, archive.begin() + folders + 16,
                   archive.begin() + folders + 32 + 12);
  writefile(c.archive, archive);
  // A member's path joins the folder that covers the record with the name held in the record
  // itself. After the swap the rebuild therefore looks for first/b and second/a, which the
  // unpacked tree does not have yet.
  writefile(c.member("first", "b"), std::string("record one"));
  writefile(c.member("second", "a"), std::string("record zero"));

  EXPECT_EQ(repack(c, "nodel"), "");

  const bytes rebuilt = readfile(c.archive);
  EXPECT_EQ(memberdata(rebuilt, 1), "record one");
  EXPECT_EQ(memberdata(rebuilt, 0), "record zero");
  // Data is placed in the order the folders are walked, so record 1 comes first although it stands
  // second in the table.
  EXPECT_LT(filerecord(rebuilt, 1).offset, filerecord(rebuilt, 0).offset);
}

TEST(Repack, DeleteSwitchRemovesOnlyForExactDel) {
  struct {
    const char* removalword;
    bool removes;
  } cases[] = {{"del", true}, {"DEL", false}, {"Del", false}, {"nodel", false}, {"", false}};
  // Each word gets a fresh archive and tree, since a run with "del" uses up its tree.
  for (const auto& s : cases) {
    packcase c({{"alpha", {{"a.bin", "a"}}}, {"beta", {{"b.bin", "b"}}}});
    // A file that no table lists must survive, and it keeps its folder from being removed; "alpha"
    // has nothing of the kind and goes away once its one member is gone.
    writefile(c.unpacked / "beta" / "unlisted.txt", std::string("kept"));
    EXPECT_EQ(repack(c, s.removalword), "") << s.removalword;
    EXPECT_EQ(memberdata(readfile(c.archive), 1), "b");
    EXPECT_EQ(fs::exists(c.member("alpha", "a.bin")), !s.removes) << s.removalword;
    EXPECT_EQ(fs::exists(c.unpacked / "alpha"), !s.removes) << s.removalword;
    // This can fail only in the "del" case; for the other words the second operand is false.
    EXPECT_FALSE(fs::exists(c.member("beta", "b.bin")) && s.removes);
    EXPECT_TRUE(fs::exists(c.unpacked / "beta" / "unlisted.txt"));
    EXPECT_TRUE(fs::exists(c.unpacked));
  }
}

// data.par holds outer.par, which holds inner.par: both unpacked beside
// themselves into "_folder" trees, with edits at the deepest level.
struct nestedcase {
  // A game-shaped tree starts each archive's folders with a "." root record.
  explicit nestedcase(fixtures::shape made = fixtures::shape::plain) {
    // The "." record covers no files, so file record numbers are the same in both shapes and the
    // tests can use index 0 for the first member either way.
    const std::vector<folder> root =
        made == fixtures::shape::game ? std::vector<folder>{{".", {}}} : std::vector<folder>{};
    const auto withroot = [&](std::vector<folder> folders) {
      folders.insert(folders.begin(), root.begin(), root.end());
      return folders;
    };
    // The archives are built from the inside out, because each one is stored as a member of the
    // next and its bytes must be final by then.
    const std::vector<folder> inner = withroot({{"deep", {{"leaf.txt", "old leaf"}}}});
    const auto innerarchive = fixtures::buildarchive(inner, made);
    const std::vector<folder> outer =
        withroot({{"mid",
                   {{"inner.par", std::string(innerarchive.begin(), innerarchive.end())},
                    {"note.txt", "old note"}}}});
    const auto outerarchive = fixtures::buildarchive(outer, made);
    // Held by pointer because the case can be constructed only after the bytes of outer.par are
    // known. The path helpers below all go through it, so they may not be called before this
    // assignment.
    top = std::make_unique<packcase>(
        withroot({{"top", {{"outer.par", std::string(outerarchive.begin(), outerarchive.end())}}}}),
        made);
    fixtures::unpack(outer, outerfolder());
    fixtures::unpack(inner, innerfolder());
    // Written after the unpacking, which would otherwise put "old leaf" back. Going from 8 to 28
    // bytes means the inner record's size has to change too, not just its data.
    writefile(innerfolder() / "deep" / "leaf.txt", std::string("new leaf, longer than before"));
  }
  fs::path outerpath() const { return top->unpacked / "top" / "outer.par"; }
  // Each path builds on the one before, so the deepest tree ends up at
  // top/outer.par_folder/mid/inner.par_folder under the base folder.
  fs::path outerfolder() const { return outerpath().string() + "_folder"; }
  fs::path innerpath() const { return outerfolder() / "mid" / "inner.par"; }
  fs::path innerfolder() const { return innerpath().string() + "_folder"; }
  std::unique_ptr<packcase> top;
};

TEST(Repack, RebuildsNestedArchivesInnermostFirst) {
  nestedcase n;
  EXPECT_EQ(repack(*n.top, "nodel"), "");

  const bytes top = readfile(n.top->archive);
  const std::string outertext = memberdata(top, 0);
  const bytes outer(outertext.begin(), outertext.end());
  // The stored copy must equal the file on disk at both levels. That holds only if a nested
  // archive is rebuilt in place before the archive around it reads it as a member.
  EXPECT_EQ(outer, readfile(n.outerpath()));
  const std::string innertext = memberdata(outer, 0);
  const bytes inner(innertext.begin(), innertext.end());
  EXPECT_EQ(inner, readfile(n.innerpath()));
  EXPECT_EQ(memberdata(inner, 0), "new leaf, longer than before");
  EXPECT_EQ(memberdata(outer, 1), "old note");
  EXPECT_TRUE(fs::exists(n.innerfolder() / "deep" / "leaf.txt"));
}

TEST(Repack, DelRemovesTheWholeUnpackedTreeButTheBaseFolder) {
  // In the game shape the walk also meets the "." folder, which is the base folder itself; it must
  // be left standing there as well.
  for (const fixtures::shape made : {fixtures::shape::plain, fixtures::shape::game}) {
    nestedcase n(made);
    EXPECT_EQ(repack(*n.top, "del"), "");
    const bytes top = readfile(n.top->archive);
    // The nested archives are gone from the disk after "del", so they are peeled out of the top
    // archive's bytes instead.
    const std::string outertext = memberdata(top, 0);
    const std::string innertext = memberdata(bytes(outertext.begin(), outertext.end()), 0);
    EXPECT_EQ(memberdata(bytes(innertext.begin(), innertext.end()), 0),
              "new leaf, longer than before");
    EXPECT_TRUE(fs::exists(n.top->unpacked));
    EXPECT_TRUE(fs::is_empty(n.top->unpacked));
  }
}

TEST(Repack, PlainFileNamedFolderStillCountsAsNested) {
  packcase c({{"f", {{"x.par", "not an archive"}}}});
  writefile(c.member("f", "x.par_folder"), std::string("a file, not a folder"));
  // The nested "archive" is unreadable as one and is refused; its parent goes on.
  EXPECT_EQ(repack(c, "nodel"), "Problem! Damaged archive: " + c.member("f", "x.par") + " \n");
  EXPECT_EQ(memberdata(readfile(c.archive), 0), "not an archive");
}

TEST(Repack, MissingMemberKeepsItsOldData) {
  packcase c({{"f", {{"gone.bin", "old content"}, {"here.bin", "here"}}}});
  const bytes old = readfile(c.archive);
  fs::remove(c.member("f", "gone.bin"));
  writefile(c.member("f", "here.bin"), std::string("here, edited"));

  EXPECT_EQ(repack(c, "nodel"), "Problem! File not exists: " + c.member("f", "gone.bin") + " \n");

  const bytes rebuilt = readfile(c.archive);
  const auto before = filerecord(old, 0);
  const auto after = filerecord(rebuilt, 0);
  EXPECT_EQ(memberdata(rebuilt, 0), "old content");
  // The old data is copied into the new layout as the first member of the walk, so it lands at the
  // first data offset. Both sizes are carried over from the old record.
  EXPECT_EQ(after.offset, 2048u);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.storedsize, before.storedsize);
  EXPECT_EQ(memberdata(rebuilt, 1), "here, edited");
  expectlaidout(rebuilt, old, {0, 1});
}

// Folder "a" holds w.bin and x.bin, folder "b" holds y.bin and is widened to
// cover x.bin too: x.bin's record is visited twice, and the last visit decides
// what it holds. A member whose content no final record points at stays.
TEST(Repack, RecordCoveredTwiceHoldsWhatItsLastVisitFound) {
  const std::string oldx = text(100, 'x');
  // Record 1 is x.bin in every case, between w.bin (0) and y.bin (2). The two tree columns say
  // what each visit finds, folder "a" first.
  struct {
    const char* what;
    const char* ina;  // a/x.bin in the tree, or none
    const char* inb;  // b/x.bin in the tree, or none
    std::string recordholds;
    bool akept;  // a/x.bin still there after "del"
  } cases[] = {
      {"missing on both visits", nullptr, nullptr, oldx, false},
      {"found, then missing", "edited in a", nullptr, oldx, true},
      {"found on both", "edited in a", "edited in b", "edited in b", true},
      {"missing, then found", nullptr, "edited in b", "edited in b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    packcase p(
        {{"a", {{"w.bin", text(10, 'w')}, {"x.bin", oldx}}}, {"b", {{"y.bin", text(5000, 'y')}}}});
    bytes archive = readfile(p.archive);
    const std::uint32_t folderb = fixtures::field(archive, format::foldersoffsetat) + 32;
    // Folder "b" originally starts at record 2 and covers one. Starting at 1 and covering two
    // makes it reach back over x.bin, which "a" covers as well.
    fixtures::putfield(archive, folderb + format::localindexat, 1);
    fixtures::putfield(archive, folderb + format::localcountat, 2);
    writefile(p.archive, archive);
    // w.bin grows from one 2048-byte run to three and y.bin shrinks, so the data around x.bin
    // moves. Old content for x.bin must still come from where the old archive held it, not from an
    // offset that this rebuild has already assigned.
    writefile(p.member("a", "w.bin"), text(5000, 'W'));
    writefile(p.member("b", "y.bin"), text(10, 'Y'));
    // The fixture unpacked x.bin under "a" only. It is removed first, so that each visit finds
    // just what the case puts back.
    fs::remove(p.member("a", "x.bin"));
    if (c.ina != nullptr) writefile(p.member("a", "x.bin"), std::string(c.ina));
    if (c.inb != nullptr) writefile(p.member("b", "x.bin"), std::string(c.inb));

    std::string expected;
    // Lines are expected in walk order, with the "not exists" and "deleting" lines of one visit
    // next to each other. With both copies missing that makes four lines: two for "a", then two
    // for "b".
    for (const auto& [folder, there] : {std::pair{"a", c.ina}, std::pair{"b", c.inb}}) {
      if (there != nullptr) continue;
      expected += "Problem! File not exists: " + p.member(folder, "x.bin") + " \n";
      expected += "Error in deleting a file: " + p.member(folder, "x.bin") + " \n";
    }
    EXPECT_EQ(repack(p, "del"), expected);

    const bytes rebuilt = readfile(p.archive);
    EXPECT_EQ(memberdata(rebuilt, 1), c.recordholds);
    const auto record = filerecord(rebuilt, 1);
    EXPECT_EQ(record.size, c.recordholds.size());
    EXPECT_EQ(record.storedsize, c.recordholds.size());
    EXPECT_EQ(memberdata(rebuilt, 0), text(5000, 'W'));
    EXPECT_EQ(memberdata(rebuilt, 2), text(10, 'Y'));
    expectlaidout(rebuilt, archive, {0, 1, 2});
    EXPECT_EQ(fs::exists(p.member("a", "x.bin")), c.akept);
    // True in all four cases: the file was either never written or was the last one visited, whose
    // content the record holds.
    EXPECT_FALSE(fs::exists(p.member("b", "x.bin")));
    EXPECT_FALSE(fs::exists(p.member("a", "w.bin")));
  }
}

TEST(Repack, MissingMemberWithDelGivesBothLinesAndKeepsTheRest) {
  packcase c({{"f", {{"gone.bin", "old"}, {"here.bin", "here"}}}});
  fs::remove(c.member("f", "gone.bin"));
  const std::string gone = c.member("f", "gone.bin");
  // The missing member is reported twice, once when its data is looked for and once when it is to
  // be removed, and neither report stops the run: the other member is still packed and deleted.
  EXPECT_EQ(repack(c, "del"),
            "Problem! File not exists: " + gone + " \nError in deleting a file: " + gone + " \n");
  EXPECT_FALSE(fs::exists(c.member("f", "here.bin")));
  EXPECT_EQ(memberdata(readfile(c.archive), 0), "old");
}

TEST(Repack, UncoveredRecordsKeepTheirDataAfterTheWalkedMembers) {
  packcase c({{"f", {{"a", "walked"}, {"b", "not walked"}}}});
  bytes archive = readfile(c.archive);
  const std::uint32_t folder0 = fixtures::field(archive, format::foldersoffsetat);
  // The count's last byte is its lowest, so setting it to 1 turns a count of 2 into 1.
  archive[folder0 + format::localcountat + 3] = 1;  // the folder now covers record 0 only
  writefile(c.archive, archive);
  writefile(c.member("f", "a"), text(3000, 'w'));

  EXPECT_EQ(repack(c, "del"), "");

  const bytes rebuilt = readfile(c.archive);
  EXPECT_EQ(memberdata(rebuilt, 0), text(3000, 'w'));
  EXPECT_EQ(memberdata(rebuilt, 1), "not walked");
  // The walked member's 3000 bytes take two runs, 4096 bytes from 2048 on, so the record that no
  // folder covers follows at 6144.
  EXPECT_EQ(filerecord(rebuilt, 1).offset, 2048u + 4096u);
  // The walk never visits this record, so its file in the tree was not packed and must not be
  // deleted, even with "del".
  EXPECT_TRUE(fs::exists(c.member("f", "b")));
}

TEST(Repack, OldDataOutsideTheArchiveLeavesTheRecordAsItWas) {
  packcase c({{"f", {{"gone", "old"}}}});
  bytes archive = readfile(c.archive);
  const std::uint32_t record0 = fixtures::field(archive, format::filesoffsetat);
  // This is the highest byte of the offset, which puts the data above two billion in an archive of
  // a few kilobytes.
  archive[record0 + format::dataoffsetat] = 0x7F;  // far past the end
  writefile(c.archive, archive);
  fs::remove(c.member("f", "gone"));

  repack(c, "nodel");
  const bytes rebuilt = readfile(c.archive);
  // With neither a tree file nor readable old data there is nothing to place. The record keeps its
  // bad offset, and the archive ends right after its table block.
  EXPECT_EQ(bytes(rebuilt.begin(), rebuilt.begin() + 2048),
            bytes(archive.begin(), archive.begin() + 2048));
  EXPECT_EQ(rebuilt.size(), 2048u);
}

// A member unpacked as stored from a record flagged compressed: while its
// bytes are the stored ones, the record keeps its flag and both sizes, and
// only moves; once edited, it is a plain member like any other.
TEST(Repack, UneditedCompressedMemberKeepsItsRecord) {
  packcase c({{"f", {{"first", "1"}, {"packed", "zzzzz"}, {"edited", "yyyyy"}, {"plain", "p"}}}});
  bytes archive = readfile(c.archive);
  const std::uint32_t records = fixtures::field(archive, format::filesoffsetat);
  for (const std::uint32_t file : {1u, 2u}) {
    // Each record gets its own flag value and its own size (1001 and 1002), so values carried over
    // to the wrong record would show. The stored size stays 5.
    fixtures::putfield(archive, records + 32 * file + format::compressedat, 0x40000000 + file);
    fixtures::putfield(archive, records + 32 * file + format::sizeat, 1000 + file);
  }
  writefile(c.archive, archive);
  writefile(c.member("f", "first"), std::string(3000, 'f'));  // moves everything after it
  // Same length as the stored bytes and different only in the last letter, so comparing sizes
  // alone would take it for unedited.
  writefile(c.member("f", "edited"), std::string("yyyyY"));

  EXPECT_EQ(repack(c, "nodel"), "");

  const bytes rebuilt = readfile(c.archive);
  const auto packed = filerecord(rebuilt, 1);
  EXPECT_EQ(packed.leading, 0x40000001u);
  EXPECT_EQ(packed.size, 1001u);
  EXPECT_EQ(packed.storedsize, 5u);
  // "first" now takes 3000 bytes, rounded up to 4096, so the next run starts at 2048 + 4096 =
  // 6144.
  EXPECT_EQ(packed.offset, 6144u);
  // The five stored bytes are read straight from the archive, because this record's size of 1001
  // is not the number of bytes it occupies.
  EXPECT_EQ(totext(bytes(rebuilt.begin() + 6144, rebuilt.begin() + 6149)), "zzzzz");
  const auto edited = filerecord(rebuilt, 2);
  EXPECT_EQ(edited.leading, 0u);
  EXPECT_EQ(edited.size, 5u);
  EXPECT_EQ(edited.storedsize, 5u);
  EXPECT_EQ(memberdata(rebuilt, 2), "yyyyY");
  expectlaidout(rebuilt, archive, {0, 1, 2, 3});
}

// A compressed member is compared piece by piece as it is copied: an edit
// past the first piece is seen, and an unedited member keeps its record.
TEST(Repack, CompressedMemberIsComparedToItsLastByte) {
  std::string large(1300 * 1024, 'c');
  // A letter that varies with its position goes in at every 4099th byte: 'a' at 0, 'r' at 4099,
  // 'i' at 8198. Without it the content would be one repeated letter, and misplaced pieces would
  // go unseen.
  for (std::size_t k = 0; k < large.size(); k += 4099) large[k] = static_cast<char>('a' + k % 26);
  packcase c({{"f", {{"same", large}, {"late", large}}}});
  bytes archive = readfile(c.archive);
  const std::uint32_t records = fixtures::field(archive, format::filesoffsetat);
  for (const std::uint32_t file : {0u, 1u}) {
    fixtures::putfield(archive, records + 32 * file + format::compressedat, 1);
    fixtures::putfield(archive, records + 32 * file + format::sizeat, 5000000);
  }
  writefile(c.archive, archive);
  std::string edited = large;
  // The edit is the very last of 1331200 bytes, so it is found only if the comparison runs to the
  // end.
  edited.back() = 'E';
  writefile(c.member("f", "late"), edited);

  EXPECT_EQ(repack(c, "nodel"), "");

  const bytes rebuilt = readfile(c.archive);
  EXPECT_EQ(filerecord(rebuilt, 0).leading, 1u);
  const auto kept = filerecord(rebuilt, 0);
  EXPECT_EQ(kept.size, 5000000u);
  // The range is taken from storedsize; the size field still claims 5000000 bytes, more than the
  // archive stores for this member.
  EXPECT_EQ(
      totext(bytes(rebuilt.begin() + kept.offset, rebuilt.begin() + kept.offset + kept.storedsize)),
      large);
  // Once an edit is found, the flag must be cleared and the size set to the real 1331200, even
  // though nearly all of the member had already matched by then.
  EXPECT_EQ(filerecord(rebuilt, 1).leading, 0u);
  EXPECT_EQ(filerecord(rebuilt, 1).size, edited.size());
  EXPECT_EQ(memberdata(rebuilt, 1), edited);
}

TEST(Repack, ArchiveWithNoFoldersKeepsItsTableBlock) {
  packcase c({});
  const bytes old = readfile(c.archive);
  EXPECT_EQ(repack(c, "del"), "");
  // With no members to place, the rebuild must match the old archive byte for byte, including its
  // length.
  EXPECT_EQ(readfile(c.archive), old);
}

// Whatever stands at ARCHIVE_temp is set aside as a name, never written
// through: the file it may lead to keeps its bytes, and the archive becomes
// a regular file of the run's own. A folder there is an error, as ever.
TEST(Repack, WhateverStandsAtTheTemporaryNameIsNeverWrittenThrough) {
  enum class planted { stalefile, hardlink, filelink, danglinglink, folder };
  const struct {
    const char* what;
    planted kind;
  } cases[] = {
      {"a stale temporary archive", planted::stalefile},
      {"a second name of another file", planted::hardlink},
      {"a link to another file", planted::filelink},
      {"a link that leads nowhere", planted::danglinglink},
      {"a folder", planted::folder},
  };
  for (const auto& p : cases) {
    packcase c({{"f", {{"a", "a"}}}});
    writefile(c.member("f", "a"), std::string("edited"));
    const bytes old = readfile(c.archive);
    const fs::path temp = c.archive.string() + "_temp";
    const fs::path other = c.dir.root() / "other.bin";
    const fs::path nowhere = c.dir.root() / "nowhere.bin";
    // Far longer than the rebuilt archive, so writing through a link or a second name would show
    // as changed bytes or a changed length.
    writefile(other, text(100000, 'L'));
    std::error_code made;
    switch (p.kind) {
      case planted::stalefile:
        writefile(temp, text(100000, 'L'));
        break;
      case planted::hardlink:
        fs::create_hard_link(other, temp, made);
        break;
      case planted::filelink:
        fs::create_symlink(other, temp, made);
        break;
      case planted::danglinglink:
        fs::create_symlink(nowhere, temp, made);
        break;
      case planted::folder:
        fs::create_directory(temp);
        break;
    }
    // The error code is set only by the two link calls; for the stale file and the folder it stays
    // clear, so those cases always run.
    if (made) continue;  // links this system cannot make (Wine cannot)

    const std::string output = repack(c, "del");

    EXPECT_EQ(readfile(other), bytes(100000, 'L')) << p.what;
    EXPECT_FALSE(fs::exists(nowhere)) << p.what;
    // A folder cannot be set aside, so the run fails before the archive is touched. The member has
    // to stay, since its edit is packed nowhere.
    if (p.kind == planted::folder) {
      EXPECT_EQ(output, "Error in writing a file: " + temp.string() + " \n");
      EXPECT_EQ(readfile(c.archive), old);
      EXPECT_TRUE(fs::is_directory(temp));
      EXPECT_TRUE(fs::exists(c.member("f", "a")));
      continue;
    }
    EXPECT_EQ(output, "") << p.what;
    // symlink_status looks at the name itself. Following links would let a link renamed over the
    // archive pass as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.archive))) << p.what;
    EXPECT_EQ(memberdata(readfile(c.archive), 0), "edited") << p.what;
    // One 2048-byte table block plus one run. Any tail left over from the 100000-byte stale file
    // would make the archive longer.
    EXPECT_EQ(readfile(c.archive).size(), 4096u) << p.what;
    // Plain exists() follows links and would call a dangling link absent, so the name itself is
    // asked for.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << p.what;
    EXPECT_FALSE(fs::exists(c.member("f", "a"))) << p.what;
  }
}

TEST(Repack, TrailingSeparatorOnTheBaseFolderIsUsedAsItStands) {
  packcase c({{"f", {{"gone", "old"}}}});
  fs::remove(c.member("f", "gone"));
  const std::string base = c.unpacked.string() + sep;
  EXPECT_EQ(repack(platform::realfilesystem(), c.archive, base, "nodel"),
            "Problem! File not exists: " + base + sep + "f" + sep + "gone \n");
}

TEST(Repack, MemberNamingTheArchiveItselfIsPackedButNeverRemoved) {
  scratch dir;
  // The "." folder makes the base folder itself hold the members, and the archive stands in that
  // same folder, so the member "data.par" and the archive being rebuilt are one file.
  const std::vector<folder> folders = {{".", {{"data.par", "stale copy"}, {"m", "member"}}}};
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive(folders));
  writefile(dir.root() / "m", std::string("member"));
  const bytes old = readfile(archive);

  EXPECT_EQ(repack(platform::realfilesystem(), archive, dir.root(), "del"), "");

  const bytes rebuilt = readfile(archive);
  // The member is read while the new archive is still being written under its temporary name, so
  // record 0 holds the complete old archive, not the "stale copy" it started with.
  EXPECT_EQ(memberdata(rebuilt, 0), std::string(old.begin(), old.end()));
  EXPECT_EQ(memberdata(rebuilt, 1), "member");
  EXPECT_FALSE(fs::exists(dir.root() / "m"));
}

TEST(Repack, MemberNamingTheTemporaryArchiveFailsTheRebuild) {
  scratch dir;
  // No such file is put in the tree. By the time the walk reaches this member, the name belongs to
  // the temporary archive of the run itself.
  const std::vector<folder> folders = {{".", {{"m", "member"}, {"data.par_temp", "mine"}}}};
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive(folders));
  writefile(dir.root() / "m", std::string("member"));
  const bytes old = readfile(archive);

  // This is a read error that ends the run, not the "File not exists" line after which a rebuild
  // goes on with the old data.
  EXPECT_EQ(repack(platform::realfilesystem(), archive, dir.root(), "del"),
            "Error in reading a file: " + (dir.root() / ".").string() + sep + "data.par_temp \n");

  EXPECT_EQ(readfile(archive), old);
  EXPECT_FALSE(fs::exists(archive.string() + "_temp"));
  EXPECT_TRUE(fs::exists(dir.root() / "m"));
}

TEST(Repack, ReadOnlyMemberIsPacked) {
  packcase c({{"f", {{"locked.bin", "read only"}}}});
  fs::permissions(c.member("f", "locked.bin"), fs::perms::owner_read, fs::perm_options::replace);
  EXPECT_EQ(repack(c, "nodel"), "");
  EXPECT_EQ(memberdata(readfile(c.archive), 0), "read only");
}

#ifndef _WIN32
// The rebuilt archive keeps the old one's access rights, and its owner and
// group where the run may set them (a run as root may); one that nobody may
// write to is left alone, as Windows leaves a read-only file.
TEST(Repack, RebuiltArchiveKeepsItsAccessRightsAndOwner) {
  const struct {
    mode_t mode;
    bool replaced;
  } cases[] = {{0600, true}, {0640, true}, {0444, false}};
  const bool root = ::geteuid() == 0;
  for (const auto& m : cases) {
    SCOPED_TRACE(std::to_string(m.mode));
    packcase c({{"f", {{"a", "a"}}}});
    writefile(c.member("f", "a"), std::string("edited"));
    const bytes old = readfile(c.archive);
    const std::string temp = c.archive.string() + "_temp";
    ASSERT_EQ(::chmod(c.archive.c_str(), m.mode), 0);
    struct stat set {};
    ASSERT_EQ(::stat(c.archive.c_str(), &set), 0);
    if ((set.st_mode & 07777) != m.mode ||
        (root && (::chown(c.archive.c_str(), 1234, 5678) != 0 ||
                  ::stat(c.archive.c_str(), &set) != 0 || set.st_uid != 1234u))) {
      GTEST_SKIP() << "this file system keeps no modes or owners (FAT, NTFS through FUSE)";
    }

    const std::string output = repack(c, "del");

    struct stat info {};
    ASSERT_EQ(::stat(c.archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, m.mode);
    if (root) {
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 5678u);
    }
    if (m.replaced) {
      EXPECT_EQ(output, "");
      EXPECT_EQ(memberdata(readfile(c.archive), 0), "edited");
      EXPECT_FALSE(fs::exists(c.member("f", "a")));
      continue;
    }
    EXPECT_EQ(output, "Error in renaming a file: " + temp + " \n");
    EXPECT_EQ(readfile(c.archive), old);
    EXPECT_EQ(memberdata(readfile(temp), 0), "edited");
    EXPECT_TRUE(fs::exists(c.member("f", "a")));
    // The rebuild left beside it has its access too.
    struct stat left {};
    ASSERT_EQ(::stat(temp.c_str(), &left), 0);
    EXPECT_EQ(left.st_mode & 07777, m.mode);
    if (root) {
      EXPECT_EQ(left.st_uid, 1234u);
    }
  }
}
#endif

// An archive named through a link is rebuilt where the link leads, its
// temporary archive beside it, and the link stays a link.
TEST(Repack, ArchiveNamedThroughALinkIsRebuiltWhereItLeads) {
  scratch dir;
  const fs::path game = dir.root() / "game";
  const fs::path links = dir.root() / "links";
  const std::vector<folder> folders = {{"f", {{"a", "old"}}}};
  fs::create_directories(game);
  writefile(game / "data.par", fixtures::buildarchive(folders));
  fixtures::unpack(folders, game / "data");
  writefile(game / "data" / "f" / "a", std::string("edited"));
  fs::create_directories(links);
  std::error_code made;
  // The target is relative to the folder that holds the link, so it must be resolved from "links",
  // not from the directory the test runs in.
  fs::create_symlink(fs::path("..") / "game" / "data.par", links / "data.par", made);
  if (made) GTEST_SKIP() << "this system cannot make links";

  EXPECT_EQ(repack(platform::realfilesystem(), links / "data.par", game / "data", "del"), "");

  EXPECT_TRUE(fs::is_symlink(links / "data.par"));
  EXPECT_EQ(fs::read_symlink(links / "data.par"), fs::path("..") / "game" / "data.par");
  // Compared with an archive built afresh from the edited content, which covers the table and the
  // padding as well as the member.
  EXPECT_EQ(readfile(game / "data.par"), fixtures::buildarchive({{"f", {{"a", "edited"}}}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(links / "data.par_temp")));
  EXPECT_FALSE(fs::exists(game / "data.par_temp"));
  EXPECT_FALSE(fs::exists(game / "data" / "f"));
}

// A member that is a link, a nested archive among them, is read through it;
// "del" removes the link, never the file it leads to.
TEST(Repack, MemberLinksAreReadThroughAndRemovedAsLinks) {
  for (const std::string removalword : {"nodel", "del"}) {
    SCOPED_TRACE(removalword);
    const std::vector<folder> inner = {{"deep", {{"leaf.txt", "old leaf"}}}};
    const std::string oldinner = [&] {
      const bytes built = fixtures::buildarchive(inner);
      return std::string(built.begin(), built.end());
    }();
    packcase c({{"f", {{"a.bin", "old a"}, {"inner.par", oldinner}}}});
    const fs::path outside = c.dir.root() / "outside";
    fs::create_directories(outside);
    writefile(outside / "a.bin", std::string("through the link"));
    writefile(outside / "inner.par", std::vector<std::uint8_t>(oldinner.begin(), oldinner.end()));
    // Creating a link fails when the name is taken, so the unpacked files have to go first.
    fs::remove(c.member("f", "a.bin"));
    fs::remove(c.member("f", "inner.par"));
    std::error_code made;
    fs::create_symlink(outside / "a.bin", c.member("f", "a.bin"), made);
    if (made) GTEST_SKIP() << "this system cannot make links";
    // Without an error code this call throws on failure; it is reached only once the first link
    // has shown that links can be made here.
    fs::create_symlink(outside / "inner.par", c.member("f", "inner.par"));
    // The unpacked folder stands beside the link, not beside the file it leads to. The nested
    // rebuild has to pair the two and still write its result to the target outside.
    const fs::path innerfolder = c.member("f", "inner.par_folder");
    fixtures::unpack(inner, innerfolder);
    writefile(innerfolder / "deep" / "leaf.txt", std::string("new leaf"));
    const bytes newinner = fixtures::buildarchive({{"deep", {{"leaf.txt", "new leaf"}}}});

    EXPECT_EQ(repack(c, removalword), "");

    const bytes rebuilt = readfile(c.archive);
    EXPECT_EQ(memberdata(rebuilt, 0), "through the link");
    EXPECT_EQ(memberdata(rebuilt, 1), std::string(newinner.begin(), newinner.end()));
    EXPECT_EQ(totext(readfile(outside / "a.bin")), "through the link");
    EXPECT_EQ(readfile(outside / "inner.par"), newinner);
    EXPECT_FALSE(fs::exists(outside / "inner.par_temp"));
    for (const char* name : {"a.bin", "inner.par"}) {
      const fs::path member = c.member("f", name);
      EXPECT_EQ(fs::is_symlink(member), removalword == "nodel") << name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(member.string() + "_temp"))) << name;
    }
  }
}

// A rebuild that fails leaves the archive and the tree exactly as they were.
struct failurecase {
  const char* what;
  // The operation and the end of the path together pick the calls that fail. "data.par" does not
  // match "data.par_temp", so the old archive and the temporary one can fail separately.
  const char* operation;
  const char* pathending;
  const char* message;  // followed by the path the failure concerns
  // The name shown in the message: "b.bin" is looked up among the members, the others beside the
  // archive.
  const char* reported;
};

// Files whose every read fails (those whose path ends in `ending`, none for
// an empty one), below the seam: whichever code reads them,
// the tool itself or the copy an output file makes on its own.
class unreadablefiles final : public platform::forwardingfilesystem {
 public:
  unreadablefiles(platform::filesystem& inner, std::string ending)
      : forwardingfilesystem(inner), ending_(std::move(ending)) {}
  platform::openedfile openstatus(const std::string& path) override {
    platform::openedfile opened = inner_.openstatus(path);
    if (opened.file && !ending_.empty() && path.ends_with(ending_))
      opened.file = std::make_unique<failingreads>();
    return opened;
  }
  // Members are looked up by their whole paths, so that each is opened above.
  std::unique_ptr<platform::folderhandle> openfolder(const std::string& path) override {
    return std::make_unique<platform::pathfolder>(*this, path);
  }

 private:
  struct failingreads final : platform::inputfile {
    bool readexact(std::uint64_t, std::span<std::uint8_t>) override { return false; }
  };
  std::string ending_;
};

TEST(Repack, FailedRebuildChangesNothing) {
  const failurecase cases[] = {
      {"member cannot be opened", "openstatus", "b.bin", "Error in reading a file: ", "b.bin"},
      {"member read fails", "read", "b.bin", "Error in reading a file: ", "b.bin"},
      {"temporary not created", "create", "_temp", "Error in writing a file: ", "data.par_temp"},
      {"write fails", "write", "_temp", "Error in writing a file: ", "data.par_temp"},
      {"flush fails", "flush", "_temp", "Error in writing a file: ", "data.par_temp"},
      {"archive unreadable", "read", "data.par", "Error in reading a file: ", "data.par"},
  };
  for (const auto& f : cases) {
    packcase c({{"f", {{"a.bin", "a"}, {"b.bin", text(5000, 'b')}}}});
    writefile(c.member("f", "a.bin"), std::string("edited"));
    const bytes old = readfile(c.archive);
    // A file that cannot be read fails below the seam, in the copies too.
    const bool reads = std::string_view(f.operation) == "read";
    unreadablefiles below(platform::realfilesystem(), reads ? f.pathending : "");
    faultinjection faulty(
        below, failwhere([&](std::string_view operation, const std::string& path) {
          return !reads && operation == f.operation && path.ends_with(f.pathending);
        }));
    const std::string reportedpath = std::string(f.reported) == "b.bin"
                                         ? c.member("f", "b.bin")
                                         : (c.dir.root() / f.reported).string();

    EXPECT_EQ(repack(faulty, c.archive, c.unpacked, "del"), f.message + reportedpath + " \n")
        << f.what;
    EXPECT_EQ(readfile(c.archive), old) << f.what;
    EXPECT_FALSE(fs::exists(c.archive.string() + "_temp")) << f.what;
    EXPECT_TRUE(fs::exists(c.member("f", "a.bin"))) << f.what;
    EXPECT_TRUE(fs::exists(c.member("f", "b.bin"))) << f.what;
  }
}

TEST(Repack, FailedRenameKeepsTheRebuildUnderTheTemporaryName) {
  packcase c({{"f", {{"a.bin", "a"}}}});
  writefile(c.member("f", "a.bin"), std::string("edited"));
  const bytes old = readfile(c.archive);
  faultinjection faulty(platform::realfilesystem(),
                        failwhere([](std::string_view operation, const std::string&) {
                          // Fails the last step, when the temporary archive takes the real name.
                          // Unlike the failures above, the finished rebuild is kept, and the
                          // message names where it is.
                          return operation == "commit";
                        }));
  const std::string temp = c.archive.string() + "_temp";
  EXPECT_EQ(repack(faulty, c.archive, c.unpacked, "del"),
            "Error in renaming a file: " + temp + " \n");
  EXPECT_EQ(readfile(c.archive), old);
  EXPECT_EQ(memberdata(readfile(temp), 0), "edited");
  EXPECT_TRUE(fs::exists(c.member("f", "a.bin")));
}

TEST(Repack, FailedNestedRebuildLeavesItsParentToPackTheOldOne) {
  nestedcase n;
  const bytes oldinner = readfile(n.innerpath());
  faultinjection faulty(platform::realfilesystem(),
                        failwhere([](std::string_view operation, const std::string& path) {
                          return operation == "openstatus" && path.ends_with("leaf.txt");
                        }));
  // One failure gives one line: the inner rebuild stops at leaf.txt, while the two archives around
  // it are still rebuilt and report nothing.
  const std::string output = repack(faulty, n.top->archive, n.top->unpacked, "del");
  EXPECT_EQ(output,
            "Error in reading a file: " + (n.innerfolder() / "deep" / "leaf.txt").string() + " \n");
  // The edit stays in the tree; the outer archive packed the old inner archive
  // like any member, so that file could go.
  EXPECT_TRUE(fs::exists(n.innerfolder() / "deep" / "leaf.txt"));
  EXPECT_FALSE(fs::exists(n.innerpath().string() + "_temp"));
  const std::string outertext = memberdata(readfile(n.top->archive), 0);
  EXPECT_EQ(memberdata(bytes(outertext.begin(), outertext.end()), 0),
            std::string(oldinner.begin(), oldinner.end()));
  // The nested archive stays beside its folder, so a later run can finish the job.
  EXPECT_EQ(readfile(n.innerpath()), oldinner);
  // The folder of outer.par still holds the inner archive and its edited leaf, so outer.par stays
  // beside it.
  EXPECT_TRUE(fs::exists(n.outerpath()));
}

TEST(Repack, NestedArchiveStaysWhileItsFolderStays) {
  for (const fixtures::shape made : {fixtures::shape::plain, fixtures::shape::game}) {
    nestedcase n(made);
    // This one file holds up a whole chain: its folder cannot be emptied, so inner.par stays, so
    // the folder of outer.par stays, and so does outer.par. Packed members along the way, such as
    // leaf.txt and note.txt, are still removed.
    writefile(n.innerfolder() / "unlisted.txt", std::string("no table lists me"));
    EXPECT_EQ(repack(*n.top, "del"), "");
    EXPECT_EQ(memberdata(readfile(n.innerpath()), 0), "new leaf, longer than before");
    EXPECT_TRUE(fs::exists(n.innerfolder() / "unlisted.txt"));
    EXPECT_FALSE(fs::exists(n.innerfolder() / "deep"));
    // So do the archives that hold it, up to the one named on the command line.
    EXPECT_TRUE(fs::exists(n.outerpath()));
    EXPECT_FALSE(fs::exists(n.outerfolder() / "mid" / "note.txt"));
  }
}

// A lookup that fails is neither "there" nor "not there": it is reported,
// and whatever hangs on it is neither removed nor taken as absent.
TEST(Repack, FailedLookupsBeforeRemovalsAreReported) {
  struct {
    const char* what;
    bool nestedfolder;      // the folder of outer.par, else the top folder
    const char* operation;  // the lookup that fails
    int failingcall;        // which lookup of that folder fails, counting from 1
  } cases[] = {
      {"a packed folder", false, "exists", 1},
      {"a nested archive's folder", true, "status", 1},
  };
  for (const auto& c : cases) {
    nestedcase n;
    int calls = 0;
    const std::string folder =
        c.nestedfolder ? n.outerfolder().string() : (n.top->unpacked / "top").string();
    faultinjection faulty(platform::realfilesystem(),
                          failwhere([&](std::string_view operation, const std::string& path) {
                            // The counter moves only when both the operation and the path match,
                            // because && stops early. Later lookups of the same folder count past
                            // the chosen one and succeed.
                            return operation == c.operation && path == folder &&
                                   ++calls == c.failingcall;
                          }));
    EXPECT_EQ(repack(faulty, n.top->archive, n.top->unpacked, "del"),
              "Error in reading a file: " + folder + " \n")
        << c.what;
    EXPECT_TRUE(fs::exists(folder)) << c.what;
    // When the lookup of the top folder fails, outer.par has already been packed and removed and
    // just the folder is left. When the lookup of its own unpacked folder fails, outer.par must
    // stay beside it.
    EXPECT_EQ(fs::exists(n.outerpath()), c.nestedfolder) << c.what;
    // These lookups come after the new archive is in place, so the failure costs a removal but not
    // the rebuild: the edit is found at the deepest level.
    const std::string outertext = memberdata(readfile(n.top->archive), 0);
    const std::string innertext = memberdata(bytes(outertext.begin(), outertext.end()), 0);
    EXPECT_EQ(memberdata(bytes(innertext.begin(), innertext.end()), 0),
              "new leaf, longer than before")
        << c.what;
  }
}

// The lookup of "outer.par_folder" is a read of the folder that holds
// outer.par: that folder is named, not a "_folder" path the user never made.
TEST(Repack, FolderLookupFailureIsReportedNotTakenAsAbsent) {
  nestedcase n;
  const bytes old = readfile(n.top->archive);
  faultinjection faulty(platform::realfilesystem(),
                        failwhere([](std::string_view operation, const std::string& path) {
                          // This lookup decides whether outer.par is a nested archive to rebuild
                          // first. Taking a failure as "no folder" would pack the old outer.par
                          // and then delete it, so the run has to stop with the top archive
                          // unchanged.
                          return operation == "exists" && path.ends_with("outer.par_folder");
                        }));
  EXPECT_EQ(repack(faulty, n.top->archive, n.top->unpacked, "del"),
            "Error in reading a file: " + n.outerpath().parent_path().string() + " \n");
  EXPECT_EQ(readfile(n.top->archive), old);
  EXPECT_TRUE(fs::exists(n.outerpath()));
}

// f holds a.txt, inner.par and b.txt, g holds d.txt; inner.par holds x.txt
// and y.txt in n, unpacked beside it into inner.par_folder.
struct walkcase {
  walkcase() {
    const std::vector<folder> inner = {{"n", {{"x.txt", "old x"}, {"y.txt", "old y"}}}};
    const auto innerarchive = fixtures::buildarchive(inner);
    top = std::make_unique<packcase>(
        std::vector<folder>{{"f",
                             {{"a.txt", "old a"},
                              {"inner.par", std::string(innerarchive.begin(), innerarchive.end())},
                              {"b.txt", "old b"}}},
                            {"g", {{"d.txt", "old d"}}}});
    fixtures::unpack(inner, innerfolder());
  }
  std::string member(const std::string& folder, const std::string& file) const {
    return top->member(folder, file);
  }
  std::string nested(const std::string& file) const {
    return (innerfolder() / "n" / file).string();
  }
  fs::path innerpath() const { return top->unpacked / "f" / "inner.par"; }
  fs::path innerfolder() const { return innerpath().string() + "_folder"; }
  std::unique_ptr<packcase> top;
};

// Every nested archive is rebuilt whole, with all it prints, before the
// archive that holds it is packed: its lines come first, whatever the place
// of its member in the tables.
TEST(Repack, NestedArchiveIsRebuiltWholeBeforeItsParentIsPacked) {
  for (const char* word : {"nodel", "del"}) {
    SCOPED_TRACE(word);
    walkcase w;
    const std::vector<std::string> gone = {w.nested("x.txt"), w.member("f", "a.txt"),
                                           w.member("f", "b.txt"), w.member("g", "d.txt")};
    for (const std::string& path : gone) fs::remove(path);
    // --status prints its lines in the same order.
    std::ostringstream status;
    cli::run({"velkor", "--status", w.top->archive.string(), w.top->unpacked.string()},
             platform::realfilesystem(), status);
    std::string missing;
    for (const std::string& path : gone) missing += "missing " + path + "\n";
    EXPECT_EQ(status.str(), missing + "0 changed, 4 missing, 0 not packed, 2 unchanged\n");
    std::string expected;
    for (const std::string& path : gone) {
      expected += "Problem! File not exists: " + path + " \n";
      if (std::string(word) == "del") expected += "Error in deleting a file: " + path + " \n";
    }
    EXPECT_EQ(repack(*w.top, word), expected);
    const std::string packedinner = memberdata(readfile(w.top->archive), 1);
    const bytes inner(packedinner.begin(), packedinner.end());
    EXPECT_EQ(memberdata(inner, 0), "old x");
    EXPECT_EQ(memberdata(inner, 1), "old y");
    // With "del" the nested archive left with its emptied folder.
    EXPECT_EQ(fs::exists(w.innerpath()), std::string(word) == "nodel");
  }
}

// "del" removes nothing until the archive named on the command line has
// taken the old one's place: a nested archive's folder, edits and all, stays
// whenever the outermost rebuild fails, before or after the nested member.
TEST(Repack, FailedOuterRebuildRemovesNothingNestedOrNot) {
  const struct {
    const char* what;
    const char* operation;
    const char* pathending;
    std::string line;   // followed by the path it names and " \n"
    const char* named;  // a member of f, or the outer temporary archive
  } cases[] = {
      {"member before the nested one unreadable", "openstatus", "a.txt",
       "Error in reading a file: ", "a.txt"},
      {"member after it unreadable", "openstatus", "b.txt", "Error in reading a file: ", "b.txt"},
      {"a full disk", "write", "data.par_temp", "Error in writing a file: ", "data.par_temp"},
      {"the archive held open", "commit", "data.par_temp",
       "Error in renaming a file: ", "data.par_temp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    walkcase w;
    writefile(w.nested("x.txt"), std::string("my edit, hours of work"));
    const bytes old = readfile(w.top->archive);
    std::map<std::string, std::string> before;
    for (const auto& [name, what] : snapshot(w.top->unpacked)) before[name] = "";
    faultinjection faulty(platform::realfilesystem(),
                          failwhere([&](std::string_view operation, const std::string& path) {
                            return operation == c.operation && path.ends_with(c.pathending);
                          }));
    const std::string named = std::string(c.named) == "data.par_temp"
                                  ? w.top->archive.string() + "_temp"
                                  : w.member("f", c.named);

    EXPECT_EQ(repack(faulty, w.top->archive, w.top->unpacked, "del"), c.line + named + " \n");

    EXPECT_EQ(readfile(w.top->archive), old);
    std::map<std::string, std::string> after;
    for (const auto& [name, what] : snapshot(w.top->unpacked)) after[name] = "";
    EXPECT_EQ(after, before);
    const bytes edit = readfile(w.nested("x.txt"));
    EXPECT_EQ(std::string(edit.begin(), edit.end()), "my edit, hours of work");
  }
}

// A nested member saved again after its archive was rebuilt, while the
// outer one is still being packed, stays with its line, and so do its
// folder and its archive; everything else goes once the outer archive is in
// place.
TEST(Repack, NestedMemberSavedWhileItsParentIsPackedStays) {
  walkcase w;
  int commits = 0;
  faultinjection editing(platform::realfilesystem(),
                         hookbefore([&](std::string_view operation, const std::string&) {
                           if (operation != "commit" || ++commits != 2) return;
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           writefile(w.nested("y.txt"), std::string("saved y"));
                         }));
  EXPECT_EQ(repack(editing, w.top->archive, w.top->unpacked, "del"),
            "Error in deleting a file: " + w.nested("y.txt") + " \n");
  const std::string packedinner = memberdata(readfile(w.top->archive), 1);
  EXPECT_EQ(memberdata(bytes(packedinner.begin(), packedinner.end()), 1), "old y");
  EXPECT_EQ(totext(readfile(w.nested("y.txt"))), "saved y");
  EXPECT_FALSE(fs::exists(w.nested("x.txt")));
  EXPECT_TRUE(fs::exists(w.innerpath()));
  EXPECT_FALSE(fs::exists(w.member("f", "a.txt")));
  EXPECT_FALSE(fs::exists(w.member("g", "d.txt")));
  EXPECT_FALSE(fs::exists(w.top->unpacked / "g"));
}

}  // namespace
}  // namespace velkor::testing
