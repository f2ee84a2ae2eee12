// libFuzzer entry: every input is run whole through a repack in a scratch
// folder of this process's own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "fuzz/repackinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path scratch = [] {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("velkor-fuzz-" + std::to_string(std::random_device{}()));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return folder;
  }();
  const std::string wrong = velkor::fuzzing::repackinput({data, size}, scratch);
  if (!wrong.empty()) {
    std::fprintf(stderr, "%s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
