/*
 * Builds archives in memory, byte by byte, and reads their fields and member data back out of such
 * bytes. The layout is worked out from the folder and file counts before anything is written:
 * header, name slots, folder records, file records, then the data at a rounded offset. Tables are
 * filled in place, while member data is appended, so the buffer's current length serves as the
 * next member's offset. The readers find the file records through the offset in the header, not by
 * recomputing the layout, so they follow a header that was changed afterwards. Further helpers
 * move whole files to and from disk and lay the same folders out as loose files.
 */
#include "tools/fixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "format/codec.h"
#include "format/layout.h"
#include "tree/tree.h"

namespace velkor::fixtures {

namespace {

using namespace velkor::format;

void putname(std::vector<std::uint8_t>& bytes, std::uint64_t slot, const std::string& name) {
  // The slot must already exist in the buffer. A shorter name leaves the rest of its slot at zero;
  // one that fills the slot has no closing zero, and a longer one is cut.
  const std::uint64_t at = namesat + nameslotsize * slot;
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), nameslotsize),
              bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr std::uint32_t compressedflag = 0x80000000;
// Folder and file records of the game shape both keep their date at this offset; the plain shape
// puts a per-file number there in its file records.
constexpr std::uint32_t dateat = 28;
// 2004-01-01 and a minute more for each record.
constexpr std::uint32_t firstdate = 1072915200;

// The header's first 16 bytes: a game-shaped archive's tag and version words.
void putmagic(std::vector<std::uint8_t>& bytes, shape made) {
  if (made == shape::plain) {
    const std::string magic = "VLKRFIXTURE";
    std::copy(magic.begin(), magic.end(), bytes.begin());
    return;
  }
  const std::string magic = "PARC";
  std::copy(magic.begin(), magic.end(), bytes.begin());
  putfield(bytes, 4, 0x00020001);
  putfield(bytes, 8, 0x00000001);
  putfield(bytes, 12, 0x00000000);
}

// Folder `index`'s subfolders: the records one level deeper whose names
// start with its own parts, by the first index and how many there are.
std::pair<std::uint32_t, std::uint32_t> subfolders(const std::vector<folder>& folders,
                                                   std::size_t index) {
  const std::vector<std::string> parent = tree::folderparts(folders[index].name);
  // With the parts {a}, {a,b}, {a,b,c} and {a,d}, index 0 gives first 1 and count 2, because
  // {a,b,c} is two levels down. A folder with no subfolders gives {0, 0}, so first has a meaning
  // only when count is not zero.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  for (std::size_t other = 0; other < folders.size(); ++other) {
    std::vector<std::string> parts = tree::folderparts(folders[other].name);
    if (parts.size() != parent.size() + 1) continue;
    parts.pop_back();
    if (parts != parent) continue;
    if (count++ == 0) first = static_cast<std::uint32_t>(other);
  }
  return {first, count};
}

}  // namespace

std::string compressedform(const std::string& content) {
  // Keeps every second byte, so the content cannot be restored from it; it serves for comparing
  // stored bytes and sizes. The length is 7 plus half the content rounded up: 5 bytes become 10,
  // 20 become 17, and only from 16 bytes on is the result shorter than the content.
  std::string stored = "packed:";
  for (std::size_t at = 0; at < content.size(); at += 2) {
    stored += static_cast<char>(content[at] ^ 0x5A);
  }
  return stored;
}

std::vector<std::uint8_t> buildarchive(const std::vector<folder>& folders, shape made) {
  std::uint32_t filecount = 0;
  for (const auto& f : folders) filecount += static_cast<std::uint32_t>(f.files.size());
  const auto foldercount = static_cast<std::uint32_t>(folders.size());
  // Folder and file names share one run of slots, so both counts must be known before any offset.
  // Two folders and three files take five slots, then two folder records and three file records.
  const std::uint32_t foldersoffset = namesat + nameslotsize * (foldercount + filecount);
  const std::uint32_t filesoffset = foldersoffset + recordsize * foldercount;
  const auto dataoffset = static_cast<std::uint32_t>(roundup(filesoffset + recordsize * filecount));

  // The buffer ends exactly where the data starts, so the first member appended lands at
  // dataoffset. Fields that are not written below stay zero.
  std::vector<std::uint8_t> bytes(dataoffset, 0);
  putmagic(bytes, made);
  putfield(bytes, numberoffoldersat, foldercount);
  putfield(bytes, foldersoffsetat, foldersoffset);
  putfield(bytes, numberoffilesat, filecount);
  putfield(bytes, filesoffsetat, filesoffset);

  // Runs on across folders and is not reset: folders of 2 and 3 files get the local indexes 0 and
  // 2. An empty folder stores count 0 and the index the next file will get.
  std::uint32_t file = 0;
  for (std::uint32_t i = 0; i < foldercount; ++i) {
    putname(bytes, i, folders[i].name);
    const std::uint64_t folderrecord = foldersoffset + std::uint64_t{recordsize} * i;
    putfield(bytes, folderrecord + localcountat,
             static_cast<std::uint32_t>(folders[i].files.size()));
    putfield(bytes, folderrecord + localindexat, file);
    if (made == shape::game) {
      const auto [first, count] = subfolders(folders, i);
      putfield(bytes, folderrecord + 0, count);
      putfield(bytes, folderrecord + 4, first);
      putfield(bytes, folderrecord + dateat, firstdate + 60 * i);
    }
    for (const auto& m : folders[i].files) {
      // File names follow all folder names: with two folders, file 0 uses slot 2.
      putname(bytes, foldercount + file, m.name);
      const std::uint64_t filerecordat = filesoffset + std::uint64_t{recordsize} * file;
      const auto size = static_cast<std::uint32_t>(m.content.size());
      // The game stores nested archives as they are, so that they can be read in place.
      const bool compressed = made == shape::game && !m.name.ends_with(".par");
      const std::string stored = compressed ? compressedform(m.content) : m.content;
      putfield(bytes, filerecordat + sizeat, size);
      putfield(bytes, filerecordat + storedsizeat, static_cast<std::uint32_t>(stored.size()));
      // Must be taken before the insert below, while the buffer's length is still the place where
      // this member will start.
      putfield(bytes, filerecordat + dataoffsetat, static_cast<std::uint32_t>(bytes.size()));
      if (made == shape::game) {
        if (compressed) putfield(bytes, filerecordat + compressedat, compressedflag);
        putfield(bytes, filerecordat + dateat, firstdate + 60 * (foldercount + file));
      } else {
        putfield(bytes, filerecordat + 16, 0xC0FFEE00 + file);
        putfield(bytes, filerecordat + 28, 0x5EED0000 + file);
      }
      bytes.insert(bytes.end(), stored.begin(), stored.end());
      // Padding after each member starts the next one at a rounded offset, and the archive's end
      // is padded too.
      bytes.resize(roundup(bytes.size()), 0);
      ++file;
    }
  }
  return bytes;
}

void writefile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends up here, since the stream stays in its failed state through the write.
  // The parent folder has to exist already.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writefile(const std::filesystem::path& path, const std::string& text) {
  writefile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> readfile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void unpack(const std::vector<folder>& folders, const std::filesystem::path& base) {
  for (const auto& f : folders) {
    // Makes nested folders such as "models/trees" in one call and accepts those already there; a
    // folder without files is created too.
    std::filesystem::create_directories(base / f.name);
    for (const auto& m : f.files) writefile(base / f.name / m.name, m.content);
  }
}

void putfield(std::vector<std::uint8_t>& archive, std::uint64_t offset, std::uint32_t value) {
  // Overwrites bytes in place and never grows the archive, so the whole field must lie inside it.
  const auto encoded = fieldbytes(value);
  std::copy(encoded.begin(), encoded.end(), archive.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint32_t field(const std::vector<std::uint8_t>& archive, std::uint64_t offset) {
  if (offset + 4 > archive.size()) throw std::out_of_range("field past the end of the archive");
  return readfield(archive.data() + offset);
}

record filerecord(const std::vector<std::uint8_t>& archive, std::uint32_t file) {
  // The index is not compared with the file count; one that leads past the end of the bytes makes
  // field throw.
  const std::uint64_t at = field(archive, filesoffsetat) + std::uint64_t{recordsize} * file;
  return {field(archive, at + compressedat), field(archive, at + sizeat),
          field(archive, at + storedsizeat), field(archive, at + dataoffsetat)};
}

std::string memberdata(const std::vector<std::uint8_t>& archive, std::uint32_t file) {
  const record r = filerecord(archive, file);
  // The sum is made in 64 bits, so a large offset plus size cannot wrap round and pass the check.
  // This reads the unpacked size, which matches the stored bytes only for an uncompressed member:
  // 20 bytes stored as 17 would bring 3 bytes that are not its own.
  if (std::uint64_t{r.offset} + r.size > archive.size())
    throw std::out_of_range("member past the end");
  return {archive.begin() + r.offset, archive.begin() + r.offset + r.size};
}

std::string storeddata(const std::vector<std::uint8_t>& archive, std::uint32_t file) {
  const record r = filerecord(archive, file);
  // Measured by the stored size, so this fits compressed and uncompressed members alike.
  if (std::uint64_t{r.offset} + r.storedsize > archive.size())
    throw std::out_of_range("stored data past the end");
  return {archive.begin() + r.offset, archive.begin() + r.offset + r.storedsize};
}

bool memoryfile::readexact(std::uint64_t offset, std::span<std::uint8_t> into) {
  // The subtraction comes after the offset test, so it cannot go below zero. With 10 bytes, 2 can
  // be read at offset 8 but not 3, and an empty read at 10 succeeds. On failure the target is left
  // untouched.
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
  return true;
}

}  // namespace velkor::fixtures
