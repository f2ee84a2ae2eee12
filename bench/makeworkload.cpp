// Lays out one benchmark workload: an archive, the tree it was unpacked into,
// and the lists the benchmark script needs. Everything is written as it is
// generated, so memory stays small however large the workload is.
//
//   makeworkload DIR FOLDERS MEMBERS BYTES [mixed] [nested] [flagged]
//
// DIR/data.par   the archive; its old data region is left as a hole, since a
//                repack that finds every member never reads it
// DIR/data/      the unpacked tree, every member with content of its own
// DIR/members.list   every member file in the order a repack reads them
// DIR/archives.list  every archive a repack replaces
//
// "mixed" draws member sizes from 1 KiB to 16 MiB (log-uniform) scaled to
// BYTES in total; otherwise every member is about BYTES / MEMBERS. "nested"
// makes the last member of the first folder a nested archive, unpacked beside
// it, holding about a sixty-fourth of BYTES. "flagged" makes a game-shaped
// archive as --unpack leaves it: every record flagged compressed, with an
// unpacked size of its own, the archive holding every member's bytes, which
// the tree holds unedited.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/layout.h"
#include "tools/fixture.h"

namespace fs = std::filesystem;
using namespace velkor::format;

namespace {

// A small, fast, deterministic generator, so workloads are the same each time.
class xorshift {
 public:
  explicit xorshift(std::uint64_t seed) : state_(seed | 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};

// Bytes every member's content is cut from, each at its own starting point.
class contentpool {
 public:
  static constexpr std::size_t chunk = 1 << 20;
  contentpool() : bytes_(chunk + 65536) {
    xorshift r(0x5EEDBEEF);
    for (auto& b : bytes_) b = static_cast<char>(r.next() >> 56);
  }
  void write(std::ostream& out, std::uint64_t length, std::uint64_t seed) const {
    const std::size_t start = static_cast<std::size_t>(seed * 7919 % 65536);
    for (std::uint64_t done = 0; done < length;) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, chunk));
      out.write(bytes_.data() + start, static_cast<std::streamsize>(step));
      done += step;
    }
  }

 private:
  std::vector<char> bytes_;
};

struct entry {
  std::string name;
  std::uint64_t size = 0;
  bool nested = false;
};

struct folderplan {
  std::string name;
  std::vector<entry> files;
};

std::string numbered(const std::string& stem, std::uint64_t number, const std::string& suffix) {
  std::string digits = std::to_string(number);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return stem + digits + suffix;
}

std::vector<std::uint64_t> drawsizes(std::uint64_t members, std::uint64_t bytes, bool mixed,
                                     xorshift& r) {
  std::vector<std::uint64_t> sizes(members);
  if (members == 1) return {bytes};
  if (!mixed) {
    const std::uint64_t each = bytes / members;
    for (auto& s : sizes) s = each - each / 4 + r.next() % (each / 2 + 1);
    return sizes;
  }
  std::vector<double> weights(members);
  double total = 0;
  for (auto& w : weights) total += w = std::exp(std::log(1024.0) + r.unit() * std::log(16384.0));
  for (std::size_t k = 0; k < members; ++k) {
    sizes[k] = static_cast<std::uint64_t>(weights[k] / total * static_cast<double>(bytes));
    sizes[k] += r.next() % alignment;  // most members end off a boundary
  }
  return sizes;
}

std::vector<folderplan> plan(std::uint64_t folders, std::uint64_t members, std::uint64_t bytes,
                             bool mixed, std::uint64_t seed) {
  xorshift r(seed);
  const auto sizes = drawsizes(members, bytes, mixed, r);
  std::vector<folderplan> plans(folders);
  std::uint64_t file = 0;
  for (std::uint64_t i = 0; i < folders; ++i) {
    plans[i].name = numbered("folder", i, "");
    const std::uint64_t count = members / folders + (i < members % folders ? 1 : 0);
    for (std::uint64_t j = 0; j < count; ++j, ++file) {
      plans[i].files.push_back({numbered("member", file, ".bin"), sizes[file]});
    }
  }
  return plans;
}

// The table block of an archive laid out as a repack writes one, and the
// archive's whole length.
std::vector<std::uint8_t> tableblock(const std::vector<folderplan>& plans, std::uint64_t& length,
                                     bool flagged = false) {
  std::vector<velkor::fixtures::folder> names;
  for (const auto& p : plans) {
    names.push_back({p.name, {}});
    for (const auto& e : p.files) names.back().files.push_back({e.name, ""});
  }
  // Every member is empty here, so this is the table block alone.
  std::vector<std::uint8_t> block = velkor::fixtures::buildarchive(names);
  const std::uint32_t filesoffset = velkor::fixtures::field(block, filesoffsetat);
  std::uint64_t position = block.size();
  std::uint32_t file = 0;
  for (const auto& p : plans) {
    for (const auto& e : p.files) {
      const std::uint64_t record = filesoffset + std::uint64_t{recordsize} * file++;
      const auto size = static_cast<std::uint32_t>(e.size);
      velkor::fixtures::putfield(block, record + sizeat, flagged ? size * 2 : size);
      if (flagged) velkor::fixtures::putfield(block, record + compressedat, 1);
      velkor::fixtures::putfield(block, record + storedsizeat, size);
      velkor::fixtures::putfield(block, record + dataoffsetat,
                                 static_cast<std::uint32_t>(position));
      position += roundup(e.size);
    }
  }
  if (position >= (std::uint64_t{1} << 32)) throw std::runtime_error("workload too large");
  length = position;
  return block;
}

void writeblock(std::ostream& out, const std::vector<std::uint8_t>& block) {
  out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(block.size()));
}

class workload {
 public:
  explicit workload(const fs::path& dir)
      : dir_(dir), members_(dir / "members.list"), archives_(dir / "archives.list") {}

  // Writes the unpacked tree of `plans` under `base`, nested archives first.
  void unpack(const std::vector<folderplan>& plans, const fs::path& base) {
    for (const auto& p : plans) {
      fs::create_directories(base / p.name);
      for (const auto& e : p.files) {
        const fs::path path = base / p.name / e.name;
        if (e.nested) {
          writenested(path, e.size);
          continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        pool_.write(out, e.size, ++seed_);
        if (!out) throw std::runtime_error("cannot write " + path.string());
      }
    }
    for (const auto& p : plans) {
      for (const auto& e : p.files) members_ << (base / p.name / e.name).string() << "\n";
    }
  }

  // A flagged archive: its table block, then every member's bytes as the
  // tree holds them.
  void writeflagged(const std::vector<folderplan>& plans, const fs::path& path) {
    archives_ << path.string() << "\n";
    std::uint64_t length = 0;
    const auto block = tableblock(plans, length, true);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writeblock(out, block);
    writemembers(out, plans, 0);
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

  // The outer archive: its table block, then a hole up to its full length.
  void writeouter(const std::vector<folderplan>& plans, const fs::path& path) {
    archives_ << path.string() << "\n";
    std::uint64_t length = 0;
    const auto block = tableblock(plans, length);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      writeblock(out, block);
      if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    fs::resize_file(path, length);
  }

 private:
  // Every member's data in table order, each padded to the next boundary,
  // the n-th member made from seed `firstseed` + n.
  void writemembers(std::ofstream& out, const std::vector<folderplan>& plans,
                    std::uint64_t firstseed) {
    std::uint64_t seed = firstseed;
    const std::vector<char> zeros(alignment);
    for (const auto& p : plans) {
      for (const auto& e : p.files) {
        pool_.write(out, e.size, ++seed);
        out.write(zeros.data(), static_cast<std::streamsize>(roundup(e.size) - e.size));
      }
    }
  }

  // A nested archive in the tree is packed into its parent, so it is written
  // whole, with data that matches its own unpacked folder.
  void writenested(const fs::path& path, std::uint64_t bytes) {
    archives_ << path.string() << "\n";
    const auto plans = plan(4, 32, bytes, true, 0xA11CE);
    const std::uint64_t firstseed = seed_;
    std::uint64_t length = 0;
    const auto block = tableblock(plans, length);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writeblock(out, block);
    writemembers(out, plans, firstseed);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    unpack(plans, fs::path(path.string() + "_folder"));
  }

  fs::path dir_;
  std::ofstream members_;
  std::ofstream archives_;
  contentpool pool_;
  std::uint64_t seed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: makeworkload DIR FOLDERS MEMBERS BYTES [mixed] [nested] [flagged]\n";
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    const std::uint64_t folders = std::stoull(argv[2]);
    const std::uint64_t members = std::stoull(argv[3]);
    const std::uint64_t bytes = std::stoull(argv[4]);
    bool mixed = false;
    bool nested = false;
    bool flagged = false;
    for (int k = 5; k < argc; ++k) {
      mixed = mixed || std::string(argv[k]) == "mixed";
      nested = nested || std::string(argv[k]) == "nested";
      flagged = flagged || std::string(argv[k]) == "flagged";
    }
    if (folders == 0 || members < folders) throw std::runtime_error("need a member per folder");
    fs::remove_all(dir);
    fs::create_directories(dir);

    auto plans = plan(folders, members, bytes, mixed, 0xB16B00B5);
    if (nested) {
      entry& inner = plans.front().files.back();
      inner.name = "inner.par";
      inner.nested = true;
      inner.size = bytes / 64;
    }
    workload w(dir);
    w.unpack(plans, dir / "data");
    // A nested archive's size is known only once it is written.
    for (auto& p : plans) {
      for (auto& e : p.files) {
        if (e.nested) e.size = fs::file_size(dir / "data" / p.name / e.name);
      }
    }
    if (flagged) {
      w.writeflagged(plans, dir / "data.par");
    } else {
      w.writeouter(plans, dir / "data.par");
    }
  } catch (const std::exception& error) {
    std::cerr << "makeworkload: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
