// A file system that keeps no file without a name, as FAT, exFAT and most
// FUSE ones: every new file of an unpack goes under a temporary name first.
#pragma once

#include <string>

#include "platform/forwardingfilesystem.h"

namespace velkor::testing {

class withoutnameless final : public platform::forwardingfilesystem {
 public:
  using forwardingfilesystem::forwardingfilesystem;
  platform::createdfile createnameless(const std::string&) override { return {}; }
};

}  // namespace velkor::testing
