// The data-source settings functions of kova._core.
#include "kova_python/config.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <kova_python/module.hpp>

#include "kova/common/text.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace py = kova_python::bind;
namespace cfg = pelm_nuclide::config;
namespace url_cache = pelm_nuclide::storage::url_cache;

namespace kova_python::bind {

// The bool check is by identity with Py_True and Py_False, so 1 or 0 is not a toggle. Bools are
// tested before str; anything else raises TypeError naming its type in both variant lines.
config::SubsectionArg Converter<config::SubsectionArg>::from_py(PyObject* obj) {
  using Arg = config::SubsectionArg;
  if (obj == Py_True || obj == Py_False) return Arg{Arg::Toggle{obj == Py_True}};
  if (PyUnicode_Check(obj)) return Arg{Arg::Source{bind::from_py<std::string>(obj)}};
  const std::string type = type_name(obj);
  raise(PyExc_TypeError,
        "failed to extract enum SubsectionArg ('Toggle | Source')"
        "\n- variant Toggle (Toggle): TypeError: '{0}' object cannot be converted to 'bool'"
        "\n- variant Source (Source): TypeError: '{0}' object cannot be converted to 'str'",
        type);
}

}  // namespace kova_python::bind

namespace kova_python::config {

namespace {

// Runs f(config) with the interpreter lock released and the configuration
// mutex held.  `f` must not touch any Python object.  A refusal inside `f`
// (a refused cross-section source) unwinds through both guards, so the mutex
// is released and the interpreter lock taken back before the boundary turns
// it into a ValueError or FileNotFoundError.
template <typename F>
decltype(auto) with_config_unlocked(F&& f) {
  // Forwards f's result, by value or reference as f returns it, out through both guards.
  return py::without_gil([&]() -> decltype(auto) { return cfg::with_config(std::forward<F>(f)); });
}

// The Python view of a reactions / fission-yields setting: the library that
// will be used, or None when the subsection is off.
std::optional<std::string> subsection_view(const cfg::SubsectionSource& s) { return s.effective(); }

// The new setting for a reactions / fission-yields setter (None -> default,
// False -> off, a str -> that source).  True is refused.
cfg::SubsectionSource subsection_setting(const std::optional<SubsectionArg>& value) {
  // None selects the default library, False turns the subsection off, a str selects that source,
  // and True raises ValueError.
  if (!value) return cfg::SubsectionSource::default_library();
  if (const auto* toggle = std::get_if<SubsectionArg::Toggle>(&value->kind)) {
    // This runs in the setters before the configuration is touched, so a refused True leaves the
    // setting unchanged.
    if (toggle->value) {
      py::raise(PyExc_ValueError,
                std::string("True is not a source: pass a library keyword or a path to choose one, None to use "
                            "the default library, or False to turn the subsection off"));
    }
    return cfg::SubsectionSource::off();
  }
  return cfg::SubsectionSource::source(std::get<SubsectionArg::Source>(value->kind).value);
}

void add_cross_section_functions(py::Module& m) {
  m.add(py::function(
      "get_cross_section_data() -> None | str | dict[str, str]",
      "The configured cross-section sources.\n\n"
      "Returns None if nothing has been set, a string if a single global library keyword or\n"
      "directory is in use, or a dict mapping nuclide names to paths (or keywords) once any\n"
      "per-nuclide entry exists (each nuclide under its canonical name: an entry set for 'Co58m'\n"
      "is listed as 'Co58_m1'); the global default is then not part of the result (use\n"
      "lookup_cross_section_data to see what one nuclide would use).",
      []() -> py::Object {
        using Entries = std::map<std::string, std::string, std::less<>>;
        // Both settings are copied out under the mutex. The Python objects are built only after
        // the lock is released and the interpreter lock is taken back.
        auto [entries, fallback] = with_config_unlocked([](const cfg::Config& c) {
          return std::pair<Entries, std::optional<std::string>>(c.nuclide_cross_sections, c.default_cross_section);
        });
        // Once any per-nuclide entry exists the result is a dict and the global default is left
        // out. Otherwise the default is returned as a str, or None when it is unset.
        if (!entries.empty()) {
          py::Object dict = py::Object::steal(PyDict_New());
          for (const auto& [nuclide, source] : entries) {
            py::Object k = py::text(nuclide), v = py::text(source);
            if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) throw py::ErrorAlreadySet{};
          }
          return dict;
        }
        return py::to_py(fallback);
      }));

  m.add(py::function(
      "set_cross_section_data(value: None | str | dict[str, str]) -> None",
      "Set where neutron cross sections come from.\n\n"
      "Accepts None to clear every cross-section setting, a string for a global library keyword\n"
      "(for example 'endf-b8.1') or a library directory, or a dict mapping nuclide names to\n"
      "paths or keywords.  Dict entries are added to the entries already set; a keyword value\n"
      "also becomes the global default.  A source that is neither a keyword nor an existing\n"
      "directory (or, for a dict entry, an existing path) raises ValueError (FileNotFoundError\n"
      "for a dict entry's missing path) and changes nothing.",
      [](py::Args& a) {
        // A null raw value (the argument absent) is treated like None. None and an empty dict both
        // clear the per-nuclide entries and the default.
        PyObject* value = a.raw("value");
        const bool clear = value == nullptr || value == Py_None || (PyDict_Check(value) && PyDict_Size(value) == 0);
        if (clear) {
          with_config_unlocked([](cfg::Config& c) {
            c.nuclide_cross_sections.clear();
            c.default_cross_section.reset();
          });
          return;
        }
        if (PyDict_Check(value)) {
          // Every key and value is read before anything changes.
          auto entries = a.get<std::map<std::string, std::string>>("value");
          with_config_unlocked(
              [&](cfg::Config& c) { std::move(cfg::IntoCrossSectionsInput(std::move(entries))).apply(c); });
          return;
        }
        if (PyUnicode_Check(value)) {
          auto source = a.get<std::string>("value");
          with_config_unlocked([&](cfg::Config& c) { std::move(cfg::IntoCrossSectionsInput(source)).apply(c); });
          return;
        }
        // Any other type, such as a list or an int, raises TypeError before the configuration is
        // touched.
        py::raise(PyExc_TypeError, std::string("cross_section_data must be None, a string, or a dict"));
      }));

  m.add(py::function(
      "lookup_cross_section_data(nuclide: str) -> str | None",
      "The cross-section source one nuclide would be loaded from: its own entry if it has one,\n"
      "else the global default, else None.  Nothing is checked or expanded.",
      [](py::Args& a) {
        auto nuclide = a.get<std::string>("nuclide");
        // The result converts to None when the nuclide has no entry and no default is set.
        return with_config_unlocked([&](const cfg::Config& c) { return c.get_cross_section(nuclide); });
      }));

  m.add(py::function(
      "set_cross_section_data_entry(nuclide_or_keyword: str, path: str | None = None) -> None",
      "Set one cross-section source.\n\n"
      "With a path: the nuclide named by the first argument is read from that path (a library\n"
      "keyword, or an existing file or directory), replacing its previous entry.  Without one:\n"
      "the first argument (a library keyword or an existing directory) becomes the global\n"
      "default.  A source that does not exist raises FileNotFoundError (ValueError for a refused\n"
      "default) and changes nothing.",
      [](py::Args& a) {
        auto name = a.get<std::string>("nuclide_or_keyword");
        auto path = a.get<std::optional<std::string>>("path");
        // With a path, only that nuclide's entry is set; without one, the name becomes the global
        // default. Either way it happens in one locked step.
        with_config_unlocked([&](cfg::Config& c) {
          if (path) c.set_cross_section(name, std::string_view(*path));
          else c.set_cross_section(name);
        });
      }));
}

void add_transmutation_functions(py::Module& m) {
  m.add(py::function(
      "get_transmutation_decay_data() -> str | None",
      "The configured source of the transmutation decay data, or None when unset (the default\n"
      "library 'endf-b8.1' is then used).",
      []() { return with_config_unlocked([](const cfg::Config& c) { return c.decay_data; }); }));

  m.add(py::function(
      "set_transmutation_decay_data(value: str | None) -> None",
      "Set the source of the transmutation decay data: a library keyword or the path of a decay\n"
      "subsection; None goes back to the default library.  The text is stored as given and\n"
      "checked only when the chain is next loaded.",
      [](py::Args& a) {
        auto value = a.get<std::optional<std::string>>("value");
        // Stored without any check. A bad source shows only when the chain is next loaded.
        with_config_unlocked([&](cfg::Config& c) { c.decay_data = std::move(value); });
      }));

  m.add(py::function(
      "get_transmutation_reactions() -> str | None",
      "The source of the transmutation reactions that will actually be used: the default\n"
      "library 'endf-b8.1' when the setting is untouched or was reset with None, the configured\n"
      "source, or None when the subsection has been turned off with False.",
      []() { return with_config_unlocked([](const cfg::Config& c) { return subsection_view(c.reactions); }); }));

  m.add(py::function(
      "set_transmutation_reactions(value: bool | str | None) -> None",
      "Set the source of the transmutation reactions: a library keyword or a path; None uses the\n"
      "default library; False turns the subsection off, for a decay-only calculation on a\n"
      "material with no reaction rates.  The text is stored as given and checked only when the\n"
      "chain is next loaded.",
      [](py::Args& a) {
        // The argument is converted and judged before the lock is taken, so a wrong type or True
        // raises with the configuration unchanged.
        auto value = a.get<std::optional<SubsectionArg>>("value");
        auto setting = subsection_setting(value);
        with_config_unlocked([&](cfg::Config& c) { c.reactions = std::move(setting); });
      }));

  m.add(py::function(
      "get_transmutation_fission_yields() -> str | None",
      "The source of the transmutation fission yields that will actually be used: the default\n"
      "library 'endf-b8.1' when the setting is untouched or was reset with None, the configured\n"
      "source, or None when the subsection has been turned off with False.",
      []() {
        return with_config_unlocked([](const cfg::Config& c) { return subsection_view(c.fission_yields); });
      }));

  m.add(py::function(
      "set_transmutation_fission_yields(value: bool | str | None) -> None",
      "Set the source of the transmutation fission yields: a library keyword or a path; None uses\n"
      "the default library; False turns the subsection off, for a material in which nothing\n"
      "fissions or a library that publishes no yields of its own (a rate that then needs the\n"
      "missing yields is refused, naming the nuclide, when the burnup matrix is built).",
      [](py::Args& a) {
        auto value = a.get<std::optional<SubsectionArg>>("value");
        // Same order as the reactions setter: the setting is built first, and the configuration
        // changes only if that succeeds.
        auto setting = subsection_setting(value);
        with_config_unlocked([&](cfg::Config& c) { c.fission_yields = std::move(setting); });
      }));

  m.add(py::function(
      "get_transmutation_branch_ratios() -> str | None",
      "The configured source of the isomeric branch ratios, or None when no branch-ratio overlay\n"
      "is used.",
      []() { return with_config_unlocked([](const cfg::Config& c) { return c.branch_ratios; }); }));

  m.add(py::function(
      "set_transmutation_branch_ratios(value: str | None) -> None",
      "Set the source of the isomeric branch ratios (a library keyword, a library directory holding\n"
      "the branching/ subsection that convert_branching writes, or the path of that subsection); None\n"
      "turns the overlay off.  The text is stored as given and checked only when the chain is next\n"
      "loaded.\n\n"
      "With it set, a run splits each reaction whose evaluation lists isomeric final states (MF=8/9/10:\n"
      "Nb-93 (n,n') to Nb-93m, Al-27 (n,2n) to Al-26m, ...) between the ground state and the isomers with\n"
      "its own spectrum's shares; get_branching_report says how.  Without it these reactions make only\n"
      "their ground-state products, and a transmutation that drives them warns, naming them.",
      [](py::Args& a) {
        auto value = a.get<std::optional<std::string>>("value");
        // None turns the branch-ratio overlay off; a string is stored unchecked.
        with_config_unlocked([&](cfg::Config& c) { c.branch_ratios = std::move(value); });
      }));
}

void add_data_server_functions(py::Module& m) {
  m.add(py::function(
      "get_data_server() -> str | None",
      "The configured root of the data server that library keywords resolve against, or None\n"
      "when unset (the environment variable KOVA_DATA_SERVER is then used, if set).",
      []() { return url_cache::get_data_server_root_setting(); }));

  m.add(py::function(
      "set_data_server(value: str | None) -> None",
      "Set the root that library keywords ('endf-b8.1', ...) resolve against: an https:// or\n"
      "http:// address, or a local mirror as a file:// address or an absolute directory path (a\n"
      "directory holding '<keyword>/neutron/<nuclide>.arrow' and '<keyword>/transmutation/<part>.arrow',\n"
      "as the converters write them).  No server is built in; None goes back to the environment\n"
      "variable KOVA_DATA_SERVER.  Without a root, a keyword is refused when data is loaded.",
      [](py::Args& a) {
        auto value = a.get<std::optional<std::string>>("value");
        if (value && !(value->starts_with("https://") || value->starts_with("http://") ||
                       value->starts_with("file://") || value->starts_with("/"))) {
          py::raise(PyExc_ValueError,
                    "data server root must be an https:// or http:// address, a file:// address or an absolute "
                    "directory path, not {}",
                    kova::text::quoted(*value));
        }
        url_cache::set_data_server_root(std::move(value));
      }));
}

}  // namespace

}  // namespace kova_python::config

// Registers the cross-section, transmutation and data-server functions on the same module, in that
// order.
void kova_python::add_settings_functions(py::Module& m) {
  config::add_cross_section_functions(m);
  config::add_transmutation_functions(m);
  config::add_data_server_functions(m);
}
