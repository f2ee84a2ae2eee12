// The lines an apply's dry run prints: what each mod's file would replace,
// which files lose to another at the same path, and a count. None of them is
// a problem; the refusals go through `report`.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "platform/printablepath.h"

namespace velkor {

class applylines {
 public:
  explicit applylines(std::ostream& out) : out_(out) {}

  // A mod's file that would replace the member at its path.
  void applies(const std::string& modfile) {
    out_ << "apply " << platform::printablepath(modfile) << "\n";
    out_.flush();
  }
  // Two mods' files at one path: the first is the one taken.
  void conflict(const std::string& winner, const std::string& loser) {
    out_ << "conflict " << platform::printablepath(winner) << " over "
         << platform::printablepath(loser) << "\n";
    out_.flush();
  }
  void count(std::size_t applied, std::size_t conflicts, int refused) {
    out_ << applied << " applied, " << conflicts << " conflicts, " << refused << " refused\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
};

}  // namespace velkor
