#pragma once
// Reaction rates tallied history by history in a transport run, with their
// statistical covariance.  Kova's own driver tallies no rates, so its store
// leaves this map empty; a transport-coupled driver fills it.
#include <optional>
#include <string>
#include <vector>

namespace kova_transmute::history_statistics {

struct RateChannel {
  std::string nuclide;
  std::string reaction;
  std::optional<std::string> target;
};
struct RateCovariance {
  std::vector<RateChannel> channels;
  std::vector<double> means;       // tallied rate per unit source rate, one per channel
  std::vector<double> covariance;  // packed upper triangle by rows: (i, i) at i*n - i*(i-1)/2
};

}  // namespace kova_transmute::history_statistics
