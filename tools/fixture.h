// Builds archives and unpacked trees of the project's own making, for the
// sample, the tests, the benchmark and the fuzz seeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace velkor::fixtures {

struct member {
  std::string name;
  std::string content;
};

struct folder {
  std::string name;
  std::vector<member> files;
};

// What an archive holds beside the fields the tool reads.
enum class shape {
  // Markers in every file record's last 16 bytes, which a rebuild must
  // leave alone.
  plain,
  // As the game's archives are: "PARC" and version words in bytes 0 to 15,
  // each folder record's subfolder count and first subfolder index at +0
  // and +4 (folders nest by their names: "." or "" holds "models", which
  // holds "models/sub"), a date at +28 of every record, and every member but
  // a nested archive (a name ending in ".par") stored compressed: 0x80000000
  // at +0, the unpacked size at +4, and stored bytes of their own, which the
  // unpacked tree never holds (it holds the member as `content` gives it).
  game,
};

// An archive laid out as the tool writes one: header, name slots, folder
// table, file table, then each member's stored bytes at a 2048-byte boundary.
// The folders are recorded as listed: a game-shaped archive lists "." first.
std::vector<std::uint8_t> buildarchive(const std::vector<folder>& folders,
                                       shape made = shape::plain);

// The bytes a game-shaped archive stores for a member of this content: not
// the content, and of another length.
std::string compressedform(const std::string& content);

// Writes base/folder/file for every member.
void unpack(const std::vector<folder>& folders, const std::filesystem::path& base);

void writefile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writefile(const std::filesystem::path& path, const std::string& text);
std::vector<std::uint8_t> readfile(const std::filesystem::path& path);

// What one file record of an archive says, read straight from its bytes.
struct record {
  std::uint32_t leading = 0;
  std::uint32_t size = 0;        // the member's size
  std::uint32_t storedsize = 0;  // how many bytes its data takes in the archive
  std::uint32_t offset = 0;
};

std::uint32_t field(const std::vector<std::uint8_t>& archive, std::uint64_t offset);
void putfield(std::vector<std::uint8_t>& archive, std::uint64_t offset, std::uint32_t value);
record filerecord(const std::vector<std::uint8_t>& archive, std::uint32_t file);
// The bytes a file record points at, as long as its size says: the member
// itself, once a rebuild stored it as it is.
std::string memberdata(const std::vector<std::uint8_t>& archive, std::uint32_t file);
// The bytes a file record points at, as long as its stored size says.
std::string storeddata(const std::vector<std::uint8_t>& archive, std::uint32_t file);

// An archive held in memory, read like a file.
class memoryfile final : public platform::inputfile {
 public:
  explicit memoryfile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::uint64_t length() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace velkor::fixtures
