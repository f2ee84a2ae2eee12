// Writes to any offset. Small writes that follow one another, such as small
// members and their padding, are gathered and reach the file in large pieces:
// one system call per member costs more than the copy itself. A gathered
// write that fails makes every later call fail, so an error is never lost.
// Each system's output file supplies its own write, flush and close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/filesystem.h"

namespace velkor::platform {

class gatheringoutput : public outputfile {
 public:
  gatheringoutput(std::string path, createkind kind) : outputfile(std::move(path)), kind_(kind) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override;
  bool flush() override { return drain() && syncfile(); }
  bool close() override {
    const bool drained = drain();
    return closefile() && drained;
  }

  // Room for `length` (not 0) bytes at `offset` among the gathered writes;
  // empty when they are too large to gather, nothing when writing out what
  // was gathered failed.
  std::optional<std::span<std::uint8_t>> gather(std::uint64_t offset, std::uint64_t length);
  // Takes back the last `length` bytes of room that could not be filled.
  void ungather(std::size_t length) { pending_ -= length; }
  // Writes out what was gathered; false once any of it failed.
  bool drain();

 protected:
  // How it was made, which says how `commit` names it: `pending` only for a
  // file the system names through its own handle; one made at a temporary
  // name to be moved is `temporary`.
  createkind kind() const { return kind_; }

  // Writes `from` at `offset` at once, all of it or false.
  virtual bool writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) = 0;
  // Pushes what the system holds of the file to stable storage.
  virtual bool syncfile() = 0;
  // Closes the file; false when the system reports a deferred error.
  virtual bool closefile() = 0;

 private:
  // Makes room for `length` more bytes, growing the buffer up to
  // `gathersize` or writing out what it holds; false once that failed.
  bool makeroom(std::size_t length);

  // Writes smaller than this are gathered, into a buffer of at most
  // `gathersize`. It starts small and grows while writes keep coming: a file
  // that gets one small write (an unpacked member) never takes the whole
  // size, which Wine maps and unmaps, and Linux faults in afresh, for every
  // file.
  static constexpr std::size_t gatherlimit = 64 << 10;
  static constexpr std::size_t gathersize = 1 << 20;

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t pending_ = 0;  // bytes gathered in `buffer_`, to go at `pendingat_`
  std::uint64_t pendingat_ = 0;
  bool failed_ = false;
  createkind kind_;
};

}  // namespace velkor::platform
