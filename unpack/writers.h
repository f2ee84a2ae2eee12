// New members written by a few threads at once. Making a file, writing it
// and giving it its name cost the system far more than reading its bytes
// from the archive, and the system can do it for several files at once: the
// unpack reads each small member's bytes and hands them over, and learns how
// each ended in the order it handed them over, so that its lines keep the
// order of the tables. Files go over in batches: a thread woken for each
// file would cost a system call or two per file, as dear as the file. A
// large member goes over without its bytes, in a batch of its own: the
// thread that writes it copies them from the archive through a handle of
// its own, in bounded pieces, so that large files too are written side by
// side and memory stays flat.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"

namespace velkor::unpack {

// How the writing of a new file ended.
enum class writeend {
  written,
  failed,      // nothing of it is left
  taken,       // another file took its name meanwhile and stays: it is compared
  unreadable,  // the archive could not be read; nothing of it is left
};

// A new file to write under `path`: a small member's bytes in hand, or a
// large member's place in the archive, copied from there as it is written.
struct newfile {
  std::string path;
  std::vector<std::uint8_t> bytes;
  // Where the bytes lie in the archive, to copy them from or to compare a
  // file that took the name.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool fromarchive = false;  // `bytes` is empty: the writer copies them
  writeend ended = writeend::failed;
};

// Opens the archive once more for a thread of its own, to copy large
// members from; null where it cannot be opened or is no longer the archive
// the unpack read.
using archiveopener = std::function<std::unique_ptr<platform::inputfile>()>;

// Makes a new file for `path` that takes its name only once `fill` has
// written it whole, never in place of another file, and leaves nothing of
// it where it does not (`failed` too when `fill` fails).
writeend writenewfile(platform::filesystem& fs, const std::string& path,
                      const std::function<bool(platform::outputfile&)>& fill);

// Writes `file` so: its bytes in one write, or copied from `archive`, which
// is opened at the first file that needs it.
writeend writenewfile(platform::filesystem& fs, const newfile& file,
                      std::unique_ptr<platform::inputfile>& archive, const archiveopener& open);

// Only the thread that made it hands files over and takes them back.
class writers {
 public:
  // A batch goes over once it holds this many files or bytes.
  static constexpr std::size_t batchfiles = 32;
  static constexpr std::size_t batchbytes = 256 << 10;
  // Batches handed over and not yet taken back, at most: with the bound on
  // a batch, a bound on the memory files in hand take.
  static constexpr std::size_t batchlimit = 4;

  // Without a thread that could be started, each batch is written as it is
  // handed over.
  writers(platform::filesystem& fs, unsigned threads, archiveopener open);
  writers(const writers&) = delete;
  writers& operator=(const writers&) = delete;
  ~writers();

  void add(newfile file);
  // Hands over the batch being filled, however small.
  void send();
  // Whether as many batches are in hand as may be.
  bool full();
  // The first file handed over that is not yet given back, once its batch
  // is written; with `wait`, waits for that. Nothing when no batch sent is
  // left to give back.
  std::optional<newfile> next(bool wait);

 private:
  struct batch {
    std::vector<newfile> files;
    bool done = false;
  };
  void work();
  void write(batch& taken, std::unique_ptr<platform::inputfile>& archive);

  platform::filesystem& fs_;
  archiveopener open_;
  std::unique_ptr<platform::inputfile> ownarchive_;  // the owner's, without threads
  std::vector<newfile> filling_;
  std::size_t fillingbytes_ = 0;
  std::deque<newfile> back_;  // files of a written batch, not yet given back

  std::mutex mutex_;
  std::condition_variable work_;      // a batch to take, or the end
  std::condition_variable finished_;  // the first batch is written
  // In the order handed over; the first `taken_` are taken by a thread.
  std::deque<std::unique_ptr<batch>> inhand_;
  std::size_t taken_ = 0;
  unsigned idle_ = 0;     // threads waiting for a batch
  bool waiting_ = false;  // the owner waits for the first batch
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velkor::unpack
