// The one narrow door to the operating system. Everything the repack does to
// disks goes through a `filesystem`, so tests can put a fake or faulty one in
// place of the real one. Paths are 8-bit strings passed through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velkor::platform {

#ifdef _WIN32
inline constexpr char separator = '\\';
#else
inline constexpr char separator = '/';
#endif

// How a query ended: `notfound` is the only failure that means "not there";
// anything else (denied lookup, I/O error) is `failed` and must not be
// mistaken for absence.
enum class outcome { ok, notfound, failed };

enum class entrykind { file, directory, other };

// Identity of a file on its volume, to tell when two paths name one file.
struct fileid {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const fileid&) const = default;
};

struct filestatus {
  outcome result = outcome::failed;
  entrykind kind = entrykind::other;
  std::uint64_t size = 0;
  fileid id;
};

enum class copyresult { ok, readfailed, writefailed };

class inputfile {
 public:
  virtual ~inputfile() = default;
  // Fills `into` from `offset`; false on an error or an end of file before
  // the last byte.
  virtual bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

class outputfile {
 public:
  virtual ~outputfile() = default;
  virtual bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) = 0;
  // Pushes everything written so far to stable storage.
  virtual bool flush() = 0;
  // Closing reports errors a deferred write may still raise; the destructor
  // closes silently when this was never called.
  virtual bool close() = 0;
};

class filesystem {
 public:
  virtual ~filesystem() = default;
  virtual outcome exists(const std::string& path) = 0;
  virtual filestatus status(const std::string& path) = 0;
  // Null when the file cannot be opened.
  virtual std::unique_ptr<inputfile> openread(const std::string& path) = 0;
  // Creates the file, or truncates one that is there. Null on failure.
  virtual std::unique_ptr<outputfile> createwrite(const std::string& path) = 0;
  // Copies `length` bytes, telling which side failed if any did.
  virtual copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                               std::uint64_t tooffset, std::uint64_t length) = 0;
  // Puts `from` in place of `to` in one step: `to` is never missing.
  virtual bool replace(const std::string& from, const std::string& to) = 0;
  // Makes a finished rename in the directory holding `path` survive a power cut.
  virtual bool syncdirectoryof(const std::string& path) = 0;
  virtual bool removefile(const std::string& path) = 0;
  virtual bool removedirectory(const std::string& path) = 0;
};

// The operating system's own file system.
filesystem& realfilesystem();

// A copy through a bounded buffer, for file systems that cannot do better.
copyresult copybychunks(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                        std::uint64_t tooffset, std::uint64_t length);

}  // namespace velkor::platform
