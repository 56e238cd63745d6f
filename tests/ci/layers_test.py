#!/usr/bin/env python3
"""The layer check refuses what it should and passes what it should, on a
small tree of its own (not a git checkout, so every file there is read)."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci", "layers.py")

# (file, included header, refused?)
CASES = [
    ("framework/up.cpp", "silence/silence_pin.h", True),
    ("com/up.cpp", "registration/class_table.h", True),
    ("platform/linux/kernel/up.cpp", "com/close_policies.h", True),
    ("kit/up.h", "platform/functions.h", True),
    ("kit/up.cpp", "com/scoped_lock.h", True),
    ("platform/errors.h", "kit/owned.h", True),
    ("kit/compiled.cpp", "kit/ref_count.h", True),
    ("tools/private.cpp", "platform/linux/dshow/media_sample.h", True),
    ("tools/module_code.cpp", "com/component.h", True),
    ("tests/server/private_test.cpp", "platform/linux/kernel/handle_table.h", True),
    ("bench/sideways.cpp", "tools/text.h", True),
    ("platform/linux/com/reach.cpp", "platform/linux/loader/pe_module.h", True),
    ("client/module_code.cpp", "framework/pin_base.h", True),
    ("client/server_code.cpp", "server/module_state.h", True),
    ("client/up.cpp", "tools/text.h", True),
    ("client/doubles.cpp", "tests/support/fake_graph.h", True),
    ("client/private.cpp", "platform/linux/kernel/handle_table.h", True),
    ("kit/up_to_client.h", "client/input_pin.h", True),
    ("silence/up_to_client.cpp", "client/input_pin.h", True),
    ("silence/down.cpp", "framework/media_type.h", False),
    ("server/down.cpp", "platform/platform.h", False),
    ("platform/linux/com/room.cpp", "platform/linux/kernel/handle_table.h", False),
    ("tools/public.cpp", "platform/linux/public/host.h", False),
    ("tools/client.cpp", "silence/tacitune.h", False),
    ("tools/kit.cpp", "kit/ref_ptr.h", False),
    ("tools/policies.cpp", "com/close_policies.h", False),
    ("kit/ref_ptr.h", "platform/types.h", False),
    ("platform/linux/kernel/down.cpp", "kit/mutex.h", False),
    ("platform/linux/kernel/threads.cpp", "platform/linux/loader/thread_notifications.h", False),
    ("platform/linux/loader/inside.cpp", "platform/linux/loader/pe_image.h", False),
    ("platform/linux/loader/beside.cpp", "platform/linux/kernel/teb.h", False),
    ("tests/platform/loader/pe_loader_test.cpp", "platform/linux/loader/pe_image.h", False),
    ("com/down.cpp", "kit/owned.h", False),
    ("tests/platform/registry/registry_tree_test.cpp", "platform/linux/registry/registry_tree.h", False),
    ("tests/tools/host_test.cpp", "tools/text.h", False),
    ("client/own.cpp", "client/input_pin.h", False),
    ("client/kit.cpp", "kit/com_implements.h", False),
    ("client/declarations.cpp", "platform/platform.h", False),
    ("client/public.cpp", "platform/linux/public/host.h", False),
    ("client/module_header.cpp", "silence/tacitune.h", False),
    ("client/policies.cpp", "com/close_policies.h", False),
    ("tools/sink.cpp", "client/input_pin.h", False),
    ("tests/client/pin_test.cpp", "client/input_pin.h", False),
    ("bench/sink.cpp", "client/input_pin.h", False),
    ("fuzz/harness_client.cpp", "client/module_client.h", False),
    ("fuzz/harness.cpp", "tests/support/fake_graph.h", False),
]


class LayerCheckTest(unittest.TestCase):
    def run_check(self, cases):
        with tempfile.TemporaryDirectory() as root:
            for source, header, _ in cases:
                for path, text in ((source, f'#include "{header}"\n'), (header, "#pragma once\n")):
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    if not os.path.exists(full) or path == source:
                        with open(full, "a") as out:
                            out.write(text)
            return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)

    def test_each_rule_refuses_its_case_and_only_that(self):
        result = self.run_check(CASES)
        self.assertEqual(result.returncode, 1, result.stdout)
        refused = {line.split(":")[1].strip() for line in result.stdout.splitlines() if line.startswith("FAIL:")}
        self.assertEqual(refused, {source for source, _, bad in CASES if bad}, result.stdout)

    def test_a_tree_within_the_rules_passes(self):
        result = self.run_check([case for case in CASES if not case[2]])
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Layer check passed", result.stdout)


if __name__ == "__main__":
    unittest.main()
