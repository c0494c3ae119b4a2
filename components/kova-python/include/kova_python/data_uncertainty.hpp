#pragma once
// Python class DataUncertainty: the nuclear-data uncertainty a transmutation
// (or a tally time correction) is asked to propagate.  It only validates and
// holds the settings.
#include <cstdint>
#include <optional>
#include <vector>

#include <kova_python/bind.hpp>

#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace kova_python::data_uncertainty {

struct PyDataUncertainty {
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> samples;
  std::vector<kova_transmute::uncertainty::Source> sources;
  bool attribution = false;

  // The request handed to the driver: a copy of every field.
  kova_transmute::uncertainty::UncertaintyRequest request() const;

  static kova_python::bind::ClassDef<PyDataUncertainty> python_class();
};

}  // namespace kova_python::data_uncertainty
