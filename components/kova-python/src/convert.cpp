// The conversion functions of kova._core: library directories built from
// ENDF-6 evaluations and ACE tables.  Each function binds and converts its
// arguments in parameter order, makes its own argument checks (ValueError),
// calls one converter entry point with the interpreter lock held, and raises
// exactly the converter's message when it fails: ValueError when the
// converter refused the caller's file lists before converting any file,
// RuntimeError when a file could not be read or converted.
// Paths are handed on as given: no expansion, normalisation or existence
// check here, and nothing is removed after a failed conversion.  The
// converter runs so that Ctrl-C stops it (py::interruptible_holding_gil):
// KeyboardInterrupt, with the old library left as it was.
#include "kova_python/convert.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kova_python/bind.hpp>
#include <kova_python/module.hpp>

#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova_convert/branching/extractor.hpp"
#include "kova_convert/convert_files.hpp"
#include "kova_convert/production.hpp"
#include "kova_convert/sections.hpp"
#include "kova_convert/transmutation.hpp"
#include "pelm_convert/converters.hpp"
#include "pelm_convert/photon.hpp"

namespace py = kova_python::bind;

namespace kova_python::convert {

namespace {

using Entries = py::Dict<std::string, py::Object>;

// A path written by a converter as a str (invalid UTF-8 replaced).
py::Object path_text(const std::filesystem::path& p) { return py::text(p.string()); }

// The argument handling every converter shares.  Arguments are converted in
// parameter order as they are asked for; the path arguments among them are
// remembered, and check_paths() then refuses the first that holds a NUL, in
// the order they were read.  A path handed to the operating system ends at
// its first NUL, so a path with one inside would silently name another file:
// refused, as the interpreter's own file functions refuse it.
class ConverterArgs {
 public:
  // The texts a converter records in its provenance.
  struct Provenance {
    std::string library;
    std::string decay_library;
    std::string data_version;
    std::string created_utc;  // "" when None: no time stamp is generated
  };

  // Holds a reference to the caller's py::Args, so a ConverterArgs must not outlive the argument
  // pack it wraps; every converter builds one on the stack for the length of a single call.
  explicit ConverterArgs(py::Args& a) : a_(a) {}

  // A non-path argument: it is converted and returned but not remembered, so check_paths() never
  // looks at it.
  template <typename T>
  T get(std::string_view name) const {
    return a_.get<T>(name);
  }
  // A str path argument.
  std::string path(const char* name) {
    // Recorded as a one-element list with listed false, so a NUL in it is reported under the bare
    // argument name, without an index.
    auto p = a_.get<std::string>(name);
    paths_.push_back({name, {p}, false});
    return p;
  }
  // None or a str path argument.
  std::optional<std::string> optional_path(const char* name) {
    // None is not recorded, so an absent optional path can never trip check_paths().
    auto p = a_.get<std::optional<std::string>>(name);
    if (p) paths_.push_back({name, {*p}, false});
    return p;
  }
  // A list of str paths; `fallback` when the argument is left at its default.
  std::vector<std::string> path_list(const char* name, std::optional<std::vector<std::string>> fallback = {}) {
    // With a fallback, get_or returns the moved-in fallback when the argument keeps its default;
    // without one, the argument is read as given.
    auto p = fallback ? a_.get_or<std::vector<std::string>>(name, std::move(*fallback))
                      : a_.get<std::vector<std::string>>(name);
    // Recorded with listed true, so the error names the element: a NUL in the third decay file
    // reads "decay_files[2]: embedded null byte".
    paths_.push_back({name, p, true});
    return p;
  }
  // library, then decay_library when the converter takes one, data_version
  // and created_utc: consecutive parameters of every converter.
  Provenance provenance(bool decay_library) const {
    // Reads the four texts in the order the converters declare them, which keeps the in-order
    // conversion the class relies on.
    Provenance out;
    out.library = a_.get<std::string>("library");
    // Left empty for the neutron and photon converters, which call provenance(false) and never
    // read a decay_library argument.
    if (decay_library) out.decay_library = a_.get<std::string>("decay_library");
    out.data_version = a_.get<std::string>("data_version");
    // A None time stamp is passed on as the empty string, not replaced by the current time.
    out.created_utc = a_.get<std::optional<std::string>>("created_utc").value_or(std::string{});
    return out;
  }
  // ValueError "{argument}: embedded null byte" ("{argument}[{i}]: ..." in a
  // list) for the first path read that holds a NUL.
  void check_paths() const {
    // Walks the paths in the order they were read and raises at the first NUL, so a later bad path
    // is not reported while an earlier one is.
    for (const auto& [name, values, listed] : paths_)
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].find('\0') == std::string::npos) continue;
        // py::raise leaves the function, so the unindexed message below is reached only for a path
        // that was not read as a list.
        if (listed) py::raise(PyExc_ValueError, "{}[{}]: embedded null byte", name, i);
        py::raise(PyExc_ValueError, "{}: embedded null byte", name);
      }
  }

 private:
  // One remembered path argument: a single value for path() and optional_path(), the whole list
  // for path_list(); name is the literal the caller passed.
  struct PathArgument {
    const char* name;
    std::vector<std::string> values;
    bool listed;
  };
  py::Args& a_;
  // Kept in read order; check_paths() depends on that order to choose which error to report.
  std::vector<PathArgument> paths_;
};

// One neutron conversion: input_path, output_dir, source_format (when the
// converter reads ACE as well; otherwise the input is ENDF-6), njoy_exec,
// temperatures, the provenance texts and covariance, then `convert`.
template <typename Converter>
py::Object convert_neutron(py::Args& args, bool takes_format, Converter convert) {
  // Arguments are read in the parameter order of both neutron signatures: input_path, output_dir,
  // the format when taken, njoy_exec, temperatures, provenance and covariance.
  ConverterArgs a(args);
  const auto input_path = a.path("input_path");
  const auto output_dir = a.path("output_dir");
  // When the converter takes no format, the argument is not read and the input is always treated
  // as ENDF-6.
  const auto source_format = takes_format ? a.get<std::string>("source_format") : std::string("endf");
  // The NJOY program is a path only when NJOY runs.
  const auto njoy_exec = source_format == "endf" ? a.path("njoy_exec") : a.get<std::string>("njoy_exec");
  const auto temperatures = a.get<std::optional<std::vector<double>>>("temperatures");
  const auto p = a.provenance(false);
  const auto covariance = a.get<bool>("covariance");

  // Set to exactly one of the two input kinds below; the else branch raises, so a value always
  // reaches the converter.
  pelm_convert::converters::NeutronInput input;
  if (source_format == "ace") {
    input = pelm_convert::converters::AceInput{input_path};
  } else if (source_format == "endf") {
    // None becomes an empty list of temperatures; the docstring describes that case as NJOY's
    // default.
    input = pelm_convert::converters::EndfInput{input_path, njoy_exec, temperatures.value_or(std::vector<double>{})};
  } else {
    // Raised after every argument is read but before check_paths(), so an unknown format is
    // reported ahead of a NUL in a path.
    py::raise(PyExc_ValueError, "unknown source_format {}; expected \"endf\" or \"ace\"",
              kova::text::quoted(source_format));
  }
  a.check_paths();
  // Runs only for ENDF input with temperatures given; a refusal is raised here, before NJOY is
  // started.
  if (source_format == "endf" && temperatures) py::unwrap(pelm_convert::converters::check_njoy_temperatures(*temperatures));

  const pelm_convert::converters::Provenance provenance{p.library, p.data_version, p.created_utc};
  // The lambda captures the locals by reference; the conversion runs with the interpreter lock
  // held, and Ctrl-C can stop it.
  auto written = py::interruptible_holding_gil([&] { return convert(input, output_dir, provenance, covariance); });
  // A converter failure becomes RuntimeError with the converter's message; success returns the
  // written directory as a str.
  return path_text(py::unwrap(std::move(written), PyExc_RuntimeError));
}

// The value of a file-level conversion, or its failure raised: ValueError for
// a refusal of the caller's file lists, RuntimeError for everything else
// (MemoryError for a call that ran out of memory).
template <typename T>
T unwrap_files(kova_convert::FilesResult<T>&& r) {
  // The refused_input flag picks the exception type: a refusal of the caller's lists gives
  // ValueError, any other failure RuntimeError, with the message unchanged either way.
  if (!r) py::raise_error(r.error().error(), r.error().refused_input() ? PyExc_ValueError : PyExc_RuntimeError);
  return std::move(*r);
}

// Tells whether a subsection is chosen. With subsections=["decay"], names(list, "reactions") is
// false; with [] it is false for every name; with None it is true for every name.
bool names(const std::optional<std::vector<std::string>>& list, std::string_view name) {
  if (!list) return true;  // absent: every subsection is written
  for (const auto& s : *list)
    if (s == name) return true;
  return false;
}

}  // namespace

// Builds the stats dict from 24 (key, value) pairs appended in the order of the put calls below,
// one per counter or line list of BranchingStats, each converted by py::to_py.
py::Object branching_stats_dict(const kova_convert::branching::BranchingStats& s) {
  Entries d;
  // Appends a key and its already-converted value to d's item list; the dict object is made only
  // once, at the end.
  auto put = [&](const char* key, py::Object value) { d.items.emplace_back(key, std::move(value)); };
  put("parents", py::to_py(s.parents));
  put("parents_with_data", py::to_py(s.parents_with_data));
  put("linearized_curves", py::to_py(s.linearized_curves));
  put("merged_duplicate_groups", py::to_py(s.merged_duplicate_groups));
  put("metastable_targets", py::to_py(s.metastable_targets));
  put("level_routes", py::to_py(s.level_routes));  // std::map: ascending byte-wise
  put("flagged_levels", py::to_py(s.flagged_levels));
  put("partial_sum_mismatches", py::to_py(s.partial_sum_mismatches));
  put("skipped_states", py::to_py(s.skipped_states));
  put("list_facts", py::to_py(s.list_facts));
  put("list_counts", py::to_py(s.list_counts));
  put("mf40_sections", py::to_py(s.mf40_sections));
  put("mf40_blocks", py::to_py(s.mf40_blocks));
  put("mf40_blocks_by_lb", py::to_py(s.mf40_blocks_by_lb));  // ascending numerically
  put("mf40_nc_blocks", py::to_py(s.mf40_nc_blocks));
  put("mf40_unmatched_states", py::to_py(s.mf40_unmatched_states));
  put("mf40_states_without_chain_kind", py::to_py(s.mf40_states_without_chain_kind));
  put("mf40_on_yield_channels", py::to_py(s.mf40_on_yield_channels));
  put("mf40_mat1_naming_itself", py::to_py(s.mf40_mat1_naming_itself));
  put("mf40_cross_state_blocks", py::to_py(s.mf40_cross_state_blocks));
  put("mf40_without_blocks", py::to_py(s.mf40_without_blocks));
  put("mf40_blocks_outside_mf10", py::to_py(s.mf40_blocks_outside_mf10));
  put("mf40_partner_unresolved", py::to_py(s.mf40_partner_unresolved));
  put("mf40_states_placed_by_excitation", py::to_py(s.mf40_states_placed_by_excitation));
  return py::to_py(std::move(d));
}

// Turns each production channel into a dict of parent, mt, reaction and a states list, keeping the
// channels' order; each state becomes its own dict of four entries.
py::Object production_list(const std::vector<kova_convert::production::ProductionChannel>& channels) {
  std::vector<py::Object> out;
  out.reserve(channels.size());
  for (const auto& c : channels) {
    std::vector<py::Object> states;
    // Reserved to the exact number of states, so filling the list below never reallocates.
    states.reserve(c.states.size());
    for (const auto& st : c.states) {
      Entries sd;
      sd.items.emplace_back("excitation_energy_eV", py::to_py(st.excitation_energy_eV));
      sd.items.emplace_back("level_index", py::to_py(st.level_index));
      sd.items.emplace_back("product", py::to_py(st.product));
      sd.items.emplace_back("source", py::to_py(st.source));
      states.push_back(py::to_py(std::move(sd)));
    }
    Entries cd;
    cd.items.emplace_back("parent", py::to_py(c.parent));
    cd.items.emplace_back("mt", py::to_py(c.mt));
    cd.items.emplace_back("reaction", py::to_py(c.reaction));
    cd.items.emplace_back("states", py::to_py(std::move(states)));
    out.push_back(py::to_py(std::move(cd)));
  }
  return py::to_py(std::move(out));
}

namespace {

// ---- transmutation library ----------------------------------------------------------------------

constexpr const char* CONVERT_TRANSMUTATION_DOC =
    "Write the decay, reactions and fission-yields subsections of a transmutation library.\n\n"
    "`decay_files`, `fpy_files` and `neutron_files` are ENDF-6 decay, fission-product-yield and "
    "neutron evaluations (one material per file); the library is written to `output_path` with a "
    "provenance.json per subsection and the merged manifest.json.  `reactions` names the reaction "
    "types to follow (default: every type the converter knows), `branch_ratios` is the path of a JSON "
    "branching table, `subsections` chooses among \"decay\", \"reactions\" and \"fission_yields\" "
    "(default: all three).  `decay_fill_files` (default: an empty list) are decay evaluations of a "
    "second library that replace placeholder decay energies; `decay_fill_library` names it.  "
    "`created_utc` is recorded as given (empty when None); no time stamp is generated.\n\n"
    "A nuclide whose yields others borrow has its yields written even without a fission path of its "
    "own.  Every reaction goes to its ground-state product; the reactions whose neutron evaluations list "
    "a final state on an isomer of the decay files (MF=8/9/10) are recorded under \"isomer_production\" "
    "in reactions/provenance.json, and convert_branching writes their split.  Returns the number of "
    "nuclides in the chain written.\n\n"
    "Errors.  ValueError, before any file is read: decay_files is empty, neutron_files is empty while "
    "the reactions subsection is written, fpy_files is empty while the fission_yields subsection is "
    "written.  RuntimeError, before anything is checked or converted: every file of the lists is read "
    "first, and the files that cannot be read or parsed are named together in one error (each with "
    "its path and the reader's message, which gives the line), so that one edit of the lists clears "
    "them all.  ValueError, before any file is converted: the lists are refused when a list holds a "
    "file of another kind (a decay file among neutron files, the neutron and decay lists swapped, ...) "
    "or two evaluations of one nuclide (a file given twice), naming the files.  RuntimeError: any "
    "other failure while converting or writing, with the converter's message; nothing is written "
    "then.";

// Arguments are read in signature order: the three lists, output_path, the provenance with
// decay_library, reactions, branch_ratios, subsections, then the decay fill arguments.
std::size_t convert_transmutation(py::Args& args) {
  kova_python::convert::ConverterArgs a(args);
  const auto decay_files = a.path_list("decay_files");
  const auto fpy_files = a.path_list("fpy_files");
  const auto neutron_files = a.path_list("neutron_files");
  const auto output_path = a.path("output_path");
  const auto p = a.provenance(true);
  const auto reactions = a.get<std::optional<std::vector<std::string>>>("reactions");
  const auto branch_ratios = a.optional_path("branch_ratios");
  const auto subsections = a.get<std::optional<std::vector<std::string>>>("subsections");
  // An empty list when left at its default, so no fill library is used unless one is given.
  const auto decay_fill_files = a.path_list("decay_fill_files", std::vector<std::string>{});
  const auto decay_fill_library = a.get<std::string>("decay_fill_library");

  // The emptiness checks run after every argument is converted and before check_paths(), so an
  // empty required list is reported ahead of a NUL in any path.
  if (decay_files.empty())
    py::raise(PyExc_ValueError,
              "decay_files is required: the decay data is what says which nuclides exist, so without "
              "it every reaction target is unknown");
  // neutron_files may be empty only when subsections is given and leaves out "reactions", for
  // example subsections=["decay", "fission_yields"].
  if (neutron_files.empty() && kova_python::convert::names(subsections, "reactions"))
    py::raise(PyExc_ValueError, "neutron_files is required to write the reactions subsection");
  // Same rule for fission yields: fpy_files=[] with subsections=["decay"] passes, while
  // fpy_files=[] with subsections=None is refused.
  if (fpy_files.empty() && kova_python::convert::names(subsections, "fission_yields"))
    py::raise(PyExc_ValueError,
              "fpy_files is required to write the fission_yields subsection; pass subsections=[...] "
              "without it to skip that subsection");

  a.check_paths();

  // Unlike the neutron and photon provenance, this one carries the decay library's name.
  const kova_convert::Provenance provenance{p.library, p.decay_library, p.data_version, p.created_utc};
  auto count = py::interruptible_holding_gil([&] {
    return kova_convert::convert_transmutation_files(decay_files, fpy_files, neutron_files, decay_fill_files,
                                                     decay_fill_library, reactions, branch_ratios, subsections,
                                                     output_path, provenance);
  });
  // A refusal of the lists becomes ValueError, any other failure RuntimeError; otherwise the count
  // of nuclides written is returned.
  return kova_python::convert::unwrap_files(std::move(count));
}

constexpr const char* CONVERT_BRANCHING_DOC =
    "Write the branching subsection of a transmutation library and report what the extraction covered.\n\n"
    "The isomeric branching curves (MF=9 yields and MF=10 cross sections, with their MF=40 "
    "covariances) of the ENDF-6 neutron evaluations `neutron_files` are placed on the isomers of "
    "the ENDF-6 decay evaluations `decay_files` and written to branching/ below `output_path`, with "
    "its provenance.json and the merged manifest.json.  `tol_ev` is the energy tolerance (eV) for "
    "matching a level to an isomer; `linearize_tol` (default 0.001) the relative tolerance of the "
    "curve linearisation, finite and greater than 0; a curve that would need more than 1,000,000 points "
    "is an error naming the evaluation and MT.  `created_utc` is recorded as given (empty when None).\n\n"
    "Each list takes evaluations of its own kind (neutron first, then decay: the reverse of "
    "convert_transmutation) and at most one evaluation per nuclide.  Returns a dict of the "
    "extraction's counters and line lists.\n\n"
    "Errors.  ValueError, before any file is read: an empty file list, or a linearize_tol that is not "
    "finite and greater than 0.  RuntimeError, before anything is checked or written: the files that "
    "cannot be read or parsed, named together in one error.  ValueError, before anything is written: "
    "a file of another kind in a list (the lists swapped, ...) or two evaluations of one nuclide, "
    "naming the files.  RuntimeError: any other failure while converting or writing, with the "
    "converter's message.";

// Reads neutron_files before decay_files, matching this function's signature, which is the reverse
// of convert_transmutation.
py::Object convert_branching(py::Args& args) {
  kova_python::convert::ConverterArgs a(args);
  const auto neutron_files = a.path_list("neutron_files");
  const auto decay_files = a.path_list("decay_files");
  const auto output_path = a.path("output_path");
  const auto p = a.provenance(true);
  const auto tol_ev = a.get<double>("tol_ev");
  // Read through args rather than the wrapper, since it is not a path; when left at its default,
  // the converter's DEFAULT_LINEARIZE_TOL is used.
  const auto linearize_tol = args.get_or<double>("linearize_tol", kova_convert::branching::DEFAULT_LINEARIZE_TOL);

  // Either list empty is refused with one message, before the tolerance is checked.
  if (neutron_files.empty() || decay_files.empty())
    py::raise(PyExc_ValueError,
              "branching needs neutron_files for the production data and decay_files for the isomer "
              "table");
  // A tolerance that can never be met (zero, negative, NaN) would refine
  // every non-linear interval to the depth cap, up to 2^24 points each;
  // an infinite one would silently keep log-law curves unrefined.
  if (!std::isfinite(linearize_tol) || !(linearize_tol > 0.0))
    py::raise(PyExc_ValueError,
              "linearize_tol must be a finite relative tolerance greater than 0, not {}: a zero, negative "
              "or not-a-number tolerance is never met, so every curve interval would be refined to the "
              "depth cap",
              kova::text::plain(linearize_tol));

  // Runs only after both value checks, so a bad tolerance is reported before a NUL in a path.
  a.check_paths();

  const kova_convert::Provenance provenance{p.library, p.decay_library, p.data_version, p.created_utc};
  auto stats = py::interruptible_holding_gil([&] {
    return kova_convert::convert_branching_files(neutron_files, decay_files, output_path, provenance, tol_ev,
                                                 linearize_tol);
  });
  // A successful run returns the extraction stats as a dict; a failure is raised by unwrap_files
  // with its ValueError or RuntimeError choice.
  return kova_python::convert::branching_stats_dict(kova_python::convert::unwrap_files(std::move(stats)));
}

constexpr const char* RADIONUCLIDE_PRODUCTION_DOC =
    "List the final states each reaction of the neutron evaluations can leave its product in.\n\n"
    "Reads the first material of each ENDF-6 file in `neutron_files`, in order, and lists its "
    "production channels from MF=8, MF=9 and MF=10: one dict per (parent, MT) with \"parent\", \"mt\", "
    "\"reaction\" and \"states\", each state a dict with \"excitation_energy_eV\", \"level_index\", "
    "\"product\" and \"source\" (\"cross_section\" or \"yield\").  Nothing is written.\n\n"
    "Errors.  An empty list raises ValueError.  A file that cannot be read or parsed raises "
    "RuntimeError beginning with its path and a colon.  The files are not checked for their kind: "
    "a file without production data lists nothing.";

// Reads the files one by one inside the interruptible section and collects their channels, in file
// order, into one list.
py::Object radionuclide_production(py::Args& args) {
  kova_python::convert::ConverterArgs a(args);
  const auto neutron_files = a.path_list("neutron_files");
  if (neutron_files.empty())
    py::raise(PyExc_ValueError,
              "neutron_files is required: the production data is in the neutron evaluations, so there "
              "is nothing to read without them");
  a.check_paths();
  std::vector<kova_convert::production::ProductionChannel> channels;
  // Holds the first read failure; the lambda stores it and returns, so the files after it are not
  // read.
  std::optional<kova::Error> failure;
  py::interruptible_holding_gil([&] {
    for (const auto& path : neutron_files) {
      // Checked once before each file, so a stop request takes effect between files rather than
      // only at the end of the list.
      kova::stop::check();
      // One material in memory at a time.
      auto material = kova_convert::read_evaluation(path);
      if (!material) {
        // The error is moved out of the failed result so that it survives the lambda and can be
        // raised after the section ends.
        failure = std::move(material).error();
        return;
      }
      auto found = kova_convert::production::extract_production(*material);
      // Channels are moved into the shared list so each material's own list can be freed before
      // the next file is read.
      for (auto& c : found) channels.push_back(std::move(c));
    }
  });
  // Raised after the interruptible section returns, with the reader's message unchanged; the
  // channels already collected are discarded.
  if (failure) py::raise(PyExc_RuntimeError, failure->message());
  return kova_python::convert::production_list(channels);
}

// ---- transport library --------------------------------------------------------------------------

// What the docstrings of the two neutron converters say alike: the close of
// what they write and what they return, the refusal of the temperatures and
// the failures while converting.
constexpr std::string_view NEUTRON_VERSION_AND_RETURN =
    "version.json recording `library`, `data_version` and `created_utc` (empty when None).\n\n"
    "Returns the directory written.\n\n";
constexpr std::string_view NEUTRON_TEMPERATURE_ERRORS =
    "temperatures that are not finite, are negative, round to 0 K or share a label or NJOY file name.  ";
constexpr std::string_view NEUTRON_RUNTIME_ERRORS =
    "RuntimeError: a failure while reading or processing the file (including a file that turns out, once "
    "read, not to be an incident-neutron evaluation, and NJOY failing), with the converter's message; the "
    "old library is left as it was.";

// Joins the parts in order into one string; it builds the two neutron docstrings, which share
// their closing sentences.
std::string composed(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

const std::string CONVERT_NEUTRON_XS_DOC = composed({
    "Convert one neutron evaluation into the cross-section library directory an activation calculation "
    "reads.\n\n"
    "`source_format` is \"endf\" (an ENDF-6 evaluation processed by NJOY, run as `njoy_exec`, at "
    "`temperatures` in kelvin or NJOY's default when None) or \"ace\" (an ACE table read directly; "
    "`njoy_exec` and `temperatures` are then unused).  Writes `{Nuclide}.arrow/` below `output_dir` "
    "with nuclide, energy, reactions and urr sections, the covariance section when `covariance` is "
    "True (ENDF only), and ",
    NEUTRON_VERSION_AND_RETURN,
    "Errors.  ValueError, before anything runs: an unknown `source_format`, or (for \"endf\") ",
    NEUTRON_TEMPERATURE_ERRORS,
    NEUTRON_RUNTIME_ERRORS,
});

const std::string CONVERT_NEUTRON_TRANSPORT_DOC = composed({
    "Convert one ENDF-6 neutron evaluation into the full transport library directory.\n\n"
    "The evaluation is processed by NJOY (run as `njoy_exec`, at `temperatures` in kelvin or NJOY's "
    "default when None).  Writes `{Nuclide}.arrow/` below `output_dir` with the cross-section "
    "sections, products, distributions, total nu, the fission photon section when the evaluation "
    "carries a fission energy release, the covariance section when `covariance` is True, and ",
    NEUTRON_VERSION_AND_RETURN,
    "Errors.  ValueError, before anything runs: ",
    NEUTRON_TEMPERATURE_ERRORS,
    NEUTRON_RUNTIME_ERRORS,
});

// Takes source_format, so an ACE table can be read without NJOY.
auto convert_neutron_xs(py::Args& args) {
  return kova_python::convert::convert_neutron(args, true, pelm_convert::converters::convert_neutron_xs);
}

// Takes no source_format: the input is always ENDF-6, so njoy_exec is always read as a path and
// checked for a NUL.
auto convert_neutron_transport(py::Args& args) {
  return kova_python::convert::convert_neutron(args, false, pelm_convert::converters::convert_neutron_transport);
}

constexpr const char* CONVERT_PHOTON_DOC =
    "Convert a photoatomic ENDF-6 tape into one element library directory per element.\n\n"
    "Writes `{Element}.arrow/` below `output_dir` for every element of the tape, with atomic "
    "relaxation from `relaxation_path` when given.  `compton_profiles`, `density_effect` and "
    "`bremsstrahlung` are the three auxiliary tabulations, given together or not at all (ValueError "
    "otherwise).  version.json records `library`, `data_version` and `created_utc` (empty when "
    "None).\n\n"
    "Returns the directories written, in the order of the elements in the tape.\n\n"
    "Errors.  ValueError, before anything runs: a partial auxiliary set.  RuntimeError: a failure while "
    "reading or processing a file, with the converter's message; directories written before the "
    "failure stay.";

// Arguments are read in signature order; every optional path that is given is remembered, so it is
// checked for a NUL.
py::Object convert_photon(py::Args& args) {
  kova_python::convert::ConverterArgs a(args);
  const auto photoatomic_path = a.path("photoatomic_path");
  const auto output_dir = a.path("output_dir");
  const auto relaxation_path = a.optional_path("relaxation_path");
  const auto compton_profiles = a.optional_path("compton_profiles");
  const auto density_effect = a.optional_path("density_effect");
  const auto bremsstrahlung = a.optional_path("bremsstrahlung");
  const auto p = a.provenance(false);

  // Counts the auxiliary files given: only compton_profiles gives 1 and is refused, while all
  // three or none (3 or 0) pass.
  const int given = int{compton_profiles.has_value()} + int{density_effect.has_value()} +
                    int{bremsstrahlung.has_value()};
  if (given != 0 && given != 3)
    py::raise(PyExc_ValueError,
              "compton_profiles, density_effect and bremsstrahlung must be given together or not at "
              "all: the three are read as one set, and a partial set would silently drop a section");
  // Runs after the auxiliary-set check, so a partial set is reported before a NUL in a path.
  a.check_paths();
  std::optional<pelm_convert::photon::AuxiliaryPaths> auxiliary;
  // Built only for the full set; otherwise auxiliary stays empty and the converter gets none of
  // the three.
  if (given == 3) auxiliary = pelm_convert::photon::AuxiliaryPaths{*compton_profiles, *density_effect, *bremsstrahlung};
  std::optional<std::filesystem::path> relaxation;
  if (relaxation_path) relaxation = std::filesystem::path(*relaxation_path);

  const pelm_convert::photon::Provenance provenance{p.library, p.data_version, p.created_utc};
  auto dirs = py::interruptible_holding_gil([&] {
    return pelm_convert::photon::convert_photon(photoatomic_path, relaxation, auxiliary, output_dir, provenance);
  });
  // A converter failure becomes RuntimeError; on success this is the list of element directories
  // in tape order.
  auto written = py::unwrap(std::move(dirs), PyExc_RuntimeError);
  std::vector<py::Object> out;
  out.reserve(written.size());
  // Each directory goes to Python as a str through path_text, the same conversion the neutron
  // converters use.
  for (const auto& d : written) out.push_back(kova_python::convert::path_text(d));
  return py::to_py(std::move(out));
}

}  // namespace

}  // namespace kova_python::convert

// Each signature text lists the parameters in the order the matching function reads them; the
// shown defaults stand for the values in the code, and "..." marks a default set there (an empty
// list, DEFAULT_LINEARIZE_TOL).
void kova_python::add_transmutation_conversion_functions(py::Module& m) {
  m.add(py::function(
      "convert_transmutation(decay_files: list[str], fpy_files: list[str], neutron_files: list[str], "
      "output_path: str, library: str = \"\", decay_library: str = \"\", data_version: str = \"\", "
      "created_utc: str | None = None, reactions: list[str] | None = None, branch_ratios: str | None = None, "
      "subsections: list[str] | None = None, decay_fill_files: list[str] = ..., "
      "decay_fill_library: str = \"\") -> int",
      convert::CONVERT_TRANSMUTATION_DOC, [](py::Args& args) { return convert::convert_transmutation(args); }));
  m.add(py::function(
      "convert_branching(neutron_files: list[str], decay_files: list[str], output_path: str, "
      "library: str = \"\", decay_library: str = \"\", data_version: str = \"\", created_utc: str | None = None, "
      "tol_ev: float = 3000.0, linearize_tol: float = ...) -> dict",
      convert::CONVERT_BRANCHING_DOC, [](py::Args& args) { return convert::convert_branching(args); }));
  // Takes a single argument; unlike the other two, it writes nothing and returns the channel
  // dicts.
  m.add(py::function(
      "radionuclide_production(neutron_files: list[str]) -> list[dict]",
      convert::RADIONUCLIDE_PRODUCTION_DOC, [](py::Args& args) { return convert::radionuclide_production(args); }));
}

// Registers the two neutron converters and the photon converter; each lambda only forwards the
// argument pack to its function above.
void kova_python::add_transport_conversion_functions(py::Module& m) {
  // The declared "endf" default for source_format is what makes NJOY run unless "ace" is passed.
  m.add(py::function(
      "convert_neutron_xs(input_path: str, output_dir: str, source_format: str = \"endf\", "
      "njoy_exec: str = \"njoy\", temperatures: list[float] | None = None, library: str = \"\", "
      "data_version: str = \"\", created_utc: str | None = None, covariance: bool = False) -> str",
      convert::CONVERT_NEUTRON_XS_DOC, [](py::Args& args) { return convert::convert_neutron_xs(args); }));
  m.add(py::function(
      "convert_neutron_transport(input_path: str, output_dir: str, njoy_exec: str = \"njoy\", "
      "temperatures: list[float] | None = None, library: str = \"\", data_version: str = \"\", "
      "created_utc: str | None = None, covariance: bool = False) -> str",
      convert::CONVERT_NEUTRON_TRANSPORT_DOC, [](py::Args& args) { return convert::convert_neutron_transport(args); }));
  m.add(py::function(
      "convert_photon(photoatomic_path: str, output_dir: str, relaxation_path: str | None = None, "
      "compton_profiles: str | None = None, density_effect: str | None = None, bremsstrahlung: str | None = None, "
      "library: str = \"\", data_version: str = \"\", created_utc: str | None = None) -> list[str]",
      convert::CONVERT_PHOTON_DOC, [](py::Args& args) { return convert::convert_photon(args); }));
}
