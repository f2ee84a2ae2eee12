// The archive read through a window ahead gives exactly the bytes, and the
// failures, that reading it straight gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "unpack/readahead.h"

namespace velkor::testing {
namespace {

// An archive in memory that counts its reads.
class memoryfile final : public platform::inputfile {
 public:
  explicit memoryfile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    ++reads;
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
    if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
  }
  int reads = 0;

 private:
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
  return bytes;
}

TEST(ReadAhead, SameBytesAndFailuresAsTheArchive) {
  constexpr std::size_t window = unpack::readahead::windowsize;
  const std::size_t length = 3 * window + 1000;
  memoryfile straight(counting(length));
  memoryfile behind(counting(length));
  unpack::readahead ahead(behind, length);
  std::mt19937_64 random(7);
  // Reads one after another, as members lie, then anywhere: across the
  // window's end, at and past the archive's end, large and empty ones.
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  for (std::uint64_t at = 0; at < length; at += 2048) reads.emplace_back(at, 1000);
  for (const auto& [at, size] :
       std::vector<std::pair<std::uint64_t, std::size_t>>{{window - 10, 20},
                                                          {length - 5, 5},
                                                          {length - 5, 6},
                                                          {length, 0},
                                                          {length, 1},
                                                          {length + 1, 0},
                                                          {10, unpack::readahead::smallread + 1},
                                                          {0, 0}}) {
    reads.emplace_back(at, size);
  }
  for (int k = 0; k < 2000; ++k) {
    const std::uint64_t at = random() % (length + 10);
    reads.emplace_back(
        at, static_cast<std::size_t>(random() % 3 == 0 ? random() % 100000 : random() % 3000));
  }
  for (const auto& [at, size] : reads) {
    std::vector<std::uint8_t> want(size, 0xAA);
    std::vector<std::uint8_t> got(size, 0xAA);
    const bool read = straight.readexact(at, want);
    ASSERT_EQ(ahead.readexact(at, got), read) << at << "+" << size;
    if (read) {
      ASSERT_EQ(got, want) << at << "+" << size;
    }
  }
}

TEST(ReadAhead, MembersOneAfterAnotherCostOneReadAWindow) {
  constexpr std::size_t window = unpack::readahead::windowsize;
  memoryfile archive(counting(4 * window));
  unpack::readahead ahead(archive, 4 * window);
  std::vector<std::uint8_t> member(1500);
  for (std::uint64_t at = 0; at + member.size() <= 4 * window; at += 2048) {
    ASSERT_TRUE(ahead.readexact(at, member));
  }
  // A member that straddles a window's end starts the next window.
  EXPECT_LE(archive.reads, 5);
}

TEST(ReadAhead, FailedReadOfTheArchiveFailsTheRead) {
  memoryfile archive(counting(1000));
  // The archive said to be longer than it is, as one cut short meanwhile.
  unpack::readahead ahead(archive, 5000);
  std::vector<std::uint8_t> member(10);
  EXPECT_FALSE(ahead.readexact(0, member));
  EXPECT_FALSE(ahead.readexact(990, member));
}

}  // namespace
}  // namespace velkor::testing
