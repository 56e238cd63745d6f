// Every import goes through a function of this file, even where the host's
// C library has the same signature: code from a 32-bit PE module calls with
// the stack only 4-byte aligned, and code from a 64-bit one with the
// Microsoft x64 convention, so these functions (built to realign, and
// declared TT_CDECL) are what stands between it and the host's library.
#include "platform/linux/crt/msvcrt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/linux/text/format_directive.h"
#include "platform/types.h"

namespace tacitune::platform::crt {
namespace {

using platform::FormatCount;
using platform::FormatDialect;
using platform::FormatDirective;
using platform::FormatSize;
using platform::ReadFormatDirective;

// msvcrt's FILE: 32 bytes on i386, 48 on x86_64.
struct MsvcrtFile {
  char* ptr;
  int cnt;
  char* base;
  int flag;
  int file;
  int charbuf;
  int bufsiz;
  char* tmpfname;
};
static_assert(sizeof(void*) != 4 || sizeof(MsvcrtFile) == 32);
static_assert(sizeof(void*) != 8 || sizeof(MsvcrtFile) == 48);

constexpr int kIoRead = 0x0001;
constexpr int kIoWrite = 0x0002;
constexpr int kStreamCount = 20;  // _iob's length in msvcrt

MsvcrtFile g_iob[kStreamCount] = {
    {nullptr, 0, nullptr, kIoRead, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, kIoWrite, 1, 0, 0, nullptr},
    {nullptr, 0, nullptr, kIoWrite, 2, 0, 0, nullptr},
};

int g_mb_cur_max = 1;  // the "C" locale: one byte per character

// The host stream behind one of _iob's standard streams; null for any other
// FILE (a module cannot open files through this layer).
FILE* HostStream(MsvcrtFile* stream) {
  if (stream == &g_iob[0]) return stdin;
  if (stream == &g_iob[1]) return stdout;
  if (stream == &g_iob[2]) return stderr;
  return nullptr;
}

// msvcrt's lock numbers: 0..35 are its own, 16 + i guards _iob[i].
constexpr int kLockCount = 64;
std::recursive_mutex g_locks[kLockCount];

[[noreturn]] void Fail(const char* what, int value) {
  std::fprintf(stderr, "msvcrt: %s (%d)\n", what, value);
  std::abort();
}

using Initialiser = void(TT_CDECL*)();

void TT_CDECL Initterm(Initialiser* first, Initialiser* last) {
  for (; first < last; ++first) {
    if (*first != nullptr) (*first)();
  }
}

void TT_CDECL Lock(int number) {
  if (number < 0 || number >= kLockCount) Fail("_lock of an unknown lock", number);
  g_locks[number].lock();
}

void TT_CDECL Unlock(int number) {
  if (number < 0 || number >= kLockCount) Fail("_unlock of an unknown lock", number);
  g_locks[number].unlock();
}

[[noreturn]] void TT_CDECL AmsgExit(int code) {
  std::fprintf(stderr, "runtime error R60%02d\n", code);
  std::fflush(stderr);
  _exit(255);
}

// The module's heap: blocks from the process's nothrow operator new, with
// their size in a header so realloc can copy. A host that replaces nothrow
// new (the test binaries count it and make it fail on request) then sees the
// module's requests among its own.
struct alignas(16) BlockHeader {
  std::size_t size;
};

void* Allocate(std::size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(::operator new(sizeof(BlockHeader) + size, std::nothrow));
  if (header == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  header->size = size;
  return header + 1;
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

int* TT_CDECL Errno() { return &errno; }
[[noreturn]] void TT_CDECL Abort() { std::abort(); }
int TT_CDECL Atoi(const char* text) { return std::atoi(text); }
void* TT_CDECL Malloc(std::size_t size) { return Allocate(size); }
void* TT_CDECL Calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = Allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}
void TT_CDECL Free(void* block) {
  if (block != nullptr) ::operator delete(HeaderOf(block));
}
// msvcrt's realloc: null is malloc, size 0 frees (and gives null), a
// failure leaves the block as it was.
void* TT_CDECL Realloc(void* block, std::size_t size) {
  if (block == nullptr) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  void* moved = Allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, HeaderOf(block)->size));
  Free(block);
  return moved;
}
int TT_CDECL Memcmp(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n); }
void* TT_CDECL Memcpy(void* to, const void* from, std::size_t n) { return std::memcpy(to, from, n); }
void* TT_CDECL Memmove(void* to, const void* from, std::size_t n) { return std::memmove(to, from, n); }
void* TT_CDECL Memset(void* to, int value, std::size_t n) { return std::memset(to, value, n); }
const char* TT_CDECL Strchr(const char* text, int c) { return std::strchr(text, c); }
int TT_CDECL Strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int TT_CDECL Strncmp(const char* a, const char* b, std::size_t n) { return std::strncmp(a, b, n); }
std::size_t TT_CDECL Strlen(const char* text) { return std::strlen(text); }
char* TT_CDECL Strerror(int code) { return std::strerror(code); }

// Windows' wchar_t is 16 bits.
std::size_t TT_CDECL Wcslen(const char16_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int TT_CDECL Fputc(int c, MsvcrtFile* stream) {
  FILE* host = HostStream(stream);
  return host != nullptr ? std::fputc(c, host) : EOF;
}

int TT_CDECL Fputs(const char* text, MsvcrtFile* stream) {
  FILE* host = HostStream(stream);
  return host != nullptr ? std::fputs(text, host) : EOF;
}

std::size_t TT_CDECL Fwrite(const void* data, std::size_t size, std::size_t count, MsvcrtFile* stream) {
  FILE* host = HostStream(stream);
  return host != nullptr ? std::fwrite(data, size, count, host) : 0;
}

// vfprintf: each conversion is taken from the module's argument list (in
// the module's convention) by its type and printed by the host's library on
// its own, so no host va_list is ever made from a foreign one. Conversions
// are C's (flags, width and precision, `*` included); sizes are msvcrt's:
// `l` is 32 bits as Windows' long, `ll`/`I64`/`j` 64, `I`/`z`/`t`
// pointer-sized. %n, wide text (%ls, %lc, %S, %C) and any other conversion
// end the output with -1.
int TT_CDECL Vfprintf(MsvcrtFile* stream, const char* format, TT_VA_LIST arguments) {
  FILE* host = HostStream(stream);
  if (host == nullptr || format == nullptr) return -1;
  int written = 0;
  const char* at = format;
  while (*at != '\0') {
    if (*at != '%') {
      if (std::fputc(*at++, host) == EOF || written == INT_MAX) return -1;
      ++written;
      continue;
    }
    // The directive rebuilt for the host, with `*` resolved and msvcrt's
    // size prefixes replaced by the host's.
    char directive[48];
    std::size_t length = 0;
    bool fits = true;
    const auto put = [&](char c) {
      if (length + 3 >= sizeof directive) fits = false;
      if (fits) directive[length++] = c;
    };
    const auto put_text = [&](std::string_view text) {
      for (char c : text) put(c);
    };
    // A width or precision: its digits, or the argument's value for `*`.
    const auto put_count = [&](const FormatCount& count) {
      if (!count.from_argument) return put_text(count.digits);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%d", va_arg(arguments, int));
      put_text(digits);
    };
    put(*at++);
    const FormatDirective read = ReadFormatDirective(&at, FormatDialect::kCrt);
    put_text(read.flags);
    put_count(read.width);
    if (read.has_precision) {
      put('.');
      put_count(read.precision);
    }
    // Windows' long is 32 bits; a short arrives promoted to int.
    const unsigned bits = read.size == FormatSize::kInt64     ? 64
                          : read.size == FormatSize::kPointer ? 8 * sizeof(void*)
                                                              : 32;  // of an integer argument
    const bool wide = read.size == FormatSize::kLong;                // %ls, %lc
    const char conversion = read.conversion;
    if (conversion != '%' && std::strchr("diuxXocspeEfgGaA", conversion) == nullptr) return -1;
    if (wide && (conversion == 's' || conversion == 'c')) return -1;  // 16-bit text is not converted
    if (bits == 64 && std::strchr("diuxXo", conversion) != nullptr) {
      put('l');
      put('l');
    }
    put(conversion);
    if (!fits) return -1;
    directive[length] = '\0';
    int n = -1;
    switch (conversion) {
      case '%':
        n = std::fputc('%', host) == EOF ? -1 : 1;
        break;
      case 's':
        n = std::fprintf(host, directive, va_arg(arguments, const char*));
        break;
      case 'p':
        n = std::fprintf(host, directive, va_arg(arguments, void*));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        n = std::fprintf(host, directive, va_arg(arguments, double));
        break;
      default:  // the integers and %c
        n = bits == 64 ? std::fprintf(host, directive, va_arg(arguments, long long))
                       : std::fprintf(host, directive, va_arg(arguments, int));
        break;
    }
    if (n < 0 || written > INT_MAX - n) return -1;
    written += n;
  }
  return written;
}

// The module's locale is always "C", whatever it asks for; the host's
// locale is the host's and is never changed from here. Windows category
// numbers: LC_ALL 0 ... LC_TIME 5.
char g_c_locale[] = "C";
char* TT_CDECL Setlocale(int category, const char* locale) {
  if (category < 0 || category > 5) return nullptr;
  if (locale == nullptr || locale[0] == '\0' || std::strcmp(locale, "C") == 0) return g_c_locale;
  return nullptr;
}

// msvcrt's lconv: the ten strings and eight numbers of C, then the wide
// forms of eight of the strings.
struct MsvcrtLconv {
  const char* decimal_point;
  const char* thousands_sep;
  const char* grouping;
  const char* int_curr_symbol;
  const char* currency_symbol;
  const char* mon_decimal_point;
  const char* mon_thousands_sep;
  const char* mon_grouping;
  const char* positive_sign;
  const char* negative_sign;
  char int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space, n_cs_precedes, n_sep_by_space, p_sign_posn,
      n_sign_posn;
  const char16_t* w_decimal_point;
  const char16_t* w_thousands_sep;
  const char16_t* w_int_curr_symbol;
  const char16_t* w_currency_symbol;
  const char16_t* w_mon_decimal_point;
  const char16_t* w_mon_thousands_sep;
  const char16_t* w_positive_sign;
  const char16_t* w_negative_sign;
};
MsvcrtLconv g_c_lconv = {".",  "",       "",       "",       "",       "",       "",       "",       "",
                         "",   CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX,
                         u".", u"",      u"",      u"",      u"",      u"",      u"",      u""};
MsvcrtLconv* TT_CDECL Localeconv() { return &g_c_lconv; }

MsvcrtFile* TT_CDECL IobFunc() { return g_iob; }
int TT_CDECL MbCurMaxFunc() { return g_mb_cur_max; }
// The "C" locale's code page: 0, the ANSI code page (CP_ACP).
UINT TT_CDECL LcCodepageFunc() { return 0; }

struct Export {
  std::string_view name;
  void* address;
};

// Only functions with the C runtime's convention can be exported.
template <typename Result, typename... Arguments>
void* Address(Result(TT_CDECL* function)(Arguments...)) {
  return reinterpret_cast<void*>(function);
}

const Export kExports[] = {
    {"__iob_func", Address(IobFunc)},
    {"___lc_codepage_func", Address(LcCodepageFunc)},
    {"___mb_cur_max_func", Address(MbCurMaxFunc)},
    {"__mb_cur_max", &g_mb_cur_max},
    {"_amsg_exit", Address(AmsgExit)},
    {"_errno", Address(Errno)},
    {"_initterm", Address(Initterm)},
    {"_iob", g_iob},
    {"_lock", Address(Lock)},
    {"_unlock", Address(Unlock)},
    {"abort", Address(Abort)},
    {"atoi", Address(Atoi)},
    {"calloc", Address(Calloc)},
    {"fputc", Address(Fputc)},
    {"fputs", Address(Fputs)},
    {"free", Address(Free)},
    {"fwrite", Address(Fwrite)},
    {"localeconv", Address(Localeconv)},
    {"malloc", Address(Malloc)},
    {"memcmp", Address(Memcmp)},
    {"memcpy", Address(Memcpy)},
    {"memmove", Address(Memmove)},
    {"memset", Address(Memset)},
    {"realloc", Address(Realloc)},
    {"setlocale", Address(Setlocale)},
    {"strchr", Address(Strchr)},
    {"strcmp", Address(Strcmp)},
    {"strerror", Address(Strerror)},
    {"strlen", Address(Strlen)},
    {"strncmp", Address(Strncmp)},
    {"vfprintf", Address(Vfprintf)},
    {"wcslen", Address(Wcslen)},
};

}  // namespace

void* FindExport(std::string_view name) {
  for (const Export& entry : kExports) {
    if (entry.name == name) return entry.address;
  }
  return nullptr;
}

}  // namespace tacitune::platform::crt
