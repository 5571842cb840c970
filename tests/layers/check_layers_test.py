#!/usr/bin/env python3
"""The layer check on small made-up trees: what it must refuse, with file and line, and what it must
let pass."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# The framework's own upward includes, present in every tree below so only the case speaks.
BASE = {
    "plugin/PluginProcessor.cpp": '#include "plugin/PluginProcessor.h"\n#include "editor/PluginEditor.h"\n',
    "plugin/PluginProcessor.h": '#pragma once\n#include "dish/Dish.h"\n',
    "plugin/Vst3Inspection.cpp": '#include "editor/PluginEditor.h"\n',
    "editor/PluginEditor.h": '#pragma once\n#include "plugin/PluginProcessor.h"\n',
    "dish/Dish.h": "#pragma once\n#include <array>\n",
}

# (name, extra files, expected fault prefixes; empty = passes)
CASES = [
    ("downward includes pass", {
        "collection/Collection.cpp": '#include "store/SharedStore.h"\n#include "engine/SoundParams.h"\n',
        "engine/Voice.h": '#pragma once\n#include "dish/Dish.h"\n#include <juce_core/juce_core.h>\n',
    }, []),
    ("dish reaching the editor", {
        "dish/View.h": '#pragma once\n\n#include "dish/Dish.h"\n#include "editor/PageBridge.h"\n',
    }, ['dish/View.h:4: includes "editor/PageBridge.h"']),
    ("a relative include is resolved", {
        "engine/effects/Chain.cpp": '#include "../../plugin/PluginProcessor.h"\n',
    }, ['engine/effects/Chain.cpp:1: includes "../../plugin/PluginProcessor.h"']),
    ("store reaching the collection, indented directive", {
        "store/Shared.cpp": '// store\n  #  include "collection/Collection.h"\n',
    }, ['store/Shared.cpp:2: includes "collection/Collection.h"']),
    ("the exception holds for its file only", {
        "plugin/HostState.h": '#pragma once\n#include "editor/PluginEditor.h"\n',
    }, ['plugin/HostState.h:2: includes "editor/PluginEditor.h"']),
    ("product code reaching the tests", {
        "engine/Voice.cpp": '#include "tests/engine/EngineTestSupport.h"\n',
    }, ['engine/Voice.cpp:1: includes "tests/engine/EngineTestSupport.h"']),
    ("a folder missing from the table", {
        "widgets/Knob.cpp": '#include "dish/Dish.h"\n',
    }, ["widgets/Knob.cpp:1: the folder 'widgets/' is not in the layer table"]),
    ("tests and benchmarks include anything", {
        "tests/editor/EditorTest.cpp": '#include "editor/PluginEditor.h"\n',
        "bench/dish/DishBench.cpp": '#include "editor/PluginEditor.h"\n',
    }, []),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        for name, extra, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**BASE, **extra})
                faults = check_layers.check(root)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, prefix in zip(faults, expected):
                    self.assertTrue(fault.startswith(prefix), f"{fault!r} does not start with {prefix!r}")

    def test_an_unused_exception_is_reported(self):
        with tempfile.TemporaryDirectory() as root:
            files = dict(BASE)
            files["plugin/Vst3Inspection.cpp"] = '#include "plugin/PluginProcessor.h"\n'
            make_tree(root, files)
            faults = check_layers.check(root)
            self.assertEqual(len(faults), 1, faults)
            self.assertIn("plugin/Vst3Inspection.cpp", faults[0])
            self.assertIn("no longer used", faults[0])

    def test_the_command_fails_and_names_the_line(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE, "engine/Voice.h": '#pragma once\n#include "editor/PluginEditor.h"\n'})
            import contextlib
            import io
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = check_layers.main(["check_layers.py", root])
            self.assertEqual(code, 1)
            self.assertIn('engine/Voice.h:2: includes "editor/PluginEditor.h"', out.getvalue())


if __name__ == "__main__":
    unittest.main()
