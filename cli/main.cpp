#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return velkor::cli::run(args, velkor::platform::realfilesystem(), std::cout);
}
