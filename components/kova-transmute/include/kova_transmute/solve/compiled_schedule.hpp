#pragma once
// A material's schedule compiled once into integer form (`CompiledSchedule`):
// the nuclides it can reach numbered, each setting's burn-up matrix over all
// of them, the densities in one dense vector between steps; and the template
// by which a replica's draws give the values of those matrices without a
// chain being copied or a name looked up per step (`CompiledSchedule::
// Template`).  Every step solves the very matrix ForwardEulerStepper::step
// builds (transmutation_stepper), to the last bit.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/cram.hpp"
#include "kova/matrix.hpp"
#include "kova/triplet.hpp"
#include "kova_transmute/solve/material_access.hpp"

namespace kova_transmute::compiled_schedule {

// What a step is solved with: the chain, the rates (1/s per atom; empty for a
// cooldown) and the fission-yield weights.  Several steps may share one.
struct StepSetting {
  const kova::chain::ChainMap* chain = nullptr;
  const kova::matrix::RateMap* rates = nullptr;
  const kova::matrix::WeightMap* weights = nullptr;
};

// A material's schedule compiled once into integer form: every nuclide the
// schedule can reach from the starting composition gets an index (in name
// order), each setting its successor lists and its burn-up matrix over all
// of them, and the densities live in one dense vector between steps.  A
// starting nuclide no chain holds is carried through every step unchanged,
// as the stepper carries it.  A
// step takes the rows and columns of the nuclides it reaches, so it solves
// the very matrix ForwardEulerStepper::step builds, with the same results.
class CompiledSchedule {
 public:
  // What the compiled form of a set of starting nuclides under a list of
  // settings is made of; it does not depend on the densities.
  struct Pattern;
  // Patterns shared by many materials (of one call): materials with the
  // same nuclides under the same settings (the same objects) compile once.
  // Safe to use from several threads; the settings must outlive it.
  class Patterns {
   public:
    Patterns();
    ~Patterns();
    Patterns(const Patterns&) = delete;
    Patterns& operator=(const Patterns&) = delete;

   private:
    friend class CompiledSchedule;
    struct Store;
    std::unique_ptr<Store> store_;
  };

  // None when the material or a setting is outside what the compiled form
  // covers (a nuclide one setting's chain holds and another's lacks, a
  // density that is not positive and finite, a setting its checks refuse); ForwardEulerStepper
  // (transmutation_stepper) then steps the material and reports what it
  // refuses.  With `shared`, the pattern is taken from there, or made and
  // left there.
  static std::optional<CompiledSchedule> compile(const material_access::Material& start,
                                                 std::span<const StepSetting> settings, bool reactions_loaded,
                                                 bool fission_yields_loaded, Patterns* shared = nullptr);

  // The material after each step (setting index, length in s), as
  // ForwardEulerStepper::step gives them one after another.
  kova::Result<std::vector<material_access::Material>> run(
      const material_access::Material& start, std::span<const std::pair<std::size_t, double>> steps) const;

  // The same steps as dense rows over names(): row k holds the densities
  // after step k, `held` telling which nuclides that composition keeps (the
  // others are dropped, their densities 0).  None when the starting
  // composition is empty (every step then leaves the start as it is).
  struct Rows {
    std::vector<double> densities;  // steps x names(), row-major
    std::vector<char> held;         // same layout
  };
  // Values to solve each setting's matrix with in place of the pattern's
  // own: the same entries in the same order, and each nuclide's decay
  // constant (what a replica's draws make of them, see Template).
  struct Values {
    std::vector<std::vector<kova::Triplet>> triplets;   // per setting
    std::vector<std::vector<double>> decay_constants;   // per setting, over names()
  };
  class Template;
  // With `shared`, every step small enough looks its factorisations up
  // there first and leaves them there: materials solving the same matrices
  // over the same step lengths (many materials of one call) share them.
  // The results are the same bits with or without it.  With `values`, the
  // settings' matrices hold those values.
  kova::Result<std::optional<Rows>> run_rows(std::span<const std::pair<std::size_t, double>> steps,
                                             kova::cram::FactorCache* shared = nullptr,
                                             const Values* values = nullptr) const;
  const std::vector<std::string>& names() const noexcept;

 private:
  std::shared_ptr<const Pattern> pattern_;
  std::vector<double> start_;  // densities of the starting material, over names()
};

struct CompiledSchedule::Pattern {
  struct Compiled {
    std::vector<std::vector<std::uint32_t>> successors;  // per nuclide
    std::vector<kova::Triplet> triplets;                  // over every nuclide, column by column
    std::vector<double> decay_constants;                  // 0 for stable
  };
  // Where a nuclide sits in `names`; none for a name outside them.
  std::optional<std::uint32_t> position(std::string_view name) const {
    const auto it = positions.find(name);
    if (it == positions.end()) return std::nullopt;
    return it->second;
  }

  Pattern() = default;
  Pattern(const Pattern&) = delete;  // `positions` views the strings of `names`
  Pattern& operator=(const Pattern&) = delete;

  std::vector<std::string> names;  // ascending
  std::unordered_map<std::string_view, std::uint32_t> positions;  // name -> its index in `names`
  // Per name: no setting's chain holds it, so it has no decay data and no
  // reactions, stays out of every matrix, and every step carries it as it is.
  std::vector<char> carried;
  std::vector<Compiled> settings;
};

// How the values of a compiled schedule's matrices follow from the data a
// replica of the case draws.  A half-life sets its nuclide's decay constant
// (its decay entries and its loss), decay branching ratios re-weight its
// decay pairs, and one-group rates drawn for a spectrum (cross sections,
// flux) the reaction entries they drive, times each step's flux magnitude.
// None of these changes which entries the matrices hold, so the schedule's
// one pattern serves every replica, each solving its own values: no chain is
// copied or edited, and no name is looked up per step.
class CompiledSchedule::Template {
 public:
  // What one setting of the schedule is made of.
  struct Setting {
    const kova::chain::ChainMap* chain = nullptr;
    const kova::matrix::WeightMap* weights = nullptr;
    std::optional<std::size_t> rates;  // the rate map that drives it; none for a cooldown
    double factor = 0.0;               // multiplies those rates: the flux magnitude
  };
  // What one replica draws.  A nuclide the draws do not name keeps the
  // chain's value.
  struct Draw {
    std::span<const kova::matrix::RateMap* const> rates;  // per rate map, per unit flux
    const std::map<std::string, double>* half_lives = nullptr;                 // nuclide -> s
    const std::map<std::string, std::vector<double>>* branching = nullptr;  // parent -> ratio by mode
  };

  // The template of `schedule`, compiled with `settings` whose rates are
  // `rates` (the nominal maps per unit flux) times their factors.  None when
  // evaluated with nothing drawn it would not give the schedule's own
  // matrices and decay constants to the last bit.
  static std::optional<Template> make(const CompiledSchedule& schedule, std::span<const Setting> settings,
                                      std::span<const kova::matrix::RateMap* const> rates);

  // The values under `draw`, exactly as the burn-up matrix of a chain
  // carrying the drawn data would hold them.  None when the draw would
  // change which entries the matrices hold or which nuclides a step
  // reaches (a rate drawn to zero or across its sign, a half-life that is
  // not positive and finite, a rate the draw lacks or adds) or makes a
  // value that is not finite: such a replica is stepped one step at a time.
  std::optional<Values> values(const Draw& draw) const;

  // The terms each value is made of (defined in compiled_schedule_template.cpp).
  struct Form;

 private:
  std::shared_ptr<const Form> form_;
};

}  // namespace kova_transmute::compiled_schedule
