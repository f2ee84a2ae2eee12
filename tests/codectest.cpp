/*
 * Pins the byte-level rules of the archive format: how a four-byte field is read and written,
 * where a name in a fixed slot ends, and how a size is rounded up.
 */
#include <gtest/gtest.h>

#include "format/codec.h"
#include "format/layout.h"

using namespace velkor::format;

TEST(Codec, FieldsAreBigEndianWithoutSignSpill) {
  // 0x80 and 0xFF have their top bit set: widened as signed values they would fill the higher bits
  // with ones.
  const std::uint8_t bytes[] = {0x80, 0xFF, 0x01, 0x02};
  EXPECT_EQ(readfield(bytes), 0x80FF0102u);
  const std::uint8_t five[] = {0, 0, 0, 5};
  EXPECT_EQ(readfield(five), 5u);
  EXPECT_EQ(fieldbytes(2048), (std::array<std::uint8_t, 4>{0, 0, 8, 0}));
}

TEST(Codec, EncodeThenDecodeIsIdentity) {
  for (const std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(readfield(fieldbytes(value).data()), value);
  }
}

TEST(Codec, NameStopsAtZeroByteOrAfterSixtyThreeBytes) {
  std::uint8_t slot[64] = {};
  EXPECT_EQ(tostring(slot, 64), "");
  const std::string high = "caf\xC3\xA9.bin";
  std::copy(high.begin(), high.end(), slot);
  EXPECT_EQ(tostring(slot, 64), high);
  std::fill(std::begin(slot), std::end(slot), 'a');
  EXPECT_EQ(tostring(slot, 64), std::string(63, 'a'));
}

TEST(Layout, RoundUpTo2048) {
  struct {
    std::uint64_t in, out;
  } cases[] = {{0, 0},       {1, 2048},    {2047, 2048},
               {2048, 2048}, {2049, 4096}, {0xFFFFFFFF, 0x100000000}};
  // The last case needs a 64-bit result, as 32 bits would wrap it to 0.
  for (const auto& c : cases) EXPECT_EQ(roundup(c.in), c.out) << c.in;
}
