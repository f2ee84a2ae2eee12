// A file system that keeps no file without a name, as FAT, exFAT and most
// FUSE ones: every new file of an unpack is written and closed under a
// temporary name first, then moved.
#pragma once

#include <string>

#include "platform/forwardingfilesystem.h"

namespace velkor::testing {

class withoutpending final : public platform::forwardingfilesystem {
 public:
  using forwardingfilesystem::forwardingfilesystem;
  platform::createdfile createpending(const std::string&, const std::string&) override {
    return {};
  }
};

}  // namespace velkor::testing
