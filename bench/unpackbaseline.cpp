// The part of an unpack nothing can avoid, to time the tool against: write
// every member of an archive, nested archives unpacked too, to its own file
// under a base folder, making the folders on the way. No check for what is
// there already, no temporary name, no rename.
//
//   unpackbaseline ARCHIVE BASE
//
// Members are copied in chunks as large as the tool's own copy buffer,
// through unbuffered C streams.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "format/nested.h"
#include "platform/filesystem.h"

namespace {

namespace fs = std::filesystem;
using namespace velkor::format;

constexpr std::size_t chunksize = 1 << 20;

struct closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using stream = std::unique_ptr<std::FILE, closer>;

// The archive through an unbuffered stream, read like a file.
class streamfile final : public velkor::platform::inputfile {
 public:
  explicit streamfile(std::FILE* file) : file_(file) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
#ifdef _WIN32
    if (::_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return false;
#else
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
    return std::fread(into.data(), 1, into.size(), file_) == into.size();
  }

 private:
  std::FILE* file_;
};

bool writemember(velkor::platform::inputfile& archive, std::uint64_t offset, std::uint64_t length,
                 const fs::path& path, std::vector<std::uint8_t>& chunk) {
  const stream out(std::fopen(path.string().c_str(), "wb"));
  if (!out || std::setvbuf(out.get(), nullptr, _IONBF, 0) != 0) return false;
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, chunksize));
    if (!archive.readexact(offset + done, {chunk.data(), step})) return false;
    if (std::fwrite(chunk.data(), 1, step, out.get()) != step) return false;
    done += step;
  }
  return true;
}

bool unpacklevel(velkor::platform::inputfile& bytes, std::uint64_t length, std::uint64_t at,
                 const archivetables& tables, const fs::path& base, int depth,
                 velkor::platform::inputfile& archive, std::vector<std::uint8_t>& chunk) {
  for (const folderentry& folder : tables.folders()) {
    const fs::path folderpath = base / folder.name;
    fs::create_directories(folderpath);
    for (const memberentry& member : folder.members()) {
      const storedspan span = storedbytes(tables, member.file);
      if (span.end() > length) continue;
      const fs::path path = folderpath / member.name;
      if (!writemember(archive, at + span.offset, span.length, path, chunk)) return false;
      const nestedresult nested = nestedarchive(bytes, length, tables, member.file, depth);
      if (nested.kind != nestedkind::nested) continue;
      memberbytes inner(bytes, span.offset, span.length);
      fs::path innerbase = path;
      innerbase += "_folder";
      fs::create_directories(innerbase);
      if (!unpacklevel(inner, span.length, at + span.offset, nested.tables, innerbase, depth + 1,
                       archive, chunk)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: unpackbaseline ARCHIVE BASE\n";
    return 2;
  }
  const stream in(std::fopen(argv[1], "rb"));
  if (!in || std::setvbuf(in.get(), nullptr, _IONBF, 0) != 0) {
    std::cerr << "unpackbaseline: cannot read " << argv[1] << "\n";
    return 1;
  }
  streamfile archive(in.get());
  const auto length = fs::file_size(argv[1]);
  const readresult read = readtables(archive, length);
  if (read.result != readoutcome::ok) {
    std::cerr << "unpackbaseline: cannot read the tables of " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::uint8_t> chunk(chunksize);
  if (!unpacklevel(archive, length, 0, read.tables, argv[2], 0, archive, chunk)) {
    std::cerr << "unpackbaseline: cannot unpack " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
