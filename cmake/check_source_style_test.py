#!/usr/bin/env python3
"""Cases of the source-style check on small trees written here."""
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_source_style  # noqa: E402

# The opening comment every constant case starts with, so that only the
# spelling is at stake there.
OPENING = "// What the file holds.\n"

# Each case is one file and the names the check refuses in it.
CONSTANT_CASES = [
    # (file, text, refused names)
    ("components/a/src/a.cpp", "constexpr int kMaxSteps = 3;\n", ["kMaxSteps"]),
    ("components/a/src/a.cpp", "namespace {\nstatic const std::string kName{\"x\"};\n}\n", ["kName"]),
    ("components/a/include/a/a.hpp", "inline constexpr std::string_view kPackage = \"kova\";\n", ["kPackage"]),
    ("components/a/src/a.cpp", "constexpr const char* kDoc =\n    \"text\";\n", ["kDoc"]),
    ("components/a/src/a.cpp", "constexpr std::array<int, 2> kPair{{1, 2}};\n", ["kPair"]),
    ("components/a/src/a.cpp", "constexpr std::pair<int, int> kRows[] = {{1, 2}};\n", ["kRows"]),
    ("components/a/src/a.cpp", "constexpr int A = 1, kB = 2;\n", ["kB"]),
    ("components/a/src/a.cpp", "void f() {\n  static const Map kNone;\n  use(kNone);\n}\n", ["kNone"]),
    ("components/a/src/a.cpp", "struct S {\n public:\n  static constexpr bool kInPlace =\n      true;\n};\n",
     ["kInPlace"]),
    ("components/a/src/a.cpp", "constinit int kCount = 0;\n", ["kCount"]),
    ("components/a/src/a.cpp", "enum Index { kFirst, kSecond = 4,\n  kLast };\n", ["kFirst", "kSecond", "kLast"]),
    ("components/a/tests/a_test.cpp", "const Form kForms[] = {{1}};\n", ["kForms"]),
    ("cmake/driver.cpp", "constexpr int kLimit = 1;\n", ["kLimit"]),
    # Accepted: capitals, names that are not constants, names only used,
    # comments and literals.
    ("components/a/src/a.cpp", "constexpr int MAX_STEPS = 3;\nenum Index { FIRST, SECOND };\n", []),
    ("components/a/src/a.cpp", "double kT = 0.0253;\nconst double e = kT * 2.0;\n", []),
    ("components/a/src/a.cpp", "const double e = kA * kB;\nconst int f = g(a, kC, d);\n", []),
    ("components/a/src/a.cpp", "o.align = ipc::Alignment::kDataTypeSpecificAlignment;\n", []),
    ("components/a/src/a.cpp", "constexpr auto a = ipc::Alignment::kDataTypeSpecificAlignment;\n", []),
    ("components/a/src/a.cpp", "// constexpr int kOld = 1;\n/* const int kOlder = 2; */\n", []),
    ("components/a/src/a.cpp", "const char* s = \"constexpr int kX = 1;\";\n", []),
    ("components/a/src/a.cpp", "const char* r = R\"doc(const int kY = 2; \")\" )doc\";\n", []),
    ("components/a/src/a.cpp", "const int n = 100'000'000;\nconstexpr int M = 1;\n", []),
    ("components/a/src/a.cpp", "const char c = '\"';\nconstexpr int M = 1;\n", []),
    ("components/a/src/a.cpp", "void f(const int kArg, const double kOther);\n", []),
    ("components/a/src/a.cpp", "constexpr double kFactor() { return 1.0; }\n", []),
    ("components/a/src/a.cpp", "for (const auto& kItem : items) {}\n", []),
    ("components/a/src/a.cpp", "enum class Mode { kFast, kSlow };\n", []),  # scoped: spelled like types
    ("components/a/src/a.txt", "constexpr int kMaxSteps = 3;\n", []),  # not a C++ source
]

# Each case is one file and whether the check refuses it for its opening.
OPENING_CASES = [
    # (file, text, refused)
    ("components/a/src/a.cpp", "// The reader of a.\n#include \"a.hpp\"\n", False),
    ("components/a/include/a/a.hpp", "#pragma once\n// The model of a.\n#include <vector>\n", False),
    ("components/a/src/a.cpp", "\n/* The reader of a. */\nint x;\n", False),
    ("components/a/src/a.cpp", "#include \"a.hpp\"\n// A late comment.\n", True),
    ("components/a/include/a/a.hpp", "#pragma once\n#include <vector>\n", True),
    ("components/a/src/a.cpp", "", True),
    ("components/a/src/a.cpp", "\n\nint x;  // a comment after code\n", True),
    ("components/a/testing/src/rows.cpp", "namespace rows {}\n", True),
    ("components/a/fuzz/a_fuzz.cpp", "#include <cstdint>\n", True),
    ("cmake/driver.cpp", "int main() {}\n", True),
    ("components/a/tests/a_test.cpp", "#include <gtest/gtest.h>\n", False),  # tests name their subject
    ("components/a/tests/sub/b_test.cpp", "TEST(B, C) {}\n", False),
    ("components/a/bench/a_bench.cpp", "#include <benchmark/benchmark.h>\n", True),  # benchmarks too
]


def write_tree(root, files):
    for name, body in files.items():
        full = os.path.join(root, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(body)


class ConstantSpelling(unittest.TestCase):
    def test_cases(self):
        for path, text, refused in CONSTANT_CASES:
            with self.subTest(path=path, text=text), tempfile.TemporaryDirectory() as root:
                write_tree(root, {path: OPENING + text})
                faults = check_source_style.check(root)
                self.assertEqual([f.split(" ")[2] for f in faults], refused, faults)
                self.assertTrue(all(f.startswith(path + ":") for f in faults), faults)

    def test_fault_names_line_and_capitals(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"components/a/src/a.cpp": OPENING + "\nconstexpr int kMaxF64Steps = 3;\n"})
            self.assertEqual(check_source_style.check(root),
                             ["components/a/src/a.cpp:3: constant kMaxF64Steps is spelled in capitals: MAX_F64_STEPS"])

    def test_folders_not_yet_checked_are_skipped(self):
        # The list is empty while every folder is checked; a made-up one
        # shows what an entry skips.
        folders = check_source_style.NOT_YET_CHECKED or ("components/old/src",)
        with mock.patch.object(check_source_style, "NOT_YET_CHECKED", folders), \
                tempfile.TemporaryDirectory() as root:
            files = {os.path.join(folder, "x.cpp"): "constexpr int kMaxSteps = 3;\n" for folder in folders}
            files["components/kova/src/y.cpp"] = OPENING + "constexpr int kMaxSteps = 3;\n"
            write_tree(root, files)
            self.assertEqual([f.split(":")[0] for f in check_source_style.check(root)], ["components/kova/src/y.cpp"])

    def test_kept_spellings_only_where_listed(self):
        # The list is empty while no earlier spelling is kept; a made-up one
        # shows what an entry allows.
        kept = check_source_style.KEPT_FOR_NOT_YET_CHECKED or {("components/kova/include/kova/a.hpp", "kOld")}
        with mock.patch.object(check_source_style, "KEPT_FOR_NOT_YET_CHECKED", kept):
            for path, name in sorted(kept):
                with self.subTest(path=path, name=name), tempfile.TemporaryDirectory() as root:
                    write_tree(root, {path: f"{OPENING}inline constexpr int {name} = 1;\n",
                                      "components/other/src/o.cpp": f"{OPENING}inline constexpr int {name} = 1;\n"})
                    self.assertEqual([f.split(":")[0] for f in check_source_style.check(root)],
                                     ["components/other/src/o.cpp"])


class OpeningComment(unittest.TestCase):
    def test_cases(self):
        for path, text, refused in OPENING_CASES:
            with self.subTest(path=path, text=text), tempfile.TemporaryDirectory() as root:
                write_tree(root, {path: text})
                faults = check_source_style.check(root)
                self.assertEqual(bool(faults), refused, faults)
                if refused:
                    self.assertEqual(faults, [f"{path}:1: the file opens without a comment saying what it holds "
                                              "and what must hold for it"])


if __name__ == "__main__":
    unittest.main()
