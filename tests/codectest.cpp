#include <gtest/gtest.h>

#include "format/codec.h"
#include "format/layout.h"

using namespace velkor::format;

TEST(Codec, DecodesBigAndLittleEndianWithoutSignSpill) {
  const std::uint8_t bytes[] = {0x80, 0xFF, 0x01, 0x02};
  EXPECT_EQ(makedata(bytes, 4, bigendian), 0x80FF0102u);
  EXPECT_EQ(makedata(bytes, 4, littleendian), 0x0201FF80u);
  EXPECT_EQ(makedata(bytes, 2, bigendian), 0x80FFu);
  EXPECT_EQ(makedata(bytes, 2, littleendian), 0xFF80u);
}

TEST(Codec, CountFieldIsBigEndian) {
  const std::uint8_t five[] = {0, 0, 0, 5};
  const std::uint8_t reversed[] = {5, 0, 0, 0};
  EXPECT_EQ(makedata(five, 4, bigendian), 5u);
  EXPECT_EQ(makedata(reversed, 4, bigendian), 5u << 24);
}

TEST(Codec, EncodesMostSignificantFirst) {
  EXPECT_EQ(getdata(2048, 4), (std::vector<std::uint8_t>{0, 0, 8, 0}));
  EXPECT_EQ(getdata(0, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(getdata(0x12345678, 2), (std::vector<std::uint8_t>{0x56, 0x78}));
  EXPECT_TRUE(getdata(1, 3).empty());
}

TEST(Codec, EncodeThenDecodeIsIdentity) {
  for (const std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(makedata(getdata(value, 4).data(), 4, bigendian), value);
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
  for (const auto& c : cases) EXPECT_EQ(roundup(c.in), c.out) << c.in;
}
