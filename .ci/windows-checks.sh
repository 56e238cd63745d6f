#!/usr/bin/env bash
# Windows checks: builds the module for 32-bit and 64-bit Windows with the
# mingw-w64 cross compilers and checks what came out.
#
#   - no header of a toolchain's Windows or DirectShow SDK is included
#     anywhere, and no SDK library is linked: our own declarations stand;
#   - the compile-time ABI checks hold on all three targets, and each of them
#     still fails on a deliberately broken copy of the declarations;
#   - each tacitune.ax is the right PE format, exports exactly the five entry
#     points by name, imports only Windows system DLLs, is entered through
#     the C runtime's start-up code (which alone calls DllEntryPoint), has no
#     dynamic initialiser in the module's own code, and carries the version
#     resource of the project version.
#
# Every failed check prints what failed; the script exits non-zero if any
# did. Until the module's class table and registration exist only the core
# library is built.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

failures=0
passes=0
pass() {
  passes=$((passes + 1))
  echo "ok: $*"
}
fail() {
  failures=$((failures + 1))
  echo "FAIL: $*"
}

# --- Tools -------------------------------------------------------------------

need=()
command -v i686-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v i686-w64-mingw32-objdump >/dev/null || need+=(binutils-mingw-w64-i686)
command -v x86_64-w64-mingw32-objdump >/dev/null || need+=(binutils-mingw-w64-x86-64)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q --no-install-recommends "${need[@]}" || {
    echo "FAIL: could not install ${need[*]}"
    exit 1
  }
fi

# --- No SDK headers or libraries ---------------------------------------------

sdk_headers='windows|windef|winbase|winnt|winuser|winreg|winerror|wtypes|wtypesbase|objbase|objidl|unknwn|ole2|olectl|oleauto|combaseapi|guiddef|initguid|cguid|basetyps|rpc|rpcndr|synchapi|processthreadsapi|libloaderapi|handleapi|errhandlingapi|stringapiset|strmif|dshow|uuids|amvideo|mmreg|mmsystem|mmeapi|vfwmsgs|evcode|control|dvdmedia|ks|ksmedia|ksuuids'
mapfile -t code_files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.cxx' '*.rc' '*.inl')
# Our own headers are always included by their path under the source root.
sdk_includes=$(grep -niE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]([a-z0-9_/]*/)?(${sdk_headers})\.h[>\"]" \
  "${code_files[@]}" /dev/null | grep -vE '"(platform|com|registration|framework|source|silence|server|tools|tests|bench|fuzz)/' || true)
if [ -z "$sdk_includes" ]; then
  pass "no Windows or DirectShow SDK header is included (${#code_files[@]} files)"
else
  fail "SDK headers included:"
  echo "$sdk_includes"
fi

sdk_libs=$(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' |
  xargs grep -nE '\b(strmiids|quartz|uuid|amstrmid)\b' /dev/null || true)
if [ -z "$sdk_libs" ]; then
  pass "no DirectShow SDK library is linked"
else
  fail "SDK libraries named in the build:"
  echo "$sdk_libs"
fi

# --- Compile-time ABI checks ---------------------------------------------------

# Compiled to an object (not -fsyntax-only): the slot checks need the optimiser.
abi_flags=(-std=c++20 -Wall -Wextra -Werror -O2 -fno-exceptions -c -o /dev/null)
for cxx in g++ i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do
  if out=$("$cxx" "${abi_flags[@]}" -I"$root" "$root/platform/abi_checks.cpp" 2>&1); then
    pass "ABI checks hold for $cxx"
  else
    fail "ABI checks for $cxx:"
    echo "$out" | head -40
  fi
done

# Each broken copy of the declarations must be refused by the 32-bit
# compiler, with the expected complaint.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
expect_refused() {  # name file old new expected-message
  local name=$1 file=$2 old=$3 new=$4 expected=$5
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree" && cp -r "$root/platform" "$scratch/tree/"
  if ! python3 - "$scratch/tree/platform/$file" "$old" "$new" <<'EOF'; then
import sys
path, old, new = sys.argv[1], sys.argv[2].encode().decode("unicode_escape"), sys.argv[3].encode().decode("unicode_escape")
text = open(path).read()
if old not in text:
    sys.exit(1)
open(path, "w").write(text.replace(old, new, 1))
EOF
    fail "ABI self-test '$name': platform/$file no longer contains the text to break; update the self-test"
    return
  fi
  local out
  if out=$(i686-w64-mingw32-g++ "${abi_flags[@]}" -I"$scratch/tree" "$scratch/tree/platform/abi_checks.cpp" 2>&1); then
    fail "ABI self-test '$name': the broken declarations compiled"
  elif ! grep -qF -- "$expected" <<<"$out"; then
    fail "ABI self-test '$name': refused, but without '$expected':"
    echo "$out" | head -20
  else
    pass "ABI self-test '$name' refused"
  fi
}
expect_refused "slot shifted" interfaces.h \
  'virtual HRESULT TT_STDCALL EndOfStream() = 0;' \
  'virtual HRESULT TT_STDCALL Extra() = 0;\n  virtual HRESULT TT_STDCALL EndOfStream() = 0;' \
  "vtable slot differs"
expect_refused "method without __stdcall" interfaces.h \
  'virtual HRESULT TT_STDCALL Disconnect() = 0;' 'virtual HRESULT Disconnect() = 0;' \
  "cannot convert"
expect_refused "by-value record passed by reference" interfaces.h \
  'Notify(IBaseFilter* pSelf, Quality q)' 'Notify(IBaseFilter* pSelf, const Quality& q)' \
  "cannot convert"
expect_refused "virtual destructor in an interface" interfaces.h \
  'struct IUnknown {' 'struct IUnknown {\n  virtual ~IUnknown() {}' \
  "kIsInterface<IUnknown, void>"
expect_refused "field type changed" records.h \
  'DWORD nSamplesPerSec;' 'LONG nSamplesPerSec;' \
  "WAVEFORMATEX::nSamplesPerSec: type differs"
expect_refused "function without __stdcall" functions.h \
  'TT_PLATFORM_API void TT_STDCALL CoTaskMemFree(' 'TT_PLATFORM_API void CoTaskMemFree(' \
  "CoTaskMemFree: prototype or calling convention differs"
expect_refused "convention macro empty" types.h \
  '#define TT_STDCALL __attribute__((stdcall))' '#define TT_STDCALL' \
  "TT_STDCALL must be __stdcall"
expect_refused "GUID digit" guids.h \
  'IID_IPin = TT_DSHOW_IID(0x56a86891)' 'IID_IPin = TT_DSHOW_IID(0x56a86893)' \
  "GuidIs(IID_IPin"

# --- The two builds ----------------------------------------------------------

# The module is defined once its class table and registration exist; before
# that only the core library is built.
module_expected=false
[ -f server/module_class_table.cpp ] && [ -f registration/server_registration.h ] && module_expected=true
project_version=$(sed -nE 's/^project\(tacitune VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)

# The image's symbol for a C function: i686 adds a leading underscore and
# the __stdcall argument bytes.
symbol() {  # arch name bytes
  if [ "$1" = mingw32 ]; then echo "_$2@$3"; else echo "$2"; fi
}

check_module() {  # preset triple format magic
  local preset=$1 triple=$2 format=$3 magic=$4
  local dir="build/$preset" dll="build/$preset/server/tacitune.ax"
  local objdump="$triple-objdump" nm="$triple-nm"
  if [ ! -f "$dll" ]; then
    fail "$preset: $dll was not built"
    return
  fi
  local headers
  headers=$("$objdump" -p "$dll")

  # PE format.
  if grep -qE "file format ${format}\$" <<<"$headers" && grep -qE "^Magic[[:space:]]+${magic}\b" <<<"$headers"; then
    pass "$preset: $format image, optional header magic $magic"
  else
    fail "$preset: expected file format $format with Magic $magic, got:"
    grep -E 'file format|^Magic' <<<"$headers"
  fi

  # Exactly the five exports, by name.
  local exports expected_exports
  exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {in_table = 1; next}
                 in_table && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
                 in_table {in_table = 0}' <<<"$headers" | sort)
  expected_exports=$(printf '%s\n' DllCanUnloadNow DllEntryPoint DllGetClassObject DllRegisterServer \
    DllUnregisterServer | sort)
  if [ "$exports" = "$expected_exports" ]; then
    pass "$preset: exports exactly $(echo $exports)"
  else
    fail "$preset: exports differ from the five entry points: [$(echo $exports)]"
  fi

  # Imports only from system DLLs.
  local imports bad=()
  imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers")
  while read -r name; do
    [ -z "$name" ] && continue
    case "${name,,}" in
      kernel32.dll | advapi32.dll | ole32.dll | user32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
      *) bad+=("$name") ;;
    esac
  done <<<"$imports"
  if [ -z "$imports" ]; then
    fail "$preset: no import table found"
  elif [ ${#bad[@]} -eq 0 ]; then
    pass "$preset: imports only system DLLs ($(echo $imports))"
  else
    fail "$preset: imports from DLLs outside the allowed list: ${bad[*]}"
  fi

  # No exception is ever raised: nothing imports the system's exception
  # dispatch and unwinding (a C++ throw on x86_64 Windows goes through
  # them), which the Linux platform library does not provide either.
  local unwinding
  unwinding=$(grep -oE '\b(RaiseException|RtlUnwind|RtlUnwindEx|RtlVirtualUnwind|RtlLookupFunctionEntry|RtlCaptureContext)\b' <<<"$headers" | sort -u)
  if [ -z "$unwinding" ]; then
    pass "$preset: imports no exception dispatch or unwinding"
  else
    fail "$preset: imports exception dispatch or unwinding: $(echo $unwinding)"
  fi

  # Hardening that the loader relies on for address-space randomisation.
  local characteristics
  characteristics=$(sed -nE 's/^DllCharacteristics[[:space:]]+([0-9a-fA-F]+).*/\1/p' <<<"$headers")
  if [ -n "$characteristics" ] && (((0x$characteristics & 0x140) == 0x140)); then
    pass "$preset: DYNAMIC_BASE and NX_COMPAT set (DllCharacteristics $characteristics)"
  else
    fail "$preset: DllCharacteristics '$characteristics' lacks DYNAMIC_BASE (0x40) or NX_COMPAT (0x100)"
  fi

  # Loader entry: the PE entry point is the C runtime's start-up code, and
  # only that code calls DllEntryPoint (once per attach or detach). The
  # module defines no DllMain of its own, so DllMain is the runtime's
  # do-nothing default and cannot call DllEntryPoint a second time.
  local symbols disassembly image_base entry_rva entry_name entry_symbol crt_symbol
  symbols=$("$nm" "$dll")
  disassembly=$("$objdump" -d --no-show-raw-insn "$dll")
  image_base=$(sed -nE 's/^ImageBase[[:space:]]+([0-9a-fA-F]+).*/\1/p' <<<"$headers")
  entry_rva=$(sed -nE 's/^AddressOfEntryPoint[[:space:]]+([0-9a-fA-F]+).*/\1/p' <<<"$headers")
  entry_name=$(awk -v address="$(printf '%x' $((0x$image_base + 0x$entry_rva)))" \
    '$2 ~ /^[Tt]$/ { a = $1; sub(/^0+/, "", a); if (a == address) print $3 }' <<<"$symbols" | head -1)
  crt_symbol=$(symbol "$preset" DllMainCRTStartup 12)
  if [ "$entry_name" = "$crt_symbol" ]; then
    pass "$preset: entered through $crt_symbol"
  else
    fail "$preset: entry point is '${entry_name:-unknown}', not $crt_symbol"
  fi
  entry_symbol=$(symbol "$preset" DllEntryPoint 12)
  local callers outside
  callers=$(awk -v target="<$entry_symbol>" '/^[0-9a-f]+ <.*>:$/ {fn = $2; sub(/:$/, "", fn)}
                                             /(call|jmp)/ && index($0, target) {print fn}' <<<"$disassembly" |
    sort | uniq -c)
  outside=$(awk '{print $2}' <<<"$callers" | grep -vE '^<_*DllMainCRTStartup(@12)?>$' || true)
  if [ -z "$callers" ]; then
    fail "$preset: nothing calls $entry_symbol: the loader would never enter the module"
  elif [ -z "$outside" ]; then
    pass "$preset: $entry_symbol is called only by the runtime's start-up code ($(echo $callers))"
  else
    fail "$preset: $entry_symbol is reached from outside the runtime's start-up code: $(echo $outside)"
  fi

  local dllmain_symbol dllmain_calls
  dllmain_symbol=$(symbol "$preset" DllMain 12)
  dllmain_calls=$(awk -v target="<$dllmain_symbol>:" '/^[0-9a-f]+ <.*>:$/ {inside = ($2 == target)}
                                                    inside && /(call|jmp)/' <<<"$disassembly")
  if ! grep -qE "^[0-9a-f]+ <$dllmain_symbol>:\$" <<<"$disassembly"; then
    fail "$preset: no $dllmain_symbol in the image (the runtime's start-up code calls one)"
  elif [ -z "$dllmain_calls" ]; then
    pass "$preset: $dllmain_symbol calls nothing (the runtime's do-nothing default)"
  else
    fail "$preset: $dllmain_symbol calls out, so the loader entry may run twice:"
    echo "$dllmain_calls"
  fi

  # The module's own objects: no DllMain, and no dynamic initialiser where
  # the loader entry reads (it runs before static constructors).
  mapfile -t objects < <(find "$dir"/{com,registration,framework,source,silence,server}/CMakeFiles/tacitune*.dir \
    -name '*.obj' | sort)
  local dllmain_defined initialisers object
  dllmain_defined=$(for object in "${objects[@]}"; do
    "$nm" "$object" | grep -qE " T _?DllMain(@12)?\$" && echo "${object#"$dir"/}"
  done)
  if [ ${#objects[@]} -eq 0 ]; then
    fail "$preset: no object files of the module found"
  elif [ -z "$dllmain_defined" ]; then
    pass "$preset: the module defines no DllMain (${#objects[@]} objects)"
  else
    fail "$preset: DllMain defined in: $dllmain_defined"
  fi
  initialisers=$(for object in "${objects[@]}"; do
    "$nm" "$object" | grep -qE "_GLOBAL__sub_I_" && echo "${object#"$dir"/}"
  done)
  local early
  early=$(grep -E '^(com|server)/' <<<"$initialisers" || true)
  if [ -n "$early" ]; then
    fail "$preset: dynamic initialisers in code the loader entry reads: $early"
  else
    pass "$preset: no dynamic initialiser in com/ or server/ (the class table among them)"
  fi
  if [ -n "$initialisers" ] && [ -z "$early" ]; then
    echo "note: $preset: other objects with dynamic initialisers (run after DllEntryPoint):"
    echo "$initialisers"
  fi

  # Version resource.
  local version_out
  if version_out=$(python3 - "$dll" "$project_version" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
major, minor, patch = (int(p) for p in sys.argv[2].split("."))
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("no VS_FIXEDFILEINFO in the image")
_, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<5I", data, at + 4)
want_ms, want_ls = (major << 16) | minor, patch << 16
if (file_ms, file_ls, product_ms, product_ls) != (want_ms, want_ls, want_ms, want_ls):
    sys.exit("fixed version %x.%x / %x.%x, expected %s.0" % (file_ms, file_ls, product_ms, product_ls, sys.argv[2]))
for key, value in [("FileDescription", "Tacitune silence source"), ("OriginalFilename", "tacitune.ax"),
                   ("ProductName", "Tacitune"), ("InternalName", "tacitune"), ("FileVersion", sys.argv[2]),
                   ("ProductVersion", sys.argv[2])]:
    # A String entry: its key, NUL, padding to 4 bytes, then the value.
    key_at = data.find((key + "\0").encode("utf-16-le"))
    if key_at < 0:
        sys.exit("no %s in the version resource" % key)
    value_at = key_at + len((key + "\0").encode("utf-16-le"))
    value_at += (-(value_at - (key_at - 6))) % 4
    if not data.startswith((value + "\0").encode("utf-16-le"), value_at):
        sys.exit("%s is not \"%s\"" % (key, value))
print("version %s, \"Tacitune silence source\"" % sys.argv[2])
EOF
  ); then
    pass "$preset: version resource: $version_out"
  else
    fail "$preset: version resource: $version_out"
  fi
}

build() {  # preset
  local preset=$1 log
  log=$(mktemp)
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    fail "$preset: configure failed:"
    tail -30 "$log"
    return 1
  fi
  local targets=()
  if ! grep -q '^build server/tacitune\.ax' "build/$preset/build.ninja"; then
    if $module_expected; then
      fail "$preset: the class table and registration exist, but no module target tacitune.ax is defined"
      return 1
    fi
    targets=(--target tacitune_server)
  fi
  if cmake --build --preset "$preset" "${targets[@]}" >"$log" 2>&1; then
    pass "$preset: built $($module_expected && echo tacitune.ax || echo tacitune_server)"
  else
    fail "$preset: build failed:"
    grep -E 'error|FAILED' "$log" | head -40
    return 1
  fi
}

for target in "mingw32 i686-w64-mingw32 pei-i386 010b" "mingw64 x86_64-w64-mingw32 pei-x86-64 020b"; do
  read -r preset triple format magic <<<"$target"
  if build "$preset"; then
    if $module_expected; then
      check_module "$preset" "$triple" "$format" "$magic"
    else
      echo "note: $preset: no class table or registration yet, so only the core library was built"
    fi
  fi
done

echo
if [ "$failures" -eq 0 ]; then
  echo "Windows checks passed ($passes of $passes)."
else
  echo "Windows checks FAILED: $failures of $((passes + failures)) did not pass."
  exit 1
fi
