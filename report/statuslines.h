// The lines --status prints: what a rebuild would take from the tree, member
// by member, and a count. None of them is a problem: a status that could read
// everything exits 0 whatever it found.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "platform/printablepath.h"

namespace velkor {

class statuslines {
 public:
  explicit statuslines(std::ostream& out) : out_(out) {}

  void changed(const std::string& path) { say("changed ", path, changed_); }
  void missing(const std::string& path) { say("missing ", path, missing_); }
  void notpacked(const std::string& path) { say("not packed ", path, notpacked_); }
  void unchanged() { ++unchanged_; }

  void count() {
    out_ << changed_ << " changed, " << missing_ << " missing, " << notpacked_ << " not packed, "
         << unchanged_ << " unchanged\n";
    out_.flush();
  }

  // After the status of an archive given alone: how to pack its folder,
  // by a drop or by the call to type.
  void howtopack(const std::string& foldername, const std::string& archive,
                 const std::string& folder) {
    out_ << "To pack it: drop " << platform::printablepath(foldername)
         << " on velkor, or type: velkor \"" << platform::printablepath(archive) << "\" \""
         << platform::printablepath(folder) << "\" nodel\n";
    out_.flush();
  }

 private:
  // Paths are printed as the problem lines print them: as text.
  void say(const char* kind, const std::string& path, std::size_t& counted) {
    out_ << kind << platform::printablepath(path) << "\n";
    out_.flush();
    ++counted;
  }

  std::ostream& out_;
  std::size_t changed_ = 0;
  std::size_t missing_ = 0;
  std::size_t notpacked_ = 0;
  std::size_t unchanged_ = 0;
};

}  // namespace velkor
