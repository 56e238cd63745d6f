// The C runtime layer a Windows module binds its msvcrt.dll imports to:
// msvcrt's conventions where they differ from the host's C library.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/crt/msvcrt.h"
#include "platform/types.h"
#include "tests/support/fault_injection.h"

namespace {

using tacitune::platform::crt::FindExport;

// Casts the export to the caller's type unchecked, so Function must match its real signature,
// TT_CDECL included. A missing name records a failure but still returns null, and calling that
// result would crash the test.
template <typename Function>
Function Import(const char* name) {
  void* address = FindExport(name);
  EXPECT_NE(address, nullptr) << name;
  return reinterpret_cast<Function>(address);
}

// What a mingw-built module imports from msvcrt.dll, on i686 and x86_64.
TEST(MsvcrtTest, ProvidesWhatMingwModulesImport) {
  for (const char* name : {"__mb_cur_max",
                           "___mb_cur_max_func",
                           "___lc_codepage_func",
                           "__iob_func",
                           "_amsg_exit",
                           "_errno",
                           "_initterm",
                           "_iob",
                           "_lock",
                           "_unlock",
                           "abort",
                           "atoi",
                           "calloc",
                           "fputc",
                           "fputs",
                           "free",
                           "fwrite",
                           "localeconv",
                           "malloc",
                           "memcmp",
                           "memcpy",
                           "memmove",
                           "memset",
                           "realloc",
                           "setlocale",
                           "strchr",
                           "strcmp",
                           "strerror",
                           "strlen",
                           "strncmp",
                           "vfprintf",
                           "wcslen"}) {
    EXPECT_NE(FindExport(name), nullptr) << name;
  }
  EXPECT_EQ(FindExport("fopen"), nullptr) << "nothing else";
  EXPECT_EQ(FindExport(""), nullptr);
}

TEST(MsvcrtTest, WideCharactersAreSixteenBits) {
  // Typed with char16_t because the host's wchar_t is 32 bits on Linux: a host wcslen would take
  // two of these characters as one and miss the terminator's place.
  auto wcslen = Import<std::size_t(TT_CDECL*)(const char16_t*)>("wcslen");
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcslen(u"Tacitune"), 8u);
}

// Initialisers take no arguments and return nothing, so they report through this global, one slot
// for each position in the name: First uses 0 and Third uses 2.
int g_calls[3];
void TT_CDECL First() { g_calls[0]++; }
void TT_CDECL Third() { g_calls[2]++; }

TEST(MsvcrtTest, InittermCallsEachEntryBeforeTheEndSkippingNulls) {
  using Initialiser = void(TT_CDECL*)();
  Initialiser table[] = {nullptr, First, nullptr, Third, First};
  // The end pointer is exclusive. Entries 0 and 2 are null and skipped, 1 and 3 run, and entry 4,
  // a second First, would raise g_calls[0] to 2 if it were called.
  Import<void(TT_CDECL*)(Initialiser*, Initialiser*)>("_initterm")(table, table + 4);
  EXPECT_EQ(g_calls[0], 1) << "the entry at the end is not called";
  EXPECT_EQ(g_calls[2], 1);
}

// Windows category numbers; the module's locale is "C" and the host's is
// never changed.
TEST(MsvcrtTest, SetlocaleKeepsTheModuleInC) {
  auto setlocale = Import<char*(TT_CDECL*)(int, const char*)>("setlocale");
  // Copied into a string, because later setlocale calls may overwrite the buffer the host returns.
  const std::string host = std::setlocale(LC_ALL, nullptr);
  for (int category = 0; category <= 5; ++category) {
    ASSERT_NE(setlocale(category, nullptr), nullptr) << category;
    EXPECT_STREQ(setlocale(category, nullptr), "C");
    EXPECT_STREQ(setlocale(category, ""), "C");
    EXPECT_STREQ(setlocale(category, "C"), "C");
    EXPECT_EQ(setlocale(category, "German_Germany.1252"), nullptr);
  }
  // 6 is LC_ALL in glibc but lies outside msvcrt's range of 0 to 5, so a category handed straight
  // to the host would be accepted here.
  EXPECT_EQ(setlocale(6, nullptr), nullptr);
  EXPECT_EQ(setlocale(-1, "C"), nullptr);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), host);
  EXPECT_EQ(Import<int(TT_CDECL*)()>("___mb_cur_max_func")(), 1);
  // This export is data, not a function: FindExport gives the address of the int itself, while
  // ___mb_cur_max_func above has to be called.
  EXPECT_EQ(*static_cast<int*>(FindExport("__mb_cur_max")), 1);
  // The decimal point is the first member of the returned structure, so reading its first pointer
  // is enough and the structure need not be declared.
  EXPECT_STREQ(*Import<const char**(TT_CDECL*)()>("localeconv")(), ".") << "decimal point";
}

// _iob is msvcrt's array of FILE (32 bytes on i386, 48 on x86_64);
// stdout and stderr are its second and third entries.
TEST(MsvcrtTest, StandardStreamsAreEntriesOfIob) {
  auto* iob = static_cast<unsigned char*>(FindExport("_iob"));
  ASSERT_NE(iob, nullptr);
  EXPECT_EQ(Import<unsigned char*(TT_CDECL*)()>("__iob_func")(), iob);
  // A module has this layout compiled in and steps from stream to stream by its own FILE size, so
  // size and offset must match to the byte. On x86_64 the descriptor of stderr lies at 2 * 48 + 28
  // = 124.
  const std::size_t file_size = sizeof(void*) == 4 ? 32 : 48;
  const std::size_t file_offset = sizeof(void*) == 4 ? 16 : 28;
  for (int i = 0; i < 3; ++i) {
    int descriptor;
    std::memcpy(&descriptor, iob + i * file_size + file_offset, sizeof descriptor);
    EXPECT_EQ(descriptor, i);
  }
  auto fwrite = Import<std::size_t(TT_CDECL*)(const void*, std::size_t, std::size_t, void*)>("fwrite");
  auto fputs = Import<int(TT_CDECL*)(const char*, void*)>("fputs");
  ::testing::internal::CaptureStderr();
  // The stream is only the address of the third entry; the layer has to turn it into the host's
  // stderr, which is what the capture reads.
  EXPECT_EQ(fwrite("ab", 1, 2, iob + 2 * file_size), 2u);
  EXPECT_GE(fputs("c\n", iob + 2 * file_size), 0);
  std::fflush(stderr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "abc\n");
  // 64 zeroed bytes outside _iob, enough to hold a whole FILE of either size, so only the address
  // tells it from a standard stream.
  int other_stream[16] = {};
  EXPECT_EQ(fwrite("x", 1, 1, other_stream), 0u) << "only the standard streams are open";
}

// vfprintf as a module calls it: its arguments in the module's own va_list.
// msvcrt's sizes: `l` is 32 bits, `I64` and `ll` 64, `I` pointer-sized.
using Vfprintf = int(TT_CDECL*)(void*, const char*, TT_VA_LIST);
// Set by the test before its first PrintAsModule call; it is null until then.
Vfprintf g_vfprintf;
// Stands in for a module's own fprintf. The TT_VA macros collect the arguments under TT_CDECL, so
// what reaches vfprintf is the module's kind of list and not the host's va_list.
int TT_CDECL PrintAsModule(void* stream, const char* format, ...) {
  TT_VA_LIST arguments;
  TT_VA_START(arguments, format);
  const int written = g_vfprintf(stream, format, arguments);
  TT_VA_END(arguments);
  return written;
}

TEST(MsvcrtTest, VfprintfTakesEachArgumentByItsConversion) {
  g_vfprintf = Import<Vfprintf>("vfprintf");
  auto* iob = static_cast<unsigned char*>(FindExport("_iob"));
  void* err = iob + 2 * (sizeof(void*) == 4 ? 32 : 48);
  ::testing::internal::CaptureStderr();
  // The values make a wrong width visible: -1 shifted left by 40 is -1099511627776 and 9000000000
  // exceeds 32 bits, so a 32-bit read would print something else. %*d takes two arguments, the
  // width 4 and then 12, which gives two spaces and 12.
  const int written = PrintAsModule(err, "%d|%5s|%-3x|%ld|%I64d|%lld|%Iu|%*d|%.2f|%c|%%|%p\n", -7, "ab", 255,
                                    123456789L, static_cast<long long>(-1) << 40, 9000000000LL,
                                    static_cast<std::size_t>(77), 4, 12, 2.5, 'z', static_cast<void*>(nullptr));
  std::fflush(stderr);
  const std::string text = ::testing::internal::GetCapturedStderr();
  // The text for a null pointer differs between C libraries, so the host is asked for its own
  // form.
  char null_pointer[32];
  std::snprintf(null_pointer, sizeof null_pointer, "%p", static_cast<void*>(nullptr));
  EXPECT_EQ(text,
            "-7|   ab|ff |123456789|-1099511627776|9000000000|77|  12|2.50|z|%|" + std::string(null_pointer) + "\n");
  EXPECT_EQ(written, static_cast<int>(text.size()));
  ::testing::internal::CaptureStderr();
  // The null argument would be written through if %n were carried out. What was printed before
  // each refusal is left open: the captured text is dropped unchecked.
  EXPECT_EQ(PrintAsModule(err, "a%nb", nullptr), -1) << "%n is refused";
  EXPECT_EQ(PrintAsModule(err, "%ls", u"wide"), -1) << "wide strings are not converted";
  std::fflush(stderr);
  ::testing::internal::GetCapturedStderr();
  int other_stream[16] = {};
  EXPECT_EQ(PrintAsModule(other_stream, "x"), -1) << "only the standard streams are open";
}

TEST(MsvcrtTest, LocksAreRecursiveAndUnknownOnesAbort) {
  auto lock = Import<void(TT_CDECL*)(int)>("_lock");
  auto unlock = Import<void(TT_CDECL*)(int)>("_unlock");
  lock(17);
  // A lock that did not count its owner's entries would hang here, on the same thread.
  lock(17);
  unlock(17);
  unlock(17);
  EXPECT_DEATH(lock(1000), "_lock of an unknown lock");
}

TEST(MsvcrtTest, HeapFollowsMsvcrtAndTheHostsNothrowNew) {
  auto malloc = Import<void*(TT_CDECL*)(std::size_t)>("malloc");
  auto calloc = Import<void*(TT_CDECL*)(std::size_t, std::size_t)>("calloc");
  auto realloc = Import<void*(TT_CDECL*)(void*, std::size_t)>("realloc");
  auto free = Import<void(TT_CDECL*)(void*)>("free");
  auto* block = static_cast<char*>(malloc(4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcd", 4);
  block = static_cast<char*>(realloc(block, 4000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0) << "realloc keeps the contents";
  {
    tacitune::testing::ScopedNothrowNewFailure failure(1);
    // The result is not stored in block: after a failure the old block is still the caller's, and
    // overwriting the pointer would lose it.
    EXPECT_EQ(realloc(block, 8000), nullptr) << "the host's nothrow new failed";
  }
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0) << "a failed realloc leaves the block";
  // block dangles from here on, which is why no free of it follows.
  EXPECT_EQ(realloc(block, 0), nullptr) << "size 0 frees";
  auto* zeros = static_cast<unsigned char*>(calloc(16, 4));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeros[i], 0) << i;
  free(zeros);
  // SIZE_MAX / 2 * 4 does not fit and would wrap to SIZE_MAX - 3, so the product has to be checked
  // and not just passed on.
  EXPECT_EQ(calloc(SIZE_MAX / 2, 4), nullptr) << "overflowing sizes fail";
  free(nullptr);
  void* fresh = realloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr) << "realloc of null allocates";
  free(fresh);
}

}  // namespace
