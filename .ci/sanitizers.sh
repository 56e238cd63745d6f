#!/usr/bin/env bash
# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (LeakSanitizer included), then under ThreadSanitizer: configure, build and
# test each with its preset. Both suites always run; the script fails when
# either fails. Everything the tests start (the tacitune tool, the module it
# loads) is built in the same tree, so with the same sanitizer.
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
suite asan || failed=1
suite tsan "${tsan_runner[@]}" || failed=1
exit $failed
