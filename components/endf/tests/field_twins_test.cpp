// The fast field readers against their plain twins: the same bits for every
// real field, the same value for every integer field, the same value or
// error for every control field, over tables of the forms that matter,
// seeded random sweeps and (when the shared data is present) every field of a
// whole decay sublibrary.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "endf/material.hpp"
#include "endf/records.hpp"
#include "endf_fixture.hpp"
#include "kova/common/parallel.hpp"

namespace fs = std::filesystem;
using endf::records::float_endf;
using endf::records::float_endf_plain;
using endf::records::int_endf;
using endf::records::int_endf_plain;

namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Empty when the fast and plain real readers give the same bits for `text`,
// else a description of the difference.
std::string real_mismatch(std::string_view text) {
  const double fast = float_endf(text);
  const double plain = float_endf_plain(text);
  if (bits(fast) == bits(plain)) return {};
  return fmt::format("real field \"{}\": fast {} ({:#x}), plain {} ({:#x})", text, fast,
                     bits(fast), plain, bits(plain));
}

std::string int_mismatch(std::string_view text) {
  const std::int64_t fast = int_endf(text);
  const std::int64_t plain = int_endf_plain(text);
  if (fast == plain) return {};
  return fmt::format("integer field \"{}\": fast {}, plain {}", text, fast, plain);
}

std::string control_mismatch(std::string_view line, std::size_t start, std::size_t end) {
  const auto fast = endf::material::control_field(line, start, end);
  const auto plain = endf::material::control_field_plain(line, start, end);
  const std::string a = fast ? std::to_string(*fast) : "error: " + fast.error().message();
  const std::string b = plain ? std::to_string(*plain) : "error: " + plain.error().message();
  if (a == b) return {};
  return fmt::format("control field [{}, {}) of \"{}\": fast {}, plain {}", start, end, line, a, b);
}

// The same for the line's MAT, MF and MT read at once against the plain
// reader of each in turn.
std::string columns_mismatch(std::string_view line) {
  const auto fast = endf::material::control_columns(line);
  std::string a = fast ? fmt::format("{} {} {}", fast->mat, fast->mf, fast->mt)
                       : "error: " + fast.error().message();
  std::string b;
  std::vector<std::int32_t> plain;
  for (auto [start, end] : {std::pair{66, 70}, std::pair{70, 72}, std::pair{72, 75}}) {
    auto v = endf::material::control_field_plain(line, start, end);
    if (!v) {
      b = "error: " + v.error().message();
      break;
    }
    plain.push_back(*v);
  }
  if (b.empty()) b = fmt::format("{}", fmt::join(plain, " "));
  if (a == b) return {};
  return fmt::format("control columns of \"{}\": fast {}, plain {}", line, a, b);
}

}  // namespace

TEST(FieldTwins, RealFieldTable) {
  // Each row: a field, and the value it must read as (checked bit for bit,
  // so the sign of a zero counts); both readers must agree on every row.
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      // the forms ENDF-6 writes, with and without the exponent letter
      {" 1.234567+5", 123456.7},
      {" 1.234567-5", 1.234567e-5},
      {"-1.234567+5", -123456.7},
      {"1.234567E+5", 123456.7},
      {"1.234567e-5", 1.234567e-5},
      {"1.234567D+5", 123456.7},
      {"1.234567d-5", 1.234567e-5},
      {"1.234567E5", 123456.7},
      {"1.23456789+9", 1.23456789},  // the exponent digit past column 11 is not read
      {" 2.98957+0 30", 2.98957},
      {" 1.00000+10", 1e10},
      {"-1.23456-12", -1.23456e-12},
      {"+9.87654-17", 9.87654e-17},
      {" 9.99999+27", 9.99999e27},
      {" 1.23456+28", 1.23456e28},
      {" 1.23456-18", 1.23456e-18},
      {" 5.00000+99", 5e99},
      {" 1.23456-99", 1.23456e-99},
      {"-0.00000-99", -0.0},
      {"9.87654-10", 9.87654e-10},
      {" 12345678901", 1234567890.0},
      {"99999999999", 99999999999.0},
      {"0.000000001", 1e-9},
      {"00000000012", 12.0},
      {"+1.0+2", 100.0},
      {".5-1", 0.05},
      {"5.", 5.0},
      {"5.+3", 5000.0},
      {"1.e5", 100000.0},
      {"7", 7.0},
      {"1.0+005", 100000.0},
      {"1.0-000", 1.0},
      // blanks inside, where the plain reader drops them
      {"1.0 -5", 1e-5},
      {"1.234567 +5", 123456.7},
      {"- 1.5", -1.5},
      {"1 2 3", 123.0},
      {"1.0E -5", 1e-5},
      {"1.0E+ 5", 1e5},
      {"1.0+ 5", 1e5},
      {"1 . 5", 1.5},
      // zeros and their signs
      {"", 0.0},
      {"           ", 0.0},
      {"0.0", 0.0},
      {"-0.0", -0.0},
      {"-0.000000+0", -0.0},
      {"+0.0+0", 0.0},
      {"-0", -0.0},
      {"-0.0-22", -0.0},
      // the edge of the exact powers of ten, and past it
      {"1.0+22", 1e22},
      {"1.0-22", 1e-22},
      {"1.0+23", 1e23},
      {"1.0-23", 1e-23},
      {"3.0-22", 3e-22},
      {"12345.+18", 1.2345e22},
      {"12345.+19", 1.2345e23},
      {"1.2345-18", 1.2345e-18},
      {"1.23456-17", 1.23456e-17},
      {"4.94066-324", 4.94066e-324},
      // the usual form with an exponent past the exact powers of ten
      {" 1.00000-19", 1e-19},
      {" 9.99999-20", 9.99999e-20},
      {"-7.90779-31", -7.90779e-31},
      {" 1.234567+9", 1.234567e9},
      {" 8.75890-19", 8.7589e-19},
      {" 1.00000+30", 1e30},
      {"-0.00000-99", -0.0},
      {" 0.000000+0", 0.0},
      {" 0.00000-30", 0.0},
      {"-0.00000+30", -0.0},
      {" 1.23456+28", 1.23456e28},
      {" 9.99999+99", 9.99999e99},
      {" 1.00000-99", 1e-99},
      {" 1.10000-40", 1.1e-40},
      {"2.22507-308", 2.22507e-308},
      {"1.79769+308", 1.79769e308},
      // under- and overflow
      {"1.0-400", 0.0},
      {"-1.0-400", -0.0},
      {"1.0+400", INFINITY},
      {"-9.9+999", -INFINITY},
      {"2.47033-324", 4.9406564584124654e-324},
      {"2.47032-324", 0.0},
      // what is left to the plain reader: trailing junk, a second point or
      // sign, a missing digit, other white space, letters, cut characters
      {"1.0e+5-3", 100000.0},
      {"1.25e", 1.25},
      {"1.0-", 1.0},
      {"1.0E+", 1.0},
      {"7x", 7.0},
      {"12.5abc", 12.5},
      {"1.2.3", 1.2},
      {"+-1.0", 0.0},
      {"--1", 0.0},
      {"abc", 0.0},
      {".", 0.0},
      {"-", 0.0},
      {"+", 0.0},
      {"E5", 0.0},
      {"1\t2", 1.0},
      {"\t1.5", 0.0},
      {"1.5\xc3\xa9", 1.5},
      {"1.5\xc3", 0.0},
      {"1.0E5.5", 1e5},
      {"1.0E+-5", 1.0},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(real_mismatch(c.text), "");
    EXPECT_EQ(bits(float_endf(c.text)), bits(c.value))
        << '"' << c.text << "\" read as " << float_endf(c.text) << ", not " << c.value;
  }
  EXPECT_EQ(real_mismatch("nan"), "");
  EXPECT_EQ(real_mismatch("-NaN"), "");
}

TEST(FieldTwins, RandomRealFields) {
  // Fields in the form ENDF-6 writes; fields built like ENDF-6 reals in
  // general (a sign, digits around a point, an exponent of every spelling),
  // roughed up with blanks and stray characters; and fields of characters
  // drawn at random.
  std::mt19937_64 rng(20240917);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  const std::string_view digits = "0123456789";
  const std::string_view markers[] = {"E", "e", "D", "d", "+", "-", "E+", "E-", "D-", "e+"};
  const std::string_view stray = " .+-eEdDx\t0:/\xc3\xa9\xfa\xff";
  std::vector<std::string> failures;
  for (int n = 0; n < 200000; ++n) {
    std::string t;
    if (chance(30)) {
      // The form ENDF-6 writes nearly every real in: " d.dddddd+d" or
      // "-d.ddddd-dd", now and then with one byte changed.
      t = chance(70) ? " " : chance(50) ? "-" : "+";
      t += digits[pick(10)];
      t += '.';
      const bool two = chance(40);
      for (int k = two ? 5 : 6; k > 0; --k) t += digits[pick(10)];
      t += chance(50) ? '+' : '-';
      for (int k = two ? 2 : 1; k > 0; --k) t += digits[pick(10)];
      if (chance(10)) t[pick(t.size())] = stray[pick(stray.size())];
    } else if (chance(20)) {
      // Characters at random.
      const std::string_view alphabet = " 0123456789.+-EeDdx";
      for (std::size_t k = pick(14); k > 0; --k) t += alphabet[pick(alphabet.size())];
    } else {
      if (chance(40)) t += chance(70) ? '-' : '+';
      const std::size_t count = 1 + pick(11);
      const std::size_t point = chance(85) ? pick(count + 1) : count + 1;
      for (std::size_t k = 0; k < count; ++k) {
        if (k == point) t += '.';
        t += digits[chance(10) ? 0 : pick(10)];
      }
      if (point == count) t += '.';
      if (chance(80)) {
        t += markers[pick(std::size(markers))];
        const std::size_t exponent_digits = 1 + pick(chance(10) ? 4 : 2);
        for (std::size_t k = 0; k < exponent_digits; ++k) t += digits[pick(10)];
      }
      for (std::size_t k = chance(20) ? 1 + pick(2) : 0; k > 0; --k)
        t.insert(pick(t.size() + 1), 1, ' ');
      if (chance(5)) t[pick(t.size())] = stray[pick(stray.size())];
      if (chance(5)) t.insert(pick(t.size() + 1), 1, stray[pick(stray.size())]);
      if (t.size() < 11 && chance(70)) t.insert(0, 11 - t.size(), ' ');
    }
    if (auto m = real_mismatch(t); !m.empty() && failures.size() < 20) failures.push_back(m);
  }
  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
}

TEST(FieldTwins, IntegerFieldTable) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"           ", 0},
      {"        125", 125},
      {"125        ", 125},
      {"   -125    ", -125},
      {"+7", 7},
      {"-0", 0},
      {"00000000042", 42},
      {"99999999999", 99999999999},
      {"999999999999999999", 999999999999999999},       // eighteen digits
      {"-999999999999999999", -999999999999999999},
      {"1000000000000000000", 1000000000000000000},     // nineteen: the plain reader
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"12345678901234567890", 0},
      {"-", 0},
      {"+", 0},
      {"+-1", 0},
      {"1 2", 0},
      {"5.0", 0},
      {"1e3", 0},
      {"\t5", 5},
      {"5\t", 5},
      {"\xc2\xa0 5 \t", 5},
      {"5\xc2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int_mismatch(c.text), "");
    EXPECT_EQ(int_endf(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(FieldTwins, RandomIntegerFields) {
  std::mt19937_64 rng(7321);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string_view alphabet = "  0123456789+-.\t";
  std::vector<std::string> failures;
  for (int n = 0; n < 100000; ++n) {
    std::string t;
    if (n % 2 == 0) {
      for (std::size_t k = pick(23); k > 0; --k) t += alphabet[pick(alphabet.size())];
    } else {
      t.assign(pick(4), ' ');
      if (pick(3) == 0) t += pick(2) ? '-' : '+';
      for (std::size_t k = pick(21); k > 0; --k) t += static_cast<char>('0' + pick(10));
      t.append(pick(4), ' ');
    }
    if (auto m = int_mismatch(t); !m.empty() && failures.size() < 20) failures.push_back(m);
  }
  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
}

TEST(FieldTwins, ControlFieldTable) {
  // The control columns of a line, and lines cut short or holding other
  // characters there; (start, end) as the tape splitter asks.
  const std::string body(66, ' ');
  const std::string lines[] = {
      body + " 125 3102    1",
      body + "9999 8457",
      body + "   0 0  0",
      body + "  -1 0  0",
      body + "+125+3+99",
      body + "1 25 3102",
      body + "12a4 3102",
      body + "  - 3102",
      body + "  +  1  1",
      body + "\t125 3102",
      body + "12\xc3\xa9 1 1",   // é inside MAT
      body + "125\xc3\xa9 1",    // é across the MAT and MF columns
      body.substr(0, 65) + "\xc3\xa9" + "125 3102",
      body + "2147483647 ",  // read as columns [66, 77): the 32-bit range
      body + "-2147483648",
      body + "2147483648 ",
      body + "99999999999",
      body + " 125",
      body + " 12",
      body.substr(0, 60),
      "",
  };
  const std::pair<std::size_t, std::size_t> columns[] = {{66, 70}, {70, 72}, {72, 75}, {66, 77}};
  for (const auto& line : lines) {
    for (auto [a, b] : columns) EXPECT_EQ(control_mismatch(line, a, b), "");
    EXPECT_EQ(columns_mismatch(line), "");
    EXPECT_EQ(columns_mismatch(line + "    1"), "");
  }
  EXPECT_EQ(endf::material::control_field(body + "+125 3102", 66, 70).value(), 125);
  EXPECT_EQ(endf::material::control_field(body + "  -1 0  0", 66, 70).value(), -1);
  EXPECT_FALSE(endf::material::control_field(body + "1 25 3102", 66, 70));
  EXPECT_FALSE(endf::material::control_field(body + "12\xc3\xa9 1 1", 66, 70));
  EXPECT_EQ(endf::material::control_field(body + "125\xc3\xa9 1", 66, 70).value(), 0);
}

TEST(FieldTwins, RandomControlFields) {
  // Control columns of characters at random after 62 to 65 blanks, and well
  // written MAT, MF and MT columns (then and again with one byte changed) on
  // lines of 75 to 80 columns; each field and each line's three fields read
  // both ways.
  std::mt19937_64 rng(99);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Whole two-byte characters, and their halves alone as in text that is not
  // UTF-8.
  const std::string_view alphabet[] = {" ", " ", "0", "1", "5", "9",        "+",   "-",
                                       "a", ":", "/", "\t", "\xc3\xa9", "\xc3", "\xa9"};
  // What may follow column 75: nothing, a sequence number, a broken character.
  const std::string_view tails[] = {"", "    1", "\xa9", "\xa9   1", " \xa9"};
  const std::pair<std::size_t, std::size_t> columns[] = {{66, 70}, {70, 72}, {72, 75}};
  std::vector<std::string> failures;
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    if (n % 2 == 0) {
      line.assign(62 + pick(4), ' ');
      for (std::size_t k = pick(16); k > 0; --k) line += alphabet[pick(std::size(alphabet))];
    } else {
      line = fmt::format("{:66}{:>4}{:>2}{:>3}", "", static_cast<int>(pick(10000)) - 1,
                         pick(100), pick(1000));
      line += tails[pick(std::size(tails))];
      if (pick(2) == 0) line.replace(66 + pick(9), 1, alphabet[pick(std::size(alphabet))]);
    }
    for (auto [a, b] : columns)
      if (auto m = control_mismatch(line, a, b); !m.empty() && failures.size() < 20)
        failures.push_back(m);
    if (auto m = columns_mismatch(line); !m.empty() && failures.size() < 20) failures.push_back(m);
  }
  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
}

TEST(FieldTwins, RecordReadersTakeTheFieldsAsked) {
  // A record read with either set of field readers gives the same numbers.
  const std::string text = endf_test::data({" 1.234567+5", "-2.5-3", "3", "-4", "2", "0"}) + "\n" +
                           endf_test::data({"1.0 -5", "7x", "1.0+400"}) + "\n";
  for (auto fields : {endf::records::Fields::fast, endf::records::Fields::plain}) {
    auto r = endf::records::Reader::from_text(text, fields);
    auto list = r.list_record();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->header, (endf::records::Cont{123456.7, -0.0025, 3, -4, 2, 0}));
    EXPECT_EQ(list->values, (std::vector<double>{1e-5, 7.0}));
  }
}

TEST(FieldTwins, RecordFieldsTable) {
  // Integer and real fields inside records, where the record readers read
  // them where they stand: each text in every field of a line (the last
  // field then ending the line, or followed by a byte that continues a
  // multi-byte character, or by control columns), the line read as a CONT
  // record, as LIST values and as TAB1 pairs with either set of field
  // readers.
  const char* texts[] = {
      "          0", "        125", "   12345678", "  123456789", "         -1", "1          ",
      "   1 2     ", "    +7     ", "       0012", "  12345678 ", "\t         5", "           ",
      "99999999999", " 1.234567+5", "-1.23456-12", " 1.00000-19", "1.0E+5     ", "  \xc3\xa9      ",
      " 2.98957+0 ", "        1\xc3\xa9",
  };
  const std::string other = endf_test::data({"2.0"});
  std::vector<std::string> failures;
  for (const char* t : texts) {
    for (int at = 0; at < 6; ++at) {
      for (const char* after : {"", "\xa9", " 125 1451    1"}) {
        std::string line;
        for (int k = 0; k < 6; ++k) line += k == at ? std::string(t) : other;
        if (at == 5) line += after;
        // The line as a CONT record, as the values of a LIST of six and as
        // the pairs of a TAB1 of three.
        const std::string text = line + "\n" + endf_test::data({"0", "0", "0", "0", "6", "0"}) +
                                 "\n" + line + "\n" + endf_test::data({"0", "0", "0", "0", "0", "3"}) +
                                 "\n" + line + "\n";
        std::vector<std::string> seen;
        for (auto fields : {endf::records::Fields::fast, endf::records::Fields::plain}) {
          auto r = endf::records::Reader::from_text(text, fields);
          auto c = r.cont_record();
          auto l = r.list_record();
          auto t = r.tab1_record();
          ASSERT_TRUE(c && l && t);
          std::vector<std::uint64_t> reals;
          for (double v : l->values) reals.push_back(bits(v));
          for (std::size_t i = 0; i < t->table.x.size(); ++i) {
            reals.push_back(bits(t->table.x[i]));
            reals.push_back(bits(t->table.y[i]));
          }
          seen.push_back(fmt::format("{} {} {} {} {} {} | {}", bits(c->c1), bits(c->c2), c->l1,
                                     c->l2, c->n1, c->n2, fmt::join(reals, " ")));
        }
        if (seen[0] != seen[1] && failures.size() < 20)
          failures.push_back(fmt::format("\"{}\" in field {}: fast {}, plain {}", line, at + 1,
                                         seen[0], seen[1]));
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
}

// Every data field of every line of the ENDF/B-VIII.1 decay sublibrary, read
// as a real and as an integer, and every line's MAT, MF and MT: the fast
// readers give exactly what the plain ones give; and a file's tape splits the
// same with either set.
TEST(FieldTwins, WholeDecaySublibrary) {
  const fs::path root = endf_test::shared_data();
  const fs::path dir = root.empty() ? fs::path() : root / "decay-viii1-full";
  if (dir.empty() || !fs::is_directory(dir))
    GTEST_SKIP() << "decay-viii1-full absent from the shared data folder (KOVA_SHARED_DATA_DIR)";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".endf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 3000u);
#ifdef NDEBUG
  const std::size_t stride = 1;
#else
  // The unoptimised sanitizer build runs some twenty times slower: there,
  // every third file (the optimised build reads them all).
  const std::size_t stride = 3;
  for (std::size_t k = 0; k * stride < files.size(); ++k) files[k] = files[k * stride];
  files.resize((files.size() + stride - 1) / stride);
#endif
  struct Outcome {
    std::size_t fields = 0;
    std::string first_mismatch;
  };
  const auto outcomes = kova::parallel::map_index(files.size(), [&](std::size_t i) {
    Outcome out;
    auto text = endf::material::read_text(files[i]);
    if (!text) {
      out.first_mismatch = files[i].string() + ": " + text.error().message();
      return out;
    }
    // The first difference in the file, at a line (counted from 1) or, at 0,
    // in the file as a whole.
    auto note = [&](std::string m, std::size_t line_number) {
      if (m.empty() || !out.first_mismatch.empty()) return;
      out.first_mismatch = line_number == 0
                               ? fmt::format("{}: {}", files[i].string(), m)
                               : fmt::format("{} line {}: {}", files[i].string(), line_number, m);
    };
    // Each distinct field text once, and each distinct run of columns 66 to
    // 75 (all the control columns' reading depends on) once.
    const auto lines = endf::records::split_lines(*text);
    std::unordered_set<std::string_view> fields, controls;
    fields.reserve(2 * lines.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
      for (int k = 1; k <= 6; ++k) {
        const std::string_view f = endf::records::field(lines[n], k);
        ++out.fields;
        if (!fields.insert(f).second) continue;
        note(real_mismatch(f), n + 1);
        note(int_mismatch(f), n + 1);
      }
      const std::string_view tail = lines[n].size() > 66 ? lines[n].substr(66, 10) : "";
      if (controls.insert(tail).second) note(columns_mismatch(lines[n]), n + 1);
    }
    // The whole tape split and parsed with either set of readers, for every
    // eighth file.
    if (i % 8 != 0) return out;
    auto fast = endf::material::materials_from_str(*text, endf::records::Fields::fast);
    auto plain = endf::material::materials_from_str(*text, endf::records::Fields::plain);
    if (!fast || !plain) {
      note((fast ? std::string("read") : fast.error().message()) ==
                   (plain ? std::string("read") : plain.error().message())
               ? ""
               : "the tape reads one way only",
           0);
    } else if (fast->size() != plain->size()) {
      note("the tape has a different number of materials", 0);
    } else {
      for (std::size_t m = 0; m < fast->size(); ++m)
        if ((*fast)[m].mat != (*plain)[m].mat || (*fast)[m].raw != (*plain)[m].raw ||
            (*fast)[m].sections() != (*plain)[m].sections())
          note(fmt::format("material {} splits differently", m), 0);
    }
    return out;
  });
  std::size_t fields = 0;
  for (const auto& o : outcomes) {
    fields += o.fields;
    EXPECT_EQ(o.first_mismatch, "");
  }
  EXPECT_GT(fields * stride, 4000000u);
}

namespace {

// Empty when a tape splits and parses alike with the fast and the plain
// readers (the same error, or the same materials with the same texts and
// parsed sections), else the first difference.
std::string tape_mismatch(std::string_view text) {
  auto fast = endf::material::materials_from_str(text, endf::records::Fields::fast);
  auto plain = endf::material::materials_from_str(text, endf::records::Fields::plain);
  if (!fast || !plain) {
    const std::string a = fast ? "read" : "error: " + fast.error().message();
    const std::string b = plain ? "read" : "error: " + plain.error().message();
    return a == b ? "" : fmt::format("fast {}, plain {}", a, b);
  }
  if (fast->size() != plain->size())
    return fmt::format("{} materials fast, {} plain", fast->size(), plain->size());
  for (std::size_t m = 0; m < fast->size(); ++m) {
    const auto& f = (*fast)[m];
    const auto& p = (*plain)[m];
    if (f.mat != p.mat || f.raw != p.raw || f.sections() != p.sections())
      return fmt::format("material {} splits differently", m);
    for (const auto& [key, section] : f.parsed)
      if (!(section == p.parsed.at(key)))
        return fmt::format("material {}: MF {} MT {} parses differently", m, key.first, key.second);
  }
  return {};
}

}  // namespace

// The lines of a section repeat their control columns; the fast splitter
// reads a repeated run of columns 66 to 74 once, but only where a line's
// reading depends on those nine bytes alone.  Lines that repeat them but are
// cut short, or carry a byte that continues a multi-byte character in column
// 75, read as the plain reader reads them.
TEST(FieldTwins, RepeatedControlColumnsSplitAsThePlainReaderSplits) {
  const std::string body = endf_test::data({"1.0", "2.0", "0", "0", "0", "0"});  // 66 columns
  const std::string tpid = endf_test::line({}, 1, 0, 0);
  const std::string head = endf_test::line({"26056.0", "55.45", "0", "0", "0", "0"}, 125, 3, 102);
  const std::string tab1 = endf_test::line({"0.0", "0.0", "0", "0", "1", "2"}, 125, 3, 102);
  const std::string regions = endf_test::line({"2", "2"}, 125, 3, 102);
  const std::string pairs = endf_test::line({"1.0", "2.0", "3.0", "4.0"}, 125, 3, 102);
  const std::string send = endf_test::line({}, 125, 3, 0);
  const std::string fend = endf_test::line({}, 125, 0, 0);
  const std::string mend = endf_test::line({}, 0, 0, 0);
  const std::string tend = endf_test::line({}, -1, 0, 0);
  auto tape = [&](std::vector<std::string> section) {
    std::string t = tpid + "\n";
    for (const auto& l : section) t += l + "\n";
    return t + send + "\n" + fend + "\n" + mend + "\n" + tend + "\n";
  };
  const std::string control = " 125 3102";  // columns 66 to 74
  struct Case {
    const char* what;
    std::vector<std::string> section;
    std::size_t lines_kept;  // lines of the MF 3 MT 102 text; 0 when the tape fails
  };
  const Case cases[] = {
      {"whole lines with sequence numbers", {head, tab1, regions, pairs}, 4},
      {"75-column lines", {head, body + control, body + control, body + control}, 4},
      {"a line of 74 columns reads MT 10",
       {head, tab1, regions, body + control.substr(0, 8), pairs}, 0},
      {"a continuation byte in column 75 cuts MT off: the line ends the section",
       {head, tab1, regions, pairs, body + control + "\x80" + "   1"}, 4},
      {"a blank in column 75 changes nothing",
       {head, tab1, regions, pairs, body + control + "     "}, 5},
      {"a two-byte character from column 75 on changes nothing",
       {head, tab1, regions, pairs, body + control + "\xc3\xa9" + "  1"}, 5},
      {"a line cut inside MT",
       {head, tab1, regions, body + " 125 31", pairs}, 0},
  };
  for (const auto& c : cases) {
    const std::string t = tape(c.section);
    EXPECT_EQ(tape_mismatch(t), "") << c.what;
    auto fast = endf::material::materials_from_str(t);
    if (c.lines_kept == 0) continue;
    ASSERT_TRUE(fast) << c.what << ": " << fast.error().message();
    ASSERT_FALSE(fast->empty()) << c.what;
    const auto it = fast->front().raw.find({3, 102});
    ASSERT_NE(it, fast->front().raw.end()) << c.what;
    EXPECT_EQ(static_cast<std::size_t>(std::count(it->second.begin(), it->second.end(), '\n')),
              c.lines_kept)
        << c.what;
  }
}

// Every evaluation of the shared data folders that the converters read
// (neutron, decay, fission yields, photo-atomic, atomic relaxation, thermal
// scattering, and the malformed files kept for the readers' tests) splits
// and parses alike with the fast and the plain readers,
// section by section; of the whole decay sublibrary every eighth file.
TEST(FieldTwins, SharedEvaluationsParseAlikeWithEitherReaders) {
  const fs::path root = endf_test::shared_data();
  if (root.empty()) GTEST_SKIP() << "no shared data folder (KOVA_SHARED_DATA_DIR)";
  std::vector<fs::path> files;
  for (const char* folder : {"neutron", "neutron/endf-b8.1", "decay-viii0", "decay-decks", "nfy",
                             "photoat", "atom", "tsl", "malformed"}) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& e : fs::directory_iterator(root / folder))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  if (fs::is_directory(root / "decay-viii1-full")) {
    std::vector<fs::path> decay;
    for (const auto& e : fs::directory_iterator(root / "decay-viii1-full"))
      if (e.is_regular_file()) decay.push_back(e.path());
    std::sort(decay.begin(), decay.end());
    for (std::size_t i = 0; i < decay.size(); i += 8) files.push_back(decay[i]);
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << "no evaluations in the shared data folder";
  const auto outcomes = kova::parallel::map_index(files.size(), [&](std::size_t i) {
    auto text = endf::material::read_text(files[i]);
    if (!text) return std::string();  // not text: no reader reads it
    const std::string m = tape_mismatch(*text);
    return m.empty() ? m : files[i].string() + ": " + m;
  });
  for (const auto& o : outcomes) EXPECT_EQ(o, "");
}
