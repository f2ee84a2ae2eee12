// Prints an archive's folders and file records, to see what a repack changed.
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "format/tables.h"
#include "tools/fixture.h"

// Goes folder by folder, so a file record that no folder lists gets no line. Size and offset are
// printed as the record states them, without reading the member's data.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: parlist ARCHIVE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The whole file is loaded at once. A path that cannot be opened yields no bytes, so it reaches
  // readtables as an archive of length 0.
  velkor::fixtures::memoryfile archive({std::istreambuf_iterator<char>(in), {}});
  const auto length = archive.length();
  const auto read = velkor::format::readtables(archive, length);
  if (read.result != velkor::format::readoutcome::ok) {
    std::cerr << argv[1] << ": not a readable archive\n";
    return 1;
  }
  const auto& tables = read.tables;
  std::cout << argv[1] << ": " << length << " bytes, data from " << tables.dataoffset() << "\n";
  for (const auto& folder : tables.folders()) {
    std::cout << "  " << folder.name << "\n";
    for (const auto& member : folder.members()) {
      std::cout << "    " << member.name << "  size "
                << tables.filefield(member.file, velkor::format::sizeat) << "  offset "
                << tables.filefield(member.file, velkor::format::dataoffsetat) << "\n";
    }
  }
  return 0;
}
