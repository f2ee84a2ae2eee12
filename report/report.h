// The lines a rebuild, an unpack and a listing print. Every line reports a
// problem, so a run that printed none did its whole job.
#pragma once

#include <ostream>
#include <string>

#include "platform/printablepath.h"

namespace velkor {

class report {
 public:
  explicit report(std::ostream& out) : out_(out) {}

  void filenotexists(const std::string& path) { say("Problem! File not exists: " + shown(path)); }
  void damagedarchive(const std::string& path) { say("Problem! Damaged archive: " + shown(path)); }
  void fileexists(const std::string& path) { say("Problem! File exists: " + shown(path)); }
  void damagedrecord(const std::string& path) {
    say("Problem! Damaged file record: " + shown(path));
  }
  void filetoolarge(const std::string& path) { say("Problem! File too large: " + shown(path)); }
  void archivetoolarge(const std::string& path) {
    say("Problem! Archive too large: " + shown(path));
  }
  // An apply: a mod's file at a path no member of the archive takes.
  void notamember(const std::string& path) { say("Problem! Not in the archive: " + shown(path)); }
  // An apply: a mod's "_folder" whose member holds no nested archive the
  // tables can read.
  void notnested(const std::string& path) { say("Problem! Not a nested archive: " + shown(path)); }
  // A restore: the archive is no longer one velkor wrote, so the kept
  // original is not its own.
  void replacedsince(const std::string& path) {
    say("Problem! Archive changed since velkor applied mods: " + shown(path));
  }
  void readingfailed(const std::string& path) { say("Error in reading a file: " + shown(path)); }
  void writingfailed(const std::string& path) { say("Error in writing a file: " + shown(path)); }
  void deletingfailed(const std::string& path) { say("Error in deleting a file: " + shown(path)); }
  void renamingfailed(const std::string& path) { say("Error in renaming a file: " + shown(path)); }
  void inputsmissing(const std::string& parfile, const std::string& sourcefolder) {
    say("Problem! File or folder not exists: " + shown(parfile) + ", " + shown(sourcefolder));
  }

  // The two paths are there, but not of their kinds: the archive a folder,
  // its folder a file, or both, as when the two are given the other way round.
  void archiveisfolder(const std::string& path) {
    say("Problem! Archive is a folder: " + shown(path));
  }
  void baseisfile(const std::string& path) {
    say("Problem! Base folder is a file: " + shown(path));
  }
  void swapped(const std::string& parfile, const std::string& sourcefolder) {
    say("Problem! Archive and base folder swapped: " + shown(parfile) + ", " + shown(sourcefolder));
  }

  int problems() const { return problems_; }

 private:
  // A path may hold what a terminal would act on, from an archive's names
  // above all: it is printed as text.
  static std::string shown(const std::string& path) { return platform::printablepath(path); }

  // Each line ends with a blank before the break; flushed at once so that a
  // run cut off later still shows what it said.
  void say(const std::string& message) {
    out_ << message << " \n";
    out_.flush();
    ++problems_;
  }

  std::ostream& out_;
  int problems_ = 0;
};

}  // namespace velkor
