#!/usr/bin/env python3
"""The `tacitune` tool run as a user runs it, as a subprocess.

Each case gets a directory of its own, which is its working directory, its
HOME and the home of its registry file (TACITUNE_REGISTRY), so cases never
see each other's registrations. Output files are read back with Python's own
wave module, independent of the tool's writer.

Run one case: tool_cli_test.py RenderTest.test_wav_file_holds_exact_silence
(TACITUNE_TOOL and TACITUNE_MODULE name the tool and the module under test;
TACITUNE_OTHER_WORD_SIZE_TOOL, when set in ctest's environment, names a
tool of the other word size (build/linux32/tools/tacitune for the default
build) for the case where both share one registry file.
TACITUNE_DEFAULT_MODULE, when given, is the module installed beside the
tool, if that is another file: then renders take the module under test with
--module, and the fallback to the module beside the tool is checked against
that file).

LongTest runs only when asked (ctest --preset long, which sets
TACITUNE_LONG_TESTS=1; without it the case exits 77, which ctest reports as
skipped, also in a plain ctest): it writes a file of more
than 4 GiB and reads it back with ffprobe and sox; with
TACITUNE_INSTALL_TEST_TOOLS=1 it installs them (apt-get) when they are missing.
"""

import ctypes
import fcntl
import hashlib
import io
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import wave

TOOL = os.environ.get("TACITUNE_TOOL", "")
MODULE = os.environ.get("TACITUNE_MODULE", "")
DEFAULT_MODULE = os.environ.get("TACITUNE_DEFAULT_MODULE", "") or MODULE
CLSID = "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}"
# Every subprocess is bounded, so a hang fails the case instead of the run.
LIMIT = 40



def drop_permission_override():
    """In a child about to exec: gives up CAP_DAC_OVERRIDE and
    CAP_DAC_READ_SEARCH, so that root obeys file permissions."""
    libc = ctypes.CDLL(None, use_errno=True)
    header = (ctypes.c_uint32 * 2)(0x20080522, 0)  # _LINUX_CAPABILITY_VERSION_3, this process
    data = (ctypes.c_uint32 * 6)()  # {effective, permitted, inheritable} for capabilities 0-31, 32-63
    if libc.capget(header, data) != 0:
        raise OSError(ctypes.get_errno(), "capget")
    # Out of the bounding set too: an exec as root would grant them again.
    for capability in (1, 2):
        if libc.prctl(24, capability, 0, 0, 0) != 0:  # PR_CAPBSET_DROP
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")
    keep = ~((1 << 1) | (1 << 2)) & 0xFFFFFFFF
    data[0] &= keep
    data[1] &= keep
    if libc.capset(header, data) != 0:
        raise OSError(ctypes.get_errno(), "capset")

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

    def run_tool(self, *args, as_given=False, **kwargs):
        if not as_given and MODULE != DEFAULT_MODULE and args[:1] == ("render",) and "--module" not in args:
            args = ("render", "--module", MODULE, *args[1:])
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("timeout", LIMIT)
        result = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, **kwargs)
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

    def wait_until(self, condition, what, limit=LIMIT / 2):
        """Polls a condition the test cannot be told about, bounded."""
        deadline = time.monotonic() + limit
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.01)

    def start_render(self, *args, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        process = subprocess.Popen([TOOL, "render", *args], cwd=self.dir, env=self.env, **kwargs)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def wait_for_part_file(self, render, name):
        def begun():
            if render.poll() is not None:
                self.fail(f"the render ended early: {render.communicate()}")
            return any(n.startswith("." + name + ".part-") for n in os.listdir(self.dir))
        self.wait_until(begun, "the render never started")

    def read_until(self, stream, marker, limit=LIMIT / 2):
        """Reads a process's pipe until `marker` comes, bounded."""
        said = b""
        deadline = time.monotonic() + limit
        while marker not in said:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"{marker!r} never came: {said!r}")
            if select.select([stream], [], [], left)[0]:
                chunk = os.read(stream.fileno(), 4096)
                self.assertTrue(chunk, f"the output ended before {marker!r}: {said!r}")
                said += chunk
        return said

    @staticmethod
    def wchan(pid, tid=None):
        """Where a task of a process sleeps in the kernel ("" when gone)."""
        try:
            with open(f"/proc/{pid}/task/{tid or pid}/wchan") as f:
                return f.read()
        except OSError:
            return ""

    def read_wav(self, path):
        with wave.open(path, "rb") as w:
            params = (w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getcomptype())
            frames = w.getnframes()
            data = w.readframes(frames)
        return params, frames, data


class RenderTest(ToolCase):
    def test_wav_file_holds_exact_silence(self):
        result = self.run_ok("render", "--seconds", "2.5")
        self.assertIn(b"Rendered 2.500 s", result.stderr)
        self.assertEqual(result.stdout, b"", "messages go to standard error")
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
        self.assertIn(b"Rendered 10.000 s", result.stderr)
        self.assertIn(b"in 100 buffers (882000 bytes)", result.stderr)
        self.assertEqual(self.entries(), [])

        zero = self.run_ok("render", "--null", "--seconds", "0")
        self.assertIn(b"in 0 buffers (0 bytes)", zero.stderr)
        one = self.run_ok("render", "--null", "--seconds", "0.1")
        self.assertIn(b"in 1 buffer (8820 bytes)", one.stderr)
        self.run_ok("render", "-o", "empty.wav", "--seconds", "0")
        _, frames, _ = self.read_wav(os.path.join(self.dir, "empty.wav"))
        self.assertEqual(frames, 0)

    def test_realtime_is_paced_by_the_clock(self):
        begun = time.monotonic()
        result = self.run_ok("render", "--realtime", "--null", "--seconds", "0.6")
        elapsed = time.monotonic() - begun
        # A live render lasts its length: its last buffer (from 0.5 s of
        # stream time) plays out before it ends.
        self.assertGreaterEqual(elapsed, 0.6)
        self.assertIn(b"in 6 buffers", result.stderr)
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

    def test_a_read_only_directory_names_the_temporary_file_and_offers_in_place(self):
        # The directory refuses new files, the file in it takes writes. As
        # root every directory is writable, so the tool then runs without
        # the capabilities that pass over permissions (another user might
        # not reach the build tree at all).
        as_other = {"preexec_fn": drop_permission_override} if os.geteuid() == 0 else {}
        os.chmod(self.dir, 0o755)
        locked = os.path.join(self.dir, "locked")
        os.mkdir(locked)
        target = os.path.join(locked, "out.wav")
        with open(target, "wb") as f:
            f.write(b"previous")
        os.chmod(target, 0o666)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)

        refused = self.run_failing("render", "--seconds", "0.5", "-o", "locked/out.wav", **as_other)
        self.assertEqual(refused.returncode, 1)
        for said in [b"cannot create a file in locked: Permission denied", b"the temporary file .out.wav.part-",
                     b"renamed over out.wav", b"locked/out.wav itself is writable: --in-place writes it directly"]:
            self.assertIn(said, refused.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"previous")

        self.run_ok("render", "--seconds", "0.5", "--in-place", "-o", "locked/out.wav", **as_other)
        _, frames, data = self.read_wav(target)
        self.assertEqual(frames, 11025)
        self.assertEqual(data.count(0), len(data))
        self.assertEqual(os.listdir(locked), ["out.wav"])

        # A failure part-way leaves the file empty, not half a render.
        os.chmod(locked, 0o755)
        limited = self.run_failing("render", "--seconds", "2", "--in-place", "-o", "locked/out.wav",
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (70000, 70000)))
        self.assertIn(b"File too large", limited.stderr)
        self.assertEqual(os.path.getsize(target), 0)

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

    def test_stop_signals_leave_no_file(self):
        for signo in [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM]:
            with self.subTest(signal=signo.name):
                render = self.start_render("--realtime", "--seconds", "30", "-o", "int.wav")
                self.wait_for_part_file(render, "int.wav")
                render.send_signal(signo)
                out, err = render.communicate(timeout=LIMIT)
                self.assertEqual(render.returncode, 128 + signo, err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(self.entries(), [])

    def test_keep_partial_leaves_a_valid_wav_of_what_was_rendered(self):
        # Without it, an interrupted render leaves the old file as it was;
        # with it, a WAV sized to the frames written takes its place.
        target = os.path.join(self.dir, "part.wav")
        for keep in [False, True]:
            with self.subTest(keep_partial=keep):
                with open(target, "wb") as f:
                    f.write(b"previous")
                render = self.start_render("--realtime", "--seconds", "30", "-o", "part.wav",
                                           *(["--keep-partial"] if keep else []))

                def data_written():
                    if render.poll() is not None:
                        self.fail(f"the render ended early: {render.communicate()}")
                    parts = [n for n in os.listdir(self.dir) if n.startswith(".part.wav.part-")]
                    # Past the first 64 KiB buffer, so data is on disk.
                    return parts and os.path.getsize(os.path.join(self.dir, parts[0])) > 65536
                self.wait_until(data_written, "the render never wrote its first buffer")
                render.send_signal(signal.SIGINT)
                _, err = render.communicate(timeout=LIMIT)
                self.assertEqual(render.returncode, 128 + signal.SIGINT, err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(self.entries(), ["part.wav"])
                if not keep:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"previous")
                    continue
                size = os.path.getsize(target)
                with open(target, "rb") as f:
                    head = f.read(44)
                self.assertEqual(struct.unpack_from("<4sI4s", head, 0), (b"RIFF", size - 8, b"WAVE"))
                self.assertEqual(struct.unpack_from("<4sI", head, 36), (b"data", size - 44))
                _, frames, data = self.read_wav(target)
                self.assertEqual(frames * 4, size - 44)
                self.assertGreater(frames, 65536 // 4)
                self.assertLess(frames, 30 * 22050)
                self.assertEqual(data.count(0), len(data))
                self.assertIn(f"kept the ".encode(), err)
                self.assertIn(f"({size - 44} bytes) in part.wav (--keep-partial)".encode(), err)

    def test_a_render_blocked_on_a_fifo_still_stops(self):
        # Nobody reads the FIFO, so opening it never returns by itself.
        os.mkfifo(os.path.join(self.dir, "fifo"))
        render = self.start_render("--seconds", "1", "-o", "fifo")

        def waiting_for_a_reader():
            # It asks for a reader every 20 ms and sleeps in between; it
            # never blocks in the open itself, which no signal interrupts.
            self.assertNotEqual(self.wchan(render.pid), "wait_for_partner", "the render blocks in the open")
            return self.wchan(render.pid) == "hrtimer_nanosleep"
        self.wait_until(waiting_for_a_reader, "the render never waited for a reader of the FIFO")
        render.send_signal(signal.SIGTERM)
        out, err = render.communicate(timeout=LIMIT)
        self.assertEqual(render.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(self.entries(), ["fifo"])

    def test_a_second_signal_stops_a_render_whose_reader_stalls(self):
        # A reader that opens the FIFO and never reads: the source blocks
        # writing, so the orderly stop waits for it; a second signal ends
        # the render at once.
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        stalled = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, stalled)
        render = self.start_render("--seconds", "5", "-o", "fifo")

        def writer_blocked():
            for task in os.listdir(f"/proc/{render.pid}/task"):
                try:
                    with open(f"/proc/{render.pid}/task/{task}/wchan") as f:
                        if "pipe_write" in f.read():
                            return True
                except OSError:
                    pass
            return False
        self.wait_until(writer_blocked, "the source never blocked on the stalled reader")
        render.send_signal(signal.SIGTERM)
        self.read_until(render.stderr, b"interrupted")
        render.send_signal(signal.SIGTERM)
        render.communicate(timeout=LIMIT)
        self.assertEqual(render.returncode, 128 + signal.SIGTERM)
        self.assertEqual(self.entries(), ["fifo"])

    def test_two_signals_leave_no_temporary_file(self):
        # A render to a regular file writes a temporary file beside it. The
        # first signal starts the orderly stop, which says "interrupted"
        # before it removes anything; with standard error a full pipe, that
        # message holds the stop there, so only the second signal's own
        # clean-up can remove the file. The second signal is another one,
        # so the exit status tells which path ended the render.
        for held, name in [(True, "held.wav"), (False, "quick.wav")]:
            with self.subTest("held at its message" if held else "back to back"):
                read_end, write_end = os.pipe()
                try:
                    if held:
                        os.set_blocking(write_end, False)
                        for size in [65536, 4096, 1]:
                            try:
                                while True:
                                    os.write(write_end, b"x" * size)
                            except BlockingIOError:
                                pass
                        os.set_blocking(write_end, True)
                    render = self.start_render("-q", "--realtime", "--seconds", "30", "-o", name, stderr=write_end)
                finally:
                    os.close(write_end)
                drained = []
                drain = threading.Thread(target=lambda: drained.append(b"".join(iter(
                    lambda: os.read(read_end, 65536), b""))))
                try:
                    self.wait_for_part_file(render, name)
                    render.send_signal(signal.SIGTERM)
                    if held:
                        self.wait_until(lambda: "pipe_write" in self.wchan(render.pid),
                                        "the render never began to say that it was interrupted")
                    else:
                        drain.start()
                    render.send_signal(signal.SIGINT)
                    if held:
                        # Standard error stays full until the render has
                        # ended, or the orderly stop could finish first on
                        # a loaded machine and the case would show nothing.
                        try:
                            render.wait(timeout=LIMIT)
                        except subprocess.TimeoutExpired:
                            self.fail("the second signal did not end a render held at its message")
                        drain.start()
                    render.communicate(timeout=LIMIT)
                finally:
                    if not drain.is_alive() and not drained:
                        drain.start()
                    drain.join(timeout=LIMIT)
                    os.close(read_end)
                said = drained[0] if drained else b""
                self.assertFalse(b"Sanitizer" in said or b"runtime error:" in said, said)
                if held:
                    self.assertEqual(render.returncode, 128 + signal.SIGINT, said[-2000:])
                else:
                    self.assertIn(render.returncode, [128 + signal.SIGTERM, 128 + signal.SIGINT], said[-2000:])
                self.assertEqual([n for n in self.entries() if name in n], [], "no temporary file and no output")

    def test_one_thread_takes_the_stop_signals(self):
        # A handler could run on any thread: on the streaming thread it
        # would interrupt a write, and a sanitizer's runtime, which holds a
        # handler back until the thread's next intercepted call, lost a
        # signal that came as a thread made its first wait. So no thread
        # catches them; every one has them blocked, and one waits for them.
        render = self.start_render("--realtime", "--seconds", "30", "-o", "t.wav")
        self.wait_for_part_file(render, "t.wav")
        stop_bits = sum(1 << (signo - 1) for signo in [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                                                       signal.SIGTERM])

        def status(tid):
            with open(f"/proc/{render.pid}/task/{tid}/status") as f:
                return dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)

        def streaming():
            # The source's thread: not the main one, not the one waiting
            # for signals, not a sanitizer's own (which blocks everything).
            for tid in os.listdir(f"/proc/{render.pid}/task"):
                if (int(tid) != render.pid and self.wchan(render.pid, tid) != "do_sigtimedwait"
                        and int(status(tid)["SigBlk"], 16) & 0xFFFF != 0xFFFF):
                    return True
            return False
        self.wait_until(streaming, "the source never started streaming")

        def waiters():
            tasks = os.listdir(f"/proc/{render.pid}/task")
            return tasks, [tid for tid in tasks if self.wchan(render.pid, tid) == "do_sigtimedwait"]
        # On a busy machine the listener may not have been scheduled into
        # its wait yet when streaming starts.
        self.wait_until(lambda: len(waiters()[1]) >= 1, f"none of {waiters()[0]} ever waits for the signals")
        tasks, waiting = waiters()
        self.assertEqual(len(waiting), 1, f"one of {tasks} waits for the signals")
        for tid in set(tasks) - set(waiting):
            # (The waiting thread's mask leaves them out while it waits.)
            blocked = int(status(tid)["SigBlk"], 16)
            self.assertEqual(blocked & stop_bits, stop_bits, f"thread {tid} of {tasks} may take a stop signal")
        self.assertEqual(int(status(render.pid)["SigCgt"], 16) & stop_bits, 0, "a handler catches a stop signal")
        render.send_signal(signal.SIGTERM)
        _, err = render.communicate(timeout=LIMIT)
        self.assertEqual(render.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(self.entries(), [])

    def test_explicit_module_and_fallback_message(self):
        # Unregistered: the tool says it falls back to the module beside it.
        result = self.run_ok("render", "--null", "--seconds", "0.2", as_given=True)
        self.assertIn(b"is not registered; using the module beside the tool", result.stderr)
        self.assertIn(os.path.basename(DEFAULT_MODULE).encode(), result.stderr)

        # --module loads that file directly and says nothing of the kind.
        copy = os.path.join(self.dir, "copy", os.path.basename(MODULE))
        os.mkdir(os.path.dirname(copy))
        shutil.copy(MODULE, copy)
        result = self.run_ok("render", "--module", copy, "-o", "m.wav", "--seconds", "0.2")
        self.assertNotIn(b"not registered", result.stderr)
        _, frames, _ = self.read_wav(os.path.join(self.dir, "m.wav"))
        self.assertEqual(frames, 4410)

        result = self.run_failing("render", "--module", "nowhere/tacitune.so", "--null")
        self.assertIn(b"no module at", result.stderr)
        self.assertEqual(self.entries(), ["copy", "m.wav"])

    def test_every_module_file_renders_the_same_wav(self):
        self.run_ok("render", "--module", DEFAULT_MODULE, "-o", "beside.wav", "--seconds", "1.234")
        self.run_ok("render", "--module", MODULE, "-o", "tested.wav", "--seconds", "1.234")
        with open(os.path.join(self.dir, "beside.wav"), "rb") as a, open(os.path.join(self.dir, "tested.wav"), "rb") as b:
            beside, tested = a.read(), b.read()
        self.assertEqual(len(beside), 44 + 27210 * 4)  # 1.234 s, rounded up to whole frames
        self.assertEqual(beside, tested, "byte for byte")


class OutputTest(ToolCase):
    """Where -o leads: every kind of file, in the case's own directory."""

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_wav(self, path, frames):
        _, got, data = self.read_wav(path)
        self.assertEqual(got, frames)
        self.assertEqual(data.count(0), len(data))

    def test_messages_never_reach_standard_output(self):
        # The data on standard output through its /dev name, into a pipe:
        # exactly the WAV file, with the summary on standard error.
        result = self.run_ok("render", "--seconds", "1", "-o", "/dev/stdout")
        self.assertEqual(len(result.stdout), 44 + 88200)
        self.assertEqual(result.stdout[:4], b"RIFF")
        self.assertIn(b"Rendered 1.000 s", result.stderr)

        # Standard output redirected to a regular file, through /proc: the
        # header is completed in place.
        with open(self.path("held.wav"), "wb") as held:
            result = self.run_ok("render", "--seconds", "0.5", "-o", "/proc/self/fd/1", stdout=held)
        self.assert_wav(self.path("held.wav"), 11025)

        # A socket as standard output, which cannot be opened by name.
        ours, theirs = socket.socketpair()
        with ours, theirs:
            received = []
            reader = threading.Thread(target=lambda: received.append(b"".join(iter(lambda: ours.recv(65536), b""))))
            reader.start()
            render = self.start_render("--seconds", "0.5", "-o", "/dev/stdout", stdout=theirs)
            theirs.close()
            render.communicate(timeout=LIMIT)
            reader.join(timeout=LIMIT)
            self.assertFalse(reader.is_alive())
        self.assertEqual(render.returncode, 0)
        self.assertEqual(len(received[0]), 44 + 44100)
        self.assertEqual(self.entries(), ["held.wav"])

    def test_a_pipe_or_fifo_gets_the_exact_length_in_its_header(self):
        # Nothing can be patched on a pipe or FIFO, but the length is known
        # before the first byte: the header says it, as a reader sees it.
        def frames_in(data):
            with wave.open(io.BytesIO(data), "rb") as w:
                return w.getnframes(), struct.unpack_from("<I", data, 4)[0]

        piped = self.run_ok("render", "--seconds", "1.5", "-o", "/dev/stdout").stdout
        self.assertEqual(frames_in(piped), (33075, 36 + 33075 * 4))
        self.assertEqual(len(piped), 44 + 33075 * 4)

        os.mkfifo(self.path("fifo"))
        reader = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read())",
                                   self.path("fifo")], stdout=subprocess.PIPE)
        self.run_ok("render", "--seconds", "250ms", "-o", "fifo")
        through_fifo = reader.communicate(timeout=LIMIT)[0]
        self.assertEqual(frames_in(through_fifo), (5513, 36 + 5513 * 4))

    def test_links_and_modes_of_the_file_replaced(self):
        with open(self.path("real.wav"), "w") as f:
            f.write("old")
        os.symlink("real.wav", self.path("link.wav"))
        result = self.run_ok("render", "--seconds", "0.1", "-o", "link.wav")
        self.assertTrue(os.path.islink(self.path("link.wav")), "the link stays a link")
        self.assert_wav(self.path("real.wav"), 2205)

        # A private file stays private.
        with open(self.path("p.wav"), "w") as f:
            f.write("s")
        os.chmod(self.path("p.wav"), 0o600)
        self.run_ok("render", "--seconds", "0.1", "-o", "p.wav")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("p.wav")).st_mode), 0o600)
        self.assert_wav(self.path("p.wav"), 2205)

        # A hard link is broken only with a warning; the other name keeps
        # the old contents.
        os.link(self.path("p.wav"), self.path("other.wav"))
        with open(self.path("other.wav"), "rb") as f:
            before = f.read()
        result = self.run_ok("render", "--seconds", "0.2", "-o", "p.wav")
        self.assertIn(b"warning: p.wav has 2 hard links", result.stderr)
        with open(self.path("other.wav"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assert_wav(self.path("p.wav"), 4410)
        self.assertEqual(self.entries(), ["link.wav", "other.wav", "p.wav", "real.wav"])

    def test_devices_fifos_and_sockets_are_written_in_place(self):
        # A character device, reached through a link here: both stay.
        os.symlink("/dev/null", self.path("null.wav"))
        self.run_ok("render", "--seconds", "0.1", "-o", "null.wav")
        self.assertEqual(os.readlink(self.path("null.wav")), "/dev/null")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

        # A FIFO, read by another program.
        os.mkfifo(self.path("fifo"))
        reader = subprocess.Popen([sys.executable, "-c", "import sys; print(len(open(sys.argv[1], 'rb').read()))",
                                   self.path("fifo")], stdout=subprocess.PIPE)
        self.run_ok("render", "--seconds", "0.1", "-o", "fifo")
        self.assertEqual(reader.communicate(timeout=LIMIT)[0].strip(), str(44 + 8820).encode())
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))

        # A listening Unix socket.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
            server.bind(self.path("sock"))
            server.listen(1)
            server.settimeout(LIMIT)
            received = []

            def serve():
                peer, _ = server.accept()
                with peer:
                    received.append(b"".join(iter(lambda: peer.recv(65536), b"")))
            thread = threading.Thread(target=serve)
            thread.start()
            self.run_ok("render", "--seconds", "0.1", "-o", "sock")
            thread.join(timeout=LIMIT)
        self.assertEqual(len(received[0]), 44 + 8820)
        self.assertEqual(received[0][:4], b"RIFF")
        self.assertEqual(self.entries(), ["fifo", "null.wav", "sock"])

    def test_a_long_valid_name_is_written(self):
        name = "a" * 250 + ".wav"
        self.run_ok("render", "--seconds", "0.1", "-o", name)
        self.assertEqual(self.entries(), [name])
        self.assert_wav(self.path(name), 2205)

    def test_a_name_too_long_for_its_directory_fails_before_the_render(self):
        name = "a" * 300 + ".wav"
        begun = time.monotonic()
        # A live render of a minute: the name must be refused before it.
        result = self.run_failing("render", "--realtime", "--seconds", "60", "-o", name)
        self.assertLess(time.monotonic() - begun, LIMIT / 2, "refused only after the render")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"File name too long (a name in . holds at most 255 bytes)", result.stderr)
        self.assertNotIn(b"Rendered", result.stderr)
        self.assertEqual(self.entries(), [], "no temporary file is left")

    def test_a_lost_message_does_not_fail_a_complete_file(self):
        for stream in ["stdout", "stderr"]:
            with self.subTest(stream=stream), open("/dev/full", "wb") as full:
                result = self.run_tool("render", "--seconds", "0.5", "-o", "f.wav", **{stream: full})
                self.assertEqual(result.returncode, 0, result)
                self.assert_wav(self.path("f.wav"), 11025)
                os.remove(self.path("f.wav"))

        # A registration is done when its report is lost; a listing whose
        # text is lost is not.
        with open("/dev/full", "wb") as full:
            result = self.run_tool("register", MODULE, stdout=full)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"warning: the report on standard output was lost", result.stderr)
        self.assertIn(b"Tacitune", self.run_ok("list").stdout)
        with open("/dev/full", "wb") as full:
            result = self.run_tool("list", stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot write to standard output: No space left on device", result.stderr)


class ProgressTest(ToolCase):
    """The progress line on a terminal of 40 columns."""

    COLUMNS = 40

    def start_on_terminal(self, *args, **kwargs):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, self.COLUMNS, 0, 0))
        render = self.start_render(*args, stderr=slave, **kwargs)
        os.close(slave)
        chunks = []

        def read():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other side is closed
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            os.close(master)
        reader = threading.Thread(target=read)
        reader.start()
        return render, reader, chunks

    def finish(self, render, reader, chunks):
        render.wait(timeout=LIMIT)
        reader.join(timeout=LIMIT)
        self.assertFalse(reader.is_alive())
        self.assertEqual(render.returncode, 0, b"".join(chunks))
        return b"".join(chunks).replace(b"\r\n", b"\n")

    def redraws(self, text):
        """Each progress line as drawn, without its erase-to-end sequence."""
        lines = [line for line in text.split(b"\n") if b"\r" in line]
        return [part.replace(b"\x1b[K", b"") for line in lines for part in line.split(b"\r") if part]

    def test_progress_fits_the_width_and_redraws_a_few_times_a_second(self):
        begun = time.monotonic()
        text = self.finish(*self.start_on_terminal("--realtime", "--null", "--seconds", "2.5"))
        elapsed = time.monotonic() - begun
        drawn = self.redraws(text)
        self.assertGreaterEqual(len(drawn), 2, text)
        for line in drawn:
            self.assertLess(len(line), self.COLUMNS, line)
        # At most four a second over the time it was shown, and a last one.
        self.assertLessEqual(len(drawn), 4 * elapsed + 2, drawn)
        self.assertIn(b"100%", drawn[-1])
        self.assertIn(b"Rendered 2.500 s", text)

    def test_any_render_longer_than_a_second_shows_progress(self):
        # Not paced by a clock: held back instead by a pipe nobody reads
        # until the progress line is there.
        render, reader, chunks = self.start_on_terminal("--seconds", "5", "-o", "-")
        self.wait_until(lambda: b"%" in b"".join(chunks), "no progress while the render waits")
        data = render.stdout.read()
        text = self.finish(render, reader, chunks)
        self.assertEqual(len(data), 5 * 88200)
        for line in self.redraws(text):
            self.assertLess(len(line), self.COLUMNS, line)

    def test_progress_forced_hidden_and_timed(self):
        # --progress on a pipe: plain carriage returns, each line with the
        # time taken and the time left, the summary after it.
        self.env.pop("COLUMNS", None)
        forced = self.run_ok("render", "--progress", "--realtime", "--null", "--seconds", "1.6")
        self.assertNotIn(b"\x1b[K", forced.stderr, "no terminal control on a pipe")
        drawn = self.redraws(forced.stderr)
        self.assertGreaterEqual(len(drawn), 1, forced.stderr)
        for line in drawn:
            self.assertRegex(line, rb"  \d+:\d\d ETA (\d+:\d\d|\?)")
        self.assertRegex(drawn[-1], rb"100%.* 0:0[12] ETA 0:00")
        self.assertIn(b"Rendered 1.600 s", forced.stderr)
        # -q hides it all the same.
        quiet = self.run_ok("render", "-q", "--progress", "--realtime", "--null", "--seconds", "1.2")
        self.assertNotIn(b"\r", quiet.stderr)
        self.assertNotIn(b"Rendered", quiet.stderr)
        # --no-progress on a terminal: no line, but the summary.
        text = self.finish(*self.start_on_terminal("--no-progress", "--realtime", "--null", "--seconds", "1.5"))
        self.assertNotIn(b"\r", text.replace(b"\n", b""))
        self.assertIn(b"Rendered 1.500 s", text)

    def test_quick_and_quiet_renders_show_no_progress(self):
        text = self.finish(*self.start_on_terminal("--null", "--seconds", "0.2"))
        self.assertNotIn(b"\r", text)
        self.assertIn(b"Rendered", text)
        # -q: not even the notes (the fallback to the module beside the
        # tool) or the summary.
        text = self.finish(*self.start_on_terminal("-q", "--realtime", "--null", "--seconds", "1.5"))
        self.assertEqual(text, b"")
        # A warning still shows.
        with open(os.path.join(self.dir, "a.wav"), "w"):
            pass
        os.link(os.path.join(self.dir, "a.wav"), os.path.join(self.dir, "b.wav"))
        text = self.finish(*self.start_on_terminal("-q", "--seconds", "0.1", "-o", "a.wav"))
        self.assertIn(b"warning:", text)
        self.assertNotIn(b"Rendered", text)


class RegistrationTest(ToolCase):
    def test_register_list_inspect_unregister(self):
        empty = self.run_ok("list")
        self.assertIn(b"No filters are registered", empty.stdout)

        result = self.run_ok("register", MODULE)
        self.assertIn(b"Registered " + MODULE.encode(), result.stdout)
        self.assertIn(b"S_OK (0x00000000)", result.stdout)
        with open(self.registry, encoding="utf-8") as f:
            text = f.read()
        # In this word size's view: a 32-bit tool's is under WOW6432Node.
        classes = "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID" if self.tool_bits(TOOL) == 32 else "HKEY_CLASSES_ROOT\\CLSID"
        self.assertIn(f"[{classes}\\{CLSID}]", text)
        self.assertIn(f"[{classes}\\{CLSID}\\InprocServer32]", text)

        listing = self.run_ok("list").stdout.decode()
        row = next((line for line in listing.splitlines() if line.startswith("Tacitune ")), None)
        self.assertIsNotNone(row, listing)
        self.assertEqual(row.split(), ["Tacitune", CLSID, "0x00200000", "(MERIT_DO_NOT_USE)", MODULE])
        self.assertIn('pin named "A (very) Quiet Stream!", registered "Output" (output): '
                      'MEDIATYPE_Audio / MEDIASUBTYPE_PCM', listing)
        self.assertIn("1 filter registered", listing)

        shown = self.run_ok("inspect", CLSID).stdout.decode()
        self.assertNotIn("not registered", shown)
        for expected in [
            'Filter "Tacitune"',
            f"class:      CLSID_Tacitune {CLSID}",
            f"module:     {MODULE}",
            'pin 1: named "A (very) Quiet Stream!", registered "Output"',
            "merit:      0x00200000 (MERIT_DO_NOT_USE)",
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

    def test_registered_class_renders_through_activation(self):
        # Registered from a place of its own, so a render that works came
        # through the registry, not through the module beside the tool.
        home = os.path.join(self.dir, "filters")
        os.mkdir(home)
        module = os.path.join(home, os.path.basename(MODULE))
        shutil.copy(MODULE, module)
        self.run_ok("register", module)
        result = self.run_ok("render", "--seconds", "0.5", "-o", "a.wav", as_given=True)
        self.assertNotIn(b"not registered", result.stderr)
        _, frames, _ = self.read_wav(os.path.join(self.dir, "a.wav"))
        self.assertEqual(frames, 11025)
        shown = self.run_ok("inspect").stdout.decode()
        self.assertIn(f"module:     {module}", shown)

        # A registration that points at a module that is gone says which
        # path, and what to do.
        os.remove(module)
        for args in [("render", "--null"), ("inspect",)]:
            with self.subTest(command=args[0]):
                result = self.run_failing(*args, as_given=True)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"is registered to {module}, which does not exist".encode(), result.stderr)
                self.assertIn(b"CO_E_DLLNOTFOUND (0x800401F8)", result.stderr)
                self.assertIn(b"'tacitune unregister'", result.stderr)
                self.assertIn(b"--module PATH", result.stderr)
        # The advice works: any copy of the module removes the registration.
        self.run_ok("unregister")
        self.assertIn(b"No filters are registered", self.run_ok("list").stdout)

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
            (("--type", "mediatype_audio/mediasubtype_pcm"), True),
            (pcm + ("--min-merit", "merit_do_not_use"), True),
            # One number grammar: leading zeros stay decimal (0o... octal
            # would read 010000000 as 0x200000 and find the filter).
            (pcm + ("--min-merit", "010000000"), False),
            (pcm + ("--min-merit", "02097152"), True),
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
        # A question that names one filter fails when it is not there, as
        # gst-inspect does; "--" lets a name start with '-'.
        for args in [("Other",), ("{00000000-1111-2222-3333-444444444444}",), ("--", "-Tacitune"),
                     pcm + ("--min-merit=2097153", "Tacitune")]:
            with self.subTest(args=args):
                result = self.run_failing("list", *args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertIn(f"no filter named or identified as '{args[-1]}' matches".encode(), result.stderr)
                self.assertIn(self.registry.encode(), result.stderr)
        self.assertIn(b"Tacitune ", self.run_ok("list", "--", "Tacitune").stdout)
        self.run_ok("unregister", MODULE)
        self.assertIn(b"finds no matching filter", self.run_ok("list", *pcm).stdout)

    def test_list_and_inspect_as_json(self):
        empty = json.loads(self.run_ok("list", "--json").stdout)
        own = self.tool_bits(TOOL)
        self.assertEqual(empty, {"registry_file": self.registry, "registry_view": f"{own}-bit", "filters": [],
                                 "other_view": {"registry_view": f"{96 - own}-bit", "filters": []}})

        self.run_ok("register", MODULE)
        listed = json.loads(self.run_ok("list", "--json").stdout)
        self.assertEqual(listed["registry_file"], self.registry)
        self.assertEqual(len(listed["filters"]), 1)
        entry = listed["filters"][0]
        audio = {"guid": "{73647561-0000-0010-8000-00AA00389B71}", "name": "MEDIATYPE_Audio"}
        pcm = {"guid": "{00000001-0000-0010-8000-00AA00389B71}", "name": "MEDIASUBTYPE_PCM"}
        self.assertEqual({k: entry[k] for k in ["name", "registered_name", "clsid", "merit", "merit_name", "module",
                                                "error"]},
                         {"name": "Tacitune", "registered_name": "Tacitune", "clsid": CLSID, "merit": 0x00200000,
                          "merit_name": "MERIT_DO_NOT_USE", "module": MODULE, "error": None})
        self.assertEqual(len(entry["pins"]), 1)
        pin = entry["pins"][0]
        self.assertEqual((pin["name"], pin["registered_name"], pin["id"], pin["direction"]),
                         ("A (very) Quiet Stream!", "Output", "1", "output"))
        self.assertEqual(pin["registered_media_types"], [{"major_type": audio, "subtype": pcm}])
        wave_format = {"format_tag": 1, "channels": 2, "samples_per_second": 22050, "bits_per_sample": 16,
                       "block_align": 4, "average_bytes_per_second": 88200, "extra_bytes": 0}
        self.assertEqual([(t["major_type"], t["subtype"], t["wave_format"]) for t in pin["media_types"]],
                         [(audio, pcm, wave_format)])

        inspected = json.loads(self.run_ok("inspect", "--json").stdout)
        self.assertEqual(len(inspected["filters"]), 1)
        shown = inspected["filters"][0]
        # The same filter, described with the same fields.
        for key in ["name", "registered_name", "clsid", "merit", "merit_name", "module"]:
            self.assertEqual(shown[key], entry[key], key)
        self.assertIn("ISilenceLength", shown["interfaces"])
        self.assertEqual(len(shown["pins"]), 1)
        for key in ["name", "registered_name", "id", "direction", "media_types"]:
            self.assertEqual(shown["pins"][0][key], pin[key], key)
        self.assertEqual(shown["pins"][0]["media_types"][0]["format_type"]["name"], "FORMAT_WaveFormatEx")

        # Straight from a module file, without a registration of its own
        # path: the pins still carry both names.
        self.run_ok("unregister", MODULE)
        from_file = json.loads(self.run_ok("inspect", "--json", MODULE).stdout)["filters"][0]
        self.assertEqual((from_file["merit"], from_file["registered_name"]), (None, None))
        self.assertEqual(from_file["pins"][0]["name"], "A (very) Quiet Stream!")
        self.assertIsNone(from_file["pins"][0]["registered_name"])

    def test_questions_and_names_as_json(self):
        self.run_ok("register", MODULE)
        whole = json.loads(self.run_ok("list", "--json").stdout)["filters"][0]
        audio = {"guid": "{73647561-0000-0010-8000-00AA00389B71}", "name": "MEDIATYPE_Audio"}
        pcm = {"guid": "{00000001-0000-0010-8000-00AA00389B71}", "name": "MEDIASUBTYPE_PCM"}
        # A question put to the mapper, as JSON: the question itself and the
        # same FILTER objects as the whole listing.
        for args, question, found in [
            (("--type", "mediatype_audio/MEDIASUBTYPE_PCM"),
             {"output_type": {"major_type": audio, "subtype": pcm}, "min_merit": 0, "filter": None}, True),
            (("--min-merit", "MERIT_DO_NOT_USE", "tacitune"),
             {"output_type": None, "min_merit": 0x200000, "filter": "tacitune"}, True),
            (("--min-merit", "0x200001"), {"output_type": None, "min_merit": 0x200001, "filter": None}, False),
        ]:
            with self.subTest(args=args):
                answer = json.loads(self.run_ok("list", "--json", *args).stdout)
                self.assertEqual(answer["question"], question)
                self.assertEqual(answer["registry_file"], self.registry)
                self.assertEqual(answer["filters"], [whole] if found else [])
        missing = self.run_failing("list", "--json", "Other")
        self.assertEqual((missing.returncode, missing.stdout), (1, b""))
        self.assertIn(b"no filter named or identified as 'Other' matches", missing.stderr)

        # inspect --json holds what the text shows: state, pin interfaces,
        # connection, format size and extra bytes.
        shown = json.loads(self.run_ok("inspect", "--json").stdout)["filters"][0]
        self.assertEqual((shown["state"], shown["graph_error"], shown["registered_module"]), ("stopped", None, MODULE))
        pin = shown["pins"][0]
        self.assertEqual((pin["interfaces"], pin["connected"], pin["media_types_error"]),
                         (["IUnknown", "IPin", "IQualityControl"], False, None))
        offered = pin["media_types"][0]
        self.assertEqual((offered["format_size"], offered["wave_format"]["extra_bytes"]), (18, 0))
        text = self.run_ok("inspect").stdout.decode()
        for line in ["state:      stopped", "interfaces: IUnknown IPin IQualityControl", "connected:  no",
                     "PCM (tag 1), 18 bytes", "extra bytes:     0"]:
            self.assertIn(line, text)

        # A registered filter by its friendly name, in any case.
        by_class = self.run_ok("inspect", CLSID).stdout
        self.assertEqual(self.run_ok("inspect", "tacitune").stdout, by_class)
        self.assertEqual(json.loads(self.run_ok("inspect", "--json", "TACITUNE").stdout)["filters"][0], shown)
        unknown = self.run_failing("inspect", "Other")
        self.assertEqual(unknown.returncode, 1)
        self.assertIn(b"'Other' is neither a module file nor the name of a registered filter", unknown.stderr)
        self.assertIn(self.registry.encode(), unknown.stderr)

    def test_a_registry_file_that_cannot_be_read_is_reported(self):
        # Corrupt: render and inspect say so, with the path, and do not fall
        # back to the module beside the tool.
        with open(self.registry, "w") as f:
            f.write("this is not a registry export\n[HKEY_CLASSES_ROOT\n")
        with open(self.registry, "rb") as f:
            before = f.read()
        for args in [("render", "--null"), ("inspect",), ("inspect", CLSID), ("list",)]:
            with self.subTest(args=args, file="corrupt"):
                result = self.run_failing(*args, as_given=True)
                self.assertEqual(result.returncode, 1)
                self.assertIn(self.registry.encode(), result.stderr)
                self.assertNotIn(b"using the module beside the tool", result.stderr)
                if args[0] != "list":
                    self.assertIn(b"is corrupt (HRESULT_FROM_WIN32(ERROR_BADDB)", result.stderr)
        with open(self.registry, "rb") as f:
            self.assertEqual(f.read(), before, "the file is left as it was")

        # Unreadable: a directory where the file should be.
        os.remove(self.registry)
        os.mkdir(self.registry)
        for args in [("render", "--null"), ("inspect",)]:
            with self.subTest(args=args, file="unreadable"):
                result = self.run_failing(*args, as_given=True)
                self.assertIn(f"the registry file {self.registry} cannot be read".encode(), result.stderr)
                self.assertNotIn(b"using the module beside the tool", result.stderr)
        # --module needs no registry at all.
        self.run_ok("render", "--null", "--seconds", "0.1", "--module", MODULE)

    def test_a_registry_file_of_another_kind_is_refused_at_once(self):
        # A FIFO would block the open for ever (and a register blocked so
        # would hold the lock every other writer waits for); a device or a
        # directory would get a lock file made beside or inside it.
        fifo = os.path.join(self.dir, "fifo.reg")
        os.mkfifo(fifo)
        cases = [fifo, "/dev/null", os.path.join(self.dir, "sub") + "/"]
        made_before = set(os.listdir(self.dir))
        for path in cases:
            self.env["TACITUNE_REGISTRY"] = path
            for args in [("list",), ("register", MODULE)]:
                with self.subTest(path=path, args=args):
                    result = self.run_failing(*args)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(path.encode(), result.stderr)
                    self.assertIn(b"ERROR_CANTREAD", result.stderr)
        self.assertEqual(set(os.listdir(self.dir)), made_before, "nothing is made beside the files")
        self.assertFalse(os.path.exists("/dev/null.lock"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_inspect_of_a_module_file_without_a_registration(self):
        shown = self.run_ok("inspect", MODULE).stdout.decode()
        for expected in [
            'Filter "Tacitune"',
            f"class:      CLSID_Tacitune {CLSID}",
            f"module:     {MODULE}",
            'identifier: "1"',
            "direction:  output",
            "major type:  MEDIATYPE_Audio",
            "subtype:     MEDIASUBTYPE_PCM",
            "channels:        2",
        ]:
            self.assertIn(expected, shown)
        self.assertIn('pin 1: named "A (very) Quiet Stream!"', shown)
        self.assertNotIn("MERIT_", shown, "a module file carries no registration")
        self.assertFalse(os.path.exists(self.registry), "inspecting a file registers nothing")

    def test_a_listing_or_inspection_that_cannot_be_written_fails(self):
        self.run_ok("register", MODULE)
        for args in [("list",), ("inspect", CLSID), ("inspect", MODULE), ("list", "--json")]:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = self.run_tool(*args, stdout=full)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"cannot write to standard output: No space left on device", result.stderr)

    def test_control_characters_are_shown_escaped(self):
        # A name or a path that holds escape sequences would retitle or clear
        # the terminal showing it: text views spell out every control
        # character (and any byte that is not UTF-8), and JSON escapes them.
        here = os.path.join(self.dir, "mod\x1b[2J")
        os.mkdir(here)
        module = os.path.join(here, os.path.basename(MODULE))
        shutil.copy(MODULE, module)
        shown_module = b"mod\\x1b[2J"
        registered = self.run_ok("register", module)
        self.assertIn(shown_module, registered.stdout)
        self.assert_printable(registered.stdout + registered.stderr)
        with open(self.registry, "rb") as f:
            text = f.read()
        name = "Taci\x1b]0;owned\x07tune\u009b2J\x7f"
        for old, new in [(b'"FriendlyName"="Tacitune"', b'"FriendlyName"="' + name.encode() + b'"'),
                         (b'@="Tacitune"', b'@="Tac\x1b[31mred"')]:
            self.assertIn(old, text)
            text = text.replace(old, new)
        with open(self.registry, "wb") as f:
            f.write(text)
        invalid = os.fsdecode(os.fsencode(self.dir) + b"/bad\xff")
        os.mkdir(invalid)
        shutil.copy(MODULE, os.path.join(invalid, os.path.basename(MODULE)))

        shown_name = b"Taci\\x1b]0;owned\\x07tune\\u{9b}2J\\x7f"
        rows = [
            (("list",), shown_name),
            (("list",), shown_module),
            (("list", "--type", "MEDIATYPE_Audio/*", "--min-merit", "0"), shown_name),
            (("inspect",), shown_name),
            (("inspect",), b"Tac\\x1b[31mred"),
            (("inspect", module), shown_module),
            (("inspect", os.path.join(invalid, os.path.basename(MODULE))), b"bad\\xff"),
            (("render", "--seconds", "0.1", "-o", "out\x1b[2J.wav"), b"out\\x1b[2J.wav"),
            (("frobnicate\x1b]0;x\x07",), b"frobnicate\\x1b]0;x\\x07"),
        ]
        for args, shown in rows:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                said = result.stdout + result.stderr
                self.assertIn(shown, said)
                self.assert_printable(said)
        for args in [("list", "--json"), ("inspect", "--json")]:
            with self.subTest(args=args):
                result = self.run_ok(*args)
                self.assert_printable(result.stdout + result.stderr)
                filters = json.loads(result.stdout)["filters"]
                self.assertEqual(filters[0]["name"], name, "escaped, the value is kept")
                self.assertIn("mod\x1b[2J", filters[0]["module"])

    def assert_printable(self, said):
        """Only text and newlines: nothing a terminal would act on."""
        control = re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", said)
        self.assertIsNone(control, said)
        said.decode("utf-8")  # every byte part of valid UTF-8

    def test_a_module_file_that_is_no_regular_file_is_refused(self):
        # Opening a FIFO blocks until a writer comes, so a FIFO named as the
        # module would hold the tool forever (and a register, the registry's
        # lock): its type is checked first, without opening it.
        os.mkfifo(os.path.join(self.dir, "fifo.so"))
        os.mkdir(os.path.join(self.dir, "dir.so"))
        os.symlink("fifo.so", os.path.join(self.dir, "link.so"))
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        listening.bind(os.path.join(self.dir, "socket.so"))
        listening.listen(1)
        kinds = [("fifo.so", "a FIFO"), ("link.so", "a FIFO"), ("dir.so", "a directory"),
                 ("socket.so", "a socket"), ("/dev/null", "a character device")]
        for name, kind in kinds:
            path = os.path.join(self.dir, name)
            for args in [("inspect", path), ("render", "--module", path, "--null"), ("register", path),
                         ("unregister", path)]:
                try:
                    result = self.run_tool(*args, as_given=True, timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail(f"tacitune {' '.join(args)} blocked on {kind}")
                with self.subTest(args=args):
                    self.assertEqual(result.returncode, 1, self.describe(args, result))
                    self.assertIn(f"{path} is not a module file: it is {kind}".encode(), result.stderr)
        self.assertFalse(os.path.exists(self.registry), "nothing was registered, nor the registry touched")
        self.assertEqual(self.entries(), ["dir.so", "fifo.so", "link.so", "socket.so"])

    def test_unknown_class_fails_clearly(self):
        result = self.run_failing("inspect", "{00000000-1111-2222-3333-444444444444}")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"class {00000000-1111-2222-3333-444444444444} is not registered: "
                      b"REGDB_E_CLASSNOTREG (0x80040154)", result.stderr)
        self.assertEqual(result.stdout, b"")

    def test_a_module_path_that_is_not_a_regular_file_is_refused_at_once(self):
        # A FIFO that nobody writes: an open of it for reading would wait
        # for a writer forever.
        fifo = os.path.join(self.dir, "filter.ax")
        os.mkfifo(fifo)

        # Each command gets 15 s: the first that waits fails the
        # case, well within its own time limit.
        def refused(*args):
            try:
                result = subprocess.run([TOOL, *args], cwd=self.dir, env=self.env, timeout=15,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"tacitune {' '.join(args)} still waits after 15 s") from None
            self.assertNotIn(b"Sanitizer", result.stderr, self.describe(args, result))
            self.assertEqual(result.returncode, 1, self.describe(args, result))
            return result

        for args in [("register", fifo), ("unregister", fifo), ("inspect", fifo),
                     ("render", "--null", "--module", fifo)]:
            self.assertIn(f"{fifo} is not a module file: it is a FIFO".encode(), refused(*args).stderr, args)
        self.assertFalse(os.path.exists(self.registry), "nothing is registered")

        # A registered module file that has become a FIFO: activation is
        # refused as promptly.
        home = os.path.join(self.dir, "filters")
        os.mkdir(home)
        module = os.path.join(home, os.path.basename(MODULE))
        shutil.copy(MODULE, module)
        self.run_ok("register", module)
        os.remove(module)
        os.mkfifo(module)
        for args in [("inspect",), ("render", "--null")]:
            self.assertIn(module.encode(), refused(*args).stderr, args)

    def test_a_module_importing_what_nothing_provides_registers_nothing(self):
        with open(MODULE, "rb") as f:
            data = f.read()
        if not data.startswith(b"MZ"):
            self.skipTest("the module under test is not a Windows module")
        # A function its registration calls once it has begun writing,
        # renamed where the import table names it (in the .idata section).
        coff = struct.unpack_from("<I", data, 0x3C)[0] + 4
        sections, optional_size = struct.unpack_from("<H12xH", data, coff + 2)
        table = coff + 20 + optional_size
        headers = [table + 40 * i for i in range(sections)]
        idata = next(at for at in headers if data[at:at + 8] == b".idata\0\0")
        size, start = struct.unpack_from("<II", data, idata + 16)
        name = b"RegSetValueExA\0"
        at = data.find(name, start, start + size)
        self.assertGreater(at, 0)
        broken = os.path.join(self.dir, "broken.ax")
        with open(broken, "wb") as f:
            f.write(data[:at] + b"RegSetValueExZ\0" + data[at + len(name):])
        result = self.run_failing("register", broken)
        self.assertEqual(result.returncode, 1, self.describe(("register", broken), result))
        self.assertIn(b"imports ADVAPI32.dll!RegSetValueExZ, which this platform does not provide", result.stderr)
        if os.path.exists(self.registry):
            with open(self.registry, encoding="utf-8") as f:
                self.assertNotIn(CLSID, f.read().upper(), "nothing of the class is registered")
        self.assertIn(b"No filters are registered", self.run_ok("list").stdout)

    def test_bad_module_fails_clearly(self):
        cases = [
            (os.path.join(self.dir, "absent.so"), b"no module at"),
        ]
        # Text, not a module: the loader's reason once, after the path, and
        # the result code.
        text = os.path.join(self.dir, "notes.so")
        with open(text, "w") as f:
            f.write("not a module\n" * 100)
        for command in ["register", "unregister", "inspect"]:
            with self.subTest(command=command, path=text):
                said = self.run_failing(command, text).stderr
                self.assertEqual(said.count(text.encode()), 1, said)
                self.assertRegex(said, rb"^tacitune: cannot load \S+: .+ \(\S+ \(0x8007[0-9A-F]{4}\)\)\n$")
        platform = os.path.join(os.environ.get("TACITUNE_BUILD_DIR", ""), "platform", "linux",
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

    def test_a_refused_registry_file_is_said_one_way_with_its_reason(self):
        # Every command names the file, the code and the platform's reason
        # (the line and what is wrong there), in the same words.
        with open(self.registry, "w") as f:
            f.write("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\n")
        reason = f"{self.registry}, line 3".encode()
        for args in [("list",), ("list", "Tacitune"), ("list", "--type", "MEDIATYPE_Audio/*"), ("inspect",),
                     ("render", "--null"), ("register", MODULE), ("unregister", MODULE)]:
            with self.subTest(args=args):
                result = self.run_failing(*args, as_given=True)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"the registry file {self.registry} is corrupt (HRESULT_FROM_WIN32(ERROR_BADDB)"
                              .encode(), result.stderr)
                self.assertIn(reason, result.stderr)
        fifo = os.path.join(self.dir, "fifo.reg")
        os.mkfifo(fifo)
        self.env["TACITUNE_REGISTRY"] = fifo
        for args in [("register", MODULE), ("unregister", MODULE), ("list",)]:
            with self.subTest(args=args, file="fifo"):
                result = self.run_failing(*args)
                self.assertIn(f"{fifo} is a FIFO, not a regular file".encode(), result.stderr)

    def tool_bits(self, tool):
        with open(tool, "rb") as f:
            return {1: 32, 2: 64}[f.read(5)[4]]

    def test_each_word_size_has_its_own_view_of_the_registrations(self):
        own = self.tool_bits(TOOL)
        other = 96 - own
        self.run_ok("register", MODULE)
        # Moved to the other word size's view, as a tool of that size would
        # have written it: HKEY_CLASSES_ROOT\WOW6432Node\CLSID is the 32-bit view.
        with open(self.registry) as f:
            text = f.read()
        plain, wow = "[HKEY_CLASSES_ROOT\\CLSID", "[HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID"
        moved = text.replace(plain, wow) if own == 64 else text.replace(wow, plain)
        self.assertNotEqual(moved, text)
        with open(self.registry, "w") as f:
            f.write(moved)
        views = {64: "HKEY_CLASSES_ROOT\\CLSID", 32: "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID"}
        listing = self.run_ok("list").stdout.decode()
        self.assertIn(f"No filters are registered in the {own}-bit view, {views[own]}", listing)
        self.assertIn(f"Registered for {other}-bit processes only, in {views[other]} (this {own}-bit tool cannot "
                      "load them):", listing)
        self.assertRegex(listing, rf"\n  Tacitune  {re.escape(CLSID)}  {re.escape(MODULE)}\n")
        shown = json.loads(self.run_ok("list", "--json").stdout)
        self.assertEqual((shown["registry_view"], shown["filters"]), (f"{own}-bit", []))
        self.assertEqual(shown["other_view"], {"registry_view": f"{other}-bit", "filters": [
            {"name": "Tacitune", "clsid": CLSID, "module": MODULE}]})
        # Where the only registration is of the other word size, the tool
        # says so instead of "not registered".
        said = f"class {CLSID} is registered only for {other}-bit processes (in {views[other]}), by {MODULE}, " \
               f"which this {own}-bit process cannot load".encode()
        for args in [("render", "--null", "-s0.1"), ("inspect",)]:
            with self.subTest(args=args):
                result = self.run_ok(*args, as_given=True)
                self.assertIn(said + b"; register a", result.stderr)
                self.assertIn(b"using the module beside the tool", result.stderr)
        # Registered in both views: each word size finds its own.
        self.run_ok("register", MODULE)
        listing = self.run_ok("list").stdout.decode()
        self.assertIn(f"1 filter registered in the {own}-bit view", listing)
        self.assertIn(f"Registered for {other}-bit processes only", listing)
        self.assertNotIn(b"registered only for", self.run_ok("render", "--null", "-s0.1", as_given=True).stderr)
        # Unregistering is per view too.
        self.run_ok("unregister", MODULE)
        self.assertIn(f"Registered for {other}-bit processes only", self.run_ok("list").stdout.decode())

    def test_the_other_word_size_tool_shares_the_registry_file(self):
        other_tool = os.environ.get("TACITUNE_OTHER_WORD_SIZE_TOOL", "")
        if not other_tool:
            self.skipTest("TACITUNE_OTHER_WORD_SIZE_TOOL names no tool of the other word size")
        own, other = self.tool_bits(TOOL), self.tool_bits(other_tool)
        self.assertNotEqual(own, other)
        other_module = os.path.join(os.path.dirname(other_tool), "tacitune.so")
        result = subprocess.run([other_tool, "register"], cwd=self.dir, env=self.env, capture_output=True,
                                timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        # This tool does not try to load the other's module, and says why.
        result = self.run_ok("render", "--null", "-s0.1", as_given=True)
        self.assertIn(f"registered only for {other}-bit processes".encode(), result.stderr)
        self.assertNotIn(b"CO_E_DLLNOTFOUND", result.stderr)
        self.run_ok("register", MODULE)
        self.assertNotIn(b"registered only", self.run_ok("render", "--null", "-s0.1", as_given=True).stderr)
        for tool, module in [(TOOL, MODULE), (other_tool, other_module)]:
            result = subprocess.run([tool, "inspect", CLSID], cwd=self.dir, env=self.env, capture_output=True,
                                    timeout=LIMIT)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(f"module:     {module}".encode(), result.stdout)

    def test_a_relative_registry_setting_is_resolved_and_said(self):
        sub = os.path.join(self.dir, "sub")
        os.mkdir(sub)
        self.env["TACITUNE_REGISTRY"] = "own.reg"
        result = subprocess.run([TOOL, "register", MODULE], cwd=sub, env=self.env, capture_output=True,
                                timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        absolute = os.path.join(sub, "own.reg")
        self.assertIn(f"note: TACITUNE_REGISTRY=own.reg is relative; using {absolute}".encode(), result.stderr)
        self.assertIn(f"registry file: {absolute}".encode(), result.stdout)
        self.assertTrue(os.path.exists(absolute))
        # A relative XDG_DATA_HOME is ignored, as the XDG rules say, and said.
        del self.env["TACITUNE_REGISTRY"]
        self.env["XDG_DATA_HOME"] = "data"
        result = self.run_ok("list")
        home_file = os.path.join(self.dir, ".local", "share", "tacitune", "registry.reg")
        self.assertIn(b"XDG_DATA_HOME=data is not an absolute path, so it is ignored", result.stderr)
        self.assertIn(home_file.encode(), result.stdout)
        self.assertEqual(self.run_ok("list", "--json").stderr.count(b"note:"), 1)
        # The notes come with the commands that use the registry; help and
        # version say only what was asked. A render's -q hides them.
        for args in [("help",), ("help", "list"), ("version",), ("list", "--help")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_ok(*args).stderr, b"")
        self.assertEqual(self.run_ok("render", "-q", "--null", "-s", "0.0005").stderr, b"")
        self.assertEqual(self.run_ok("render", "--null", "-s", "0.0005").stderr.count(b"note:"), 2)


class InstallTest(ToolCase):
    def install(self, prefix, *extra):
        cmake = os.environ.get("TACITUNE_CMAKE", "cmake")
        build = os.environ.get("TACITUNE_BUILD_DIR", "")
        self.assertTrue(os.path.isdir(build), f"no build tree at {build!r}")
        subprocess.run([cmake, "--install", build, "--prefix", prefix, *extra], check=True, timeout=LIMIT,
                       stdout=subprocess.DEVNULL)

    def test_installed_tree_is_relocatable(self):
        first = os.path.join(self.dir, "first")
        self.install(first)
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

    def test_stripped_install_with_manual_and_completion(self):
        prefix = os.path.join(self.dir, "prefix")
        self.install(prefix, "--strip")
        for binary in ["bin/tacitune", "bin/tacitune.so", "lib/libtacitune_platform.so"]:
            with open(os.path.join(prefix, binary), "rb") as f:
                self.assertNotIn(b".symtab", f.read(), f"{binary} is stripped")
        tool = os.path.join(prefix, "bin", "tacitune")
        result = subprocess.run([tool, "render", "--null", "--seconds", "0.1"], cwd=self.dir, env=self.env,
                                capture_output=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)

        # The manual page renders without a complaint from man or groff.
        page = os.path.join(prefix, "share", "man", "man1", "tacitune.1")
        self.assertTrue(os.path.isfile(page))
        env = dict(self.env, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8")
        shown = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, timeout=LIMIT)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr, b"")
        text = re.sub(r".\x08", "", shown.stdout.decode())
        for heading in ["NAME", "SYNOPSIS", "COMMANDS", "RENDER", "JSON OUTPUT", "ENVIRONMENT", "EXIT STATUS"]:
            self.assertRegex(text, rf"(?m)^{heading}$")
        for words in ["TACITUNE_REGISTRY", "2147483.647", "RF64", "128+N", "registered_name", "help types",
                      "1:30.5", "500ms", "takes no value", "-s3", "MERIT_SW_COMPRESSOR", "exits 2", "build type",
                      "exits 1 when no", "played out", "before the render starts", "the platform's reason",
                      "relative XDG_DATA_HOME", "sees the real duration", "registered filter's friendly name",
                      "the same FILTER objects as the whole listing", "sized to the frames written",
                      "temporary file is what failed", "0:06 ETA 0:09", "the summary still shows"]:
            # Read as words: lines joined, hyphenation undone.
            self.assertIn(words, re.sub(r"\s+", " ", re.sub("\u2010\n\\s*", "", text)))

        # The completion loads in bash and completes commands and options.
        script = os.path.join(prefix, "share", "bash-completion", "completions", "tacitune")
        self.assertTrue(os.path.isfile(script))
        # Module files of every kind the tool loads, and directories.
        modules = os.path.join(self.dir, "mods")
        os.mkdir(modules)
        for name in ["a.so", "b.ax", "c.dll", "D.AX", "notes.txt"]:
            open(os.path.join(modules, name), "w").close()
        os.mkdir(os.path.join(modules, "sub"))
        probe = ("source \"$1\" && complete -p tacitune && "
                 "COMP_WORDS=(tacitune re) COMP_CWORD=1 && _tacitune && echo \"1: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune render --se) COMP_CWORD=2 && _tacitune && echo \"2: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune list --) COMP_CWORD=2 && _tacitune && echo \"3: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune help t) COMP_CWORD=2 && _tacitune && echo \"4: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune list --min-merit MERIT_) COMP_CWORD=3 && _tacitune && "
                 "echo \"5: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune render --ke) COMP_CWORD=2 && _tacitune && echo \"6: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune render --in) COMP_CWORD=2 && _tacitune && echo \"7: ${COMPREPLY[*]}\" && "
                 "COMP_WORDS=(tacitune render --no) COMP_CWORD=2 && _tacitune && echo \"8: ${COMPREPLY[*]}\" && "
                 "for words in 'inspect mods/' 'register mods/' 'unregister mods/' 'render --module mods/'; do "
                 "read -ra COMP_WORDS <<< \"tacitune $words\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tacitune; "
                 "printf '%s\\n' \"m: $(printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' ')\"; done")
        loaded = subprocess.run(["bash", "--norc", "--noprofile", "-c", probe, "bash", script], cwd=self.dir,
                                capture_output=True, timeout=LIMIT)
        self.assertEqual(loaded.returncode, 0, loaded.stderr)
        self.assertEqual(loaded.stderr, b"")
        lines = loaded.stdout.decode().splitlines()
        self.assertIn("-F _tacitune", lines[0])
        merits = ("MERIT_PREFERRED MERIT_NORMAL MERIT_UNLIKELY MERIT_DO_NOT_USE MERIT_HW_COMPRESSOR "
                  "MERIT_SW_COMPRESSOR")
        self.assertEqual(lines[1:9], ["1: register render", "2: --seconds", "3: --json --type --min-merit --help",
                                      "4: types", "5: " + merits, "6: --keep-partial", "7: --in-place", "8: --no-progress"])
        self.assertEqual(lines[9:], ["m: mods/D.AX mods/a.so mods/b.ax mods/c.dll mods/sub "] * 4)
        # Every merit name the completion offers is one the tool takes.
        for merit in merits.split():
            self.assertEqual(subprocess.run([tool, "list", "--min-merit", merit], env=self.env, capture_output=True,
                                            timeout=LIMIT).returncode, 0, merit)


class BuildTest(ToolCase):
    """The build as someone outside the project configures it."""

    def configure(self, name, *args, env=None):
        cmake = os.environ.get("TACITUNE_CMAKE", "cmake")
        source = os.environ.get("TACITUNE_SOURCE_DIR", "")
        self.assertTrue(os.path.isfile(os.path.join(source, "CMakeLists.txt")), f"no source tree at {source!r}")
        build = os.path.join(self.dir, name)
        result = subprocess.run([cmake, "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                                 *args], env=env or self.env, capture_output=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        return build

    def compile_commands(self, build):
        with open(os.path.join(build, "compile_commands.json")) as f:
            return [entry["command"].split() for entry in json.load(f)]

    def test_warnings_are_errors_only_where_asked(self):
        plain = self.compile_commands(self.configure("plain", "-DCMAKE_BUILD_TYPE=Release"))
        self.assertTrue(plain)
        for command in plain:
            self.assertIn("-Wall", command)
            self.assertIn("-Wextra", command)
            self.assertNotIn("-Werror", command, " ".join(command))
        asked = self.compile_commands(self.configure("asked", "-DCMAKE_BUILD_TYPE=Release",
                                                     "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"))
        for command in asked:
            self.assertIn("-Werror", command, " ".join(command))

    def test_clang_compiles_what_only_gcc_took(self):
        self.assertTrue(shutil.which("clang++"), "clang++ is missing: install clang")
        env = dict(self.env, CC="clang", CXX="clang++")
        build = self.configure("clang", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON", env=env)
        # A GCC-only flag once stopped these; a spelled-out self-assignment
        # stopped the second under Clang's warnings.
        targets = ["tacitune_activation_server",
                   "tests/framework/CMakeFiles/media_type_test.dir/media_type_test.cpp.o"]
        result = subprocess.run([os.environ.get("TACITUNE_CMAKE", "cmake"), "--build", build, "--target", *targets],
                                env=env, capture_output=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stdout[-4000:])


class TestNamesTest(ToolCase):
    def test_test_names_carry_no_parameter_bytes(self):
        # A parameterised case is named by its suite's name generator; the
        # raw bytes of its parameter (pointers that differ per build) stay
        # out of ctest's names.
        build = os.environ.get("TACITUNE_BUILD_DIR", "")
        self.assertTrue(os.path.isfile(os.path.join(build, "CTestTestfile.cmake")), f"no build tree at {build!r}")
        # The test lists are written when a ctest starts (discovery before
        # each run): another ctest starting in this tree meanwhile can show
        # one half-written, so a list that does not parse is read again.
        for _ in range(5):
            listed = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, timeout=LIMIT * 3)
            if listed.returncode == 0 or b"Parse error" not in listed.stderr:
                break
            time.sleep(1)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        names = [line.split(": ", 1)[1] for line in listed.stdout.decode().splitlines()
                 if re.match(r"^\s*Test\s+#\d+: ", line)]
        self.assertGreater(len(names), 100, listed.stdout[-2000:])
        noisy = [name for name in names if "GetParam()" in name or "TypeParam" in name or len(name) > 160]
        self.assertEqual(noisy[:5], [], f"{len(noisy)} test names carry parameter bytes or run long")
        unnamed = [name for name in names if re.search(r"/\d+$", name)]
        self.assertEqual(unnamed, [], "a parameterised suite without a name generator")


class UsageTest(ToolCase):
    def test_usage_errors_are_one_line_with_a_hint(self):
        for args, says, hint in [
            (["play"], b"unknown command 'play'", b"tacitune help"),
            (["help", "unknown"], b"help: unknown command 'unknown'", b"tacitune help"),
            (["render", "--seconds", "-1"], b"--seconds wants a length from 0 to 2147483.647 s",
             b"tacitune help render"),
            (["render", "-s3x"], b"render: -s wants a length from 0 to 2147483.647 s", b"tacitune help render"),
            # A value given to a flag is said one way, whatever the command or spelling.
            (["render", "--null=1"], b"render: --null takes no value", b"tacitune help render"),
            (["render", "-q=1"], b"render: -q takes no value", b"tacitune help render"),
            (["list", "--json=1"], b"list: --json takes no value", b"tacitune help list"),
            (["inspect", "--json=1"], b"inspect: --json takes no value", b"tacitune help inspect"),
            (["render", "--null", "--", "-q"], b"render: unexpected argument '-q'", b"tacitune help render"),
            (["list", "--type", "MEDIATYPE_Audio/PCM"], b"unknown subtype 'PCM'", b"tacitune help types"),
            (["list", "--type", "Sound/MEDIASUBTYPE_PCM"], b"unknown major type 'Sound'", b"tacitune help types"),
            (["list", "--min-merit", " 5"], b"--min-merit wants a decimal number, a hex number with 0x",
             b"tacitune help list"),
            (["list", "--min-merit", "+5"], b"not '+5'", b"tacitune help list"),
            (["render", "--seconds", "0x10"], b"not '0x10'", b"tacitune help render"),
            (["render", "-o", "a.wav", "--null"], b"exclude each other", b"tacitune help render"),
            (["render", "extra"], b"render: unexpected argument 'extra'", b"tacitune help render"),
            (["list", "x", "y"], b"list: at most one filter name or class identifier", b"tacitune help list"),
            (["list", "--colour"], b"list: unknown option '--colour'", b"tacitune help list"),
            (["render", "--null", "--keep-partial"], b"--keep-partial keeps a WAV file", b"tacitune help render"),
            (["render", "-o", "-", "--keep-partial"], b"--keep-partial keeps a WAV file", b"tacitune help render"),
            (["render", "--null", "--in-place"], b"--in-place writes a WAV file", b"tacitune help render"),
            (["list", "--type", "MEDIATYPE_Audio"], b"list: --type wants MAJOR/SUBTYPE", b"tacitune help list"),
            (["list", "--type", "MEDIATYPE_Sound/*"], b"unknown major type 'MEDIATYPE_Sound'", b"tacitune help types"),
            (["list", "--min-merit", "high"], b"list: --min-merit wants a decimal number", b"tacitune help list"),
            (["inspect", "a", "b"], b"inspect: unexpected argument 'b'", b"tacitune help inspect"),
            (["register", "a", "b"], b"register: unexpected argument 'b'", b"tacitune help register"),
            (["unregister", "a", "b"], b"unregister: unexpected argument 'b'", b"tacitune help unregister"),
            (["version", "x"], b"version: unexpected argument 'x'", b"tacitune help version"),
        ]:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertIn(b"(see '" + hint + b"')", result.stderr)
        self.assertEqual(self.entries(), [])

    def test_bare_tacitune_prints_the_usage_and_fails(self):
        bare = self.run_tool()
        self.assertEqual(bare.returncode, 2)
        self.assertEqual(bare.stdout, b"", "the usage is no result: it goes to standard error")
        self.assertEqual(bare.stderr, self.run_ok("help").stdout)

    def test_double_dash_and_help_options_in_every_position(self):
        overview = self.run_ok("help").stdout
        self.assertEqual(self.run_ok("--", "help").stdout, overview)
        help_help = self.run_ok("help", "help").stdout
        for args in [("help", "-h"), ("help", "--help"), ("help", "render", "-h")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_ok(*args).stdout, help_help)
        self.assertEqual(self.run_ok("help", "--", "render").stdout, self.run_ok("help", "render").stdout)
        result = self.run_ok("render", "--null", "-s0.1", "--")
        self.assertIn(b"Rendered 0.100 s", result.stderr)
        result = self.run_ok("--", "render", "--null", "-s", "0.1")
        self.assertIn(b"Rendered 0.100 s", result.stderr)

    def test_short_options_take_attached_values(self):
        result = self.run_ok("render", "-s1.5", "-oshort.wav")
        self.assertIn(b"Rendered 1.500 s", result.stderr)
        _, frames, _ = self.read_wav(os.path.join(self.dir, "short.wav"))
        self.assertEqual(frames, 33075)
        self.assertEqual(self.run_ok("render", "-qs0.2", "--null").stderr, b"")

    def test_durations_as_users_write_them(self):
        for text, shown in [("90.5", b"90.500 s (0:01:30.500)"), ("1:30.5", b"90.500 s (0:01:30.500)"),
                            ("500ms", b"0.500 s (0:00:00.500)"), ("0.001h", b"3.600 s (0:00:03.600)"),
                            ("0:00:02.25", b"2.250 s (0:00:02.250)")]:
            with self.subTest(text=text):
                self.assertIn(b"Rendered " + shown, self.run_ok("render", "--null", "-s", text).stderr)
        self.assertIn(b"taken as 0.001 s", self.run_ok("render", "--null", "-s", "0.5ms").stderr)
        for bad in ["1:60", "1:5", "2hours", "-1s", "597h"]:
            with self.subTest(bad=bad):
                self.assertEqual(self.run_tool("render", "--null", "-s", bad).returncode, 2)

    def test_media_type_names_and_the_types_help(self):
        types = self.run_ok("help", "types").stdout
        for name in [b"MEDIATYPE_Audio", b"MEDIASUBTYPE_PCM", b"MEDIASUBTYPE_IEEE_FLOAT"]:
            self.assertIn(name, types)
        self.run_ok("register", MODULE)
        found = self.run_ok("list", "--type", "MediaType_Audio/mediasubtype_pcm").stdout
        self.assertIn(b"1 matching filter", found)

    def test_version_says_the_build(self):
        lines = self.run_ok("version").stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^tacitune \d+\.\d+\.\d+$")
        self.assertRegex(lines[1], r"^(32|64)-bit, \S+ build, (gcc|clang) \d+\.\d+")
        with open(TOOL, "rb") as f:
            elf_class = f.read(5)[4]
        self.assertTrue(lines[1].startswith({1: "32-bit", 2: "64-bit"}[elf_class]), lines)
        self.assertEqual(self.run_ok("--version").stdout, self.run_ok("version").stdout)

    def test_help_for_each_command(self):
        overview = self.run_ok("help").stdout
        self.assertEqual(self.run_ok("--help").stdout, overview)
        for words in [b"usage: tacitune COMMAND", b"TACITUNE_REGISTRY", b"$XDG_DATA_HOME/tacitune/registry.reg",
                      b"~/.local/share/tacitune/registry.reg", b"2147483.647", b"Exit status", b"128+N"]:
            self.assertIn(words, overview)
        # Each added behaviour is in its command's help.
        for command, words in [("render", [b"1:30.5", b"500ms", b"-s3", b"-oout.wav"]),
                               ("list", [b"'tacitune help types'", b"hex number", b"MERIT_SW_COMPRESSOR",
                                         b"exit status 1 when no filter matches", b"--type=VALUE"]),
                               ("help", [b"types"]), ("version", [b"word size, the build type and the compiler"]),
                               ("register", [b"why"])]:
            for word in words:
                self.assertIn(word, self.run_ok("help", command).stdout, (command, word))
        # Every command the overview lists, which is the tool's table of
        # commands: a command added there is checked here too.
        listed = list(dict.fromkeys(re.findall(rb"(?m)^  ([a-z]+) ", overview)))
        self.assertLessEqual({b"register", b"unregister", b"list", b"inspect", b"render", b"help", b"version"},
                             set(listed), overview)
        for command in [name.decode() for name in listed]:
            with self.subTest(command=command):
                text = self.run_ok("help", command).stdout
                self.assertTrue(text.startswith(b"usage: tacitune " + command.encode()), text)
                if command not in ("help", "version"):
                    self.assertEqual(self.run_ok(command, "--help").stdout, text)
                    self.assertEqual(self.run_ok(command, "-h").stdout, text)
        self.assertEqual(self.entries(), [])

    def test_help_and_version_that_cannot_be_written_fail_and_unregister_warns(self):
        # Whether the output is the result comes from each command's row.
        for args in [("help",), ("help", "render"), ("render", "--help"), ("version",), ("--version",)]:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = self.run_tool(*args, stdout=full)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"cannot write to standard output: No space left on device", result.stderr)
        self.run_ok("register", MODULE)
        with open("/dev/full", "wb") as full:
            result = self.run_tool("unregister", MODULE, stdout=full)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"warning: the report on standard output was lost", result.stderr)
        self.assertEqual(self.entries(), [])

    def test_a_rounded_length_is_noted(self):
        result = self.run_ok("render", "--null", "--seconds", "0.0005")
        self.assertIn(b"note: --seconds 0.0005 is taken as 0.001 s", result.stderr)
        self.assertIn(b"Rendered 0.001 s", result.stderr)
        result = self.run_ok("render", "--null", "--seconds", "1.2500")
        self.assertNotIn(b"note: --seconds", result.stderr)
        # 2147483.6475 s would round past the longest length.
        self.assertEqual(self.run_tool("render", "--null", "--seconds", "2147483.6475").returncode, 2)


class LongTest(ToolCase):
    """Runs only when asked: ctest --preset long."""

    def need(self, program, package):
        if shutil.which(program):
            return
        if os.environ.get("TACITUNE_INSTALL_TEST_TOOLS") == "1":
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            subprocess.run(["apt-get", "install", "-y", "-q", package], env=env, check=True, timeout=1800,
                           stdout=subprocess.DEVNULL)
        self.assertTrue(shutil.which(program),
                        f"{program} is missing: install {package}, or set TACITUNE_INSTALL_TEST_TOOLS=1")

    def test_rf64_beyond_the_riff_limit(self):
        self.need("ffprobe", "ffmpeg")
        self.need("sox", "sox")
        seconds = 48696  # the first whole second whose data a RIFF header cannot describe
        frames = seconds * 22050
        data = frames * 4
        free = shutil.disk_usage(self.dir).free
        self.assertGreater(free, data + (1 << 30), f"{self.dir} needs {data} bytes free")
        path = os.path.join(self.dir, "big.wav")
        result = subprocess.run([TOOL, "render", "--seconds", str(seconds), "-o", "big.wav", "-q"], cwd=self.dir,
                                env=self.env, capture_output=True, timeout=1200)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.path.getsize(path), 80 + data)
        with open(path, "rb") as f:
            header = f.read(80)
        self.assertEqual(header[:4] + header[8:16], b"RF64WAVEds64")
        self.assertEqual(struct.unpack_from("<QQQ", header, 20), (72 + data, data, frames))

        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "format=format_name:stream=codec_name,sample_rate,channels,duration_ts",
                                "-of", "json", path], capture_output=True, timeout=LIMIT)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        info = json.loads(probe.stdout)
        self.assertEqual(info["format"]["format_name"], "wav")
        stream = info["streams"][0]
        self.assertEqual((stream["codec_name"], stream["sample_rate"], stream["channels"], stream["duration_ts"]),
                         ("pcm_s16le", "22050", 2, frames))

        # sox reads through the data to look for chunks after it: minutes.
        samples = subprocess.run(["soxi", "-s", path], capture_output=True, timeout=900)
        self.assertEqual(samples.returncode, 0, samples.stderr)
        self.assertEqual(int(samples.stdout), frames)
        # The last second, read through to the end of the file, is silence.
        tail = subprocess.run(["sox", path, "-n", "trim", str(seconds - 1), "stat"], capture_output=True,
                              timeout=1800)
        self.assertEqual(tail.returncode, 0, tail.stderr)
        self.assertRegex(tail.stderr, rb"Samples read:\s+44100\n")
        self.assertRegex(tail.stderr, rb"Maximum amplitude:\s+0\.0+\n")


def check_registered(registered):
    """Compares the cases the build registered with those unittest finds."""
    loader = unittest.TestLoader()
    found = set()
    for case in loader.loadTestsFromModule(sys.modules[__name__]):
        for test in case:
            found.add(".".join(test.id().split(".")[-2:]))
    missing = sorted(found - set(registered))
    unknown = sorted(set(registered) - found)
    for name in missing:
        print(f"not registered with ctest, so never run: {name}")
    for name in unknown:
        print(f"registered but not a case: {name}")
    print(f"{len(found)} cases, {len(registered)} registered")
    return 0 if not missing and not unknown else 1


# What ctest takes as "skipped" (SKIP_RETURN_CODE of the long cases).
SKIPPED = 77

if __name__ == "__main__":
    if sys.argv[1:2] == ["--check-registered"]:
        sys.exit(check_registered(sys.argv[2:]))
    if sys.argv[1:2] and sys.argv[1].startswith("LongTest") and os.environ.get("TACITUNE_LONG_TESTS") != "1":
        print(f"{sys.argv[1]}: skipped; it runs only when asked (ctest --preset long, or TACITUNE_LONG_TESTS=1)")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
