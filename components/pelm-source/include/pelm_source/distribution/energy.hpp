#pragma once
// One-dimensional distributions of a source particle's birth energy (eV):
// Discrete, Histogram, Uniform and Normal, and the fusion neutron spectrum.
//
// Each type is an immutable value built by `make`, which validates its input
// and returns the value or a message.  Discrete and Histogram draw their entry
// by Walker's alias method: the tables are built once, and every draw then
// costs two uniform numbers whatever the number of entries.
#include <cstddef>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_source/random.hpp"

namespace pelm_source::distribution::energy {

// Alias tables of n >= 1 non-negative weights with a positive sum: per entry,
// the probability of keeping it when drawn, and the entry taken otherwise.
std::pair<std::vector<double>, std::vector<std::size_t>> build_alias_tables(const std::vector<double>& p);

// The alias draw over n entries: two uniform draws.
std::size_t alias_draw(const std::vector<double>& alias_probabilities, const std::vector<std::size_t>& alias_indices,
                       random::Generator& g);

struct Discrete {
  std::vector<double> energies;
  std::vector<double> probabilities;  // as supplied, not normalised
  std::vector<double> alias_probabilities;
  std::vector<std::size_t> alias_indices;

  static kova::Result<Discrete> make(std::vector<double> energies, std::vector<double> probabilities);
  // A single value with weight 1, which samples without drawing.
  static Discrete point(double value);
  double sample(random::Generator& g) const;
};

struct Histogram {
  std::vector<double> boundaries;     // n + 1 edges, finite, strictly ascending
  std::vector<double> probabilities;  // n bin masses, as supplied
  std::vector<double> alias_probabilities;
  std::vector<std::size_t> alias_indices;

  static kova::Result<Histogram> make(std::vector<double> boundaries, std::vector<double> probabilities);
  double sample(random::Generator& g) const;
};

struct Uniform {
  double low = 0.0;
  double high = 1.0;

  static kova::Result<Uniform> make(double low, double high);
  double sample(random::Generator& g) const;
};

struct Normal {
  double mean = 0.0;
  double std_dev = 1.0;

  static kova::Result<Normal> make(double mean, double std_dev);
  double sample(random::Generator& g) const;
};

// The neutron-producing fusion reaction of a thermonuclear plasma.
enum class FusionReactants { DD, DT };

// The neutron spectrum of the reaction at ion temperature T (eV) as a normal
// distribution: Ballabio, Kallne and Gorini's relativistic fit of the mean
// shift and width (Nucl. Fusion 38 (1998) 1723), valid up to 100 keV.
kova::Result<Normal> fusion_neutron_spectrum(FusionReactants reactants, double ion_temperature);

}  // namespace pelm_source::distribution::energy
