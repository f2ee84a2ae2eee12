// Standard output's buffer on every system: gathers the text until a flush,
// so that a line, and a character, goes out whole in one write, then hands it
// to the system. Once a write fails (a pipe whose reader is gone, a full
// disk, a closed console) nothing more is written, which would leave a hole
// in what the reader gets; the run goes on to its end without its output.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>

namespace velkor::platform {

class standardoutputbuffer : public std::streambuf {
 public:
  standardoutputbuffer() = default;
  standardoutputbuffer(const standardoutputbuffer&) = delete;
  standardoutputbuffer& operator=(const standardoutputbuffer&) = delete;

  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!failed_) pending_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (!failed_) pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  // A stream whose flush failed goes bad, and formats nothing more either.
  int sync() override {
    if (!failed_ && !pending_.empty()) failed_ = !put(pending_);
    pending_.clear();
    return failed_ ? -1 : 0;
  }

  // Writes all of `text` to the system, or gives false. A class that writes
  // in its own put calls sync() in its destructor, for text never flushed.
  virtual bool put(std::string_view text) = 0;

 private:
  std::string pending_;
  bool failed_ = false;
};

}  // namespace velkor::platform
