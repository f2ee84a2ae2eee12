// Lays out a small sample: an archive shaped as the game's, with a nested
// archive, both unpacked, with a few members edited since they were unpacked.
//
// FOLDER may be new or empty, or hold a sample this tool laid out before: it
// writes the names it made into FOLDER/.makesample, and removes only those
// names when it is run again. A folder holding anything else, a modder's own
// unpacked tree beside the sample say, is refused and left as it is.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tools/fixture.h"

namespace fs = std::filesystem;
using velkor::fixtures::folder;
using velkor::fixtures::shape;

namespace {

const char* const usage =
    "usage: makesample FOLDER\n"
    "Lays out the bundled sample in FOLDER: game/data.par, an archive shaped as the game's\n"
    "with a nested archive, and game/data, its unpacked tree with two members edited.\n"
    "FOLDER must be new or empty, or hold only a sample makesample laid out there before,\n"
    "which is then laid out afresh; a folder holding anything else is left as it is.\n";

// The list of what this tool made, inside the folder it made it in.
const char* const madelist = ".makesample";

void laysample(const fs::path& root) {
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
}

// Every name under `root`, relative to it in the generic form, links not followed.
std::vector<std::string> namesunder(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(entry.path().lexically_relative(root).generic_string());
  }
  return names;
}

std::set<std::string> readmadelist(const fs::path& root) {
  std::set<std::string> names;
  std::ifstream in(root / madelist);
  for (std::string line; std::getline(in, line);) names.insert(line);
  return names;
}

void writemadelist(const fs::path& root) {
  std::vector<std::string> names = namesunder(root);
  std::sort(names.begin(), names.end());
  std::ofstream out(root / madelist, std::ios::trunc);
  for (const auto& name : names) out << name << "\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + (root / madelist).string());
}

// Removes the names this tool made under `root`, deepest first; a name a
// rebuild with "del" removed already is simply gone.
void removemade(const fs::path& root, const std::set<std::string>& made) {
  std::vector<fs::path> paths;
  for (const auto& name : made) paths.push_back(root / fs::path(name));
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
  for (const auto& path : paths) fs::remove(path);
  fs::remove(root / madelist);
}

// Why `root` cannot take the sample, or "" when it can (after removing a
// sample laid out there before).
std::string makeroom(const fs::path& root) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(root, error);
  if (!fs::exists(status)) return "";
  if (!fs::is_directory(status)) return root.string() + " is not a folder";
  const std::set<std::string> made = readmadelist(root);
  for (const auto& name : namesunder(root)) {
    if (name == madelist || made.count(name) != 0) continue;
    return root.string() + " holds " + name + ", which makesample did not make";
  }
  removemade(root, made);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << usage;
    return 0;
  }
  // A folder named like an option is reached as ./-name.
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::cerr << usage;
    return 2;
  }
  const fs::path root = first;
  try {
    if (const std::string refused = makeroom(root); !refused.empty()) {
      std::cerr << "makesample: " << refused
                << ": nothing was changed; move it away or pick another folder\n";
      return 1;
    }
    laysample(root);
    writemadelist(root);
  } catch (const std::exception& failure) {
    std::cerr << "makesample: " << failure.what() << "\n";
    return 1;
  }
  std::cout << (root / "game" / "data.par").string() << "\n";
  return 0;
}
