#!/usr/bin/env python3
"""The whole ten-hour render (tacitune render --null --seconds 36000) with the
ELF module of a build beside the same tool with the Windows module (.ax) of
the cross build of the same word size, loaded through the platform's PE
loader, and the bare zero-fill of the same 360,000 buffers: interleaved
rounds, each command once per round in an order that turns, medians of the
rounds' own ratios beside the ratios of the medians.

Usage: bench/compare-modules.py [build directory, default build/bench]
                                [Windows module, default build/mingw64/server/tacitune.ax]
                                [rounds, default 21]
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build", "bench")
ax = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "build", "mingw64", "server", "tacitune.ax")
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 21
tool = os.path.join(build, "tools", "tacitune")
elf = os.path.join(build, "server", "tacitune.so")
zero_fill = os.path.join(build, "bench", "tacitune_zero_fill")
render = [tool, "render", "-q", "--null", "--seconds", "36000", "--module"]
commands = {
    "zero-fill": [zero_fill, "360000", "8820"],
    "ELF module": render + [elf],
    "Windows module": render + [ax],
}
for name, argv in commands.items():
    if not os.path.exists(argv[0]) or subprocess.run(argv, capture_output=True).returncode != 0:
        sys.exit(f"{name} does not run: {' '.join(argv)}")


def once(argv):
    start = time.perf_counter_ns()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter_ns() - start


names = list(commands)
times = {n: [] for n in names}
load = " ".join(open("/proc/loadavg").read().split()[:3])
for argv in commands.values():
    once(argv)
for r in range(rounds):
    order = names[r % len(names):] + names[: r % len(names)]
    for n in order:
        times[n].append(once(commands[n]))
print(f"{rounds} interleaved rounds; load average before {load}, after "
      f"{' '.join(open('/proc/loadavg').read().split()[:3])}")
for n in names:
    print(f"  {n:<16}{statistics.median(times[n]) / 1e6:9.1f} ms  {' '.join(commands[n])}")


def ratio(a, b):
    per_round = statistics.median(x / y for x, y in zip(times[a], times[b]))
    return per_round, statistics.median(times[a]) / statistics.median(times[b])


for a, b, goal in (("ELF module", "zero-fill", 1.3), ("Windows module", "zero-fill", None),
                   ("Windows module", "ELF module", 1.1)):
    per_round, of_medians = ratio(a, b)
    verdict = "" if goal is None else f"; goal <= {goal}x: {'met' if per_round <= goal else 'NOT met'}"
    print(f"{a} / {b}: {per_round:.3f}x (median of the rounds' ratios; of the medians {of_medians:.3f}x){verdict}")
