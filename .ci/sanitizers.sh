#!/usr/bin/env bash
# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (LeakSanitizer included), then under ThreadSanitizer: configure, build and
# test each with its preset. Both suites always run; the script fails when
# either fails. Everything the tests start (the tacitune tool, the module it
# loads) is built in the same tree, so with the same sanitizer. The asan
# suite also runs the 64-bit Windows module's rows (the loader and the
# platform under the real tacitune.ax), so that module is built first.
set -uo pipefail
cd "$(dirname "$0")/.."

# The sanitizer runtimes come with gcc; a machine without them gets them.
need=()
for lib in libasan.so libubsan.so libtsan.so; do
  [ -e "$(g++ -print-file-name=$lib)" ] || need+=("$lib")
done
if [ ${#need[@]} -gt 0 ]; then
  version=$(g++ -dumpversion | cut -d. -f1)
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "libgcc-${version}-dev" libasan8 libubsan1 libtsan2
fi

# The 64-bit Windows module and the cross compiler that also builds the PE
# loader test's probe DLL.
if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
fi
[ -f build/mingw64/server/tacitune.ax ] || { cmake --preset mingw64 && cmake --build --preset mingw64; } || exit 1

# ThreadSanitizer of gcc 12 cannot map its shadow memory on kernels with a
# high mmap randomisation ("FATAL: ThreadSanitizer: unexpected memory
# mapping"); its tests run without address randomisation where the machine
# allows that.
tsan_runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_runner=(setarch "$(uname -m)" -R)
fi

suite() {
  local preset=$1
  shift
  local start=$SECONDS
  echo "=== ${preset}: configure, build, test"
  cmake --preset "$preset" && cmake --build --preset "$preset" && "$@" ctest --preset "$preset"
  local status=$?
  echo "=== ${preset}: $([ $status -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
  return $status
}

failed=0
TACITUNE_REQUIRE_PE_MODULE=1 suite asan || failed=1
suite tsan "${tsan_runner[@]}" || failed=1
exit $failed
