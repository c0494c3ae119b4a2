// kova_boundary_probe: a test-only extension module that exposes a few
// functions and classes written with the binding layer, so the Python tests
// can check the boundary conventions (binding messages, conversions, errors,
// borrow flags, reference counts) before the real classes exist.  It also
// exposes the module helpers (rehome, add_submodule, the exec step) for
// direct tests.  Never installed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova_python/bind.hpp"
#include "kova_python/module.hpp"

namespace py = kova_python::bind;

namespace {

// Each Cell constructor, copy and move included, adds one and the destructor takes one away, so
// live_cells() returns to its earlier value only when every Cell the binding layer made or copied
// has been destroyed.
std::atomic<long> g_live_cells{0};
// make_list(): the items its last call made.
std::atomic<long> g_items_made{0};

// spin(): calls working now, works that ended because their call was asked
// to stop, and whether the works running now are to finish.
std::atomic<int> g_spinning{0};
// Raised only where spin_work leaves through kova::stop::Stopped; a work that ends at its deadline
// or through finish_spins() leaves it unchanged.
std::atomic<long> g_spins_stopped{0};
// Set by finish_spins() and cleared at the start of every spin_work, so a finish request made
// before a spin starts does not end that spin.
std::atomic<bool> g_finish_spins{false};

// Works for `seconds` in units of a millisecond, looking at the call's stop
// token between them, or until finish_spins() is called; the units done.
std::int64_t spin_work(double seconds) {
  // Clearing the flag before counting the call means a finish_spins() left over from an earlier
  // spin cannot end this one before it starts.
  g_finish_spins = false;
  ++g_spinning;
  // The destructor runs on every exit, including the rethrown Stopped below, so spinning() drops
  // back after a stopped work as well as after a finished one.
  struct Done {
    ~Done() { --g_spinning; }
  } done;
  // The deadline is fixed once. For example, seconds = 0.5 allows at most about 500 passes at one
  // millisecond each, fewer when sleeps overrun; zero or negative seconds give 0 units and never
  // look at the token.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::int64_t units = 0;
  try {
    while (std::chrono::steady_clock::now() < end && !g_finish_spins) {
      // The token is consulted once per unit, before the sleep, so a stop is noticed within about
      // a millisecond of being raised.
      kova::stop::check();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++units;
    }
  } catch (const kova::stop::Stopped&) {
    // The count is taken before rethrowing, so the wrapper that called spin_work still receives
    // Stopped and turns it into the Python result of a stopped call.
    ++g_spins_stopped;
    throw;
  }
  return units;
}

// A holder that parks a call with the interpreter lock released until the
// test lets it go, so a second thread can run into its borrow.
struct Gate {
  // The mutex guards both fields below; the condition variable wakes parked calls when `open`
  // becomes true.
  std::mutex mutex;
  std::condition_variable cv;
  // The number of hold() calls parked right now, read by waiting() so a test knows when a borrow
  // is in place before it starts a second thread.
  int waiting = 0;
  bool open = false;
};
// A function-local static, built on first use and shared by hold(), arm(), let_go() and waiting().
Gate& gate() {
  static Gate g;
  return g;
}

// Owns its own copy of the values, so it stays valid after the Cell that made it changes or dies;
// `position` is the index of the next value to hand out.
struct CellIter {
  std::vector<double> items;
  std::size_t position = 0;
  static py::ClassDef<CellIter> python_class();
};

// Its class definition has a property and no constructor, so Python gets a Frozen only from
// Cell.freeze().
struct Frozen {
  double value = 0;
  static py::ClassDef<Frozen> python_class();
};

struct Cell {
  double value = 0;
  std::optional<std::string> label;

  // The move constructor counts too, because a moved-from Cell is still destroyed later and its
  // destructor subtracts.
  Cell(double v, std::optional<std::string> l) : value(v), label(std::move(l)) { ++g_live_cells; }
  Cell(const Cell& o) : value(o.value), label(o.label) { ++g_live_cells; }
  Cell(Cell&& o) noexcept : value(o.value), label(std::move(o.label)) { ++g_live_cells; }
  ~Cell() { --g_live_cells; }

  static py::ClassDef<Cell> python_class();
};

py::ClassDef<CellIter> CellIter::python_class() {
  return py::ClassDef<CellIter>("CellIter", "Iterator over a cell's values.")
      .iter_self()
      .next([](CellIter& it) -> std::optional<double> {
        // Once the cursor passes the last value, next returns std::nullopt. The cursor only ever
        // grows, so an exhausted iterator stays exhausted.
        if (it.position >= it.items.size()) return std::nullopt;
        return it.items[it.position++];
      });
}

py::ClassDef<Frozen> Frozen::python_class() {
  return py::ClassDef<Frozen>("Frozen", "A value without a constructor.")
      .property("value", "float", "", [](const Frozen& f) { return f.value; });
}

py::ClassDef<Cell> Cell::python_class() {
  return py::ClassDef<Cell>("Cell", "A number with an optional label.")
      .constructor("Cell(value: float = 0.0, *, label: str | None = None)",
                   [](py::Args& a) {
                     // `value` is read before `label`, so conversion errors are met in parameter
                     // order.
                     double v = a.get<double>("value");
                     return Cell(v, a.get<std::optional<std::string>>("label"));
                   })
      .method("get($self) -> float", "The value.", [](const Cell& c) { return c.value; })
      .method("set($self, value: float) -> None", "Replace the value.",
              [](Cell& c, py::Args& a) { c.value = a.get<double>("value"); })
      .method("hold($self, exclusive: bool) -> None",
              "Borrow the cell, release the interpreter lock and wait for let_go().",
              [](PyObject* self, py::Args& a) {
                // Chooses which borrow to take. Only one of the two optionals is filled, and it
                // lives until the lambda returns, so the borrow stays held through the whole wait
                // below.
                bool exclusive = a.get<bool>("exclusive");
                std::optional<py::Shared<Cell>> shared;
                std::optional<py::Exclusive<Cell>> unique;
                if (exclusive) unique.emplace(self);
                else shared.emplace(self);
                // The interpreter lock is released while the call is parked, so another Python
                // thread can run and reach this Cell's borrow flag.
                py::without_gil([] {
                  Gate& g = gate();
                  std::unique_lock lock(g.mutex);
                  ++g.waiting;
                  // The predicate guards against spurious wakeups. If let_go() ran before this
                  // call, `open` is already true and the wait returns at once; arm() must close
                  // the gate first.
                  g.cv.wait(lock, [&] { return g.open; });
                  --g.waiting;
                });
              })
      .method("release(self) -> None", "Plain-self signature.", [](Cell&) {})
      .method("material(key: str, *, name: str | None = None) -> tuple[str, str | None]",
              "An instance method whose signature names no receiver.",
              [](const Cell&, py::Args& a) {
                // Bound as an instance method even though the signature text names no receiver. It
                // returns `name` as None when the caller omits it.
                return std::make_tuple(a.get<std::string>("key"), a.get<std::optional<std::string>>("name"));
              })
      .method("freeze($self) -> Frozen", "A new Frozen holding the value.",
              [](const Cell& c) { return Frozen{c.value}; })
      .method("items($self) -> CellIter", "An iterator over (value, 2 * value).",
              [](const Cell& c) { return CellIter{{c.value, 2 * c.value}, 0}; })
      .method("fail($self, message: str) -> None", "Fails with ValueError.",
              [](const Cell&, py::Args& a) -> kova::Result<void> {
                // A failed kova::Result becomes the ValueError the docstring names, with the
                // caller's text as the message.
                return kova::fail("{}", a.get<std::string>("message"));
              })
      .static_method("make(value: float) -> Cell", "A cell from a value.",
                     [](py::Args& a) { return Cell(a.get<double>("value"), std::nullopt); })
      .class_method("kind() -> str", "The class name.", [](PyTypeObject* cls) {
        // PyType_GetName returns a new reference; steal hands it to `name`, which releases it. A
        // subclass reports its own name.
        py::Object name = py::Object::steal(PyType_GetName(cls));
        return py::from_py<std::string>(name.get());
      })
      .property("value", "float", "The stored value.", [](const Cell& c) { return c.value; },
                [](Cell& c, py::Arg v) { c.value = v.get<double>(); }, "value")
      .property("label", "str | None", "The label.", [](const Cell& c) { return c.label; },
                [](Cell& c, py::Arg v) -> kova::Result<void> {
                  // An empty label is refused with a failed Result, and the stored label is left
                  // as it was.
                  auto s = v.get<std::string>();
                  if (s.empty()) return kova::fail("label must not be empty");
                  c.label = std::move(s);
                  return {};
                })
      .property("doubled", "float", "", [](const Cell& c) { return 2 * c.value; })
      .repr([](const Cell& c) { return fmt::format("Cell(value={})", kova::text::plain(c.value)); })
      .len([](const Cell& c) -> std::size_t {
        // `!(c.value > 0)` is also true for NaN, so negative, zero and NaN values all give length
        // 0.
        if (!(c.value > 0)) return 0;
        // 18446744073709551616.0 is 2^64. Converting a double at or above it to a 64-bit size_t is
        // undefined, so such values are clamped to SIZE_MAX first.
        if (c.value >= 18446744073709551616.0) return SIZE_MAX;  // beyond any length
        // The conversion truncates: a value of 2.7 gives length 2.
        return static_cast<std::size_t>(c.value);
      })
      .float_([](const Cell& c) { return c.value; })
      .getitem([](const Cell& c, py::Arg key) {
        // Only the key "value" is accepted; any other string raises KeyError with the key quoted
        // in the message.
        if (key.get<std::string>() != "value") py::raise(PyExc_KeyError, "no item {}", kova::text::quoted(key.get<std::string>()));
        return c.value;
      })
      .contains([](const Cell& c, py::Arg item) { return c.label && *c.label == item.get<std::string>(); })
      .iter([](const Cell& c) { return CellIter{{c.value, 2 * c.value}, 0}; })
      .equality([](const Cell& a, const Cell& b) { return a.value == b.value && a.label == b.label; });
}

// Every function is added through py::function, which takes its parameters from the signature
// text; the lambdas read arguments by those names.
void add_functions(py::Module& m) {
  m.add(py::function(
      "echo(x: float, count: int = 1, *, label: str = \"x\", tag: str | None = None) -> tuple",
      "Returns its arguments.", [](py::Args& a) {
        double x = a.get<double>("x");
        auto count = a.get<std::int64_t>("count");
        auto label = a.get<std::string>("label");
        auto tag = a.get<std::optional<std::string>>("tag");
        return std::make_tuple(x, count, label, tag);
      }));
  // `a` and `b` come before the `/`, so they can only be passed by position; `c` can be passed
  // either way.
  m.add(py::function("positional(a: int, b: int = 2, /, c: int = 3) -> tuple", "Positional-only parameters.",
                     [](py::Args& a) {
                       return std::make_tuple(a.get<int>("a"), a.get<int>("b"), a.get<int>("c"));
                     }));
  // Reads the first argument as 64-bit unsigned and the second as 32-bit unsigned, so a test can
  // probe both ranges and negative values.
  m.add(py::function("unsigned(value: int, small: int = 0) -> tuple[int, int]", "64- and 32-bit unsigned.",
                     [](py::Args& a) {
                       return std::make_tuple(a.get<std::uint64_t>("value"), a.get<std::uint32_t>("small"));
                     }));
  m.add(py::function("signed(value: int) -> int", "A 32-bit signed integer.",
                     [](py::Args& a) { return a.get<std::int32_t>("value"); }));
  m.add(py::function("flag(value: bool) -> bool", "A strict bool.",
                     [](py::Args& a) { return a.get<bool>("value"); }));
  m.add(py::function("floats(values: list[float]) -> list[float]", "A list of floats.",
                     [](py::Args& a) { return a.get<std::vector<double>>("values"); }));
  m.add(py::function("texts(values: list[str] | None = None) -> list[str] | None", "A list of str or None.",
                     [](py::Args& a) { return a.get<std::optional<std::vector<std::string>>>("values"); }));
  // Reads a fixed array of three doubles, so a sequence of any other length fails in conversion;
  // the result is returned as a list.
  m.add(py::function("triple(v: tuple[float, float, float]) -> list[float]", "Exactly three floats.",
                     [](py::Args& a) { return a.get<std::array<double, 3>>("v"); }));
  m.add(py::function("pair(v: tuple[str, int]) -> tuple[str, int]", "A (str, int) pair.",
                     [](py::Args& a) { return a.get<std::tuple<std::string, long long>>("v"); }));
  // Returns the `items` vector of py::Dict, so the pairs come back as a list in the dict's order.
  m.add(py::function("mapping(d: dict[str, float]) -> list[tuple[str, float]]", "A dict's items, in order.",
                     [](py::Args& a) { return a.get<py::Dict<std::string, double>>("d").items; }));
  m.add(py::function("as_dict(d: dict[str, float]) -> dict[str, float]", "A dict through an ordered copy.",
                     [](py::Args& a) { return a.get<py::Dict<std::string, double>>("d"); }));
  m.add(py::function("path(p: str) -> str", "A file-system path.",
                     [](py::Args& a) { return a.get<std::filesystem::path>("p"); }));
  // The signature shows `...` in place of a literal default; get_or supplies "atom" when the
  // caller passes nothing.
  m.add(py::function("opaque(mode: str = ...) -> str", "A default that is not a literal.",
                     [](py::Args& a) { return a.get_or<std::string>("mode", "atom"); }));
  // The defaults include a negative int, a float, a str with an escaped quote and a bool, so the
  // parsing of each kind of literal can be checked.
  m.add(py::function("defaults(i: int = -3, f: float = 2.5, s: str = 'a\\'b', b: bool = True) -> tuple",
                     "Literal defaults.", [](py::Args& a) {
                       return std::make_tuple(a.get<int>("i"), a.get<double>("f"), a.get<std::string>("s"),
                                              a.get<bool>("b"));
                     }));
  m.add(py::function("no_args() -> None", "Takes nothing.", [] {}));
  // get<Cell> yields a Cell value, so live_cells() counts one more Cell while this call runs.
  m.add(py::function("cell_value(cell: Cell) -> float", "The value of a Cell (a copy).",
                     [](py::Args& a) { return a.get<Cell>("cell").value; }));
  m.add(py::function("number_or_text(value: float | str) -> str", "Tries a float, then a str.",
                     [](py::Args& a) -> kova::Result<std::string> {
                       // The raw object is tried as a float first and as a str second; anything
                       // that converts to neither becomes a ValueError through the failed Result.
                       PyObject* v = a.raw("value");
                       if (auto x = py::try_from_py<double>(v)) return "float " + kova::text::plain(*x);
                       if (auto t = py::try_from_py<std::string>(v)) return "str " + *t;
                       return kova::fail("value must be a number or a text");
                     }));
  m.add(py::function("swap_values(a: Cell, b: Cell) -> None", "Swaps two cells' values, both borrowed exclusively.",
                     [](py::Args& a) {
                       // Both exclusive borrows stay held until the lambda returns. Passing one
                       // Cell as both `a` and `b` therefore puts a second exclusive borrow on an
                       // object that is already borrowed.
                       auto x = a.borrow_mut<Cell>("a");
                       auto y = a.borrow_mut<Cell>("b");
                       std::swap(x->value, y->value);
                     }));
  m.add(py::function(
      "fail(kind: str, message: str) -> None", "Fails in the named way.", [](py::Args& a) -> kova::Result<void> {
        // Each `kind` takes a different error path: a failed Result, a raised KeyError, an unwrap
        // with OSError, a panic with and without the lock, a refusal of each kind, a std
        // exception, and a thrown int. An unknown kind returns normally.
        auto kind = a.get<std::string>("kind");
        auto message = a.get<std::string>("message");
        if (kind == "value") return kova::fail("{}", message);
        if (kind == "key") py::raise(PyExc_KeyError, std::move(message));
        if (kind == "os") py::unwrap(kova::Result<void>(kova::fail("{}", message)), PyExc_OSError);
        if (kind == "panic") kova::panic("{}", message);
        if (kind == "panic_released") py::without_gil([&] { kova::panic("{}", message); });
        using Kind = kova::Refusal::Kind;
        if (kind == "refused_value") kova::refuse(Kind::value, "{}", message);
        if (kind == "refused_path") kova::refuse(Kind::missing_path, "{}", message);
        if (kind == "refused_key") kova::refuse(Kind::key, "{}", message);
        if (kind == "refused_index") kova::refuse(Kind::index, "{}", message);
        if (kind == "refused_released") py::without_gil([&] { kova::refuse(Kind::value, "{}", message); });
        if (kind == "std") throw std::runtime_error(message);
        if (kind == "unknown") throw 42;
        return {};
      }));
  // Must be called before hold() for the hold to park; otherwise a gate left open by an earlier
  // let_go() lets the call through at once.
  m.add(py::function("arm() -> None", "Closes the gate.", [] {
    std::lock_guard lock(gate().mutex);
    gate().open = false;
  }));
  // Notifies after the lock is dropped, so woken waiters do not block on the mutex again. The gate
  // stays open until the next arm().
  m.add(py::function("let_go() -> None", "Opens the gate.", [] {
    {
      std::lock_guard lock(gate().mutex);
      gate().open = true;
    }
    gate().cv.notify_all();
  }));
  // Read under the gate mutex, so the count matches what the parked calls have written.
  m.add(py::function("waiting() -> int", "Calls parked at the gate.", [] {
    std::lock_guard lock(gate().mutex);
    return gate().waiting;
  }));
  m.add(py::function("live_cells() -> int", "Cell values alive.", [] { return g_live_cells.load(); }));
  m.add(py::function(
      "spin(seconds: float, hold_gil: bool = False, fail: str | None = None) -> int",
      "Works for `seconds` (or until finish_spins()) as a long call does, stopped by a signal handler that "
      "raises; with `fail`, the work aborts with that message once done.  The units of work done.",
      [](py::Args& a) {
        // With `hold_gil` the work runs through interruptible_holding_gil, otherwise through
        // interruptible. With `fail` the panic comes only after spin_work returns, so the units
        // counted are thrown away.
        const double seconds = a.get<double>("seconds");
        const bool hold = a.get<bool>("hold_gil");
        const auto fail = a.get<std::optional<std::string>>("fail");
        auto work = [&] {
          const auto units = spin_work(seconds);
          if (fail) kova::panic("{}", *fail);
          return units;
        };
        return hold ? py::interruptible_holding_gil(work) : py::interruptible(work);
      }));
  m.add(py::function("spinning() -> int", "spin() calls working now.", [] { return g_spinning.load(); }));
  m.add(py::function("finish_spins() -> None", "spin() calls working now finish, as if their time were up.",
                     [] { g_finish_spins = true; }));
  m.add(py::function(
      "signal_when_spinning(signum: int) -> None",
      "Sends the process `signum` from a native thread once a spin() call is working, however late that is "
      "(the thread gives up only after half an hour, far above what the slowest build takes on a loaded "
      "machine), so that no Python thread, which would need the interpreter lock, has to send it.",
      [](py::Args& a) {
        // The thread polls g_spinning every millisecond and sends the signal to the whole process
        // once a spin is working. It is detached, so this call returns at once.
        const int signum = a.get<int>("signum");
        std::thread([signum] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(30);
          while (g_spinning.load() == 0) {
            // After 30 minutes without a spin, the thread returns without sending anything.
            if (std::chrono::steady_clock::now() > give_up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          ::kill(::getpid(), signum);
        }).detach();
      }));
  m.add(py::function("spins_stopped() -> int", "spin() works that a raised stop token ended.",
                     [] { return g_spins_stopped.load(); }));
  m.add(py::function(
      "make_list(count: int, signal_at: int, signum: int) -> list[int]",
      "A list of `count` ints made as a getter makes a large answer, the lock held, looking at the signals between "
      "items (py::check_signals_every); before item `signal_at` the process raises `signum` on this thread, as a "
      "Ctrl-C arriving then would.  items_made() says how far it got.",
      [](py::Args& a) {
        // g_items_made is reset at the start of every call, so items_made() describes only the
        // latest make_list().
        const auto count = a.get<std::uint64_t>("count");
        const auto signal_at = a.get<std::uint64_t>("signal_at");
        const int signum = a.get<int>("signum");
        g_items_made = 0;
        std::vector<py::Object> out;
        for (std::uint64_t i = 0; i < count; ++i) {
          // The signal is raised before item `signal_at` is made. A `signal_at` at or beyond
          // `count` raises nothing, and the list is completed.
          if (i == signal_at) ::raise(signum);
          // check_signals_every receives the item index, so the index decides which items check
          // for signals.
          py::check_signals_every(i);
          out.push_back(py::to_py(i));
          // Counted only after the item is stored, so after an interrupted call items_made()
          // equals the number of items finished before the stop.
          ++g_items_made;
        }
        return py::to_py(std::move(out));
      }));
  m.add(py::function("items_made() -> int", "The items the last make_list() call made.",
                     [] { return g_items_made.load(); }));
  m.add(py::function("rehome(module: types.ModuleType) -> None", "kova_python::rehome.",
                     [](py::Args& a) { kova_python::rehome(a.raw("module")); }));
  m.add(py::function("add_submodule(parent: types.ModuleType, child: types.ModuleType, name: str) -> None",
                     "kova_python::add_submodule.", [](py::Args& a) {
                       auto name = a.get<std::string>("name");
                       kova_python::add_submodule(a.raw("parent"), a.raw("child"), name);
                     }));
  m.add(py::function("exec_core(module: object) -> int", "The exec step of kova._core on any object.",
                     [](py::Args& a) {
                       // A negative result means exec_core left a Python error set;
                       // ErrorAlreadySet passes that error on unchanged.
                       if (kova_python::exec_core(a.raw("module")) < 0) throw py::ErrorAlreadySet{};
                       return 0;
                     }));
}

// py::guard turns any exception escaping the lambda into -1, the failure value of a Py_mod_exec
// slot. The classes are added before the functions.
int exec_probe(PyObject* module) noexcept {
  return py::guard(-1, [&] {
    py::Module m(module);
    m.add_class<Cell>();
    m.add_class<Frozen>();
    add_functions(m);
    return 0;
  });
}

// Multi-phase initialisation: the exec slot fills the module after Python creates it, and the {0,
// nullptr} entry ends the slot list.
PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_probe)},
    {0, nullptr},
};

// m_size is 0, so the module keeps no per-module state; everything it shares lives in the globals
// above.
PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "kova_boundary_probe", "Test probe of Kova's binding layer.", 0, nullptr,
    probe_slots,           nullptr,               nullptr,                               nullptr,
};

}  // namespace

// PyModuleDef_Init returns the definition itself, and Python then runs the exec slot.
extern "C" PyMODINIT_FUNC PyInit_kova_boundary_probe(void) { return PyModuleDef_Init(&probe_def); }
