// The POSIX side of the platform layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/filesystem.h"

namespace velkor::platform {

namespace {

// Owns one descriptor and closes it exactly once.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { release(); }
  int get() const { return fd_; }
  bool release() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

class posixinput final : public inputfile {
 public:
  explicit posixinput(int fd) : fd_(fd) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  descriptor fd_;
};

class posixoutput final : public outputfile {
 public:
  explicit posixoutput(int fd) : fd_(fd) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    std::size_t done = 0;
    while (done < from.size()) {
      const ssize_t put = ::pwrite(fd_.get(), from.data() + done, from.size() - done,
                                   static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }
  bool flush() override { return ::fsync(fd_.get()) == 0; }
  bool close() override { return fd_.release(); }

 private:
  descriptor fd_;
};

outcome fromerrno(int error) {
  return (error == ENOENT || error == ENOTDIR) ? outcome::notfound : outcome::failed;
}

std::string directoryof(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class posixfilesystem final : public filesystem {
 public:
  outcome exists(const std::string& path) override {
    if (::access(path.c_str(), F_OK) == 0) return outcome::ok;
    return fromerrno(errno);
  }

  filestatus status(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {fromerrno(errno), entrykind::other, 0, {}};
    const entrykind kind = S_ISREG(info.st_mode)   ? entrykind::file
                           : S_ISDIR(info.st_mode) ? entrykind::directory
                                                   : entrykind::other;
    return {outcome::ok,
            kind,
            static_cast<std::uint64_t>(info.st_size),
            {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
  }

  std::unique_ptr<inputfile> openread(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<posixinput>(fd);
  }

  std::unique_ptr<outputfile> createwrite(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<posixoutput>(fd);
  }

  copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) override {
    return copybychunks(from, fromoffset, to, tooffset, length);
  }

  bool replace(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  bool syncdirectoryof(const std::string& path) override {
    const descriptor directory(
        ::open(directoryof(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.get() >= 0 && ::fsync(directory.get()) == 0;
  }

  bool removefile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool removedirectory(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }
};

}  // namespace

filesystem& realfilesystem() {
  static posixfilesystem instance;
  return instance;
}

}  // namespace velkor::platform
