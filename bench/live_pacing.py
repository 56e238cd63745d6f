#!/usr/bin/env python3
"""Live pacing where a user sees it: the arrival of each 100 ms buffer at a
live reader of `tacitune render --realtime`, read from a pipe (-o -), a FIFO
(-o FIFO, a WAV stream) and a regular file written in place (--in-place, the
reader woken by inotify at each change), beside GStreamer's live source read
the same way (audiotestsrc is-live=true ... ! fdsink sync=true into a pipe)
and GStreamer's own sink (fakesink sync=true, the arrival of each buffer's
last-message line, printed by its streaming thread).

A reader cannot see the writer's clock, so each buffer's due time is the
run's best-aligned buffer plus 100 ms per buffer: error_k = arrival_k -
k * 100 ms - min_j(arrival_j - j * 100 ms). The error is thus lateness
against the most punctual buffer of the same run: bursts, jitter and drift
show in it, a constant delay does not, nor the lateness of that buffer
itself (in bursts of eight writes even the most punctual buffer is 100 ms
late); the in-process bench, live_pacing_bench, measures against the clock
itself. `end` is when the reader saw the end of the stream, against the
due end of the last buffer reckoned from the same anchor (negative: before
it, or the anchor itself late).
CPU is the writer process's user + system time over its wall time.

Each reader runs in a process of its own, all at once, so the figures share
the machine's state.

Usage: bench/live_pacing.py [build directory, default build/bench] [seconds, default 20]
"""
import ctypes
import multiprocessing
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BUFFER_BYTES = 8820
PERIOD_NS = 100_000_000
WAV_HEADER = 44

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build", "bench")
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
tool = os.path.join(build, "tools", "tacitune")
buffers = seconds * 10
caps = "audio/x-raw,format=S16LE,rate=22050,channels=2"
# One word per argument: gst-launch quotes an argument that holds spaces.
gst_source = f"audiotestsrc is-live=true wave=silence samplesperbuffer=2205 num-buffers={buffers} ! {caps}".split()


def arrivals_from_stream(fd, skip, clock):
    """Reads fd to its end; the time each whole buffer's last byte came."""
    arrivals, total = [], -skip
    while True:
        chunk = os.read(fd, 1 << 20)
        now = clock()
        if not chunk:
            return arrivals, now
        total += len(chunk)
        while total >= (len(arrivals) + 1) * BUFFER_BYTES:
            arrivals.append(now)


def wait_and_time(proc, started):
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = (time.monotonic_ns() - started) / 1e9
    return (usage.ru_utime + usage.ru_stime) / wall * 100


def run_pipe(argv, skip=0):
    started = time.monotonic_ns()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrivals, end = arrivals_from_stream(proc.stdout.fileno(), skip, time.monotonic_ns)
    cpu = wait_and_time(proc, started)
    return arrivals, end, cpu, proc.returncode


def run_fifo(workdir):
    fifo = os.path.join(workdir, "live.wav")
    os.mkfifo(fifo)
    started = time.monotonic_ns()
    proc = subprocess.Popen([tool, "render", "--realtime", "--seconds", str(seconds), "-q", "-o", fifo],
                            stderr=subprocess.DEVNULL)
    fd = os.open(fifo, os.O_RDONLY)
    arrivals, end = arrivals_from_stream(fd, WAV_HEADER, time.monotonic_ns)
    os.close(fd)
    cpu = wait_and_time(proc, started)
    return arrivals, end, cpu, proc.returncode


def run_file(workdir):
    """A regular file written in place, followed by inotify as it grows."""
    path = os.path.join(workdir, "live-file.wav")
    open(path, "wb").close()
    libc = ctypes.CDLL(None, use_errno=True)
    in_modify, in_close_write = 0x2, 0x8
    ino = libc.inotify_init1(os.O_CLOEXEC)
    libc.inotify_add_watch(ino, path.encode(), in_modify | in_close_write)
    started = time.monotonic_ns()
    proc = subprocess.Popen([tool, "render", "--realtime", "--seconds", str(seconds), "-q", "--in-place", "-o", path],
                            stderr=subprocess.DEVNULL)
    arrivals, closed = [], False
    end = None
    while not closed:
        events = os.read(ino, 4096)
        now = time.monotonic_ns()
        offset = 0
        while offset < len(events):
            _, mask, _, length = struct.unpack_from("iIII", events, offset)
            offset += 16 + length
            closed = closed or bool(mask & in_close_write)
        size = os.stat(path).st_size - WAV_HEADER
        while size >= (len(arrivals) + 1) * BUFFER_BYTES:
            arrivals.append(now)
        if closed:
            end = now
    os.close(ino)
    cpu = wait_and_time(proc, started)
    return arrivals, end, cpu, proc.returncode


def run_fakesink():
    """GStreamer's own sink: each buffer's last-message, line-buffered."""
    argv = ["stdbuf", "-oL", "gst-launch-1.0", "-v", *gst_source, "!", "fakesink", "sync=true", "silent=false"]
    started = time.monotonic_ns()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrivals, rest = [], b""
    pattern = re.compile(rb"last-message = chain.*\(8820 bytes")
    fd = proc.stdout.fileno()
    while True:
        chunk = os.read(fd, 1 << 16)
        now = time.monotonic_ns()
        if not chunk:
            end = now
            break
        lines = (rest + chunk).split(b"\n")
        rest = lines.pop()
        arrivals.extend(now for line in lines if pattern.search(line))
    cpu = wait_and_time(proc, started)
    return arrivals, end, cpu, proc.returncode


def summarise(arrivals, end):
    if not arrivals:
        return None
    offsets = [a - k * PERIOD_NS for k, a in enumerate(arrivals)]
    anchor = min(offsets)
    errors = sorted((o - anchor) / 1e6 for o in offsets)
    q = lambda f: errors[min(len(errors) - 1, round(f * (len(errors) - 1)))]
    due_end = anchor + len(arrivals) * PERIOD_NS
    return {
        "buffers": len(arrivals),
        "p50": q(0.5),
        "p99": q(0.99),
        "max": errors[-1],
        "last": (offsets[-1] - anchor) / 1e6,
        "end": (end - due_end) / 1e6 if end is not None else float("nan"),
    }


def case(name, queue, workdir):
    if name == "tacitune pipe (-o -)":
        result = run_pipe([tool, "render", "--realtime", "--seconds", str(seconds), "-q", "-o", "-"])
    elif name == "tacitune FIFO (-o FIFO)":
        result = run_fifo(workdir)
    elif name == "tacitune file (--in-place)":
        result = run_file(workdir)
    elif name == "GStreamer fdsink to a pipe":
        result = run_pipe(["gst-launch-1.0", "-q", *gst_source, "!", "fdsink", "sync=true", "fd=1"])
    else:
        result = run_fakesink()
    arrivals, end, cpu, code = result
    queue.put((name, summarise(arrivals, end), cpu, code))


def main():
    if not os.access(tool, os.X_OK):
        sys.exit(f"no tool at {tool}: build the bench preset first")
    names = ["tacitune pipe (-o -)", "tacitune FIFO (-o FIFO)", "tacitune file (--in-place)"]
    if shutil.which("gst-launch-1.0"):
        names += ["GStreamer fdsink to a pipe", "GStreamer fakesink (its sink)"]
    else:
        print("skipped: GStreamer (gst-launch-1.0 not installed)")
    print(f"live readers: {seconds} s, {buffers} buffers of {BUFFER_BYTES} bytes; {os.cpu_count()} CPUs; "
          f"load average before {' '.join(open('/proc/loadavg').read().split()[:3])}")
    with tempfile.TemporaryDirectory() as workdir:
        queue = multiprocessing.Queue()
        procs = [multiprocessing.Process(target=case, args=(n, queue, workdir)) for n in names]
        for p in procs:
            p.start()
        results = {}
        for _ in procs:
            name, summary, cpu, code = queue.get(timeout=seconds + 120)
            results[name] = (summary, cpu, code)
        for p in procs:
            p.join()
    print(f"{'lateness (ms)':<32}{'buffers':>8}{'p50':>9}{'p99':>9}{'max':>9}{'last':>9}{'end':>9}{'CPU %':>9}")
    for name in names:
        summary, cpu, code = results[name]
        if summary is None or code != 0:
            print(f"{name:<32} failed (exit {code}, {0 if summary is None else summary['buffers']} buffers)")
            continue
        s = summary
        print(f"{name:<32}{s['buffers']:>8}{s['p50']:>9.3f}{s['p99']:>9.3f}{s['max']:>9.3f}{s['last']:>9.3f}"
              f"{s['end']:>9.3f}{cpu:>9.3f}")
    print(f"load average after: {' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
