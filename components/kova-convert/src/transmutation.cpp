// One transmutation conversion: the chain built from the parsed evaluations,
// branch ratios and placeholder decay energies applied, the three subsections
// written with their provenance, the manifest last.  Non-finite facts are
// written as JSON null, and the stop token is checked between stages, so an
// interrupted run never leaves a manifest naming files it did not finish.
#include "kova_convert/transmutation.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "endf/decay.hpp"
#include "endf/records.hpp"
#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"
#include "kova_convert/writers.hpp"
#include "nuclear_data_schema/library_record.hpp"

namespace kova_convert {

namespace {

using endf::chain::Chain;
using endf::material::Material;
using json = nlohmann::json;

// A float in the facts: a JSON number, or null when not finite.
json number(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

// Recorded as the "rule" beside the list of nuclides whose decay energies are still placeholders,
// so a reader of the decay facts sees how those values were made.
constexpr std::string_view PLACEHOLDER_RULE =
    "MT=457 light and electromagnetic average energies equal (Q/3 each), no evaluated decay "
    "scheme";

// The only subsection names convert_transmutation accepts; every name is checked before any chain
// is built, so an unknown name fails without touching the output.
bool known_subsection(std::string_view s) {
  return s == "decay" || s == "reactions" || s == "fission_yields";
}

// Length of the UTF-8 white-space character at text[i], 0 when there is none.
// Only the shortest encoding of a character counts.
std::size_t space_at(std::string_view text, std::size_t i) {
  // utf8_decode reports the byte length of the character at i; a length of 0 means nothing
  // decoded, and the check below then answers 0.
  char32_t cp = 0;
  const std::size_t len = kova::text::utf8_decode(text, i, cp);
  // The shortest possible encoding for the decoded code point. An overlong form, such as a space
  // written in two bytes, decodes to a white-space code point with len 2 where shortest is 1, so
  // it is not taken as a separator.
  const std::size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  return len != 0 && len == shortest && kova::unicode::is_white_space(cp) ? len : 0;
}

// Splits the line at white space and compares each token with word. The end of the line acts as a
// one-byte separator, so the last token is compared too and the loop ends at i = size + 1. For
// example, in "library foo" the space at 7 sets start to 8, and the end at 11 yields "foo". An
// empty word never matches, since only tokens with i > start are compared.
bool has_word(std::string_view line, std::string_view word) {
  std::size_t i = 0, start = 0;
  while (i <= line.size()) {
    const std::size_t sp = i < line.size() ? space_at(line, i) : 1;
    if (sp) {
      if (i > start && line.substr(start, i - start) == word) return true;
      i += sp;
      start = i;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

// Builds {"isomer_production": {parent: {reaction: [isomers]}}}. Reactions with no isomers and
// parents left with no reactions are dropped, so the result always has the key, possibly holding
// an empty object.
json reaction_facts(const ListedIsomers& listed) {
  json parents = json::object();
  for (const auto& [parent, reactions] : listed) {
    json by_reaction = json::object();
    for (const auto& [reaction, isomers] : reactions)
      if (!isomers.empty()) by_reaction[reaction] = json(std::vector<std::string>(isomers.begin(), isomers.end()));
    if (!by_reaction.empty()) parents[parent] = std::move(by_reaction);
  }
  return json{{"isomer_production", std::move(parents)}};
}

// Gathers three groups of facts for the decay subsection's provenance: placeholder decay energies,
// the optional fill from another library, and inconsistencies found in the decay evaluations.
json decay_facts(const Chain& chain, const std::optional<endf::chain::DecayEnergyFill>& fill,
                 const std::vector<Material>& decay) {
  json facts = json::object();

  json placeholders = json::array();
  for (const auto& n : chain.nuclides)
    if (n.decay_energy_source == std::optional<std::string>("placeholder")) placeholders.push_back(n.name);
  facts["decay_energy_placeholders"] = json{{"rule", std::string(PLACEHOLDER_RULE)},
                                            {"count", placeholders.size()},
                                            {"nuclides", placeholders}};

  // Written only when a fill library was given; otherwise the facts have no decay_energy_fill key.
  if (fill) {
    json replaced = json::array();
    for (const auto& r : fill->replaced)
      replaced.push_back(
          json{{"nuclide", r.nuclide}, {"before_eV", number(r.before)}, {"after_eV", number(r.after)}});
    facts["decay_energy_fill"] = json{{"library", fill->library},
                                      {"replaced", replaced},
                                      {"half_life_mismatch", fill->half_life_mismatch},
                                      {"unfilled", fill->unfilled}};
  }

  json sums = json::array(), it_energy = json::array(), zero = json::array();
  std::size_t count = 0;
  for (const auto& m : decay) {
    auto rec = endf::decay::Decay::from_material(m);
    // Evaluations that do not yield a decay record, or whose record has z == 0, add no findings.
    if (!rec || rec->z == 0) continue;
    for (const auto& f : rec->inconsistencies()) {
      // count totals every finding of the kept evaluations, whatever its kind.
      ++count;
      using Kind = endf::decay::Finding::Kind;
      switch (f.kind) {
        case Kind::ZeroHalfLife:
          zero.push_back(json{{"nuclide", rec->name}});
          break;
        case Kind::BranchingRatioSum:
          sums.push_back(json{{"nuclide", rec->name}, {"sum", number(f.sum)}});
          break;
        case Kind::IsomericTransitionEnergy:
          it_energy.push_back(json{{"nuclide", rec->name},
                                   {"q_eV", number(f.expected)},
                                   {"recoverable_eV", number(f.recorded)}});
          break;
      }
    }
  }
  facts["decay_inconsistencies"] = json{{"count", count},
                                        {"branching_ratio_sum", sums},
                                        {"isomeric_transition_energy", it_energy},
                                        {"zero_half_life", zero}};
  return facts;
}

// Reads a JSON table of reaction -> parent -> target -> fraction, validates all of it, then
// applies it to the chain, one reaction at a time.
Result<void> apply_branch_ratios(Chain& chain, const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::string text;
  if (auto r = endf::material::read_text(path)) {
    text = std::move(*r);
  } else {
    return kova::fail("{}: {}", shown, r.error().message());
  }

  using Targets = std::map<std::string, double>;
  using Parents = std::map<std::string, Targets>;
  // Nested std::maps, so reactions, parents and targets are visited in sorted name order whatever
  // order the file gives.
  std::map<std::string, Parents> table;
  // Read within the bounds of a library record (depth, values, Ctrl-C); a
  // member named twice keeps its last value, as the table's format says.
  auto parsed = nuclear_data_schema::library_record::parse(text, nuclear_data_schema::library_record::Twice::last_holds);
  if (!parsed) return kova::fail("{}: {}", shown, parsed.error().message());
  // fraction.get<double>() throws a json exception on a value that is not a number; the catch
  // below turns that into a failure naming the file.
  try {
    const json& doc = *parsed;
    if (!doc.is_object()) return kova::fail("{}: the branch-ratio table must be a JSON object", shown);
    for (const auto& [reaction, parents] : doc.items()) {
      if (!parents.is_object())
        return kova::fail("{}: the entry {} must be an object of parent nuclides", shown,
                          kova::text::quoted(reaction));
      Parents& p = table[reaction];
      for (const auto& [parent, targets] : parents.items()) {
        if (!targets.is_object())
          return kova::fail("{}: the entry {} / {} must be an object of target nuclides", shown,
                            kova::text::quoted(reaction), kova::text::quoted(parent));
        Targets& t = p[parent];
        for (const auto& [target, fraction] : targets.items()) t[target] = fraction.get<double>();
      }
    }
  } catch (const json::exception& e) {
    return kova::fail("{}: {}", shown, e.what());
  }

  // The whole table is checked before any reaction is split.
  const auto known = endf::chain::chain_reaction_names();
  for (const auto& [reaction, parents] : table) {
    // Reaction names must be among the chain's own reaction names; anything else fails the whole
    // table before any reaction is split.
    if (std::find(known.begin(), known.end(), reaction) == known.end())
      return kova::fail("{}: branch-ratio entry {}: not a reaction name of the chain (such as "
                        "\"(n,gamma)\")",
                        shown, kova::text::quoted(reaction));
    for (const auto& [parent, targets] : parents) {
      double sum = 0.0;
      for (const auto& [target, fraction] : targets) {
        // Written as a negated range test, so any value for which both comparisons are false is
        // rejected along with those outside [0, 1].
        if (!(fraction >= 0.0 && fraction <= 1.0))
          return kova::fail("{}: branch-ratio entry {} {} -> {}: fraction {} is outside [0, 1]",
                            shown, reaction, parent, target, kova::text::plain(fraction));
        sum += fraction;
      }
      // A small tolerance absorbs rounding: fractions 0.6 and 0.4 pass, while 0.7 and 0.4 (sum
      // 1.1) fail.
      if (sum > 1.0 + 1e-9)
        return kova::fail("{}: branch-ratio entry {} {}: fractions sum to {}, above 1", shown,
                          reaction, parent, kova::text::plain(sum));
    }
  }

  // Parents absent from the chain are skipped without error, and a reaction left with no parent in
  // the chain is not passed to set_branch_ratios.
  std::set<std::string> in_chain;
  for (const auto& n : chain.nuclides) in_chain.insert(n.name);
  for (const auto& [reaction, parents] : table) {
    Parents kept;
    for (const auto& [parent, targets] : parents)
      if (in_chain.contains(parent)) kept.emplace(parent, targets);
    if (kept.empty()) continue;
    KOVA_TRY_VOID(chain.set_branch_ratios(kept, reaction));
  }
  return {};
}

// Runs the stages in a fixed order: build the chain, branch ratios, placeholder fill, facts and
// sources, then the staged writes, provenance, manifest and commit. The chain is returned only
// after the staged library has been committed.
Result<Chain> convert_transmutation(const TransmutationInputs& inputs,
                                    const std::vector<std::string>& reactions,
                                    const std::optional<std::filesystem::path>& branch_ratios,
                                    const std::vector<std::string>& subsections,
                                    const std::filesystem::path& output,
                                    const Provenance& provenance) {
  for (const auto& s : subsections)
    if (!known_subsection(s))
      return kova::fail("unknown subsection {}; expected one of \"decay\", \"reactions\", "
                        "\"fission_yields\"",
                        kova::text::quoted(s));

  // A call asked to stop (kova/common/stop.hpp) stops between these steps,
  // and a staged library is removed as the call unwinds.
  KOVA_TRY(Chain chain, Chain::from_endf(inputs.decay, inputs.fpy, inputs.q_values, reactions));
  kova::stop::check();

  // Branch ratios are applied before the fill and before any subsection is written, so the written
  // reactions carry the split.
  if (branch_ratios) KOVA_TRY_VOID(apply_branch_ratios(chain, *branch_ratios));

  std::optional<endf::chain::DecayEnergyFill> fill;
  if (!inputs.fill.empty()) {
    // The fill runs before decay_facts, so the placeholder list reflects the nuclides still
    // unfilled.
    KOVA_TRY(fill, chain.fill_placeholder_decay_energies(inputs.fill, inputs.fill_library));
  }

  const json facts = decay_facts(chain, fill, inputs.decay);
  kova::stop::check();
  KOVA_TRY(SourceMap sources, decay_sources(inputs.decay));
  kova::stop::check();

  // The library is rebuilt beside itself (what this conversion does not
  // rewrite is carried over) and swapped in whole at the end.
  KOVA_TRY(auto stage, kova::library_dir::Stage::begin_from_current(output));
  const std::filesystem::path staged = stage.dir();
  // Each requested subsection is emptied first, so files written by an earlier conversion cannot
  // linger beside the new ones.
  for (const auto& s : subsections) KOVA_TRY_VOID(clear_subsection(staged / s));
  kova::stop::check();
  auto wanted = [&](std::string_view s) {
    return std::find(subsections.begin(), subsections.end(), s) != subsections.end();
  };
  if (wanted("decay")) KOVA_TRY_VOID(write_decay(chain.nuclides, sources, staged / "decay"));
  kova::stop::check();
  if (wanted("reactions")) KOVA_TRY_VOID(write_reactions(chain, staged / "reactions"));
  if (wanted("fission_yields"))
    KOVA_TRY_VOID(write_fission_yields(chain.nuclides, staged / "fission_yields"));

  // Provenance comes after the writers because write_provenance records the files already present
  // in each directory.
  for (const auto& s : subsections)
    KOVA_TRY_VOID(write_provenance(staged / s, s, provenance,
                                   s == "decay"       ? std::optional<json>(facts)
                                   : s == "reactions" ? std::optional<json>(reaction_facts(inputs.listed_isomers))
                                                      : std::nullopt));

  // Parents are the nuclides with at least one reaction, sorted and deduplicated for the manifest
  // entry of each subsection.
  std::vector<std::string> parents;
  for (const auto& n : chain.nuclides)
    if (!n.reactions.empty()) parents.push_back(n.name);
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());

  // The manifest comes after every provenance.json, since it stores each one's digest.
  KOVA_TRY_VOID(merge_manifest(staged, provenance, subsections, parents));
  kova::stop::check();
  // Only here does the staged library replace the output; a failure or stop before this leaves the
  // earlier library in place.
  KOVA_TRY_VOID(stage.commit());
  return chain;
}

namespace {

// A right-justified integer field: blanks, an optional minus sign, digits.
bool integer_field(std::string_view field, std::int64_t& value) {
  // Leading blanks are skipped; the remaining text must be consumed entirely by from_chars. So "
  // 125" reads 125, while "12 5", a trailing blank or an all-blank field fails.
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const auto digits = field.substr(i);
  if (digits.empty()) return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

// Checks the MAT, MF and MT columns of each line from cursor to the end of the first material. The
// first line fixes the MAT number; each later line must carry it, or 0 or -1, which ends the scan.
// Lines after that end are not checked.
Result<void> check_control_fields(std::span<const std::string_view> lines, std::size_t cursor) {
  // Blank lines before the material are tolerated, as the reader does.
  while (cursor < lines.size() && lines[cursor].find_first_not_of(' ') == std::string_view::npos) ++cursor;
  std::optional<std::int64_t> material;
  for (std::size_t n = cursor; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    std::int64_t mat = 0, mf = 0, mt = 0;
    // The fields sit at 0-based offsets 66, 70 and 72 (columns 67-70, 71-72 and 73-75), so a line
    // shorter than 75 characters fails.
    const bool fields = line.size() >= 75 && integer_field(line.substr(66, 4), mat) &&
                        integer_field(line.substr(70, 2), mf) && integer_field(line.substr(72, 3), mt);
    if (!fields || (material && mat != *material && mat != 0 && mat != -1)) {
      // Quotes the nine characters from column 67, or nothing when the line is too short to reach
      // them; the line number is reported 1-based.
      const std::string read = line.size() > 66 ? std::string(line.substr(66, 9)) : std::string();
      return kova::fail(
          "line {}: columns 67-75 read {} where the MAT, MF and MT numbers{} stand; the line ({} characters) has "
          "its fields out of the 11-column slots of ENDF-6",
          n + 1, kova::text::quoted(read), material ? fmt::format(" (MAT {})", *material) : std::string(),
          line.size());
    }
    if (!material) {
      material = mat;
      continue;
    }
    if (mat == 0 || mat == -1) break;  // the end of the material
  }
  return {};
}

// The control fields are checked before Material::parse, so a misaligned line is reported with its
// line number instead of being misread as another material or section.
Result<Material> read_evaluation(const std::filesystem::path& path) {
  auto text = endf::material::read_text(path);
  if (!text) return kova::fail("{}: {}", path.string(), text.error().message());
  const auto lines = endf::records::split_lines(*text);
  // Past the tape identification line; a file whose first line is already a
  // section line (no identification record) starts there.
  std::size_t cursor = endf::material::start_cursor(lines);
  // A line whose fields left their columns would be read as numbers of
  // another material or section, or not at all; it is named with its line.
  if (auto ok = check_control_fields(lines, cursor); !ok)
    return kova::fail("{}: {}", path.string(), ok.error().message());
  auto material = Material::parse(lines, cursor);
  if (!material) return kova::fail("{}: {}", path.string(), material.error().message());
  return std::move(*material);
}

// Reads the files in order, checking for a stop before each, and returns the first failure without
// reading the remaining files.
Result<std::vector<Material>> read_evaluations(const std::vector<std::filesystem::path>& paths) {
  std::vector<Material> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    kova::stop::check();
    KOVA_TRY(Material m, read_evaluation(p));
    out.push_back(std::move(m));
  }
  return out;
}

namespace {

// A sublibrary as found in an evaluation: its kind and the text used to name it in a mismatch
// message.
struct Sublibrary {
  std::optional<EvaluationKind> kind;  // absent: none the converters take
  std::string text;
};

// The sublibrary an evaluation declares in MF=1 MT=451 (NSUB = 10 * IPART +
// ITYPE); absent when NSUB names none (0 is also what a record without the
// field reads as).
std::optional<Sublibrary> declared_sublibrary(const Material& m) {
  const auto* head = m.mf1_mt451();
  if (!head) return std::nullopt;
  const std::int64_t nsub = head->nsub;
  auto named = [&](std::optional<EvaluationKind> kind, std::string_view what) {
    return Sublibrary{kind, fmt::format("{} evaluation (NSUB={})", what, nsub)};
  };
  // NSUB 0, the value of a record without the field, falls to the default case and so is judged by
  // the sections present.
  switch (nsub) {
    case 3: return named(std::nullopt, "a photo-atomic");
    case 4: return named(EvaluationKind::Decay, "a radioactive decay");
    case 5: return named(std::nullopt, "a spontaneous fission yield");
    case 6: return named(std::nullopt, "an atomic relaxation");
    case 10: return named(EvaluationKind::Neutron, "an incident-neutron");
    case 11: return named(EvaluationKind::FissionYields, "a neutron-induced fission yield");
    case 12: return named(std::nullopt, "a thermal neutron scattering");
    case 113: return named(std::nullopt, "an electro-atomic");
    default:
      // Charged-particle sublibraries are accepted by form rather than listed: 10010 passes, while
      // 10011 does not.
      if (nsub >= 10010 && nsub % 10 == 0) return named(std::nullopt, "a charged-particle incident");
      return std::nullopt;
  }
}

// The final return covers only a value outside the three enumerators.
std::string_view expected_text(EvaluationKind kind) {
  switch (kind) {
    case EvaluationKind::Decay: return "radioactive decay evaluations (NSUB=4, with MF=8 MT=457)";
    case EvaluationKind::Neutron: return "incident-neutron evaluations (NSUB=10)";
    case EvaluationKind::FissionYields: return "neutron-induced fission yield evaluations (NSUB=11)";
  }
  return "";
}

}  // namespace

// Uses the declared NSUB when there is one; otherwise it infers a kind from whether MF=8 MT=457
// and any MF=3 sections are present. Inference reports only the mismatches it can see, and accepts
// everything else. A declared sublibrary with no kind the converters take never equals expected,
// so it always fails.
Result<void> check_evaluation_kind(const Material& material, const std::filesystem::path& path,
                                   EvaluationKind expected, std::string_view list) {
  std::optional<Sublibrary> found = declared_sublibrary(material);
  if (!found) {
    // Judged by the sections present.
    const bool decay = material.raw.contains({8, 457}) || material.parsed.contains({8, 457});
    // raw and parsed are keyed by (MF, MT) pairs; this picks any MF=3 section.
    auto mf3 = [](const auto& entry) { return entry.first.first == 3; };
    const bool cross_sections = std::any_of(material.raw.begin(), material.raw.end(), mf3) ||
                                std::any_of(material.parsed.begin(), material.parsed.end(), mf3);
    if (decay && expected != EvaluationKind::Decay)
      found = Sublibrary{EvaluationKind::Decay, "a radioactive decay evaluation (MF=8 MT=457)"};
    else if (!decay && expected == EvaluationKind::Decay)
      found = Sublibrary{cross_sections ? std::optional(EvaluationKind::Neutron) : std::nullopt,
                         cross_sections ? "an evaluation with cross sections (MF=3) and no decay data (MF=8 MT=457)"
                                        : "an evaluation with no decay data (MF=8 MT=457)"};
    else if (cross_sections && expected == EvaluationKind::FissionYields)
      found = Sublibrary{EvaluationKind::Neutron, "an evaluation with cross sections (MF=3)"};
    else
      return {};
  }
  if (found->kind == expected) return {};
  std::string hint;
  // The swap hint is added only for a decay file in the neutron list or the reverse.
  if ((found->kind == EvaluationKind::Decay && expected == EvaluationKind::Neutron) ||
      (found->kind == EvaluationKind::Neutron && expected == EvaluationKind::Decay))
    hint = "; are the neutron and decay file lists swapped?";
  return kova::fail("{}: {} in {}, which takes {}{}", path.string(), found->text, list, expected_text(expected),
                    hint);
}

// ZA splits as Z = za / 1000 and A = za % 1000, so 92235 gives Z 92 and A 235, named with the LISO
// state. An evaluation without MF=1 MT=451 has no name.
std::optional<std::string> evaluated_nuclide(const Material& material) {
  const auto* head = material.mf1_mt451();
  if (!head) return std::nullopt;
  return endf::decay::nuclide_name(head->za / 1000, head->za % 1000, head->liso);
}

// Keeps the first index per nuclide name; the second file with the same name fails, naming both
// paths. Unnamed entries are skipped, and only indices present in both lists are compared.
Result<void> check_one_evaluation_each(const std::vector<std::filesystem::path>& paths,
                                       const std::vector<std::optional<std::string>>& nuclides,
                                       std::string_view list) {
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < std::min(paths.size(), nuclides.size()); ++i) {
    if (!nuclides[i]) continue;
    const auto [it, fresh] = first.try_emplace(*nuclides[i], i);
    if (fresh) continue;
    return kova::fail(
        "{} and {} both evaluate {} in {}: pass one evaluation per nuclide, as nothing is summed or chosen "
        "across files",
        paths[it->second].string(), paths[i].string(), *nuclides[i], list);
  }
  return {};
}

Result<std::vector<Material>> read_evaluation_list(const std::vector<std::filesystem::path>& paths,
                                                   EvaluationKind expected, std::string_view list) {
  // All files are read before any kind check, so a read failure is reported ahead of a kind
  // mismatch in an earlier file.
  KOVA_TRY(auto materials, read_evaluations(paths));
  std::vector<std::optional<std::string>> nuclides;
  nuclides.reserve(materials.size());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    KOVA_TRY_VOID(check_evaluation_kind(materials[i], paths[i], expected, list));
    nuclides.push_back(evaluated_nuclide(materials[i]));
  }
  KOVA_TRY_VOID(check_one_evaluation_each(paths, nuclides, list));
  return materials;
}

// Each file is read and its Q values collected independently, through
// kova::parallel::try_map_index.
Result<std::vector<endf::chain::QValues>> read_q_values(
    const std::vector<std::filesystem::path>& paths) {
  return kova::parallel::try_map_index(
      paths.size(), [&](std::size_t i) -> Result<endf::chain::QValues> {
        KOVA_TRY(Material m, read_evaluation(paths[i]));
        endf::chain::QValues q;
        endf::chain::collect_q_values(m, q);
        return q;
      });
}

// Later maps win: if maps[0] gives a nuclide MT 102 a Q of 1 and maps[1] gives it 2, the result
// holds 2. MTs found in only one map are all kept.
endf::chain::QValues merge_q_values(const std::vector<endf::chain::QValues>& maps) {
  endf::chain::QValues out;
  for (const auto& m : maps)
    for (const auto& [name, mts] : m) {
      auto& entry = out[name];
      for (const auto& [mt, q] : mts) entry[mt] = q;
    }
  return out;
}

// Returns the lines that start with "library " and those holding word as a whole
// white-space-separated token; absent text gives an empty list.
std::vector<std::string> lines_naming(const std::optional<std::string>& text,
                                      std::string_view word) {
  std::vector<std::string> out;
  if (!text) return out;
  for (const auto line : endf::records::split_lines(*text))
    if (line.starts_with("library ") || has_word(line, word)) out.emplace_back(line);
  return out;
}

}  // namespace kova_convert
