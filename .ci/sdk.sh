#!/usr/bin/env bash
# The SDK as a filter author gets it: the Linux build and the two mingw
# builds installed into one fresh prefix; examples/tone-source built out of
# tree against that prefix alone, for Linux and for 32- and 64-bit Windows;
# its settings checked through the platform library, and streamed with
# other settings into a pin on the installed client kit; each module rendered
# by the installed tool (the 32-bit one by the linux32 build's tool, when it
# is built) and the tone read back: its frequency, level and length, by the
# example's measure_tone.py and, where sox is installed, by sox; each
# module checked by `tacitune check` (docs/check.md), every warning fatal
# but the ones examples/tone-source/tone.expect explains.
#
# It reuses the preset build trees when they exist (CI has built them by
# now, so this takes seconds) and otherwise configures them and builds only
# what the install takes (the tacitune_sdk target).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
tone_clsid='{DAF6542D-7D3A-4175-94B3-074E184DDCA0}'
checked=()

work=$(mktemp -d "${TMPDIR:-/tmp}/tacitune-sdk.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# The registrations of this run stay in a registry file of its own.
export TACITUNE_REGISTRY=$work/registry.reg

# sox reads the tone back independently of the example's own script; CI
# installs it (the package lists may need an update first on a new machine).
if ! command -v sox >/dev/null && [ "$(id -u)" = 0 ] && [ "${CI:-}" = true ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q sox >/dev/null 2>&1 || { apt-get update -q >/dev/null && apt-get install -y -q sox >/dev/null; } ||
    echo "sdk: sox could not be installed; the tone is read back by measure_tone.py alone" >&2
fi

# Runs a step with its output kept aside, shown only when it fails.
quietly() {
  "$@" >"$work/step.log" 2>&1 || {
    cat "$work/step.log" >&2
    echo "sdk: failed: $*" >&2
    exit 1
  }
}

install_preset() {
  local preset=$1
  [ -f "build/$preset/CMakeCache.txt" ] || quietly cmake --preset "$preset"
  quietly cmake --build --preset "$preset" --target tacitune_sdk -j "$jobs"
  quietly cmake --install "build/$preset" --prefix "$prefix"
}

have_mingw=false
if command -v i686-w64-mingw32-g++ >/dev/null && command -v x86_64-w64-mingw32-g++ >/dev/null; then
  have_mingw=true
fi

install_preset default
if $have_mingw; then
  install_preset mingw32
  install_preset mingw64
fi
flavours=$(cd "$prefix/lib/cmake/Tacitune" && ls -d */ | tr -d / | tr '\n' ' ')
checked+=("installed into a fresh prefix: $(find "$prefix" -type f | wc -l) files, flavours: $flavours")

# The installed headers keep the layer rule: with the include roots of the
# framework layer and those below it, a framework header compiles and a
# header of the push-source layer above is not found.
roots=()
for layer in framework registration com kit platform; do roots+=("-I$prefix/include/tacitune/$layer"); done
echo '#include "framework/filter_base.h"' >"$work/down.cpp"
echo '#include "source/source_filter_base.h"' >"$work/up.cpp"
quietly g++ -std=c++20 -fsyntax-only "${roots[@]}" "$work/down.cpp"
if g++ -std=c++20 -fsyntax-only "${roots[@]}" "$work/up.cpp" 2>"$work/up.log" ||
  ! grep -q "source/source_filter_base.h: No such file" "$work/up.log"; then
  cat "$work/up.log" >&2
  echo "sdk: an installed framework-layer build reaches the source layer's headers, or fails otherwise" >&2
  exit 1
fi
checked+=("installed include roots keep the layer rule (framework compiles, source/ unreachable from it)")

# The example sees nothing of this tree: only the installed package.
build_example() {
  local name=$1
  shift
  quietly cmake -S examples/tone-source -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  quietly cmake --build "$work/$name" -j "$jobs"
}

# `tacitune check` on a module, in the background beside the steps that
# follow (the modules' checks run side by side): a warning as fatal as a
# critical failure unless tone.expect lists it (each line there says why).
# Its report is shown only when it fails; finish_checks waits for them all.
check_pids=()
check_labels=()
check_module() {
  local tool=$1 module=$2 label=$3
  TACITUNE_REGISTRY=$work/check-$label.reg "$tool" check "$module" --fatal warning --expect examples/tone-source/tone.expect >"$work/check-$label.txt" 2>&1 &
  check_pids+=($!)
  check_labels+=("$label:${tool#"$prefix/"}")
}
finish_checks() {
  local i label
  for i in "${!check_pids[@]}"; do
    label=${check_labels[$i]%%:*}
    if ! wait "${check_pids[$i]}"; then
      cat "$work/check-$label.txt" >&2
      echo "sdk: tacitune check failed on $label" >&2
      exit 1
    fi
    checked+=("$label: tacitune check (${check_labels[$i]#*:}): $(grep -E '^[0-9]+ checks:' "$work/check-$label.txt" | tail -n 1)")
  done
}

# A render of 3 s at the tone's first settings (440 Hz, level 0.5), read
# back; the file is left in $rendered.
render_and_measure() {
  local tool=$1 module=$2 label=$3 wav=$work/$3.wav
  "$tool" render -q --module "$module" --clsid "$tone_clsid" --seconds 3 -o "$wav"
  local measured
  measured=$(python3 examples/tone-source/measure_tone.py "$wav" --hz 440 --level 0.5 --seconds 3)
  local line="$label: rendered by ${tool#"$prefix/"}, ${measured#*: }"
  if command -v sox >/dev/null; then
    local rough
    rough=$(sox "$wav" -n remix 1 stat 2>&1 | sed -n 's/^Rough *frequency: *//p')
    [ -n "$rough" ] && [ "$rough" -ge 435 ] && [ "$rough" -le 445 ] || {
      echo "sdk: $label: sox reads a rough frequency of '$rough' Hz, not about 440" >&2
      exit 1
    }
    line+=", sox: about $rough Hz"
  fi
  checked+=("$line")
  rendered=$wav
}

build_example linux
tool=$prefix/bin/tacitune
check_module "$tool" "$work/linux/tone.so" tone.so
"$work/linux/tone_settings_check" "$work/linux/tone.so" >"$work/settings.txt" || {
  cat "$work/settings.txt"
  exit 1
}
checked+=("tone.so settings, and two streams at other settings into a collecting pin: $(tail -n 1 "$work/settings.txt")")
render_and_measure "$tool" "$work/linux/tone.so" tone.so
linux_wav=$rendered

# Registration through the registration layer: registered, found by the
# filter mapper, created through COM activation, then removed entirely.
quietly "$tool" register "$work/linux/tone.so"
"$tool" list "$tone_clsid" | grep -q "Tacitune Tone" || {
  echo "sdk: the registered tone source is not listed" >&2
  exit 1
}
quietly "$tool" render -q --clsid "$tone_clsid" --seconds 0.5 --null
quietly "$tool" unregister "$work/linux/tone.so"
if "$tool" list "$tone_clsid" >/dev/null 2>&1; then
  echo "sdk: the tone source is still listed after unregister" >&2
  exit 1
fi
checked+=("tone.so registered, listed, rendered through COM activation, unregistered")

if $have_mingw; then
  for bits in 32 64; do
    build_example "mingw$bits" -DCMAKE_TOOLCHAIN_FILE="$prefix/share/tacitune/toolchains/mingw$bits.cmake"
    module=$work/mingw$bits/tone.ax
    exports=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n 's/^\s*\[ *[0-9]*\] \(Dll[A-Za-z]*\)$/\1/p' | sort | tr '\n' ' ')
    [ "$exports" = "DllCanUnloadNow DllEntryPoint DllGetClassObject DllRegisterServer DllUnregisterServer " ] || {
      echo "sdk: $module exports '$exports'" >&2
      exit 1
    }
    checked+=("tone.ax ($bits-bit) built, exports: $exports")
  done
  "$work/linux/tone_settings_check" "$work/mingw64/tone.ax" >"$work/settings.txt" || {
    cat "$work/settings.txt"
    exit 1
  }
  checked+=("tone.ax (64-bit) the same through the PE loader: $(tail -n 1 "$work/settings.txt")")
  check_module "$tool" "$work/mingw64/tone.ax" tone.ax-64
  render_and_measure "$tool" "$work/mingw64/tone.ax" "tone.ax-64"
  cmp -s "$linux_wav" "$rendered" || {
    echo "sdk: the 64-bit tone.ax renders other bytes than tone.so" >&2
    exit 1
  }
  checked+=("tone.ax (64-bit) renders the same bytes as tone.so")
  tool32=build/linux32/tools/tacitune
  if [ -x "$tool32" ]; then
    check_module "$tool32" "$work/mingw32/tone.ax" tone.ax-32
    render_and_measure "$tool32" "$work/mingw32/tone.ax" "tone.ax-32"
    cmp -s "$linux_wav" "$rendered" || {
      echo "sdk: the 32-bit tone.ax renders other bytes than tone.so" >&2
      exit 1
    }
    checked+=("tone.ax (32-bit) renders the same bytes as tone.so")
  else
    checked+=("tone.ax (32-bit) not rendered or checked: no 32-bit tool ($tool32; the linux32 preset builds it)")
  fi
else
  checked+=("the .ax files not built: no mingw-w64 cross compilers")
fi

finish_checks

echo "sdk: checked:"
printf '  %s\n' "${checked[@]}"
echo "sdk: $((SECONDS - started)) s"
