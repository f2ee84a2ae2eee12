// What --status cannot do without: read every member file once, in the order
// the rebuild reads them, and keep none of it; given ARCHIVE, read that whole
// once too, as --status must read each stored member it compares with.
//
//   readbaseline LIST [ARCHIVE]
//
// LIST holds one member path a line. Files are read to their end through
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

bool readwhole(const std::string& path, std::vector<char>& chunk) {
  const std::unique_ptr<std::FILE, closer> in(std::fopen(path.c_str(), "rb"));
  if (!in || std::setvbuf(in.get(), nullptr, _IONBF, 0) != 0) return false;
  while (std::fread(chunk.data(), 1, chunk.size(), in.get()) == chunk.size()) {
  }
  return !std::ferror(in.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: readbaseline LIST [ARCHIVE]\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<char> chunk(chunksize);
  std::vector<std::string> paths;
  for (std::string path; std::getline(list, path);) paths.push_back(path);
  if (argc == 3) paths.emplace_back(argv[2]);
  for (const std::string& path : paths) {
    if (!readwhole(path, chunk)) {
      std::cerr << "readbaseline: cannot read " << path << "\n";
      return 1;
    }
  }
  return 0;
}
