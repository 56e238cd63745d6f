#!/usr/bin/env bash
# The same work through tacitune and its peers: ten hours of 16-bit stereo
# 22,050 Hz silence in 100 ms buffers (360,000 buffers), produced and
# discarded. Each is timed over several whole-process runs and the medians
# are printed side by side, with the time per buffer. The first row is the
# floor: a bare program that only zero-fills the same 360,000 buffers (built
# with the benchmarks). Two ratios follow the table: tacitune against that
# floor and against GStreamer. Peers that are not installed are named and
# skipped. Not part of CI. For the two-core case run it under
# `taskset -c 0,1`.
#
# Usage: bench/compare-peers.sh [build directory, default build/bench] [runs, default 10]
set -euo pipefail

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

median_ns() {
  local command="$1" samples=()
  for ((run = 0; run < runs; run++)); do
    local start end
    start=$(date +%s%N)
    bash -c "$command" > /dev/null 2>&1
    end=$(date +%s%N)
    samples+=($((end - start)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $(nproc) CPUs usable ($(nproc --all) online), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v hyperfine > /dev/null; then
  # hyperfine's medians, with a warm-up run each.
  json="$(mktemp)"
  trap 'rm -f "$json"' EXIT
  args=()
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" "${args[@]}" > /dev/null 2>&1 ||
    hyperfine --warmup 1 --runs "$runs" --export-json "$json" "${args[@]}" > /dev/null
  python3 - "$json" "$buffers" << 'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
buffers = int(sys.argv[2])
medians = {r["command"]: r["median"] for r in results}
base = medians["tacitune"]
print(f"{'peer':<12}{'median':>12}{'per buffer':>14}{'vs tacitune':>14}   (hyperfine, {len(results[0]['times'])} runs)")
for r in results:
    m = r["median"]
    print(f"{r['command']:<12}{m * 1e3:>10.1f}ms{m / buffers * 1e6:>12.3f}us{m / base:>13.2f}x")
print(f"tacitune / zero-fill: {base / medians['zero-fill']:.2f}x")
if "gstreamer" in medians:
    print(f"tacitune / gstreamer: {base / medians['gstreamer']:.2f}x")
PY
else
  printf '%-12s%12s%14s%14s   (date +%%s%%N, %d runs)\n' peer median "per buffer" "vs tacitune" "$runs"
  declare -A medians
  for i in "${!names[@]}"; do medians[${names[$i]}]=$(median_ns "${commands[$i]}"); done
  base=${medians[tacitune]}
  for i in "${!names[@]}"; do
    ns=${medians[${names[$i]}]}
    awk -v n="${names[$i]}" -v ns="$ns" -v b="$buffers" -v base="$base" \
      'BEGIN { printf "%-12s%10.1fms%12.3fus%13.2fx\n", n, ns / 1e6, ns / b / 1e3, ns / base }'
  done
  awk -v t="$base" -v z="${medians[zero-fill]}" 'BEGIN { printf "tacitune / zero-fill: %.2fx\n", t / z }'
  if [[ -n "${medians[gstreamer]:-}" ]]; then
    awk -v t="$base" -v g="${medians[gstreamer]}" 'BEGIN { printf "tacitune / gstreamer: %.2fx\n", t / g }'
  fi
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
