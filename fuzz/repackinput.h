// One fuzz input, run whole: the bytes become an archive, a small unpacked
// tree is laid out for whatever names its tables hold, and the archive is
// repacked with "nodel" and then with "del", all inside a scratch folder. An
// input that starts with "G" instead chooses a game-shaped archive and its
// tree, nested archives, "." records and what stands at "_folder" names
// included, to generate and repack the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace velkor::fuzzing {

// Uses `scratch`/run for the run and keeps `scratch`/outside as a witness.
// Empty when all went as it must; otherwise what went wrong, such as a file
// outside the run's folder that changed.
std::string repackinput(std::span<const std::uint8_t> input, const std::filesystem::path& scratch);

}  // namespace velkor::fuzzing
