// What --status cannot do without: read every member file once, in the order
// the rebuild reads them, and keep none of it.
//
//   readbaseline LIST
//
// LIST holds one member path a line. Members are read to their end through
// an unbuffered stream, in chunks as large as the tool's own compare buffer.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t chunksize = 1 << 19;

struct closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: readbaseline LIST\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<char> chunk(chunksize);
  for (std::string path; std::getline(list, path);) {
    const std::unique_ptr<std::FILE, closer> in(std::fopen(path.c_str(), "rb"));
    if (!in || std::setvbuf(in.get(), nullptr, _IONBF, 0) != 0) {
      std::cerr << "readbaseline: cannot read " << path << "\n";
      return 1;
    }
    while (std::fread(chunk.data(), 1, chunk.size(), in.get()) == chunk.size()) {
    }
    if (std::ferror(in.get())) {
      std::cerr << "readbaseline: cannot read " << path << "\n";
      return 1;
    }
  }
  return 0;
}
