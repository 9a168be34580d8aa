#!/usr/bin/env python3
"""The layer check (scripts/check_layers.py) on small trees of its own: each
case is a table as CMake writes it, a few source files, and the exit status
and lines the check must give."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"

# common <- platform <- domain <- product; ui/native a module of its own
# inside ui, which ui may not include. A table as cmake/Layers.cmake writes it:
# each module with the modules it links directly.
TABLE = {
    "modules": {
        "common": [],
        "platform": ["common"],
        "domain": ["platform"],
        "ui": ["platform"],
        "ui/native": ["ui"],
        "product": ["domain", "ui"],
    },
    "programs": {
        "tool": ["domain"],
        "window": ["product", "ui/native"],
    },
}

SUMMARY_OF_ONE = "layers: 1 include(s) reach a layer they may not use"


def include(*headers):
    return "".join(f'#include "{header}"\n' for header in headers) + "int x;\n"


class CheckLayers(unittest.TestCase):
    def check(self, files, table=TABLE):
        """Runs the check over a tree of `files` (path under the root -> text)."""
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            (root / "src").mkdir()
            (root / "programs").mkdir()
            for relative, text in files.items():
                path = root / relative
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            (root / "layers.json").write_text(json.dumps(table), encoding="utf-8")
            run = subprocess.run([sys.executable, str(SCRIPT), str(root / "layers.json"), str(root)],
                                 capture_output=True, text=True, check=False)
            return run.returncode, run.stdout.splitlines()

    def test_includes_that_stay_within_their_layer_pass(self):
        cases = {
            "its own module": {"src/domain/a.cpp": include("domain/b.hpp")},
            "a module it links": {"src/platform/a.cpp": include("common/c.hpp")},
            "a module below the one it links": {"src/product/a.cpp": include("common/c.hpp", "platform/p.hpp")},
            "a nested module's parent": {"src/ui/native/a.cpp": include("ui/view.hpp", "common/c.hpp")},
            "a folder of a module that is no module": {"src/ui/widgets/a.cpp": include("ui/view.hpp")},
            "a third-party or generated header": {"src/common/a.cpp": include("fmt/format.h", "settings.hpp")},
            "a program's module and what it links": {"programs/window/main.cpp": include("ui/native/x.hpp",
                                                                                         "product/p.hpp",
                                                                                         "common/c.hpp")},
            "a program's own header": {"programs/tool/main.cpp": include("helper.hpp", "domain/d.hpp")},
        }
        for name, files in cases.items():
            with self.subTest(name):
                status, lines = self.check(files)
                self.assertEqual(status, 0, lines)
                self.assertEqual(len(lines), 1)
                self.assertRegex(lines[0], r"^layers: every include of .* stays within its layer$")

    def test_an_include_of_a_higher_layer_fails_with_the_file_and_what_it_may_use(self):
        cases = {
            "a module above": (
                "src/platform/a.cpp", "domain/d.hpp",
                "src/platform/a.cpp: includes domain/d.hpp, but platform may only use common, platform"),
            "a module beside it, from a folder inside the module": (
                "src/domain/x/a.hpp", "ui/view.hpp",
                "src/domain/x/a.hpp: includes ui/view.hpp, but domain may only use common, domain, platform"),
            "a nested module from its parent": (
                "src/ui/a.cpp", "ui/native/n.hpp",
                "src/ui/a.cpp: includes ui/native/n.hpp, but ui may only use common, platform, ui"),
            "a program beyond its modules": (
                "programs/tool/main.cpp", "product/p.hpp",
                "programs/tool/main.cpp: includes product/p.hpp, but tool may only use common, domain, platform"),
        }
        for name, (path, header, message) in cases.items():
            with self.subTest(name):
                status, lines = self.check({path: include("common/c.hpp", header)})
                self.assertEqual(status, 1)
                self.assertEqual(lines, [message, SUMMARY_OF_ONE])

    def test_every_forbidden_include_is_listed(self):
        status, lines = self.check({
            "src/common/a.cpp": include("platform/p.hpp"),
            "src/common/b.hpp": include("product/p.hpp", "common/ok.hpp"),
        })
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "src/common/a.cpp: includes platform/p.hpp, but common may only use common",
            "src/common/b.hpp: includes product/p.hpp, but common may only use common",
            "layers: 2 include(s) reach a layer they may not use",
        ])

    def test_a_source_outside_the_table_fails(self):
        cases = {
            "a folder under src/ that is no module": (
                "src/extra/a.cpp",
                "src/extra/a.cpp: lies in no module: declare its folder with foldmix_layer(...) in CMakeLists.txt"),
            "a program without modules": (
                "programs/helper/main.cpp",
                "programs/helper/main.cpp: the program 'helper' has no entry: give it foldmix_program_uses(...) "
                "in programs/CMakeLists.txt"),
        }
        for name, (path, message) in cases.items():
            with self.subTest(name):
                status, lines = self.check({path: include("common/c.hpp")})
                self.assertEqual(status, 1)
                self.assertEqual(lines, [message, SUMMARY_OF_ONE])


if __name__ == "__main__":
    unittest.main()
