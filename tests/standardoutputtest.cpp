// Standard output's buffer, with the system's write replaced: what reaches the
// system, and that nothing does once a write failed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/standardoutputbuffer.h"

namespace velkor::platform {
namespace {

// Records each write; the write numbered `failing` (from 0) fails.
class recordingbuffer final : public standardoutputbuffer {
 public:
  explicit recordingbuffer(std::size_t failing) : failing_(failing) {}
  std::vector<std::string> written;
  std::size_t calls = 0;

 protected:
  bool put(std::string_view text) override {
    if (calls++ == failing_) return false;
    written.emplace_back(text);
    return true;
  }

 private:
  std::size_t failing_;
};

TEST(StandardOutput, EachFlushIsOneWriteAndNothingFollowsAFailedOne) {
  recordingbuffer buffer(1);
  std::ostream out(&buffer);
  out << "Problem! File not exists: "
      << "a"
      << " \n";
  out << "second line \n";
  out.flush();
  EXPECT_EQ(buffer.written,
            std::vector<std::string>{"Problem! File not exists: a \nsecond line \n"});
  EXPECT_TRUE(out.good());

  out << "lost \n";
  out.flush();
  EXPECT_TRUE(buffer.failed());
  EXPECT_TRUE(out.bad());
  out.clear();  // even a caller that carries on writing reaches nothing
  out << "after \n";
  out.flush();
  EXPECT_EQ(buffer.calls, 2u);
  EXPECT_EQ(buffer.written.size(), 1u);
}

}  // namespace
}  // namespace velkor::platform
