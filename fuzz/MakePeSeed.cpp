// Writes a small PE file with a version resource, a seed for fuzz_file_version.
//   make_fuzz_seed_pe <file>
#include <cstdio>
#include <fstream>

#include "fixtures/PeBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 2;
  }
  const auto image = kestrune::testing::PeBuilder::Build({});
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
