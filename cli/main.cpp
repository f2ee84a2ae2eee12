#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/busyretry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  velkor::platform::busyretry fs(velkor::platform::realfilesystem());
  return velkor::cli::run(args, fs, std::cout);
}
