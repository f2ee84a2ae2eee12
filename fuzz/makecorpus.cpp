// Writes the fuzz seeds: small archives of the project's own making, each
// reaching a different path of the repack once laid out.
#include <filesystem>
#include <iostream>

#include "format/layout.h"
#include "tools/fixture.h"

namespace fs = std::filesystem;
using velkor::fixtures::buildarchive;
using velkor::fixtures::folder;
using bytes = std::vector<std::uint8_t>;

namespace {

bytes uncovered() {
  bytes archive = buildarchive({{"f", {{"walked", "w"}, {"left", "not walked"}}}});
  const std::uint32_t record = velkor::fixtures::field(archive, velkor::format::foldersoffsetat);
  velkor::fixtures::putfield(archive, record + velkor::format::localcountat, 1);
  return archive;
}

bytes overlapping() {
  bytes archive = buildarchive({{"a", {{"one", "1"}, {"two", "22"}}}, {"b", {{"three", "333"}}}});
  const std::uint32_t second =
      velkor::fixtures::field(archive, velkor::format::foldersoffsetat) + 32;
  velkor::fixtures::putfield(archive, second + velkor::format::localindexat, 0);
  return archive;
}

// The fuzz harness leaves a member out of the tree under the folders named
// by bits of its record's byte 16: here the member both folders cover is
// found under the first and missing under the second.
bytes overlappingmissing() {
  bytes archive = overlapping();
  archive[velkor::fixtures::field(archive, velkor::format::filesoffsetat) + 16] |= 0x02;
  return archive;
}

// A generated tree's choices: "G", then bytes from a fixed sequence.
bytes generated(std::uint32_t seed) {
  bytes input = {'G'};
  for (int k = 0; k < 96; ++k) {
    seed = seed * 1664525u + 1013904223u;
    input.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: makecorpus FOLDER\n";
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  const std::vector<std::pair<const char*, bytes>> seeds = {
      {"empty", buildarchive({})},
      {"boundaries",
       buildarchive({{"alpha", {{"zero", ""}, {"one", "1"}, {"full", std::string(2048, 'F')}}},
                     {"beta", {{"over", std::string(2049, 'O')}}}})},
      {"nested", buildarchive({{"top", {{"inner.par", "old"}, {"note.txt", "n"}}}})},
      {"itself", buildarchive({{".", {{"data.par", "stale"}, {"data.par_temp", "t"}}}})},
      {"paths", buildarchive({{"", {{"a/b", "x"}, {".", "y"}}}, {"a", {{"b_folder", "z"}}}})},
      {"uncovered", uncovered()},
      {"overlapping", overlapping()},
      {"overlapping-missing", overlappingmissing()},
      // Refused, but one mutation away from names the fuzzer should try.
      {"escape", buildarchive({{"../outside", {{"witness", "w"}}}, {"/tmp", {{"x", "x"}}}})},
      // Game-shaped trees, generated from the choices the bytes make.
      {"generated-1", generated(1)},
      {"generated-2", generated(2)},
      {"generated-3", generated(3)},
      {"generated-4", generated(4)},
  };
  for (const auto& [name, archive] : seeds) {
    velkor::fixtures::writefile(out / (std::string(name) + ".par"), archive);
  }
  return 0;
}
