// The element photon library writer and the photon conversion, on built
// elements and on the real ENDF/B-VIII.0 uranium evaluations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

#include <arrow/api.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "endf/incident_photon.hpp"
#include "kova/common/sha256.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_convert/converters.hpp"
#include "pelm_convert/photon.hpp"
#include "pelm_element/photon.hpp"
#include "pelm_element/photon_arrow.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"

namespace {

namespace fs = std::filesystem;
namespace ip = endf::incident_photon;
namespace pc = pelm_convert::photon;
namespace pe = pelm_convert::converters;
namespace ah = pelm_nuclide::arrow::arrow_helpers;
using endf::function::Tabulated1D;
using V = std::vector<double>;
using I = std::vector<std::int32_t>;

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::path(::testing::TempDir()) / fmt::format("kova-photon-convert-{}-{}", ::getpid(), name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::shared_ptr<arrow::RecordBatch> read(const fs::path& file) {
  auto batch = ah::read_arrow_file(file);
  EXPECT_TRUE(batch) << (batch ? "" : batch.error().message());
  return batch ? *batch : nullptr;
}

V f64s(const arrow::RecordBatch& b, const char* column, std::size_t row = 0) {
  auto v = ah::get_f64_list(b, column, row);
  EXPECT_TRUE(v) << column;
  return v ? *v : V{};
}
I i32s(const arrow::RecordBatch& b, const char* column, std::size_t row = 0) {
  auto v = ah::get_i32_list(b, column, row);
  EXPECT_TRUE(v) << column;
  return v ? *v : I{};
}
bool is_null(const arrow::RecordBatch& b, const char* column, std::size_t row) {
  return b.GetColumnByName(column)->IsNull(static_cast<std::int64_t>(row));
}

ip::PhotonReaction reaction(std::int32_t mt, V x, V y) {
  ip::PhotonReaction r;
  r.mt = mt;
  r.xs = Tabulated1D::new_(std::move(x), std::move(y));
  return r;
}

// Z = 2: coherent with form factor and anomalous factors, incoherent with a
// scattering function, photoelectric, nuclear pair production starting late,
// and K and L1 subshells.
ip::IncidentPhoton helium() {
  ip::IncidentPhoton e;
  e.z = 2;
  auto coh = reaction(502, {1, 10, 100}, {5, 4, 3});
  coh.scattering_factor = Tabulated1D::new_({0, 1, 2}, {2, 1, 0});
  coh.anomalous_real = Tabulated1D::new_({1, 2}, {-1, -2});
  coh.anomalous_imaginary = Tabulated1D::new_({3}, {7});
  e.reactions[502] = coh;
  auto inc = reaction(504, {1, 100}, {0, 1});
  inc.scattering_factor = Tabulated1D::new_({0, 5}, {0, 2});
  e.reactions[504] = inc;
  e.reactions[522] = reaction(522, {1, 10, 100}, {100, 10, 1});
  e.reactions[517] = reaction(517, {10, 100}, {0.5, 1});
  e.reactions[534] = reaction(534, {10, 100}, {9, 8});  // K
  e.reactions[535] = reaction(535, {1, 100}, {2, 1});   // L1
  e.reactions[573] = reaction(573, {1, 2000}, {1, 1});  // no designator: grid only
  return e;
}

TEST(PhotonWriter, UnionGridAndXy) {
  auto e = helium();
  EXPECT_EQ(pc::union_grid(e), (V{1, 10, 100, 2000}));
  {
    // An edge (an energy one reaction tabulates twice) stays on the grid
    // twice; the first copy holds the value below it, the second the value
    // above it, for every reaction.
    auto edged = helium();
    edged.reactions[522] = reaction(522, {1, 10, 10, 100}, {100, 10, 50, 1});
    edged.reactions[534] = reaction(534, {10, 100}, {40, 1});
    EXPECT_EQ(pc::union_grid(edged), (V{1, 10, 10, 100, 2000}));
    const auto dir = fresh_dir("edge");
    ASSERT_TRUE(pc::write_photon(edged, dir));
    auto el = read(dir / "element.arrow");
    ASSERT_TRUE(el);
    EXPECT_EQ(f64s(*el, "photoelectric_xs"), (V{100, 10, 50, 1, 0}));
    EXPECT_EQ(f64s(*el, "coherent_xs"), (V{5, 4, 4, 3, 0}));
    // Nuclear pair production starts at the edge energy: nothing below it.
    EXPECT_EQ(f64s(*el, "pair_production_nuclear_xs"), (V{0, 0, 0.5, 1, 0}));
    auto sub = read(dir / "subshells.arrow");
    ASSERT_TRUE(sub);
    EXPECT_EQ(*ah::get_i32(*sub, "threshold_idx", 0), 2);
    EXPECT_EQ(f64s(*sub, "xs", 0), (V{40, 1, 0}));
  }
  e.reactions[600].xs = Tabulated1D::new_({std::nan(""), 0.5}, {1, 1});
  const auto grid = pc::union_grid(e);
  ASSERT_EQ(grid.size(), 6u);
  EXPECT_EQ(grid[0], 0.5);
  EXPECT_TRUE(std::isnan(grid.back()));
  EXPECT_EQ(pc::xy(std::nullopt), (std::pair<V, V>{}));
  EXPECT_EQ(pc::xy(Tabulated1D::new_({1}, {2})), (std::pair<V, V>{{1}, {2}}));
  EXPECT_EQ(pc::element_symbol(0), "n");
  EXPECT_EQ(pc::element_symbol(92), "U");
  EXPECT_EQ(pc::element_symbol(118), "Og");
  EXPECT_EQ(pc::element_symbol(119), "?");
  EXPECT_EQ(pc::element_symbol(-3), "?");
}

TEST(PhotonWriter, ElementAndSubshellsWithoutRelaxation) {
  const auto dir = fresh_dir("no-relaxation");
  // Stale files of an earlier conversion that this one does not produce.
  for (const char* f : {"compton.arrow", "bremsstrahlung.arrow"}) std::ofstream(dir / f) << "old";
  ASSERT_TRUE(pc::write_photon(helium(), dir));
  EXPECT_FALSE(fs::exists(dir / "compton.arrow"));
  EXPECT_FALSE(fs::exists(dir / "bremsstrahlung.arrow"));

  auto el = read(dir / "element.arrow");
  ASSERT_TRUE(el);
  EXPECT_EQ(*ah::get_str(*el, "name", 0), "He");
  EXPECT_EQ(*ah::get_i32(*el, "Z", 0), 2);
  const V grid = {1, 10, 100, 2000};
  V ln;
  for (double g : grid) ln.push_back(std::log(g));
  EXPECT_EQ(f64s(*el, "ln_energy"), ln);
  // Outside its tabulated range a cross section is zero.
  EXPECT_EQ(f64s(*el, "coherent_xs"), (V{5, 4, 3, 0}));
  EXPECT_EQ(f64s(*el, "photoelectric_xs"), (V{100, 10, 1, 0}));
  EXPECT_DOUBLE_EQ(f64s(*el, "incoherent_xs").at(1), 9.0 / 99);
  EXPECT_EQ(f64s(*el, "pair_production_nuclear_xs"), (V{0, 0.5, 1, 0}));
  EXPECT_TRUE(f64s(*el, "pair_production_electron_xs").empty());
  // Integrated form factor over x^2 of F^2 / Z^2: F = 2 - x on [0, 2].
  EXPECT_EQ(f64s(*el, "coherent_int_ff_x"), (V{0, 1, 4}));
  const V int_ff = f64s(*el, "coherent_int_ff_y");
  ASSERT_EQ(int_ff.size(), 3u);
  EXPECT_EQ(int_ff[0], 0);
  EXPECT_DOUBLE_EQ(int_ff[1], 0.5 * (1.0 + 0.25) * 1);
  EXPECT_DOUBLE_EQ(int_ff[2], int_ff[1] + 0.5 * (0.25 + 0) * 3);
  EXPECT_EQ(f64s(*el, "coherent_ff_y"), (V{2, 1, 0}));
  EXPECT_EQ(f64s(*el, "coherent_anomalous_real_y"), (V{-1, -2}));
  EXPECT_EQ(f64s(*el, "coherent_anomalous_imag_x"), (V{3}));
  EXPECT_EQ(f64s(*el, "incoherent_ff_y"), (V{0, 2}));

  auto sub = read(dir / "subshells.arrow");
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->num_rows(), 2);
  EXPECT_EQ(*ah::get_str(*sub, "designator", 0), "K");
  EXPECT_EQ(*ah::get_i32(*sub, "threshold_idx", 0), 1);
  EXPECT_EQ(f64s(*sub, "xs", 0), (V{9, 8, 0}));
  EXPECT_EQ(*ah::get_i32(*sub, "threshold_idx", 1), 0);
  EXPECT_EQ(f64s(*sub, "ln_xs", 1)[0], std::log(2.0));
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(*ah::get_f64(*sub, "binding_energy", r), 0.0);
    EXPECT_EQ(*ah::get_f64(*sub, "num_electrons", r), 0.0);
    EXPECT_TRUE(is_null(*sub, "transitions_data", r));
    EXPECT_TRUE(is_null(*sub, "transitions_shape", r));
  }
}

TEST(PhotonWriter, RelaxationComptonAndBremsstrahlung) {
  auto e = helium();
  e.reactions[534].xs = Tabulated1D::new_({10, 100}, {0, 8});  // a zero takes LN_FLOOR
  ip::AtomicRelaxation r;
  r.binding_energy = {{"K", 24.6}, {"L1", 5}};
  r.num_electrons = {{"K", 2}, {"L1", 1}};
  r.transitions["K"] = {{"L1", "X9"}, {""}, {20, 19}, {0.75}};
  e.relaxation = r;
  ip::ComptonProfiles c;
  c.num_electrons = {2, 1};
  c.binding_energy = {24.6, 5};
  c.profiles = {Tabulated1D::new_({0, 1, 3}, {1, 1, 1}), Tabulated1D::new_({0, 1, 3}, {2, 1, 0.5})};
  e.compton = c;
  ip::Bremsstrahlung b;
  b.I = 41.8;
  b.electron_energy = {1e3};
  b.photon_energy = {0, 1};
  b.num_electrons = {2};
  b.ionization_energy = {24.6};
  e.bremsstrahlung = b;  // no dcs rows

  const auto dir = fresh_dir("relaxation");
  ASSERT_TRUE(pc::write_photon(e, dir));
  auto sub = read(dir / "subshells.arrow");
  ASSERT_TRUE(sub);
  EXPECT_EQ(f64s(*sub, "ln_xs", 0)[0], pc::LN_FLOOR);
  EXPECT_EQ(*ah::get_f64(*sub, "binding_energy", 0), 24.6);
  EXPECT_EQ(*ah::get_f64(*sub, "num_electrons", 1), 1);
  // Missing tertiary and probability count as the empty designator and 0;
  // a designator the table does not hold counts 0.
  EXPECT_EQ(f64s(*sub, "transitions_data", 0), (V{2, 0, 20, 0.75, 0, 0, 19, 0}));
  EXPECT_EQ(i32s(*sub, "transitions_shape", 0), (I{2, 4}));
  EXPECT_TRUE(is_null(*sub, "transitions_shape", 1));

  auto comp = read(dir / "compton.arrow");
  ASSERT_TRUE(comp);
  EXPECT_EQ(f64s(*comp, "pz"), (V{0, 1, 3}));
  EXPECT_EQ(f64s(*comp, "J_data"), (V{1, 1, 1, 2, 1, 0.5}));
  EXPECT_EQ(i32s(*comp, "J_shape"), (I{2, 3}));
  EXPECT_EQ(f64s(*comp, "J_cdf_data"), (V{0, 1, 3, 0, 1.5, 3}));
  EXPECT_EQ(i32s(*comp, "J_cdf_shape"), (I{2, 3}));
  EXPECT_EQ(i32s(*comp, "subshell_map_offsets"), (I{0, 1, 2}));
  EXPECT_EQ(i32s(*comp, "subshell_map_indices"), (I{0, 1}));
  EXPECT_EQ(f64s(*comp, "subshell_map_weights"), (V{1, 1}));

  auto brem = read(dir / "bremsstrahlung.arrow");
  ASSERT_TRUE(brem);
  EXPECT_EQ(*ah::get_f64(*brem, "I", 0), 41.8);
  EXPECT_TRUE(f64s(*brem, "dcs_data").empty());
  EXPECT_EQ(i32s(*brem, "dcs_shape"), (I{0, 0}));
}

// Compton shells pair with the rows of their orbital by designator: K is
// 1s, L1 2s, L2 and L3 together 2p; the order of the tabulation does not
// matter, and among orbitals of equal electron count the nearest binding
// energy decides.
TEST(PhotonWriter, ComptonShellsPairByDesignator) {
  auto e = helium();
  e.reactions[536] = reaction(536, {1, 100}, {1, 1});  // L2
  e.reactions[537] = reaction(537, {1, 100}, {1, 1});  // L3
  ip::AtomicRelaxation r;
  r.binding_energy = {{"K", 300}, {"L1", 20}, {"L2", 8}, {"L3", 7}};
  r.num_electrons = {{"K", 2}, {"L1", 2}, {"L2", 2}, {"L3", 4}};
  e.relaxation = r;
  struct Case {
    const char* name;
    V electrons;
    V binding;
    I offsets;
    I indices;
    V weights;
  };
  const std::vector<Case> cases = {
      {"designator order", {2, 2, 6}, {290, 19, 7}, {0, 1, 2, 4}, {0, 1, 2, 3}, {1, 1, 1.0 / 3, 2.0 / 3}},
      {"least bound first", {6, 2, 2}, {7, 19, 290}, {0, 2, 3, 4}, {2, 3, 1, 0}, {1.0 / 3, 2.0 / 3, 1, 1}},
      {"empty shell maps to nothing", {2, 0, 6}, {290, 1, 7}, {0, 1, 1, 3}, {0, 2, 3}, {1, 1.0 / 3, 2.0 / 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ip::ComptonProfiles profiles;
    profiles.num_electrons = c.electrons;
    profiles.binding_energy = c.binding;
    for (std::size_t k = 0; k < c.electrons.size(); ++k) profiles.profiles.push_back(Tabulated1D::new_({0, 1}, {1, 1}));
    e.compton = profiles;
    const auto dir = fresh_dir("compton-pairing");
    auto written = pc::write_photon(e, dir);
    ASSERT_TRUE(written) << written.error().message();
    auto comp = read(dir / "compton.arrow");
    ASSERT_TRUE(comp);
    EXPECT_EQ(i32s(*comp, "subshell_map_offsets"), c.offsets);
    EXPECT_EQ(i32s(*comp, "subshell_map_indices"), c.indices);
    EXPECT_EQ(f64s(*comp, "subshell_map_weights"), c.weights);
  }

  // A shell whose electrons no unpaired orbital holds is refused by name,
  // and nothing is written for it.
  ip::ComptonProfiles odd;
  odd.num_electrons = {2, 2, 2, 6};
  odd.binding_energy = {290, 19, 18, 7};
  for (int k = 0; k < 4; ++k) odd.profiles.push_back(Tabulated1D::new_({0, 1}, {1, 1}));
  e.compton = odd;
  const auto dir = fresh_dir("compton-unpaired");
  auto refused = pc::write_photon(e, dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "He: Compton shell 3 (2 electrons, binding energy 18 eV) pairs with no subshell of the evaluation: no "
            "unpaired orbital holds 2 electrons (unpaired: 2p (6))");
  EXPECT_FALSE(fs::exists(dir / "compton.arrow"));
}

TEST(PhotonWriter, Failures) {
  ip::IncidentPhoton nothing;
  nothing.z = 26;
  nothing.reactions[502].mt = 502;  // no cross section
  const auto dir = fresh_dir("failures");
  auto r = pc::write_photon(nothing, dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Fe: no photon reaction carries an energy grid, so there is nothing to write element.arrow on");
  EXPECT_TRUE(fs::is_empty(dir));

  auto neutron = helium();
  neutron.z = 0;
  auto z0 = pc::write_photon(neutron, dir);
  ASSERT_FALSE(z0);
  EXPECT_EQ(z0.error().message(), "n: the coherent form factor cannot be normalised by Z = 0");
}

// ---- conversion ------------------------------------------------------------

fs::path shared_endf() {
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  fs::path p = env && *env ? env : KOVA_SHARED_DATA_DIR;
  return p / "endf";
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// An ENDF-6 real ("1.234560+3", "-5.0-11") read by hand, independently of the
// reader under test.
double endf_real(std::string field) {
  std::string s;
  for (char c : field)
    if (c != ' ') s += c;
  for (std::size_t i = 1; i < s.size(); ++i)
    if ((s[i] == '+' || s[i] == '-') && s[i - 1] != 'E' && s[i - 1] != 'e') {
      s.insert(i, "e");
      break;
    }
  return std::stod(s);
}

// A control field (MF, MT) of a tape line; -1 when it is not a number.
int field(const std::string& line, std::size_t start, std::size_t width) {
  try {
    return std::stoi(line.substr(start, width));
  } catch (const std::exception&) {
    return -1;
  }
}

// The (E, value) pairs of the TAB1 of (MF, MT) in a tape's text, read field
// by field.
std::vector<std::pair<double, double>> tape_table(const std::string& tape, int mf, int mt) {
  std::istringstream in(tape);
  std::string line;
  int seen = 0;
  int skip = -1;
  std::size_t points = 0;
  V values;
  while (std::getline(in, line)) {
    if (line.size() < 75) continue;
    if (field(line, 70, 2) != mf || field(line, 72, 3) != mt) continue;
    ++seen;
    if (seen == 2) {
      skip = (field(line, 44, 11) + 2) / 3;  // NR pairs, three per line
      points = static_cast<std::size_t>(field(line, 55, 11));
    }
    if (seen > 2 && --skip < 0)
      for (std::size_t k = 0; k < 6 && values.size() < 2 * points; ++k) values.push_back(endf_real(line.substr(11 * k, 11)));
  }
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) out.emplace_back(values[i], values[i + 1]);
  return out;
}

// The first (E, value) pair of the TAB1 of (MF, MT) in a tape's text.
std::pair<double, double> first_point(const std::string& tape, int mf, int mt) {
  const auto table = tape_table(tape, mf, mt);
  if (table.empty()) return {std::nan(""), std::nan("")};
  return table.front();
}

// Uranium's Compton shells (orbital, electrons, binding energy in eV) in
// order of binding energy, as some tabulations list them: 6s and 6p come
// before 5f, unlike the evaluation's designator order.
struct ComptonShell {
  const char* orbital;
  double electrons;
  double binding;
};
const std::vector<ComptonShell> URANIUM_SHELLS = {
    {"1s", 2, 115606}, {"2s", 2, 21757}, {"2p", 6, 18000}, {"3s", 2, 5548}, {"3p", 6, 4500}, {"3d", 10, 3600},
    {"4s", 2, 1440},   {"4p", 6, 1100},  {"4d", 10, 760},  {"4f", 14, 390}, {"5s", 2, 325},  {"5p", 6, 220},
    {"5d", 10, 105},   {"6s", 2, 50},    {"6p", 6, 27},    {"5f", 3, 7},    {"6d", 1, 5},    {"7s", 2, 6}};

// A COMPTON record of uranium for these shells on a four-point pz grid.
std::string uranium_compton(const std::vector<ComptonShell>& shells) {
  std::string counts;
  std::string bindings;
  std::string j;
  for (const auto& s : shells) {
    counts += fmt::format(" {}", s.electrons);
    bindings += fmt::format(" {}", s.binding);
    j += " 4 2 1 0.5";
  }
  return fmt::format("pz 4 0 1 2 3\nCOMPTON\nZ 92 {}{}{}{}\n", shells.size(), counts, bindings, j);
}

// Small auxiliary tabulations: uranium Compton profiles of its 18 orbitals,
// density data for Z = 1 to 100 and a two-energy bremsstrahlung table.
pe::AuxiliaryPaths write_aux(const fs::path& dir, const std::vector<ComptonShell>& shells = URANIUM_SHELLS) {
  std::string compton = uranium_compton(shells);
  std::string density = "DENSITY\n";
  for (int z = 1; z <= 100; ++z) density += fmt::format("Z {} 1 {} {} 10\n", z, 10.0 * z, z);
  std::string brems;
  for (int i = 0; i < 37; ++i) brems += "0 ";
  brems += "3 2\n0.001 0.01 0.1\n0 1\n";
  for (int z = 1; z <= 100; ++z) brems += fmt::format("{} {} {} {} {} {}\n", z, z, 2 * z, z, 3 * z, z);
  pe::AuxiliaryPaths paths{dir / "compton.txt", dir / "density.txt", dir / "brems.txt"};
  write_text(paths.compton_profiles, compton);
  write_text(paths.density_effect, density);
  write_text(paths.bremsstrahlung, brems);
  return paths;
}

TEST(ConvertPhoton, UraniumEndToEnd) {
  const auto photo = shared_endf() / "photoat" / "photoat-092_U_000-ENDF8.0.endf";
  const auto atom = shared_endf() / "atom" / "atrelax-092_U_000-ENDF8.0.endf";
  if (!fs::exists(photo) || !fs::exists(atom)) GTEST_SKIP() << "shared photoatomic data not present";
  const auto out = fresh_dir("uranium");
  const auto aux = write_aux(out);
  auto written = pe::convert_photon(photo, atom, aux, out / "lib", {"endf-b8.0", "1", "2026-01-01T00:00:00Z"});
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(written->size(), 1u);
  const fs::path dir = out / "lib" / "U.arrow";
  EXPECT_EQ(written->front(), dir);

  // Every section file matches its declared schema.
  for (const char* section : {"element.arrow", "subshells.arrow", "compton.arrow", "bremsstrahlung.arrow"}) {
    ASSERT_TRUE(fs::exists(dir / section)) << section;
    auto batch = ah::read_arrow_file(dir / section);
    ASSERT_TRUE(batch) << batch.error().message();
    auto checked = nuclear_data_schema::check_batch(section, *(*batch)->schema());
    EXPECT_TRUE(checked) << section;
  }
  // The record, with the SHA-256 and the size of every section file.
  auto version = nlohmann::json::parse(text_of(dir / "version.json"));
  nlohmann::json digests = nlohmann::json::object();
  nlohmann::json sizes = nlohmann::json::object();
  for (const char* section : {"element.arrow", "subshells.arrow", "compton.arrow", "bremsstrahlung.arrow"}) {
    digests[section] = kova::sha256::hex(text_of(dir / section));
    sizes[section] = text_of(dir / section).size();
  }
  EXPECT_EQ(version["files"], digests);
  EXPECT_EQ(version["sizes"], sizes);
  version.erase("files");
  version.erase("sizes");
  EXPECT_EQ(version.dump(2),
            fmt::format("{{\n  \"converter_revision\": {},\n", pelm_convert::converters::CONVERTER_REVISION) +
            "  \"converter_version\": \"pelm-convert 0.1.0\",\n  \"created_utc\": \"2026-01-01T00:00:00Z\",\n"
            "  \"data_version\": \"1\",\n  \"format_version\": 2,\n  \"library\": \"endf-b8.0\"\n}");
  EXPECT_FALSE(fs::exists(dir / "version.json.tmp"));

  // Cross sections at their first tabulated energy equal the ENDF text.
  auto el = read(dir / "element.arrow");
  ASSERT_TRUE(el);
  const V ln_e = f64s(*el, "ln_energy");
  const std::string tape = text_of(photo);
  for (auto [mt, column] : std::vector<std::pair<int, const char*>>{
           {502, "coherent_xs"}, {504, "incoherent_xs"}, {522, "photoelectric_xs"}, {515, "pair_production_electron_xs"},
           {517, "pair_production_nuclear_xs"}}) {
    const auto [energy, value] = first_point(tape, 23, mt);
    ASSERT_FALSE(std::isnan(energy)) << mt;
    const V xs = f64s(*el, column);
    ASSERT_EQ(xs.size(), ln_e.size());
    std::size_t hit = ln_e.size();
    for (std::size_t i = 0; i < ln_e.size(); ++i)
      if (std::abs(std::exp(ln_e[i]) - energy) <= 1e-12 * energy) hit = i;
    ASSERT_LT(hit, ln_e.size()) << mt << " at " << energy;
    EXPECT_DOUBLE_EQ(xs[hit], value) << mt;
  }

  // The reader takes the directory back.
  pelm_element::photon::SuppressSharedGrids quiet;
  ::testing::internal::CaptureStdout();
  auto p = pelm_element::photon_arrow::read_photon_interaction_from_arrow(dir);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->name, "U");
  EXPECT_EQ(p->atomic_number, 92u);
  EXPECT_EQ(p->ln_energy.size(), ln_e.size());
  EXPECT_GT(p->subshells.size(), 20u);
  EXPECT_TRUE(p->has_atomic_relaxation);
  EXPECT_EQ(p->subshells[0].designator, 1);
  EXPECT_NEAR(p->subshells[0].binding_energy, 1.156e5, 500);
  // A K vacancy in uranium mostly fluoresces: its radiative yield is a good
  // part of the binding energy.
  EXPECT_GT(p->subshell_radiative_energy[0], 0.5 * p->subshells[0].binding_energy);
  EXPECT_LT(p->subshell_radiative_energy[0], p->subshells[0].binding_energy);
  EXPECT_EQ(p->compton_profile.size(), URANIUM_SHELLS.size());
  // Every Compton shell pairs with the rows of its own orbital, whatever the
  // order of the tabulation: all 92 electrons are mapped.
  ASSERT_EQ(p->compton_subshell_map.size(), URANIUM_SHELLS.size());
  double mapped = 0;
  for (std::size_t c = 0; c < URANIUM_SHELLS.size(); ++c) {
    SCOPED_TRACE(URANIUM_SHELLS[c].orbital);
    const auto& targets = p->compton_subshell_map[c];
    const std::string_view orbital = URANIUM_SHELLS[c].orbital;
    EXPECT_EQ(targets.size(), orbital.back() == 's' ? 1u : 2u);
    double weight = 0;
    for (const auto& t : targets) {
      weight += t.weight;
      mapped += t.weight * URANIUM_SHELLS[c].electrons;
    }
    EXPECT_NEAR(weight, 1.0, 1e-9);
  }
  EXPECT_NEAR(mapped, 92.0, 1e-9);
  auto designator_of = [&](std::size_t c, std::size_t k) {
    return p->subshells.at(p->compton_subshell_map[c].at(k).subshell).designator;
  };
  EXPECT_EQ(designator_of(0, 0), 1);   // 1s: K
  EXPECT_EQ(designator_of(2, 0), 3);   // 2p: L2
  EXPECT_EQ(designator_of(2, 1), 4);   //     and L3
  EXPECT_EQ(designator_of(13, 0), 26); // 6s: P1
  EXPECT_EQ(designator_of(15, 0), 22); // 5f: O6
  EXPECT_EQ(designator_of(15, 1), 23); //     and O7
  EXPECT_EQ(designator_of(16, 0), 29); // 6d: P4
  EXPECT_EQ(designator_of(17, 0), 37); // 7s: Q1
  EXPECT_GT(p->compton_relaxation_energy, 0.0);
  EXPECT_EQ(p->bremsstrahlung_dcs.size(), 200u);
  EXPECT_EQ(p->bremsstrahlung_i, 920.0);
  EXPECT_EQ(printed, fmt::format("   Loaded photon data (Arrow): Z=92, {} energy points, {} subshells, 18 Compton shells\n",
                                 ln_e.size(), p->subshells.size()));

  // A Compton shell that no orbital of the evaluation matches stops the
  // conversion with a message naming it.
  auto odd = URANIUM_SHELLS;
  odd[2].electrons = 5;
  const auto bad = write_aux(out, odd);
  auto refused = pe::convert_photon(photo, atom, bad, out / "bad", {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("U: Compton shell 3 (5 electrons, binding energy 18000 eV) pairs with no "
                                           "subshell of the evaluation"),
            std::string::npos)
      << refused.error().message();
}

// Grid index of `energy` in a converted element's `ln_energy` (the first copy
// where the grid repeats it); the grid size when absent.
std::size_t grid_index(const V& ln_e, double energy) {
  for (std::size_t i = 0; i < ln_e.size(); ++i)
    if (std::abs(std::exp(ln_e[i]) - energy) <= 1e-12 * energy) return i;
  return ln_e.size();
}

// An absorption edge is two points at one energy on the tape; the converted
// grid keeps both, so the photoelectric and total cross sections step there
// instead of ramping over the grid interval below the edge.
TEST(ConvertPhoton, UraniumAbsorptionEdgesKeepBothSides) {
  const auto photo = shared_endf() / "photoat" / "photoat-092_U_000-ENDF8.0.endf";
  const auto atom = shared_endf() / "atom" / "atrelax-092_U_000-ENDF8.0.endf";
  if (!fs::exists(photo) || !fs::exists(atom)) GTEST_SKIP() << "shared photoatomic data not present";
  const auto out = fresh_dir("uranium-edges");
  auto written = pe::convert_photon(photo, atom, std::nullopt, out, {});
  ASSERT_TRUE(written) << written.error().message();
  auto el = read(out / "U.arrow" / "element.arrow");
  auto sub = read(out / "U.arrow" / "subshells.arrow");
  ASSERT_TRUE(el && sub);
  const V ln_e = f64s(*el, "ln_energy");
  const V pe = f64s(*el, "photoelectric_xs");
  std::vector<V> parts;
  for (const char* c : {"coherent_xs", "incoherent_xs", "photoelectric_xs", "pair_production_nuclear_xs",
                        "pair_production_electron_xs"})
    parts.push_back(f64s(*el, c));
  auto total = [&](std::size_t i) {
    double t = 0;
    for (const auto& p : parts) t += p.at(i);
    return t;
  };

  const std::string tape = text_of(photo);
  const auto photoelectric = tape_table(tape, 23, 522);
  const auto tape_total = tape_table(tape, 23, 501);
  // The value below and above a repeated energy of a tape table.
  auto sides = [](const std::vector<std::pair<double, double>>& t, double e) {
    for (std::size_t j = 1; j + 1 < t.size(); ++j)
      if (t[j].first == e && t[j + 1].first == e) return std::tuple{j, t[j].second, t[j + 1].second};
    return std::tuple{std::size_t{0}, std::nan(""), std::nan("")};
  };
  struct Edge {
    const char* designator;
    int mt;
  };
  for (const Edge& edge : {Edge{"K", 534}, Edge{"L3", 537}, Edge{"M5", 542}}) {
    SCOPED_TRACE(edge.designator);
    const double e = first_point(tape, 23, edge.mt).first;
    const auto [j, below, above] = sides(photoelectric, e);
    ASSERT_GT(j, 0u) << "the tape repeats the edge energy " << e;
    ASSERT_GT(above, 1.5 * below);

    const std::size_t i = grid_index(ln_e, e);
    ASSERT_LT(i + 1, ln_e.size());
    ASSERT_EQ(ln_e[i + 1], ln_e[i]) << "both sides of the edge are on the grid";
    EXPECT_EQ(pe[i], below);
    EXPECT_EQ(pe[i + 1], above);
    // No grid point between the last tabulated energy below the edge and the
    // edge rises toward the value above it.
    const double before = photoelectric[j - 1].second;
    for (std::size_t k = grid_index(ln_e, photoelectric[j - 1].first); k < i; ++k)
      EXPECT_LE(pe[k], std::max(before, below) * (1 + 1e-12)) << "grid point " << k;
    // The sum of the partial cross sections follows the evaluation's total on
    // both sides.
    const auto [jt, total_below, total_above] = sides(tape_total, e);
    ASSERT_GT(jt, 0u);
    EXPECT_NEAR(total(i), total_below, 1e-3 * total_below);
    EXPECT_NEAR(total(i + 1), total_above, 1e-3 * total_above);

    // The subshell's cross section starts on the side above its edge.
    bool found = false;
    for (std::int64_t r = 0; r < sub->num_rows(); ++r) {
      if (*ah::get_str(*sub, "designator", r) != edge.designator) continue;
      found = true;
      EXPECT_EQ(*ah::get_i32(*sub, "threshold_idx", r), static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(f64s(*sub, "xs", r).at(0), first_point(tape, 23, edge.mt).second);
    }
    EXPECT_TRUE(found);
  }
}

// Below its threshold the photoelectric effect cannot happen: hydrogen's grid
// starts at 1 eV, its photoelectric table at 13.6 eV.
TEST(ConvertPhoton, HydrogenPhotoelectricIsZeroBelowItsThreshold) {
  const auto photo = shared_endf() / "photoat" / "photoat-001_H_000-ENDF8.0.endf";
  if (!fs::exists(photo)) GTEST_SKIP() << "shared photoatomic data not present";
  const auto out = fresh_dir("hydrogen-threshold");
  auto written = pe::convert_photon(photo, std::nullopt, std::nullopt, out, {});
  ASSERT_TRUE(written) << written.error().message();
  auto el = read(out / "H.arrow" / "element.arrow");
  ASSERT_TRUE(el);
  const V ln_e = f64s(*el, "ln_energy");
  const V pe = f64s(*el, "photoelectric_xs");
  ASSERT_EQ(pe.size(), ln_e.size());
  const auto [threshold, first_value] = first_point(text_of(photo), 23, 522);
  ASSERT_GT(threshold, 1.0);
  std::size_t below = 0;
  for (std::size_t i = 0; i < ln_e.size(); ++i) {
    const double e = std::exp(ln_e[i]);
    if (e < threshold * (1 - 1e-12)) {
      ++below;
      EXPECT_EQ(pe[i], 0.0) << "at " << e << " eV";
    }
  }
  EXPECT_GT(below, 100u);
  // The evaluation's total steps at the threshold, so the grid holds the
  // threshold twice: nothing below, the first tabulated value above.
  const std::size_t at = grid_index(ln_e, threshold);
  ASSERT_LT(at + 1, pe.size());
  ASSERT_EQ(ln_e[at + 1], ln_e[at]);
  EXPECT_EQ(pe[at], 0.0);
  EXPECT_EQ(pe[at + 1], first_value);
}

TEST(ConvertPhoton, HydrogenWithoutRelaxationOrAux) {
  const auto photo = shared_endf() / "photoat" / "photoat-001_H_000-ENDF8.0.endf";
  if (!fs::exists(photo)) GTEST_SKIP() << "shared photoatomic data not present";
  const auto out = fresh_dir("hydrogen");
  // A relaxation tape holding no element of the photoatomic tape changes nothing.
  const auto atom = shared_endf() / "atom" / "atrelax-092_U_000-ENDF8.0.endf";
  std::optional<fs::path> relaxation;
  if (fs::exists(atom)) relaxation = atom;
  auto written = pe::convert_photon(photo, relaxation, std::nullopt, out, {});
  ASSERT_TRUE(written) << written.error().message();
  const fs::path dir = out / "H.arrow";
  EXPECT_TRUE(fs::exists(dir / "element.arrow"));
  EXPECT_FALSE(fs::exists(dir / "compton.arrow"));
  EXPECT_FALSE(fs::exists(dir / "bremsstrahlung.arrow"));
  EXPECT_NE(text_of(dir / "version.json").find("\"created_utc\": \"\""), std::string::npos);
  if (fs::exists(dir / "subshells.arrow")) {
    auto sub = read(dir / "subshells.arrow");
    ASSERT_TRUE(sub);
    EXPECT_EQ(*ah::get_f64(*sub, "num_electrons", 0), 0.0);
  }
}

TEST(ConvertPhoton, SameElementTwiceWritesItsDirectoryTwice) {
  const auto photo = shared_endf() / "photoat" / "photoat-001_H_000-ENDF8.0.endf";
  if (!fs::exists(photo)) GTEST_SKIP() << "shared photoatomic data not present";
  // The tape with its one material repeated: TPID, material, material, TEND.
  std::istringstream in(text_of(photo));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (!lines.empty() && lines.back().find_first_not_of(" \r") == std::string::npos) lines.pop_back();
  ASSERT_GE(lines.size(), 3u);
  std::string tape;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) tape += lines[i] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) tape += lines[i] + "\n";
  const auto out = fresh_dir("twice");
  write_text(out / "twice.endf", tape);
  auto written = pe::convert_photon(out / "twice.endf", std::nullopt, std::nullopt, out / "lib", {});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, (std::vector<fs::path>{out / "lib" / "H.arrow", out / "lib" / "H.arrow"}));
  EXPECT_TRUE(fs::exists(out / "lib" / "H.arrow" / "version.json"));
}

// The photon module's names forward to the converters module's.
static_assert(std::is_same_v<pc::Provenance, pe::Provenance>);
static_assert(std::is_same_v<pc::AuxiliaryPaths, pe::AuxiliaryPaths>);

TEST(ConvertPhoton, Failures) {
  const auto out = fresh_dir("convert-failures");
  const auto missing = out / "missing.endf";
  for (auto convert : {&pe::convert_photon, &pc::convert_photon}) {
    auto r = convert(missing, std::nullopt, std::nullopt, out, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("{}: No such file or directory", missing.string()));
  }

  const auto empty = out / "empty.endf";
  write_text(empty, "");
  auto e = pe::convert_photon(empty, std::nullopt, std::nullopt, out, {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), fmt::format("{}: no evaluations in the file", empty.string()));

  const auto photo = shared_endf() / "photoat" / "photoat-001_H_000-ENDF8.0.endf";
  if (!fs::exists(photo)) GTEST_SKIP() << "shared photoatomic data not present";
  auto rel = pe::convert_photon(photo, missing, std::nullopt, out, {});
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message(), fmt::format("{}: No such file or directory", missing.string()));

  // The photoatomic tape used as its own relaxation tape matches by Z but has
  // no MF=28 MT=533.
  auto self = pe::convert_photon(photo, photo, std::nullopt, out, {});
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message(),
            "this reader does not implement atomic relaxation from a material with no MF=28 MT=533");

  auto aux = write_aux(out);
  write_text(aux.compton_profiles, "COMPTON\nbad line\n");
  auto a = pe::convert_photon(photo, std::nullopt, aux, out, {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(),
            "the auxiliary photon tabulations could not be read: this reader does not implement an unrecognised "
            "line in the photon data");
  fs::remove(aux.density_effect);
  write_text(aux.compton_profiles, "");
  auto d = pe::convert_photon(photo, std::nullopt, aux, out, {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), fmt::format("the auxiliary photon tabulations could not be read: {}: No such file "
                                             "or directory",
                                             aux.density_effect.string()));
}

}  // namespace
