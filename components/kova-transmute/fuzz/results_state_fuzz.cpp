// Fuzz target of the results-state reader: the input is a pickled
// TransmutationResults.  Whatever it holds, reading must end in a record or
// an error; a record that is read answers every getter (every_getter.hpp:
// the C++ cores of the Python getters, on every material and step) without
// an error and with texts Python can read, and can be written again.
//
// A state of format 2 or later closes with a CRC-32C of its bytes, so almost
// every mutation of one fails the checksum before the layout is read.  Each
// input is therefore read twice: as it is (the checksum's refusal), and with
// its last four bytes replaced by the checksum of the rest, which takes the
// mutation past the checksum to the reader of the layout itself.
//
// The seeds (fuzz/seeds/kova-transmute-results-state-fuzz/) hold a state of
// each format version, each written by results_state::encode of its time:
// two_materials.bin (version 1, without checksum) and
// two_materials_v2.bin (version 2: the same two materials over two steps,
// with the data-uncertainty sources and a covariance repair of one of them)
// and two_materials_v3.bin (version 3: the version-2 state written again);
// and two of version 3 that fill every record, so that mutations reach every
// getter: sodium_uncertainty_v3.bin (a sodium salt shielded with a 0.5 cm
// chord over two pulses and two cooldowns, with three replicas of its
// half-lives, decay energies and cross sections, their attribution, and the
// chain the routes follow) and every_record_v3.bin (a store filled by hand:
// tallied rate covariances, full branching reports shared between steps,
// every field of the coverage report, replicas with attribution, a chain).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "every_getter.hpp"
#include "kova_transmute/run/results_state.hpp"

namespace {

constexpr std::size_t CHECKSUM_BYTES = 4;

// How many states were read and how many of them loaded (and so answered
// every getter), said when the run ends.
struct Tally {
  std::size_t read = 0;
  std::size_t loaded = 0;
  ~Tally() { std::fprintf(stderr, "fuzz: %zu of %zu states read loaded and answered every getter\n", loaded, read); }
};
Tally tally;

void read(std::string_view state) {
  ++tally.read;
  auto results = kova_transmute::results_state::decode(state);
  if (!results) return;
  ++tally.loaded;
  if (const auto getter = kova_transmute::every_getter::answer_every_getter(*results)) {
    std::fprintf(stderr, "fuzz: a state that loaded could not answer every getter: %s\n", getter->c_str());
    std::abort();
  }
  (void)kova_transmute::results_state::encode(*results);
}

// `state` with its closing checksum made right for the bytes before it.
std::string with_checksum_made_right(std::string_view state) {
  std::string out(state.substr(0, state.size() - CHECKSUM_BYTES));
  const std::uint32_t crc = kova_transmute::results_state::crc32c(out);
  for (std::size_t i = 0; i < CHECKSUM_BYTES; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xffu);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view state(reinterpret_cast<const char*>(data), size);
  read(state);
  if (state.size() >= CHECKSUM_BYTES) read(with_checksum_made_right(state));
  return 0;
}
