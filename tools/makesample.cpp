// Lays out a small sample: an archive shaped as the game's, with a nested
// archive, both unpacked, with a few members edited since they were unpacked.
#include <filesystem>
#include <iostream>

#include "tools/fixture.h"

namespace fs = std::filesystem;
using velkor::fixtures::folder;
using velkor::fixtures::shape;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: makesample FOLDER\n";
    return 2;
  }
  const fs::path root = argv[1];
  fs::remove_all(root);
  const fs::path base = root / "game";

  // Shaped as the game's archives are: a "." root folder first, folders
  // named by their paths, members stored compressed.
  const std::vector<folder> inner = {
      {".", {{"voice.txt", "the nested archive's own root\n"}}},
      {"sounds", {{"shot.wav", std::string(5000, 'w')}}},
  };
  const auto innerarchive = velkor::fixtures::buildarchive(inner, shape::game);
  const std::vector<folder> outer = {
      {".", {{"version.txt", "1.0\n"}}},
      {"scripts", {{"hello.txt", "hello from the old archive\n"}, {"empty.bin", ""}}},
      {"models",
       {{"mesh.bin", std::string(3000, 'm')},
        {"inner.par", std::string(innerarchive.begin(), innerarchive.end())}}},
      {"models/trees", {{"oak.bin", std::string(1500, 'o')}}},
  };
  fs::create_directories(base);
  velkor::fixtures::writefile(base / "data.par",
                              velkor::fixtures::buildarchive(outer, shape::game));
  velkor::fixtures::unpack(outer, base / "data");
  velkor::fixtures::unpack(inner, base / "data" / "models" / "inner.par_folder");

  // The modder's edits: one text grows, the nested archive's sound shrinks.
  velkor::fixtures::writefile(base / "data" / "scripts" / "hello.txt",
                              std::string("hello from the edited tree, now a little longer\n"));
  velkor::fixtures::writefile(base / "data" / "models" / "inner.par_folder" / "sounds" / "shot.wav",
                              std::string(100, 'W'));
  std::cout << (base / "data.par").string() << "\n";
  return 0;
}
