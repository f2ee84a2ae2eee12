// The lines the repack prints. Every line reports a problem, so a run that
// printed none did its whole job.
#pragma once

#include <ostream>
#include <string>

namespace velkor::repack {

class report {
 public:
  explicit report(std::ostream& out) : out_(out) {}

  void filenotexists(const std::string& path) { say("Problem! File not exists: " + path); }
  void damagedarchive(const std::string& path) { say("Problem! Damaged archive: " + path); }
  void filetoolarge(const std::string& path) { say("Problem! File too large: " + path); }
  void archivetoolarge(const std::string& path) { say("Problem! Archive too large: " + path); }
  void readingfailed(const std::string& path) { say("Error in reading a file: " + path); }
  void writingfailed(const std::string& path) { say("Error in writing a file: " + path); }
  void deletingfailed(const std::string& path) { say("Error in deleting a file: " + path); }
  void renamingfailed(const std::string& path) { say("Error in renaming a file: " + path); }
  void inputsmissing(const std::string& parfile, const std::string& sourcefolder) {
    say("Problem! File or folder not exists: " + parfile + ", " + sourcefolder);
  }

  int problems() const { return problems_; }

 private:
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

}  // namespace velkor::repack
