// kova-arrow-fixture PATH: writes the Arrow round-trip fixture to PATH.
#include <cstdio>

#include "arrow_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 2;
  }
  auto r = kova::testing::write_arrow_fixture(argv[1]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
