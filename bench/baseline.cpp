// The part of a repack nothing can avoid, to time the tool against: read
// every member file in the order a repack reads them, write them one after
// another into one file, and push that file to stable storage.
//
//   baseline LIST OUTPUT
//
// LIST holds one member path a line. Members are read to their end through
// an unbuffered stream, in chunks as large as the tool's own copy buffer, and
// written through the same platform layer the tool writes with.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace {

constexpr std::size_t chunksize = 1 << 20;

struct closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: baseline LIST OUTPUT\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<std::string> members;
  for (std::string line; std::getline(list, line);) members.push_back(line);

  // Made as a rebuild is: the same calls.
  auto output = velkor::platform::realfilesystem()
                    .create(argv[2], velkor::platform::createkind::rebuild)
                    .file;
  if (!output) {
    std::cerr << "baseline: cannot create " << argv[2] << "\n";
    return 1;
  }
  std::vector<std::uint8_t> chunk(chunksize);
  std::uint64_t position = 0;
  for (const std::string& path : members) {
    const std::unique_ptr<std::FILE, closer> in(std::fopen(path.c_str(), "rb"));
    if (!in || std::setvbuf(in.get(), nullptr, _IONBF, 0) != 0) {
      std::cerr << "baseline: cannot read " << path << "\n";
      return 1;
    }
    for (;;) {
      const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
      if (got > 0 && !output->writeall(position, {chunk.data(), got})) {
        std::cerr << "baseline: cannot write " << argv[2] << "\n";
        return 1;
      }
      position += got;
      if (got < chunk.size()) break;
    }
    if (std::ferror(in.get())) {
      std::cerr << "baseline: cannot read " << path << "\n";
      return 1;
    }
  }
  if (!output->flush() || !output->close()) {
    std::cerr << "baseline: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
