// kova-chain-fixture DIR: exports the test chain (every optional field in
// use) as a transmutation library in DIR, for the Python-side layout check.
#include <cstdio>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  auto r = kova::chain_arrow::export_chain_parts(kova::fixture::full_chain(), argv[1], "fixture \"lib\"");
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
