#!/usr/bin/env bash
# The same work through tacitune and its peers: ten hours of 16-bit stereo
# 22,050 Hz silence in 100 ms buffers (360,000 buffers), produced and
# discarded. Each is timed over several whole-process runs and the medians
# are printed side by side, with the time per buffer. The first row is the
# floor: a bare program that only zero-fills the same 360,000 buffers (built
# with the benchmarks). The workload is printed first; two ratios follow the
# table, each beside its goal (BENCHMARKS.md, goal 1) and whether it is met:
# tacitune against that floor and against GStreamer. Peers that are not installed are named and
# skipped. Not part of CI. For the two-core case run it under
# `taskset -c 0,1`.
#
# With --parallel N every timed run is N copies of the command started at
# once, timed from the first start to the last exit: N whole processes of
# tacitune against N of the zero-fill and N of each peer (N = the number
# of CPUs, `--parallel $(nproc)`, is the goal's case).
#
# --pin puts the i-th copy on CPU i (taskset), so that the scheduler's
# placement of each process's threads is taken out of the figure.
#
# Usage: bench/compare-peers.sh [--parallel N [--pin]] [build directory, default build/bench] [runs, default 10]
set -euo pipefail

parallel=1
pin=0
if [[ "${1:-}" == "--parallel" ]]; then
  parallel="${2:?--parallel needs a count}"
  if ! [[ "$parallel" =~ ^[0-9]+$ ]] || ((parallel < 1 || parallel > 1024)); then
    echo "--parallel takes a count from 1 to 1024" >&2
    exit 2
  fi
  shift 2
  if [[ "${1:-}" == "--pin" ]]; then
    if ((parallel > $(nproc))); then
      echo "--pin needs a CPU for each copy: at most $(nproc)" >&2
      exit 2
    fi
    pin=1
    shift
  fi
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/bench}"
runs="${2:-10}"
seconds=36000
buffers=360000
tool="$build/tools/tacitune"
zero_fill="$build/bench/tacitune_zero_fill"

if [[ ! -x "$tool" ]]; then
  echo "no tool at $tool: build it first (cmake --preset bench && cmake --build --preset bench)" >&2
  exit 1
fi
if [[ ! -x "$zero_fill" ]]; then
  echo "no zero-fill program at $zero_fill: build the bench preset first" >&2
  exit 1
fi

declare -a names commands
add() { names+=("$1"); commands+=("$2"); }

add zero-fill "'$zero_fill' $buffers 8820"
add tacitune "'$tool' render --null --seconds $seconds"
if command -v gst-launch-1.0 > /dev/null; then
  add gstreamer "gst-launch-1.0 -q audiotestsrc wave=silence samplesperbuffer=2205 num-buffers=$buffers ! audio/x-raw,format=S16LE,rate=22050,channels=2 ! fakesink sync=false"
else
  echo "skipped: GStreamer (gst-launch-1.0 not installed)"
fi
if command -v ffmpeg > /dev/null; then
  # anullsrc produces planar float; aformat makes it the same 16-bit
  # interleaved stereo, and pcm_s16le is what the null muxer receives.
  add ffmpeg "ffmpeg -nostdin -v error -f lavfi -i anullsrc=r=22050:cl=stereo:nb_samples=2205 -t $seconds -af aformat=sample_fmts=s16:channel_layouts=stereo -c:a pcm_s16le -f null -"
else
  echo "skipped: FFmpeg (ffmpeg not installed)"
fi

# Every command must work before it is timed.
for i in "${!names[@]}"; do
  if ! bash -c "${commands[$i]}" > /dev/null 2>&1; then
    echo "${names[$i]} failed: ${commands[$i]}" >&2
    exit 1
  fi
done

echo "machine: $(nproc) CPUs usable ($(nproc --all) online), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "workload: $seconds s ($((seconds / 3600)) h) of 16-bit stereo 22,050 Hz silence in 100 ms buffers:"
echo "  $buffers buffers of 8,820 bytes, produced and discarded; $runs interleaved rounds after a warm-up"
if ((parallel > 1)); then
  echo "  each run: $parallel copies of the command at once, from the first start to the last exit$( ((pin)) && echo ', copy i on CPU i')"
fi
for i in "${!names[@]}"; do
  printf '  %-10s %s\n' "${names[$i]}" "${commands[$i]}"
done
# Interleaved: every round runs each command once, in an order that turns
# from round to round, so a machine whose speed changes for minutes at a
# time slows every command alike. The ratios are medians of each round's own
# ratio, beside the ratio of the medians.
printf '%s\n' "${names[@]}" > "${TMPDIR:-/tmp}/tacitune-peers.$$"
printf '%s\n' "${commands[@]}" >> "${TMPDIR:-/tmp}/tacitune-peers.$$"
trap 'rm -f "${TMPDIR:-/tmp}/tacitune-peers.$$"' EXIT
python3 - "${TMPDIR:-/tmp}/tacitune-peers.$$" "$runs" "$buffers" "$parallel" "$pin" << 'PY'
import os, shlex, statistics, subprocess, sys, time

lines = open(sys.argv[1]).read().splitlines()
runs, buffers, parallel, pin = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
names, commands = lines[: len(lines) // 2], [shlex.split(c) for c in lines[len(lines) // 2 :]]
cpus = sorted(os.sched_getaffinity(0))

def once(argv):
    start = time.perf_counter_ns()
    procs = [subprocess.Popen((["taskset", "-c", str(cpus[i])] if pin else []) + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for i in range(parallel)]
    for p in procs:
        p.wait()
    return time.perf_counter_ns() - start

for argv in commands:  # warm-up: caches, the page cache, the dynamic loader
    once(argv)
times = {n: [] for n in names}
for round_ in range(runs):
    order = list(range(len(names)))
    order = order[round_ % len(order) :] + order[: round_ % len(order)]
    for i in order:
        times[names[i]].append(once(commands[i]))

medians = {n: statistics.median(t) for n, t in times.items()}
base = medians["tacitune"]
copies = f", {parallel} processes at once; per buffer of all of them" if parallel > 1 else ""
print(f"{'peer':<12}{'median':>12}{'per buffer':>14}{'vs tacitune':>14}   (interleaved, {runs} rounds{copies})")
for n in names:
    m = medians[n]
    print(f"{n:<12}{m / 1e6:>10.1f}ms{m / buffers / parallel / 1e3:>12.3f}us{m / base:>13.2f}x")
# The goals of BENCHMARKS.md (goal 1; with --parallel, the many-processes
# goal), judged on the median of the rounds' ratios.
goals = {"zero-fill": 1.5, "gstreamer": 0.2}
for peer, goal in goals.items():
    if peer in times:
        per_round = statistics.median(t / p for t, p in zip(times["tacitune"], times[peer]))
        verdict = "met" if per_round <= goal else "NOT met"
        print(f"tacitune / {peer}: {per_round:.2f}x (median of the rounds' ratios; of the medians "
              f"{base / medians[peer]:.2f}x); goal <= {goal}x: {verdict}")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
