#!/usr/bin/env python3
"""The `tacitune` tool run as a user runs it, as a subprocess.

Each case gets a directory of its own, which is its working directory, its
HOME and the home of its registry file (TACITUNE_REGISTRY), so cases never
see each other's registrations. Output files are read back with Python's own
wave module, independent of the tool's writer.

Run one case: tool_cli_test.py RenderTest.test_wav_file_holds_exact_silence
(TACITUNE_TOOL and TACITUNE_MODULE name the tool and the module).
"""

import hashlib
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import wave

TOOL = os.environ.get("TACITUNE_TOOL", "")
MODULE = os.environ.get("TACITUNE_MODULE", "")
CLSID = "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}"
# Every subprocess is bounded, so a hang fails the case instead of the run.
LIMIT = 40


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(TOOL, os.X_OK), f"no tool at {TOOL!r}")
        self.assertTrue(os.path.exists(MODULE), f"no module at {MODULE!r}")
        self.dir = tempfile.mkdtemp(prefix="tacitune-cli-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.registry = os.path.join(self.dir, "registry.reg")
        self.env = dict(os.environ)
        self.env.update(TACITUNE_REGISTRY=self.registry, HOME=self.dir)
        self.env.pop("XDG_DATA_HOME", None)

    def run_tool(self, *args, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        result = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, timeout=LIMIT, **kwargs)
        # A sanitizer report fails the case, also when the command was
        # expected to fail anyway.
        report = result.stderr if isinstance(result.stderr, bytes) else b""
        self.assertFalse(b"Sanitizer" in report or b"runtime error:" in report, self.describe(args, result))
        return result

    def run_ok(self, *args, **kwargs):
        result = self.run_tool(*args, **kwargs)
        self.assertEqual(result.returncode, 0, self.describe(args, result))
        return result

    def run_failing(self, *args, **kwargs):
        result = self.run_tool(*args, **kwargs)
        self.assertNotEqual(result.returncode, 0, self.describe(args, result))
        return result

    @staticmethod
    def describe(args, result):
        return (f"tacitune {' '.join(args)} exited {result.returncode}\n"
                f"stdout: {result.stdout!r}\nstderr: {result.stderr!r}")

    def entries(self, directory=None):
        """What a render left behind, ignoring the registry's own files."""
        names = os.listdir(directory or self.dir)
        return sorted(n for n in names if not n.startswith("registry.reg"))

    def read_wav(self, path):
        with wave.open(path, "rb") as w:
            params = (w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getcomptype())
            frames = w.getnframes()
            data = w.readframes(frames)
        return params, frames, data


class RenderTest(ToolCase):
    def test_wav_file_holds_exact_silence(self):
        result = self.run_ok("render", "--seconds", "2.5")
        self.assertIn(b"Rendered 2.500 s", result.stdout)
        self.assertEqual(self.entries(), ["silence.wav"])
        params, frames, data = self.read_wav(os.path.join(self.dir, "silence.wav"))
        self.assertEqual(params, (22050, 2, 2, "NONE"))
        self.assertEqual(frames, 55125)
        self.assertEqual(len(data), 55125 * 4)
        self.assertEqual(data.count(0), len(data), "every byte is zero")
        # Exactly the header and the data: no trailing bytes.
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "silence.wav")), 44 + 220500)

        # A named file elsewhere, with a length that ends in a short buffer.
        os.mkdir(os.path.join(self.dir, "out"))
        self.run_ok("render", "-o", "out/short.wav", "--seconds", "0.345")
        params, frames, data = self.read_wav(os.path.join(self.dir, "out", "short.wav"))
        self.assertEqual(params, (22050, 2, 2, "NONE"))
        # 345 ms is 7,607.25 frames, rounded up to whole frames by the source.
        self.assertEqual(frames, 7608)
        self.assertEqual(self.entries(os.path.join(self.dir, "out")), ["short.wav"])

    def test_raw_output_matches_wav_data(self):
        self.run_ok("render", "-o", "ref.wav", "--seconds", "2.5")
        _, _, wav_data = self.read_wav(os.path.join(self.dir, "ref.wav"))

        raw = self.run_ok("render", "-o", "-", "--seconds", "2.5")
        self.assertEqual(raw.stdout, wav_data)
        self.assertIn(b"Rendered 2.500 s", raw.stderr, "messages go to stderr when stdout carries the data")

        # Through a real pipe into another program, as into a player.
        reader = subprocess.Popen(
            [sys.executable, "-c",
             "import sys, hashlib; d = sys.stdin.buffer.read(); print(len(d), hashlib.sha256(d).hexdigest())"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        writer = subprocess.Popen([TOOL, "render", "-o", "-", "--seconds", "2.5"], cwd=self.dir, env=self.env,
                                  stdout=reader.stdin, stderr=subprocess.DEVNULL)
        reader.stdin.close()  # the writer holds the pipe now
        self.assertEqual(writer.wait(timeout=LIMIT), 0)
        out = reader.stdout.read()
        reader.stdout.close()
        self.assertEqual(reader.wait(timeout=LIMIT), 0)
        self.assertEqual(out.decode().split(), [str(len(wav_data)), hashlib.sha256(wav_data).hexdigest()])
        self.assertEqual(self.entries(), ["ref.wav"])

    def test_null_output_and_default_length(self):
        result = self.run_ok("render", "--null")
        self.assertIn(b"Rendered 10.000 s", result.stdout)
        self.assertIn(b"in 100 buffers (882000 bytes)", result.stdout)
        self.assertEqual(self.entries(), [])

        zero = self.run_ok("render", "--null", "--seconds", "0")
        self.assertIn(b"in 0 buffers (0 bytes)", zero.stdout)
        self.run_ok("render", "-o", "empty.wav", "--seconds", "0")
        _, frames, _ = self.read_wav(os.path.join(self.dir, "empty.wav"))
        self.assertEqual(frames, 0)

    def test_realtime_is_paced_by_the_clock(self):
        begun = time.monotonic()
        result = self.run_ok("render", "--realtime", "--null", "--seconds", "0.6")
        elapsed = time.monotonic() - begun
        # The last buffer starts at 0.5 s of stream time; a paced sink
        # cannot take it sooner.
        self.assertGreaterEqual(elapsed, 0.5)
        self.assertIn(b"in 6 buffers", result.stdout)
        self.assertNotIn(b"\r", result.stderr, "no progress display when stderr is not a terminal")

    def test_missing_directory_fails_without_leftovers(self):
        result = self.run_failing("render", "-o", "missing/out.wav", "--seconds", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot create a file in missing", result.stderr)
        self.assertIn(b"No such file or directory", result.stderr)
        self.assertEqual(self.entries(), [])

        # A directory in the way of the file name.
        os.mkdir(os.path.join(self.dir, "taken.wav"))
        result = self.run_failing("render", "-o", "taken.wav", "--seconds", "1")
        self.assertIn(b"it is a directory", result.stderr)
        self.assertEqual(self.entries(), ["taken.wav"])
        self.assertEqual(os.listdir(os.path.join(self.dir, "taken.wav")), [])

    def test_full_disk_fails_without_leftovers(self):
        result = self.run_failing("render", "-o", "/dev/full", "--seconds", "2")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot write /dev/full: No space left on device", result.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode), "the device is never replaced")
        self.assertEqual([n for n in os.listdir("/dev") if n.startswith(".full")], [])

        with open("/dev/full", "wb") as full:
            result = self.run_failing("render", "-o", "-", "--seconds", "2", stdout=full)
        self.assertIn(b"cannot write to standard output: No space left on device", result.stderr)
        self.assertEqual(self.entries(), [])

        # A file system that fills up part-way (a file-size limit stands in
        # for it): the existing file stays as it was and no part is left.
        target = os.path.join(self.dir, "keep.wav")
        with open(target, "wb") as f:
            f.write(b"previous")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY))
        result = self.run_failing("render", "-o", "keep.wav", "--seconds", "5", preexec_fn=limit)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot write keep.wav: File too large", result.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"previous")
        self.assertEqual(self.entries(), ["keep.wav"])

    def test_interrupted_render_leaves_no_file(self):
        render = subprocess.Popen([TOOL, "render", "--realtime", "--seconds", "30", "-o", "int.wav"], cwd=self.dir,
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Wait until the render has begun writing its temporary file.
        deadline = time.monotonic() + LIMIT / 2
        while not any(n.startswith(".int.wav.part-") for n in os.listdir(self.dir)):
            self.assertLess(time.monotonic(), deadline, "the render never started")
            if render.poll() is not None:
                self.fail(f"the render ended early: {render.communicate()}")
            time.sleep(0.01)
        render.send_signal(signal.SIGINT)
        out, err = render.communicate(timeout=LIMIT)
        self.assertEqual(render.returncode, 130, err)
        self.assertIn(b"interrupted", err)
        self.assertEqual(self.entries(), [])

    def test_explicit_module_and_fallback_message(self):
        # Unregistered: the tool says it falls back to the module beside it.
        result = self.run_ok("render", "--null", "--seconds", "0.2")
        self.assertIn(b"is not registered; using the module beside the tool", result.stderr)
        self.assertIn(os.path.basename(MODULE).encode(), result.stderr)

        # --module loads that file directly and says nothing of the kind.
        copy = os.path.join(self.dir, "copy", "tacitune.so")
        os.mkdir(os.path.dirname(copy))
        shutil.copy(MODULE, copy)
        result = self.run_ok("render", "--module", copy, "-o", "m.wav", "--seconds", "0.2")
        self.assertNotIn(b"not registered", result.stderr)
        _, frames, _ = self.read_wav(os.path.join(self.dir, "m.wav"))
        self.assertEqual(frames, 4410)

        result = self.run_failing("render", "--module", "nowhere/tacitune.so", "--null")
        self.assertIn(b"no module at", result.stderr)
        self.assertEqual(self.entries(), ["copy", "m.wav"])


class RegistrationTest(ToolCase):
    def test_register_list_inspect_unregister(self):
        empty = self.run_ok("list")
        self.assertIn(b"No filters are registered", empty.stdout)

        result = self.run_ok("register", MODULE)
        self.assertIn(b"Registered " + MODULE.encode(), result.stdout)
        self.assertIn(b"S_OK (0x00000000)", result.stdout)
        with open(self.registry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"[HKEY_CLASSES_ROOT\\CLSID\\{CLSID}]", text)
        self.assertIn(f"[HKEY_CLASSES_ROOT\\CLSID\\{CLSID}\\InprocServer32]", text)

        listing = self.run_ok("list").stdout.decode()
        row = next((line for line in listing.splitlines() if line.startswith("Tacitune ")), None)
        self.assertIsNotNone(row, listing)
        self.assertEqual(row.split(), ["Tacitune", CLSID, "0x00200000", "(MERIT_DO_NOT_USE)", MODULE])
        self.assertRegex(listing, r'pin "Output" \(output\): MEDIATYPE_Audio / MEDIASUBTYPE_PCM')
        self.assertIn("1 filter registered", listing)

        shown = self.run_ok("inspect", CLSID).stdout.decode()
        self.assertNotIn("not registered", shown)
        for expected in [
            'Filter "Tacitune"',
            f"class:      CLSID_Tacitune {CLSID}",
            f"module:     {MODULE}",
            'pin 1: "A (very) Quiet Stream!"',
            'identifier: "1"',
            "direction:  output",
            "interfaces: IUnknown IPin IQualityControl",
            "major type:  MEDIATYPE_Audio",
            "subtype:     MEDIASUBTYPE_PCM",
            "format type: FORMAT_WaveFormatEx",
            "channels:        2",
            "sample rate:     22050 Hz",
            "bits per sample: 16",
            "block alignment: 4 bytes",
            "avg bytes/s:     88200",
        ]:
            self.assertIn(expected, shown)
        interfaces = re.search(r"^  interfaces: (.*)$", shown, re.M).group(1).split()
        for name in ["IBaseFilter", "IMediaFilter", "IPersist", "IAMovieSetup", "ISilenceLength"]:
            self.assertIn(name, interfaces)
        self.assertNotIn("IPin", interfaces, "the filter itself is not a pin")

        result = self.run_ok("unregister", MODULE)
        self.assertIn(b"Unregistered", result.stdout)
        self.assertIn(b"is not registered", result.stdout)
        with open(self.registry, encoding="utf-8") as f:
            self.assertNotIn(CLSID, f.read().upper())
        self.assertIn(b"No filters are registered", self.run_ok("list").stdout)
        # Unregistering again is harmless.
        self.run_ok("unregister", MODULE)

    def test_list_asks_the_filter_mapper(self):
        pcm = ("--type", "MEDIATYPE_Audio/MEDIASUBTYPE_PCM")
        self.assertIn(b"finds no matching filter", self.run_ok("list", *pcm).stdout)
        self.run_ok("register", MODULE)
        for args, found in [
            (pcm, True),
            (pcm + ("--min-merit", "0x00200000"), True),
            (pcm + ("--min-merit", "MERIT_DO_NOT_USE"), True),
            (pcm + ("--min-merit=2097153",), False),
            (("--type", "MEDIATYPE_Audio/*", "Tacitune"), True),
            (("--type", "*/MEDIASUBTYPE_IEEE_FLOAT"), False),
            (("tacitune",), True),
            ((CLSID.lower(),), True),
            (("Other",), False),
            (("{00000000-1111-2222-3333-444444444444}",), False),
        ]:
            with self.subTest(args=args):
                listing = self.run_ok("list", *args).stdout.decode()
                row = next((line for line in listing.splitlines() if line.startswith("Tacitune ")), None)
                if not found:
                    self.assertIsNone(row, listing)
                    self.assertIn("finds no matching filter", listing)
                    continue
                self.assertIsNotNone(row, listing)
                self.assertEqual(row.split(), ["Tacitune", CLSID, "0x00200000", "(MERIT_DO_NOT_USE)", MODULE])
                self.assertIn("1 matching filter", listing)
        self.run_ok("unregister", MODULE)
        self.assertIn(b"finds no matching filter", self.run_ok("list", *pcm).stdout)

    def test_registered_class_renders_through_activation(self):
        # Registered from a place of its own, so a render that works came
        # through the registry, not through the module beside the tool.
        home = os.path.join(self.dir, "filters")
        os.mkdir(home)
        module = os.path.join(home, "tacitune.so")
        shutil.copy(MODULE, module)
        self.run_ok("register", module)
        result = self.run_ok("render", "--seconds", "0.5", "-o", "a.wav")
        self.assertNotIn(b"not registered", result.stderr)
        _, frames, _ = self.read_wav(os.path.join(self.dir, "a.wav"))
        self.assertEqual(frames, 11025)
        shown = self.run_ok("inspect").stdout.decode()
        self.assertIn(f"module:     {module}", shown)

        # A registration that points at a module that is gone fails clearly.
        os.remove(module)
        result = self.run_failing("render", "--null")
        self.assertIn(b"CO_E_DLLNOTFOUND (0x800401F8)", result.stderr)

    def test_unknown_class_fails_clearly(self):
        result = self.run_failing("inspect", "{00000000-1111-2222-3333-444444444444}")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"class {00000000-1111-2222-3333-444444444444} is not registered: "
                      b"REGDB_E_CLASSNOTREG (0x80040154)", result.stderr)
        self.assertEqual(result.stdout, b"")

    def test_bad_module_fails_clearly(self):
        cases = [
            (os.path.join(self.dir, "absent.so"), b"no module at"),
            ("/etc/hostname" if os.path.exists("/etc/hostname") else "/etc/passwd", b"cannot load"),
        ]
        platform = os.path.join(os.path.dirname(os.path.dirname(MODULE)), "platform", "linux",
                                "libtacitune_platform.so")
        if os.path.exists(platform):
            cases.append((platform, b"is not a filter module: it does not export DllGetClassObject"))
        for path, says in cases:
            for command in ["register", "unregister", "inspect"]:
                with self.subTest(command=command, path=path):
                    result = self.run_failing(command, path)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(says, result.stderr)

        # A registry that cannot be written: its directory is a regular file.
        blocker = os.path.join(self.dir, "blocker")
        open(blocker, "w").close()
        self.env["TACITUNE_REGISTRY"] = os.path.join(blocker, "registry.reg")
        result = self.run_failing("register", MODULE)
        self.assertIn(b"DllRegisterServer of " + MODULE.encode() + b" failed: E_ACCESSDENIED (0x80070005)",
                      result.stderr)


class InstallTest(ToolCase):
    def test_installed_tree_is_relocatable(self):
        cmake = os.environ.get("TACITUNE_CMAKE", "cmake")
        build = os.environ.get("TACITUNE_BUILD_DIR", "")
        self.assertTrue(os.path.isdir(build), f"no build tree at {build!r}")
        first = os.path.join(self.dir, "first")
        subprocess.run([cmake, "--install", build, "--prefix", first], check=True, timeout=LIMIT,
                       stdout=subprocess.DEVNULL)
        for part in ["bin/tacitune", "bin/tacitune.so", "lib/libtacitune_platform.so"]:
            self.assertTrue(os.path.isfile(os.path.join(first, part)), part)
        # Moved elsewhere, the tree still runs and finds its own module.
        moved = os.path.join(self.dir, "moved")
        os.rename(first, moved)
        tool = os.path.join(moved, "bin", "tacitune")
        result = subprocess.run([tool, "render", "--seconds", "0.5", "-o", "i.wav"], cwd=self.dir, env=self.env,
                                capture_output=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(os.path.join(moved, "bin", "tacitune.so").encode(), result.stderr)
        _, frames, _ = self.read_wav(os.path.join(self.dir, "i.wav"))
        self.assertEqual(frames, 11025)
        result = subprocess.run([tool, "register"], cwd=self.dir, env=self.env, capture_output=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Registered " + os.path.join(moved, "bin", "tacitune.so").encode(), result.stdout)


class UsageTest(ToolCase):
    def test_usage_errors(self):
        for args, says in [
            ([], b"no command given"),
            (["play"], b"unknown command 'play'"),
            (["render", "--seconds", "-1"], b"--seconds wants a number"),
            (["render", "-o", "a.wav", "--null"], b"exclude each other"),
            (["list", "x", "y"], b"at most one filter"),
            (["list", "--colour"], b"unknown option '--colour'"),
            (["list", "--type", "MEDIATYPE_Audio"], b"--type wants MAJOR/SUBTYPE"),
            (["list", "--type", "MEDIATYPE_Sound/*"], b"unknown media type"),
            (["list", "--min-merit", "high"], b"--min-merit wants a number"),
        ]:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(says, result.stderr)
                self.assertIn(b"usage: tacitune", result.stderr)
        self.assertIn(b"usage: tacitune", self.run_ok("help").stdout)
        self.assertRegex(self.run_ok("version").stdout, rb"^tacitune \d+\.\d+\.\d+\n$")
        self.assertEqual(self.entries(), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
