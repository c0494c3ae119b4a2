// Estimate and LineEstimate: a nominal value with its spread over the replicas.
#include "kova_python/estimate.hpp"

#include <cmath>

#include <fmt/format.h>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"

namespace py = kova_python::bind;

namespace kova_python::estimate {

// Exposes two read-only Python wrappers, Estimate and LineEstimate, over kova_transmute derived
// estimates. Each property reads one field of the wrapped value, except relative_std_dev, which is
// computed on read by the shared helper. The repr functions print numbers with four mantissa
// digits via kova::text::sci and append optional fields only when they hold a value.
std::optional<double> relative_std_dev(double nominal, std::optional<double> std_dev) {
  // A missing std_dev, or a zero nominal (which would divide by zero), gives None.
  if (!std_dev || nominal == 0.0) return std::nullopt;
  // The magnitude of nominal is used, so a negative nominal still gives a positive ratio: nominal
  // -200 with std_dev 10 gives 0.05.
  return *std_dev / std::fabs(nominal);
}

namespace {
// ", name=1.2346e3" for a present value, nothing for an absent one.
std::string present(const char* name, std::optional<double> v) {
  // An absent value adds nothing to the repr at all, not "name=None".
  return v ? fmt::format(", {}={}", name, kova::text::sci(*v, 4)) : std::string();
}
}  // namespace

std::string estimate_repr(const kova_transmute::derived::Estimate& e) {
  // Unlike the trailing optional fields, std_dev always appears, as "None" when absent.
  const std::string sd = e.std_dev ? kova::text::sci(*e.std_dev, 4) : std::string("None");
  // Fixed fields come first; std_dev_error and covered are appended in that order when present.
  return fmt::format("Estimate(nominal={}, std_dev={}, replicas={}{}{})", kova::text::sci(e.nominal, 4), sd,
                     e.replicas, present("std_dev_error", e.std_dev_error), present("covered", e.covered));
}

std::string line_estimate_repr(const kova_transmute::derived::LineEstimate& e) {
  // Emitting and replica counts print as a fraction, e.g. "emitting=7/10" when 7 of 10 replicas
  // emitted the line.
  return fmt::format("LineEstimate(energy={}, nominal={}, emitting={}/{}{})", kova::text::sci(e.energy, 4),
                     kova::text::sci(e.nominal, 4), e.emitting, e.replicas, present("covered", e.covered));
}

// Every property returns a field of the wrapped derived::Estimate as stored; relative_std_dev is
// the only derived one.
py::ClassDef<PyEstimate> PyEstimate::python_class() {
  return py::ClassDef<PyEstimate>(
             "Estimate",
             "A derived quantity of one transmutation step: its value on the nominal (unperturbed) composition\n"
             "and its spread over the nuclear-data replica ensemble.  Units are those of the quantity (Bq, W,\n"
             "Gy/h or Sv/h).  Made by TransmutationResults.get_activity_uncertainty,\n"
             "get_decay_heat_uncertainty and get_contact_dose_uncertainty; immutable.")
      .property("nominal", "float", "The quantity evaluated on the unperturbed composition.",
                [](const PyEstimate& self) { return self.value.nominal; })
      .property("mean", "float | None", "Mean over the replicas; None below two replicas.",
                [](const PyEstimate& self) { return self.value.mean; })
      .property("std_dev", "float | None", "Sample standard deviation over the replicas; None below two replicas.",
                [](const PyEstimate& self) { return self.value.std_dev; })
      .property("relative_std_dev", "float | None",
                "std_dev divided by the absolute value of nominal; None without a std_dev or for a zero nominal.",
                [](const PyEstimate& self) { return relative_std_dev(self.value.nominal, self.value.std_dev); })
      .property("replicas", "int", "Number of replicas the ensemble held.",
                [](const PyEstimate& self) { return self.value.replicas; })
      .property("std_dev_error", "float | None",
                "The sampling error of std_dev: how well the replicas know the spread itself (about\n"
                "std_dev / sqrt(2 (replicas - 1)) for a normal spread, more for heavy tails).  A replica\n"
                "count chosen by the ensemble settling knows the spread to about this much.  None\n"
                "without a std_dev.",
                [](const PyEstimate& self) { return self.value.std_dev_error; })
      .property("covered", "float | None",
                "The share of nominal whose making the spread covers: the part made without passing\n"
                "through a reaction whose cross-section uncertainty is left out (a channel without\n"
                "covariance data, or every reaction when cross sections are not among the sources).\n"
                "Nuclides present at the start count as covered.  A small share means the spread\n"
                "leaves most of the quantity's uncertainty out (see get_data_uncertainty_info's\n"
                "uncovered_quantity_share).  None when unknown.",
                [](const PyEstimate& self) { return self.value.covered; })
      .repr([](const PyEstimate& self) { return estimate_repr(self.value); });
}

// Same shape as Estimate, plus the line energy and the count of emitting replicas.
py::ClassDef<PyLineEstimate> PyLineEstimate::python_class() {
  return py::ClassDef<PyLineEstimate>(
             "LineEstimate",
             "One decay-photon line of a transmutation step: its emission rate (photons/s) on the nominal\n"
             "composition and its spread over the nuclear-data replica ensemble, with the number of replicas that\n"
             "emitted it.  Made by TransmutationResults.get_decay_photon_spectrum_uncertainty; immutable.")
      .property("energy", "float", "Line energy in eV.", [](const PyLineEstimate& self) { return self.value.energy; })
      .property("nominal", "float", "Emission rate from the unperturbed composition, in photons/s.",
                [](const PyLineEstimate& self) { return self.value.nominal; })
      .property("mean", "float | None", "Mean emission rate over the replicas; None below two replicas.",
                [](const PyLineEstimate& self) { return self.value.mean; })
      .property("std_dev", "float | None",
                "Sample standard deviation of the emission rate over the replicas; None below two replicas.",
                [](const PyLineEstimate& self) { return self.value.std_dev; })
      .property("relative_std_dev", "float | None",
                "std_dev divided by the absolute value of nominal; None without a std_dev or for a zero nominal.",
                [](const PyLineEstimate& self) { return relative_std_dev(self.value.nominal, self.value.std_dev); })
      .property("replicas", "int", "Number of replicas the ensemble held.",
                [](const PyLineEstimate& self) { return self.value.replicas; })
      .property("emitting", "int", "Replicas that emitted the line at a positive rate (at most replicas).",
                [](const PyLineEstimate& self) { return self.value.emitting; })
      .property("std_dev_error", "float | None", "The sampling error of std_dev, as for Estimate.",
                [](const PyLineEstimate& self) { return self.value.std_dev_error; })
      .property("covered", "float | None",
                "The share of the line's nominal rate whose making the spread covers, as for Estimate.",
                [](const PyLineEstimate& self) { return self.value.covered; })
      .repr([](const PyLineEstimate& self) { return line_estimate_repr(self.value); });
}

}  // namespace kova_python::estimate

// Registers both classes on the module.
void kova_python::add_estimate_classes(Module& m) {
  m.add_class<estimate::PyEstimate>();
  m.add_class<estimate::PyLineEstimate>();
}
