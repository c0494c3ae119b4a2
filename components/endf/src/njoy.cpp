// Running NJOY: the input deck, a private run directory removed whatever
// happens, the child process with its output pipes polled every STOP_POLL_MS
// so a stop request ends the child and the call, and the per-temperature ACE
// and xsdir outputs joined.  OS failures carry errno and what was attempted.
#include "endf/njoy.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"

// This is passed to posix_spawnp, so NJOY runs with this process's environment.
extern char** environ;

namespace endf::njoy {
namespace {

namespace fs = std::filesystem;

// The raw errno value is wrapped in the generic category, and detail says what was being
// attempted.
Error os_error(int err, std::string detail = {}) {
  return Error::io(std::error_code(err, std::generic_category()), std::move(detail));
}

// For example, 293.6 and 293.64 both give "293.6", and 600 gives "600.0". The result names the
// per-temperature files and drives the duplicate-temperature check.
std::string one_decimal(double t) { return fmt::format("{:.1f}", t); }

// A path given by the caller is used as it stands; otherwise the tape gets a fixed name in dir.
fs::path tape_path(const TapeOutput& out, const fs::path& dir, const char* name) {
  return out.kind == TapeOutput::Kind::At ? out.path : dir / name;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream may fail without setting errno, so a zero errno falls back to ENOENT and the error
  // always carries a nonzero code.
  if (!in) return error::fail(os_error(errno ? errno : ENOENT, fmt::format("{}: {}", path.string(), std::strerror(errno ? errno : ENOENT))));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Result<void> write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return error::fail(os_error(errno ? errno : EIO, fmt::format("{}: {}", path.string(), std::strerror(errno ? errno : EIO))));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // The check comes after close so that a failure to flush buffered data is also reported.
  if (!out) return error::fail(os_error(EIO, fmt::format("{}: write failed", path.string())));
  return {};
}

// The private run directory "endf-njoy-{pid}-{n}" in the temporary directory.
Result<fs::path> temp_dir() {
  // The counter is a static shared by every call in the process, so concurrent runs get distinct
  // names, and the pid in the name keeps separate processes apart.
  static std::atomic<std::uint32_t> counter{0};
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return error::fail(Error::io(ec));
  // create_directory returns false without setting ec when the name already exists, so only that
  // case loops. After 64 names that are already taken, the call gives up.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint32_t n = counter.fetch_add(1);
    fs::path dir = base / fmt::format("endf-njoy-{}-{}", ::getpid(), n);
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return error::fail(Error::io(ec, fmt::format("{}: {}", dir.string(), ec.message())));
    // Already exists: try the next name.
  }
  return error::fail(Error::unsupported("finding an unused temporary directory name"));
}

// Removes the run directory whatever happens.
struct RemoveOnExit {
  fs::path dir;
  // Removal errors are swallowed, since a destructor has no way to report them.
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Child {
  // status is the raw waitpid status. out holds standard output only, because standard error is
  // drained but discarded.
  int status = 0;
  std::string out;
};

// How long the wait for NJOY's output sleeps before it looks again at
// whether the call has been asked to stop.
constexpr int STOP_POLL_MS = 20;

// Starts `exec` in `dir` with the deck on standard input and collects its
// output.  Standard input is one end of a socket pair so that a child that
// stops reading early gives EPIPE instead of a SIGPIPE to this process.
Result<Child> spawn(const std::string& exec, const fs::path& dir, std::string_view input) {
  // posix_spawnp searches PATH only for names with no slash. Making a relative slash path absolute
  // keeps it pointing where the caller meant.
  std::string program = exec;
  // A relative path with a directory part is resolved against the caller's
  // working directory, not the run directory the child starts in.
  if (program.find('/') != std::string::npos && !fs::path(program).is_absolute())
    program = fs::absolute(program).string();

  // in_pair[1] becomes the child's standard input, and this process writes the deck into
  // in_pair[0].
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return error::fail(os_error(errno));
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return error::fail(os_error(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return error::fail(os_error(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each dup2 onto 0, 1 and 2 clears close-on-exec on the new descriptor. So the child keeps
  // exactly these three, and every other descriptor opened here closes at exec.
  posix_spawn_file_actions_adddup2(&actions, in_pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pair[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawnp returns the error number itself rather than setting errno, so rc is passed on as
  // is.
  if (rc != 0) {
    ::close(in_pair[0]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return error::fail(os_error(rc));
  }

  // The deck is small; write it whole, then drain both outputs until EOF.
  std::size_t written = 0;
  while (written < input.size()) {
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE in this process.
    const ssize_t n = ::send(in_pair[0], input.data() + written, input.size() - written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the child closed its input; its exit status tells the rest
    }
    written += static_cast<std::size_t>(n);
  }
  ::shutdown(in_pair[0], SHUT_WR);
  ::close(in_pair[0]);

  Child child;
  // Both read ends are polled together, so a child that fills one pipe while the other is idle
  // does not stall.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // A call that is stopped while NJOY runs kills it, reaps it, and unwinds
    // (the run directory is removed on the way out).
    if (kova::stop::requested()) {
      ::kill(pid, SIGKILL);
      for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Stopping is signalled by an exception, not a Result. RemoveOnExit in run deletes the run
      // directory as the stack unwinds.
      throw kova::stop::Stopped();
    }
    // The 20 ms timeout bounds how long a stop request waits to be noticed while NJOY writes
    // nothing.
    if (::poll(fds, 2, STOP_POLL_MS) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure leaves the read loop, and the child is still reaped below.
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Only stream 0 (standard output) is kept; standard error is read only so that it cannot
        // fill its pipe and block the child.
        if (k == 0) child.out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // The wait is retried on EINTR so the child is always reaped before its status is used.
  while (::waitpid(pid, &child.status, 0) < 0) {
    if (errno != EINTR) return error::fail(os_error(errno));
  }
  return child;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte picks the length: below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4, and anything else gives 0. A length of 0 is always replaced.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len > 0 && i + len <= s.size() && kova::text::valid_utf8(std::string_view(s).substr(i, len))) {
      out.append(s, i, len);
      i += len;
    } else {
      // Only one byte is skipped, so the next byte is tried as a fresh start. For example, "\xC3("
      // becomes the replacement character followed by "(".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// A rename is tried first. If it fails (for example across file systems), the file is copied over
// any existing target and then the source is removed.
Result<void> move_tape(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return error::fail(Error::io(ec, fmt::format("{}: {}", to.parent_path().string(), ec.message())));
  }
  fs::rename(from, to, ec);
  if (!ec) return {};
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return error::fail(Error::io(ec, fmt::format("{}: {}", to.string(), ec.message())));
  fs::remove(from, ec);
  if (ec) return error::fail(Error::io(ec, fmt::format("{}: {}", from.string(), ec.message())));
  return {};
}

}  // namespace

// Any NLIB not listed gives "Unknown", and 35 and 41 give the same name.
std::string library_name(std::int64_t nlib) {
  switch (nlib) {
    case 0: return "ENDF/B";
    case 1: return "ENDF/A";
    case 2: return "JEFF";
    case 3: return "EFF";
    case 4: return "ENDF/B High Energy";
    case 5: return "CENDL";
    case 6: return "JENDL";
    case 17: return "TENDL";
    case 18: return "ROSFOND";
    case 21: return "SG-23";
    case 31: return "INDL/V";
    case 32: return "INDL/A";
    case 33: return "FENDL";
    case 34: return "IRDF";
    case 35: return "BROND";
    case 36: return "INGDB-90";
    case 37: return "FENDL/A";
    case 38: return "IAEA/PD";
    case 41: return "BROND";
    default: return "Unknown";
  }
}

// Builds NJOY input as text cards. reconr always reads tape 20 and writes 21. Each enabled module
// then reads the unit in last and writes the next unit(s), moving last forward. acer runs once per
// temperature from the final unit, and "stop" ends the deck. output_tapes maps each unit to where
// run moves it.
Result<Deck> ace_deck(const fs::path& endf_path, const material::Material& material,
                      const AceOptions& options) {
  const auto* info = material.mf1_mt451();
  if (info == nullptr) return error::fail(Error::unsupported("an evaluation with no MF=1 MT=451 to process"));
  const std::int32_t mat = material.mat;
  // The symbol goes between apostrophes on NJOY's title cards, where an
  // apostrophe of its own would end the quoted text early: it becomes a
  // backquote.
  std::string symbol = info->first_line ? info->first_line->substr(0, 11) : info->zsymam.value_or("").substr(0, 11);
  std::replace(symbol.begin(), symbol.end(), '\'', '`');
  const std::string label = fmt::format("{}-{}.{}", library_name(info->nlib), info->nver, info->lrel);

  Deck deck;
  // An empty temperature list means one run at 293.6 K.
  deck.temperatures = options.temperatures.empty() ? std::vector<double>{293.6} : options.temperatures;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < deck.temperatures.size(); ++i) {
    const double t = deck.temperatures[i];
    // NaN, infinities and negatives are refused before any card is written.
    if (!std::isfinite(t) || t < 0.0)
      return error::fail(Error::unsupported(fmt::format("the temperature {} K", kova::text::plain(t))));
    // The per-temperature ACE and xsdir files are named with one decimal.
    for (std::size_t j = 0; j < i; ++j)
      if (one_decimal(deck.temperatures[j]) == one_decimal(t))
        return error::fail(Error::unsupported(fmt::format(
            "two temperatures ({} K and {} K) that share the file name ace_{}",
            data::python_float_str(deck.temperatures[j]), data::python_float_str(t), one_decimal(t))));
    texts.push_back(data::python_float_str(t));
  }
  std::string tline;
  // The temperatures are joined with single spaces on one card, shared by broadr and purr.
  for (std::size_t i = 0; i < texts.size(); ++i) tline += (i ? " " : "") + texts[i];
  const std::size_t n = texts.size();
  const std::string tol = kova::text::plain(options.tolerance);
  deck.input_tapes[20] = endf_path;
  deck.isomeric_state = info->liso;
  const fs::path& dir = options.output_dir;

  std::string& d = deck.text;
  auto card = [&](const std::string& s) { d += s + "\n"; };

  card("");
  card("reconr / %%%%%%%%%%%%%%%%%%% Reconstruct XS for neutrons %%%%%%%%%%%%%%%%%%%%%%%");
  card("20 21");
  card(fmt::format("'{} PENDF for {}'/", label, symbol));
  card(fmt::format("{} 2/", mat));
  card(fmt::format("{}/ err", tol));
  card(fmt::format("'{}: {}'/", label, symbol));
  card("'Processed by NJOY'/");
  card("0/");
  // reconr always writes unit 21, but the tape is moved out only when a pendf output is asked for.
  if (options.pendf.kind != TapeOutput::Kind::Off) deck.output_tapes[21] = tape_path(options.pendf, dir, "pendf");
  int last = 21;

  if (options.broadr.kind != TapeOutput::Kind::Off) {
    card("");
    card("broadr / %%%%%%%%%%%%%%%%%%%%%%% Doppler broaden XS %%%%%%%%%%%%%%%%%%%%%%%%%%%%");
    card("20 21 22");
    card(fmt::format("{} {} 0 0 0. /", mat, n));
    card(fmt::format("{}/ errthn", tol));
    card(tline);
    card("0/");
    deck.output_tapes[22] = tape_path(options.broadr, dir, "broadr");
    last = 22;
  }
  if (options.heatr.kind != TapeOutput::Kind::Off) {
    card("");
    card("heatr / %%%%%%%%%%%%%%%%% Add heating kerma (local photons) %%%%%%%%%%%%%%%%%%%%");
    // heatr runs twice from the same input unit, the local-photon version to last + 1 and the
    // other to last + 2. The chain continues from last + 2.
    card(fmt::format("20 {} {} /", last, last + 1));
    card(fmt::format("{} 4 0 0 1 /", mat));
    card("302 318 402 444 /");
    card("");
    card("heatr / %%%%%%%%%%%%%%%%%%%%%%%%% Add heating kerma %%%%%%%%%%%%%%%%%%%%%%%%%%%%");
    card(fmt::format("20 {} {} /", last, last + 2));
    card(fmt::format("{} 4 0 0 0 /", mat));
    card("302 318 402 444 /");
    if (options.heatr.kind == TapeOutput::Kind::At) {
      deck.output_tapes[last + 1] = fs::path(options.heatr.path.string() + "_local");
      deck.output_tapes[last + 2] = options.heatr.path;
    } else {
      deck.output_tapes[last + 1] = dir / "heatr_local";
      deck.output_tapes[last + 2] = dir / "heatr";
    }
    last += 2;
  }
  if (options.gaspr.kind != TapeOutput::Kind::Off) {
    card("");
    card("gaspr / %%%%%%%%%%%%%%%%%%%%%%%%% Add gas production %%%%%%%%%%%%%%%%%%%%%%%%%%%");
    card(fmt::format("20 {} {} /", last, last + 1));
    deck.output_tapes[last + 1] = tape_path(options.gaspr, dir, "gaspr");
    last += 1;
  }
  if (options.purr.kind != TapeOutput::Kind::Off) {
    card("");
    card("purr / %%%%%%%%%%%%%%%%%%%%%%%% Add probability tables %%%%%%%%%%%%%%%%%%%%%%%%%");
    card(fmt::format("20 {} {} /", last, last + 1));
    card(fmt::format("{} {} 1 20 64 /", mat, n));
    card(tline);
    card("1.e10");
    card("0/");
    deck.output_tapes[last + 1] = tape_path(options.purr, dir, "purr");
    last += 1;
  }
  if (options.acer.kind != TapeOutput::Kind::Off) {
    for (std::size_t k = 1; k <= n; ++k) {
      // Units follow last in pairs. For example, with last = 22 and two temperatures, k = 1 uses
      // 23 and 24, and k = 2 uses 25 and 26. Every acer pass reads unit last.
      const int nace = last + 2 * static_cast<int>(k) - 1;
      const int ndir = last + 2 * static_cast<int>(k);
      const std::string& t = texts[k - 1];
      card("");
      card("acer / %%%%%%%%%%%%%%%%%%%%%%%% Write out in ACE format %%%%%%%%%%%%%%%%%%%%%%%%");
      card(fmt::format("20 {} 0 {} {}", last, nace, ndir));
      // The suffix is k written with two digits, so the first temperature gets .01 and the second
      // .02.
      card(fmt::format("1 0 1 .{:02} /", k));
      card(fmt::format("'{}: {} at {}'/", label, symbol, t));
      card(fmt::format("{} {}", mat, t));
      card(fmt::format("1 1 {}/", options.smoothing ? 1 : 0));
      card("/");
      const std::string suffix = one_decimal(deck.temperatures[k - 1]);
      // Per-temperature ACE and xsdir files always go to dir, whatever the acer kind, because
      // make_ace reads them back from there.
      deck.output_tapes[nace] = dir / ("ace_" + suffix);
      deck.output_tapes[ndir] = dir / ("xsdir_" + suffix);
    }
  }
  card("stop");
  return deck;
}

// Writes the deck to deck_path if one is given, then copies each input tape into a fresh run
// directory as tapeN. It runs NJOY there and checks the exit status. Last, it moves every output
// tape NJOY produced to its target and returns NJOY's standard output.
Result<std::string> run(const Deck& deck, const std::string& njoy_exec,
                        const std::optional<fs::path>& deck_path) {
  if (deck_path) KOVA_TRY_VOID(write_file(*deck_path, deck.text));
  KOVA_TRY(const fs::path dir, temp_dir());
  // This is declared right after the directory exists, so the directory is removed on every return
  // and on the stop exception.
  RemoveOnExit cleanup{dir};
  for (const auto& [tape, from] : deck.input_tapes) {
    std::error_code ec;
    fs::copy_file(from, dir / fmt::format("tape{}", tape), fs::copy_options::overwrite_existing, ec);
    if (ec) return error::fail(Error::io(ec, fmt::format("{}: {}", from.string(), ec.message())));
  }
  KOVA_TRY(Child child, spawn(njoy_exec, dir, deck.text));
  std::string out = lossy_utf8(child.out);
  // A nonzero exit code and death by signal are both errors, and the message carries NJOY's
  // decoded output.
  if (!(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)) {
    const std::string status = WIFEXITED(child.status)
                                   ? fmt::format("exit status: {}", WEXITSTATUS(child.status))
                                   : fmt::format("signal: {}", WTERMSIG(child.status));
    return error::fail(error::BadAceTable{fmt::format("NJOY exited with {}: {}", status, out)});
  }
  for (const auto& [tape, to] : deck.output_tapes) {
    const fs::path from = dir / fmt::format("tape{}", tape);
    std::error_code ec;
    // Tapes that NJOY did not write are skipped silently rather than reported.
    if (!fs::is_regular_file(from, ec)) continue;
    KOVA_TRY_VOID(move_tape(from, to));
  }
  return out;
}

// Requires an existing output directory, builds the deck and runs NJOY. When acer is on, it
// concatenates the per-temperature ACE files into one ace file, and the xsdir files into one
// xsdir, in deck temperature order. It then deletes the per-temperature files.
Result<void> make_ace(const fs::path& endf_path, const material::Material& material,
                      const AceOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(options.output_dir, ec))
    return error::fail(Error::unsupported("an output directory that is not a directory"));
  KOVA_TRY(const Deck deck, ace_deck(endf_path, material, options));
  KOVA_TRY_VOID(run(deck, options.njoy_exec, options.deck_path));
  if (options.acer.kind == TapeOutput::Kind::Off) return {};

  // The ace target comes from ace_path first, then from an explicit acer path, and otherwise is
  // output_dir/ace.
  const fs::path ace = options.ace_path ? *options.ace_path
                       : options.acer.kind == TapeOutput::Kind::At ? options.acer.path
                                                                   : options.output_dir / "ace";
  // Unless given, xsdir sits beside the ace file, or in the current directory when the ace path
  // has no parent.
  const fs::path xsdir = options.xsdir_path ? *options.xsdir_path
                         : (ace.has_parent_path() ? ace.parent_path() : fs::path(".")) / "xsdir";
  std::string ace_text, xsdir_text;
  for (const double t : deck.temperatures) {
    KOVA_TRY(std::string text, read_file(options.output_dir / ("ace_" + one_decimal(t))));
    // An isomer: raise the hundreds digit of the mass number in the ZAID
    // (right-justified in six columns) by four, Z*1000 + A + 400.
    if (deck.isomeric_state != 0 && text.size() >= 4 && text[3] >= '0' && text[3] <= '2')
      text[3] = static_cast<char>(text[3] + 4);
    ace_text += text;
    KOVA_TRY(std::string dir_text, read_file(options.output_dir / ("xsdir_" + one_decimal(t))));
    xsdir_text += dir_text;
  }
  KOVA_TRY_VOID(write_file(ace, ace_text));
  KOVA_TRY_VOID(write_file(xsdir, xsdir_text));
  for (const double t : deck.temperatures) {
    // Removal errors are ignored, and ec is simply overwritten each time.
    fs::remove(options.output_dir / ("ace_" + one_decimal(t)), ec);
    fs::remove(options.output_dir / ("xsdir_" + one_decimal(t)), ec);
  }
  return {};
}

}  // namespace endf::njoy
