// The bytes question: which members hold an archive of their own.
#include <gtest/gtest.h>

#include "format/nested.h"
#include "tools/fixture.h"

namespace velkor::testing {
namespace {

using namespace velkor::format;
using fixtures::buildarchive;

// Built from a range, the string keeps the zero bytes that a C string would end at.
std::string asmember(const std::vector<fixtures::folder>& folders) {
  const auto bytes = buildarchive(folders);
  return {bytes.begin(), bytes.end()};
}

const std::string inner = asmember({{"sounds", {{"shot.wav", "bang"}}}});

// file is the member's index in the parent's file table. The parent's own tables must be readable;
// the check on them is an EXPECT because ASSERT cannot be used in a function that returns a value.
nestedkind kindof(std::vector<std::uint8_t> bytes, std::uint32_t file, int depth) {
  fixtures::memoryfile archive(bytes);
  const auto read = readtables(archive, bytes.size());
  EXPECT_EQ(read.result, readoutcome::ok);
  return nestedarchive(archive, bytes.size(), read.tables, file, depth).kind;
}

// Only the ending counts: ".par" alone is enough, while "par" lacks the dot.
TEST(Nested, NameEndsInParInAnyCase) {
  for (const char* name : {"a.par", "A.PAR", "b.Par", ".par"}) EXPECT_TRUE(nestedname(name));
  for (const char* name : {"a.parx", "a.pa", "par", "a.par.bak", ""})
    EXPECT_FALSE(nestedname(name));
}

TEST(Nested, AsksTheBytesTheNameAndTheFlag) {
  // File records are 32 bytes each, so file 1 starts 32 bytes into the table.
  const auto filesat = [](const std::vector<std::uint8_t>& bytes, std::uint32_t file) {
    return fixtures::field(bytes, filesoffsetat) + 32u * file;
  };
  // leading is the value put in the member's compressed field. The depth cases sit on both sides
  // of the limit: maxnesting - 1 is still nested, maxnesting is too deep.
  struct {
    const char* what;
    std::string name;
    std::string content;
    std::uint32_t leading;
    int depth;
    nestedkind expected;
  } cases[] = {
      {"an archive", "inner.par", inner, 0, 0, nestedkind::nested},
      {"any case", "INNER.PAR", inner, 0, 0, nestedkind::nested},
      {"other name", "inner.bin", inner, 0, 0, nestedkind::plain},
      {"compressed", "inner.par", inner, 1, 0, nestedkind::plain},
      {"no tables", "inner.par", std::string(100, 'x'), 0, 0, nestedkind::plain},
      {"empty", "inner.par", "", 0, 0, nestedkind::plain},
      {"at the deepest", "inner.par", inner, 0, maxnesting - 1, nestedkind::nested},
      {"too deep", "inner.par", inner, 0, maxnesting, nestedkind::toodeep},
      {"a folder ..", "inner.par", asmember({{"..", {{"x", "x"}}}}), 0, 0, nestedkind::leadsout},
      {"a name ../x", "inner.par", asmember({{"g", {{"../x", "x"}}}}), 0, 0, nestedkind::leadsout},
  };
  for (const auto& c : cases) {
    auto bytes = buildarchive({{"f", {{"note", "n"}, {c.name, c.content}}}});
    // Only the field changes, not the content: in the "compressed" case the bytes are still a
    // valid archive, so the flag alone makes it plain.
    fixtures::putfield(bytes, filesat(bytes, 1) + compressedat, c.leading);
    EXPECT_EQ(kindof(bytes, 1, c.depth), c.expected) << c.what;
  }
}

TEST(Nested, DataMustLieStrictlyInsideTheParentsData) {
  // A record pointing back at its own archive's start: its tables check out,
  // and taking it for nested would unpack the archive inside itself forever.
  auto bytes = buildarchive({{"f", {{"self.par", "x"}}}});
  const std::uint32_t record = fixtures::field(bytes, filesoffsetat);
  fixtures::putfield(bytes, record + dataoffsetat, 0);
  // Offset 0 with the full size makes the member span its whole parent, header and tables
  // included.
  fixtures::putfield(bytes, record + storedsizeat, static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(kindof(bytes, 0, 0), nestedkind::outside);
}

TEST(Nested, MemberBytesStopAtTheMembersEnd) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  fixtures::memoryfile file(bytes);
  // The member covers bytes 2 to 4 of the file, which hold 3, 4 and 5.
  memberbytes member(file, 2, 3);
  std::vector<std::uint8_t> into(3);
  ASSERT_TRUE(member.readexact(0, into));
  EXPECT_EQ(into, (std::vector<std::uint8_t>{3, 4, 5}));
  std::vector<std::uint8_t> past(2);
  // Two bytes from member offset 2 would be 5 and 6. The file does hold both, so it is the
  // member's end, not the file's, that must stop the read.
  EXPECT_FALSE(member.readexact(2, past));
}

}  // namespace
}  // namespace velkor::testing
