#!/usr/bin/env python3
"""Holds the layer check against small camera trees whose faults are known."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camera_layers  # noqa: E402

LAYERS = """\
# bottom up
base: camera_base
middle: camera_left camera_right
top: camera_top
"""

# A tree that holds the order: top uses both middles, each middle the base.
CLEAN = {
    "camera/layers.txt": LAYERS,
    "camera/base/CMakeLists.txt": "firmware_library(camera_base DEPS kfx)\n",
    "camera/base/base.h": "#pragma once\n",
    "camera/left/CMakeLists.txt":
        "firmware_library(camera_left DEPS camera_base kfx\n    TEST_DEPS camera_top)\n",
    "camera/left/left.h": '#include "camera/base/base.h"\n',
    "camera/right/CMakeLists.txt": "firmware_library(camera_right DEPS camera_base)\n",
    "camera/right/right.cpp": '#include "camera/base/base.h"\n#include <cstdint>\n',
    "camera/top/CMakeLists.txt": "firmware_library(camera_top DEPS camera_left camera_right)\n",
    "camera/top/top.cpp": '#include "camera/left/left.h"\n#include "camera/right/right.h"\n',
    "camera/top/right.h": "",
}


class CameraLayersTest(unittest.TestCase):
    def run_check(self, changes):
        """(exit status, output) of the check over CLEAN with `changes` (None deletes a file)."""
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**CLEAN, **changes}.items():
                if text is None:
                    continue
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = camera_layers.main(["--root", root])
            return status, out.getvalue()

    def test_a_tree_in_order_passes(self):
        status, out = self.run_check({})
        self.assertEqual(status, 0, out)
        self.assertIn("0 known faults", out)

    def test_an_include_up_or_across_fails_naming_file_and_include(self):
        cases = [
            ("up", "camera/base/base.cpp", '#include "camera/top/right.h"\n',
             "camera/base/base.cpp includes camera/top/right.h"),
            ("across", "camera/left/left.cpp", '#  include "camera/right/right.cpp"\n',
             "camera/left/left.cpp includes camera/right/right.cpp"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                status, out = self.run_check({path: text})
                self.assertEqual(status, 1, out)
                self.assertIn(message, out)

    def test_a_folder_built_some_other_way_keeps_the_place_of_the_library_around_it(self):
        program = {"camera/base/m3/CMakeLists.txt": "add_custom_target(m3)\n",
                   "camera/base/m3/main.cpp": '#include "camera/base/base.h"\n'}
        status, out = self.run_check(program)
        self.assertEqual(status, 0, out)
        status, out = self.run_check({**program,
                                      "camera/base/m3/main.cpp": '#include "camera/top/right.h"\n'})
        self.assertEqual(status, 1, out)
        self.assertIn("camera/base/m3/main.cpp includes camera/top/right.h", out)

    def test_a_dependency_up_fails_and_so_does_the_cycle_it_closes(self):
        status, out = self.run_check(
            {"camera/base/CMakeLists.txt": "firmware_library(camera_base DEPS camera_top)\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("camera_base names camera_top in its DEPS", out)
        self.assertIn("in a cycle: camera_base camera_left camera_right camera_top", out)

    def test_a_cycle_fails_even_where_its_upward_edge_is_listed(self):
        status, out = self.run_check({
            "camera/base/CMakeLists.txt": "firmware_library(camera_base DEPS camera_left)\n",
            "camera/layers_known.txt": "dep camera_base camera_left\n",
        })
        self.assertEqual(status, 1, out)
        self.assertIn("in a cycle: camera_base camera_left", out)
        self.assertNotIn("in its DEPS", out)

    def test_listed_faults_pass_and_a_mended_one_must_leave_the_list(self):
        upward = {"camera/base/base.cpp": '#include "camera/left/left.h"\n'}
        listed = "include camera/base/base.cpp camera/left/left.h\n" \
                 "cycle camera_base camera_left\n"
        status, out = self.run_check({**upward, "camera/layers_known.txt": listed})
        self.assertEqual(status, 0, out)
        self.assertIn("2 known faults", out)
        status, out = self.run_check({"camera/layers_known.txt": listed})
        self.assertEqual(status, 1, out)
        self.assertIn("no longer so, delete from camera/layers_known.txt: include camera/base/base.cpp", out)
        self.assertIn("no longer so, delete from camera/layers_known.txt: cycle camera_base camera_left", out)

    def test_tests_may_reach_up_but_headers_for_them_do_not_count_as_tests(self):
        status, out = self.run_check({"camera/base/base_test.cpp": '#include "camera/top/right.h"\n'})
        self.assertEqual(status, 0, out)
        status, out = self.run_check({"camera/base/fixture.h": '#include "camera/top/right.h"\n'})
        self.assertEqual(status, 1, out)

    def test_a_library_in_no_layer_or_a_layer_naming_no_library_is_an_error(self):
        status, out = self.run_check(
            {"camera/extra/CMakeLists.txt": "host_library(camera_extra DEPS camera_base)\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("camera_extra is in no layer", out)
        status, out = self.run_check({"camera/layers.txt": LAYERS + "image: camera_gone\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("names camera_gone, which is no camera library", out)


if __name__ == "__main__":
    unittest.main()
