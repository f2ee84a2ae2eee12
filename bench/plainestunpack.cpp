// The plainest unpack a program can do, to time the tool against: for each
// member, read its bytes from the archive, create its file where nothing
// stands (O_CREAT | O_EXCL; CREATE_NEW on Windows), write them, close. No
// look at what is there, no temporary name, no rename, no flush, no check of
// any call but the create. It writes the same files as the tool, the members
// of a nested archive too, so that both do one job; folders are made as
// they come, once each.
//
//   plainestunpack ARCHIVE BASE
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "format/nested.h"
#include "platform/filesystem.h"

namespace {

using namespace velkor::format;

constexpr std::size_t chunksize = 1 << 20;

#ifdef _WIN32
class archivefile final : public velkor::platform::inputfile {
 public:
  explicit archivefile(const char* path)
      : h_(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
  }
  ~archivefile() override { ::CloseHandle(h_); }
  bool open() const { return h_ != INVALID_HANDLE_VALUE; }
  std::uint64_t length() const {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(h_, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ::ReadFile(h_, into.data(), static_cast<DWORD>(into.size()), &got, &at) &&
           got == into.size();
  }

 private:
  HANDLE h_;
};

bool writefile(const std::string& path, archivefile& archive, std::uint64_t offset,
               std::uint64_t length, std::vector<std::uint8_t>& chunk) {
  const HANDLE out = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  for (std::uint64_t done = 0; done < length;) {
    const auto step = static_cast<DWORD>(std::min<std::uint64_t>(length - done, chunksize));
    archive.readexact(offset + done, {chunk.data(), step});
    DWORD put = 0;
    ::WriteFile(out, chunk.data(), step, &put, nullptr);
    done += step;
  }
  ::CloseHandle(out);
  return true;
}
#else
class archivefile final : public velkor::platform::inputfile {
 public:
  explicit archivefile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~archivefile() override { ::close(fd_); }
  bool open() const { return fd_ >= 0; }
  std::uint64_t length() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(into.size());
  }

 private:
  int fd_;
};

bool writefile(const std::string& path, archivefile& archive, std::uint64_t offset,
               std::uint64_t length, std::vector<std::uint8_t>& chunk) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return false;
  for (std::uint64_t done = 0; done < length;) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, chunksize));
    archive.readexact(offset + done, {chunk.data(), step});
    if (::write(out, chunk.data(), step) < 0) break;
    done += step;
  }
  ::close(out);
  return true;
}
#endif

// Folders are few: made with whatever they lack above them.
void makefolder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

// Paths are joined with '/', which both systems take.
bool unpacklevel(velkor::platform::inputfile& bytes, std::uint64_t length, std::uint64_t at,
                 const archivetables& tables, const std::string& base, int depth,
                 archivefile& archive, std::vector<std::uint8_t>& chunk) {
  for (const folderentry& folder : tables.folders()) {
    const std::string folderpath = base + "/" + std::string(folder.name);
    makefolder(folderpath);
    for (const memberentry& member : folder.members()) {
      const storedspan span = storedbytes(tables, member.file);
      if (span.end() > length) continue;
      const std::string path = folderpath + "/" + std::string(member.name);
      if (!writefile(path, archive, at + span.offset, span.length, chunk)) return false;
      const nestedresult nested = nestedarchive(bytes, length, tables, member.file, depth);
      if (nested.kind != nestedkind::nested) continue;
      memberbytes inner(bytes, span.offset, span.length);
      const std::string innerbase = path + "_folder";
      makefolder(innerbase);
      if (!unpacklevel(inner, span.length, at + span.offset, nested.tables, innerbase, depth + 1,
                       archive, chunk)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: plainestunpack ARCHIVE BASE\n";
    return 2;
  }
  archivefile archive(argv[1]);
  if (!archive.open()) {
    std::cerr << "plainestunpack: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::uint64_t length = archive.length();
  const readresult read = readtables(archive, length);
  if (read.result != readoutcome::ok) {
    std::cerr << "plainestunpack: cannot read the tables of " << argv[1] << "\n";
    return 1;
  }
  makefolder(argv[2]);
  std::vector<std::uint8_t> chunk(chunksize);
  if (!unpacklevel(archive, length, 0, read.tables, argv[2], 0, archive, chunk)) {
    std::cerr << "plainestunpack: cannot unpack " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
