#!/usr/bin/env python3
"""Cases of the include-layering check on small trees written here."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

# Three libraries: "low" (no deps), "mid" (public low) and "top" (private mid,
# test dep low-testing), and "tiered" (public low), whose own folders are the
# floors "base" below "upper".  Each case adds one file and says whether the
# check refuses it.
LAYERING = [
    ("low", "low", "", "", ""),
    ("low-testing", "low/testing", "low", "", ""),
    ("mid", "mid", "low", "", ""),
    ("top", "top", "", "mid", "low-testing"),
    ("tiered", "tiered", "low", "", "", "base;upper"),
]
BASE_FILES = {
    "low/include/low/a.hpp": "",
    "low/tests/low_fixture.hpp": "",
    "low/testing/include/low/testing/rows.hpp": '#include "low/a.hpp"\n',
    "mid/include/mid/b.hpp": '#include "low/a.hpp"\n',
    "top/include/top/c.hpp": "",
    "top/tests/top_fixture.hpp": "",
    "tiered/include/tiered/base/e.hpp": '#include "low/a.hpp"\n',
    "tiered/include/tiered/upper/f.hpp": '#include "tiered/base/e.hpp"\n',
    "tiered/src/base/e.cpp": '#include "tiered/base/e.hpp"\n',
    "tiered/src/upper/inner.hpp": "",
}
CASES = [
    # (file, text, refused)
    ("top/src/c.cpp", '#include "mid/b.hpp"\n#include <vector>\n#include <arrow/api.h>\n', False),
    ("top/src/c.cpp", '#include "top/c.hpp"\n#include "local.hpp"\n', False),
    ("top/include/top/d.hpp", '#include "mid/b.hpp"\n', True),  # private dep in a public header
    ("top/src/c.cpp", '#include "low/a.hpp"\n', True),  # only reachable through mid
    ("top/src/c.cpp", '#include <low/a.hpp>\n', True),
    ("top/src/c.cpp", '#include "low/testing/rows.hpp"\n', True),  # test dep outside tests/
    ("top/tests/c_test.cpp", '#include "low/testing/rows.hpp"\n#include "mid/b.hpp"\n', False),
    ("top/tests/c_test.cpp", '#include "top_fixture.hpp"\n', False),
    ("top/tests/sub/c_test.cpp", '#include "top_fixture.hpp"\n', False),
    ("top/tests/c_test.cpp", '#include "low_fixture.hpp"\n', True),  # another's tests/ by name
    ("top/tests/c_test.cpp", '#include "../../low/tests/low_fixture.hpp"\n', True),  # ... by path
    ("mid/src/b.cpp", '  #  include "low/a.hpp"\n', False),
    ("low/src/a.cpp", '#include "mid/b.hpp"\n', True),  # upwards
    ("low/testing/src/rows.cpp", '#include "low/testing/rows.hpp"\n#include "low/a.hpp"\n', False),
    ("low/testing/src/rows.cpp", '#include "mid/b.hpp"\n', True),
    # Floors: down and across are fine, up is refused, however it is written.
    ("tiered/src/upper/f.cpp", '#include "tiered/upper/f.hpp"\n#include "tiered/base/e.hpp"\n'
                               '#include "inner.hpp"\n#include "../base/e.cpp"\n', False),
    ("tiered/include/tiered/base/g.hpp", '#include "tiered/base/e.hpp"\n#include <tiered/base/e.hpp>\n', False),
    ("tiered/src/base/g.cpp", '#include "tiered/upper/f.hpp"\n', True),
    ("tiered/src/base/g.cpp", '#include <tiered/upper/f.hpp>\n', True),
    ("tiered/include/tiered/base/g.hpp", '#include "tiered/upper/f.hpp"\n', True),
    ("tiered/include/tiered/base/g.hpp", '#include "../upper/f.hpp"\n', True),
    ("tiered/src/base/g.cpp", '#include "../upper/inner.hpp"\n', True),
    ("tiered/tests/g_test.cpp", '#include "tiered/upper/f.hpp"\n#include "tiered/base/e.hpp"\n', False),
    # Every header and source lies in a floor.
    ("tiered/src/g.cpp", '#include "tiered/base/e.hpp"\n', True),
    ("tiered/include/tiered/g.hpp", "", True),
    ("tiered/src/lower/g.cpp", "", True),
]


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        for path, text, refused in CASES:
            with self.subTest(path=path, text=text), tempfile.TemporaryDirectory() as root:
                for name, body in {**BASE_FILES, path: text}.items():
                    full = os.path.join(root, name)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w", encoding="utf-8") as f:
                        f.write(body)
                layering = os.path.join(root, "layering.tsv")
                with open(layering, "w", encoding="utf-8") as f:
                    for name, sub, public, private, test, *floors in LAYERING:
                        f.write("\t".join([name, os.path.join(root, sub), public, private, test, *floors]) + "\n")
                faults = check_includes.check(check_includes.read_units(layering))
                self.assertEqual(bool(faults), refused, faults)
                if refused:
                    self.assertTrue(all(path in fault for fault in faults), faults)


if __name__ == "__main__":
    unittest.main()
