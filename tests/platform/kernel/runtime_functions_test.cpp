// The kernel32 functions a module's C and C++ runtime calls: semaphores,
// thread-local slots, memory queries and protection, the wide-to-multibyte
// conversion and the lead-byte test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/fault_injection.h"

namespace {

// --- Semaphores -------------------------------------------------------------

TEST(SemaphoreTest, CountsBetweenZeroAndItsMaximum) {
  // Starts at 2 of 3, so two waits take it to 0 and the third times out. Releasing 3 from 0 then
  // lands exactly on the maximum, and one more would make 4.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 2, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "the count is 0";
  LONG previous = -1;
  EXPECT_EQ(ReleaseSemaphore(semaphore, 3, &previous), TRUE);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(ReleaseSemaphore(semaphore, 1, &previous), FALSE) << "past the maximum";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReleaseSemaphore(semaphore, 0, nullptr), FALSE);
  // Exactly three waits succeed and the next times out, so the refused calls neither added to the
  // count nor took from it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "the failed release changed nothing";
  EXPECT_EQ(CloseHandle(semaphore), TRUE);
}

TEST(SemaphoreTest, RefusesBadCountsNamesAndHandles) {
  // Compared again at the end: the four refused creations must leave no handle behind, and the
  // event made in between is closed before the second reading.
  const LONG handles = TacitunePlatformHandlesOutstanding();
  // The three bad pairs are a maximum of 0, a negative initial count, and an initial count above
  // the maximum. The error code is read once, after the last of them.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, -1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(ReleaseSemaphore(event, 1, nullptr), FALSE) << "an event is no semaphore";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
}

// Shared by the test and its threads and kept on the test's stack, so the test waits for each
// thread to end before it returns.
struct Waiters {
  HANDLE semaphore;
  std::atomic<int> released{0};
};

DWORD TT_STDCALL TakeOne(LPVOID parameter) {
  auto* waiters = static_cast<Waiters*>(parameter);
  // The timeout turns a lost wake-up into exit code 1, which the test reads back, instead of a
  // thread that hangs for good.
  if (WaitForSingleObject(waiters->semaphore, 20000) != WAIT_OBJECT_0) return 1;
  // Counted only after the wait has returned, so this can lag behind the semaphore's own count of
  // blocked waiters. That is why the test polls the two separately.
  waiters->released.fetch_add(1);
  return 0;
}

// A release of n lets exactly n blocked waiters through.
TEST(SemaphoreTest, AReleaseOfNReleasesNWaiters) {
  // The initial count of 0 makes every thread block; `released` keeps its default of 0.
  Waiters waiters{CreateSemaphoreW(nullptr, 0, 10, nullptr)};
  ASSERT_NE(waiters.semaphore, nullptr);
  HANDLE threads[4];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, &TakeOne, &waiters, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  // All four must be blocked before the release. A thread that arrived later would simply take a
  // count left over, and waking blocked waiters would go untested.
  for (int spins = 0; TacitunePlatformBlockedWaiters(waiters.semaphore) < 4 && spins < 100000; ++spins) Sleep(0);
  ASSERT_EQ(TacitunePlatformBlockedWaiters(waiters.semaphore), 4);
  ASSERT_EQ(ReleaseSemaphore(waiters.semaphore, 3, nullptr), TRUE);
  // Bounded: the three released waiters end, the fourth stays blocked.
  for (int spins = 0; waiters.released.load() < 3 && spins < 1000000; ++spins) Sleep(0);
  EXPECT_EQ(waiters.released.load(), 3);
  for (int spins = 0; TacitunePlatformBlockedWaiters(waiters.semaphore) > 1 && spins < 1000000; ++spins) Sleep(0);
  EXPECT_EQ(TacitunePlatformBlockedWaiters(waiters.semaphore), 1);
  EXPECT_EQ(waiters.released.load(), 3) << "a release of 3 let only 3 through";
  // Lets the fourth thread go, so that the waits below can finish; 3 + 1 gives the final count of
  // 4.
  ASSERT_EQ(ReleaseSemaphore(waiters.semaphore, 1, nullptr), TRUE);
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    // TakeOne returns only 0 or 1, so a 99 left in place would show that no exit code was written.
    DWORD code = 99;
    EXPECT_EQ(GetExitCodeThread(thread, &code), TRUE);
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
  }
  EXPECT_EQ(waiters.released.load(), 4);
  CloseHandle(waiters.semaphore);
}

// --- Thread-local slots --------------------------------------------------------

DWORD TT_STDCALL ReadSlotElsewhere(LPVOID parameter) {
  // Each exit code from 1 to 4 names the step that failed. The parameter serves twice: it points
  // to the index and is also the value stored, an address different from the one the creating
  // thread keeps in the same slot.
  const DWORD index = *static_cast<DWORD*>(parameter);
  if (TlsGetValue(index) != nullptr) return 1;
  // Null is also what a failed TlsGetValue returns, so only the last error tells an empty slot
  // from a bad index.
  if (GetLastError() != ERROR_SUCCESS) return 2;
  if (!TlsSetValue(index, parameter)) return 3;
  return TlsGetValue(index) == parameter ? 0 : 4;
}

TEST(TlsTest, SlotsAreNullEverywhereUntilSetAndPerThread) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  // A stale nonzero error is planted first, so the check passes only if TlsGetValue itself resets
  // it.
  SetLastError(1234);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a stored null reads as success";
  int value = 0;
  ASSERT_EQ(TlsSetValue(index, &value), TRUE);
  EXPECT_EQ(TlsGetValue(index), &value);
  HANDLE thread = CreateThread(nullptr, 0, &ReadSlotElsewhere, &index, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(TlsGetValue(index), &value) << "the other thread's value is its own";

  ASSERT_EQ(TlsFree(index), TRUE);
  EXPECT_EQ(TlsFree(index), FALSE) << "freed twice";
  const DWORD again = TlsAlloc();
  // The null check that follows means something only if this is the very index that held &value
  // when it was freed.
  ASSERT_EQ(again, index) << "the lowest free index comes back";
  EXPECT_EQ(TlsGetValue(again), nullptr) << "a new index is null, whatever the old one held";
  TlsFree(again);
}

// A thread's first value needs memory for its slots: without it
// TlsSetValue fails with ERROR_NOT_ENOUGH_MEMORY and stores nothing, and a
// later call succeeds.
TEST(TlsTest, AThreadsFirstValueFailsCleanlyWithoutMemory) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  // Needs a new thread: the main one may already have its slot memory from an earlier TlsSetValue,
  // and then nothing would be left to fail.
  std::thread fresh([index] {
    int value = 0;
    {
      tacitune::testing::ScopedNothrowNewFailure no_memory(1);
      SetLastError(0);
      EXPECT_EQ(TlsSetValue(index, &value), FALSE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_EQ(TlsSetValue(index, &value), TRUE);
    EXPECT_EQ(TlsGetValue(index), &value);
  });
  fresh.join();
  TlsFree(index);
}

TEST(TlsTest, IndexesPastTheSlotsFail) {
  // Even storing null is refused for an index out of range.
  EXPECT_EQ(TlsSetValue(100000, nullptr), FALSE);
  EXPECT_EQ(TlsGetValue(100000), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(TlsFree(TLS_OUT_OF_INDEXES), FALSE);
}

// --- Memory -------------------------------------------------------------------

TEST(VirtualMemoryTest, QueryDescribesARegionAndProtectChangesIt) {
  // Three pages give the middle one a neighbour on each side, which the region sizes below depend
  // on.
  const long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(pages + page + 5, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.BaseAddress, pages + page) << "rounded down to its page";
  EXPECT_EQ(info.State, MEM_COMMIT);
  EXPECT_EQ(info.Protect, PAGE_READWRITE);
  // Pages two and three share one protection, so the region spans at least both. It may be longer,
  // because the system can merge adjacent mappings that are alike.
  EXPECT_GE(info.RegionSize, static_cast<SIZE_T>(2 * page));

  DWORD old = 0;
  ASSERT_EQ(VirtualProtect(pages + page, page, PAGE_READONLY, &old), TRUE);
  EXPECT_EQ(old, PAGE_READWRITE);
  ASSERT_EQ(VirtualQuery(pages + page, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, PAGE_READONLY);
  EXPECT_EQ(info.RegionSize, static_cast<SIZE_T>(page)) << "one page now differs from its neighbours";
  EXPECT_EQ(VirtualProtect(pages + page, page, PAGE_READWRITE, nullptr), FALSE) << "the old value must have a home";
  EXPECT_EQ(VirtualProtect(pages + page, page, PAGE_READWRITE | PAGE_GUARD, &old), FALSE);
  // A buffer one byte too small gets 0 bytes written, not a shortened answer.
  EXPECT_EQ(VirtualQuery(pages, &info, sizeof info - 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  munmap(pages, 3 * page);
  // Querying an unmapped address still succeeds and reports it as free, whereas changing its
  // protection fails.
  ASSERT_EQ(VirtualQuery(pages + page, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.State, MEM_FREE);
  EXPECT_EQ(VirtualProtect(pages, page, PAGE_READWRITE, &old), FALSE) << "nothing is mapped there";
}

// --- Text -------------------------------------------------------------------------

TEST(WideCharToMultiByteTest, ConvertsToUtf8WithTheLengthRules) {
  const char16_t text[] = u"Caf\u00e9 \U0001F600";
  char out[32];
  // A null buffer of size 0 asks for the size needed: 3 bytes for "Caf", 2 for the accented
  // letter, 1 for the space, 4 for the emoji's surrogate pair and 1 for the terminator make 11.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 11) << "terminator counted";
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr), 11);
  EXPECT_STREQ(out, "Caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, out, sizeof out, nullptr, nullptr), 3) << "no terminator added";
  // Ten bytes would hold the text but not its terminator, and that already counts as too small.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 10, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(WideCharToMultiByteTest, RefusesWhatUtf8CannotSayOrDoes) {
  char out[8];
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // A lone surrogate fails only when the caller asks; otherwise it is U+FFFD.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // One byte for 'a', three for U+FFFD, one for 'b' and the terminator give 6.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, nullptr), 6);
  // The literal is split because a hex escape takes in every hex digit after it, and 'b' is one.
  EXPECT_STREQ(out,
               "a\xEF\xBF\xBD"
               "b");
  BOOL used = FALSE;
  // Merely passing the flag pointer is refused, although "a" converts without needing any
  // substitute.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, out, sizeof out, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "UTF-8 has no default character";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x400, u"a", -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // A length of 0 is an error, not an empty conversion.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", -1, out, sizeof out, nullptr, nullptr), 0);
}

TEST(IsDBCSLeadByteExTest, Utf8HasNoLeadBytes) {
  // 0xC3, 0xE0 and 0xF0 do begin UTF-8 sequences of two, three and four bytes, yet the answer is
  // still no, since the function asks about double-byte character sets.
  for (int byte : {0x00, 0x41, 0x81, 0xC3, 0xE0, 0xF0, 0xFF}) {
    EXPECT_EQ(IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte)), FALSE) << byte;
    EXPECT_EQ(IsDBCSLeadByteEx(CP_UTF8, static_cast<BYTE>(byte)), FALSE) << byte;
  }
}

TEST(LoadLibraryExTest, TakesNoFlagsOrFile) {
  EXPECT_EQ(LoadLibraryExA("libc.so.6", nullptr, 0x8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryExA("/nonexistent/library.so", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_NE(std::string(TacitunePlatformLastLoadError()), "") << "the reason is kept";
}

TEST(GetModuleHandleTest, FindsLoadedLibrariesByFileName) {
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr) << "the main program";
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleA(nullptr));
  // Must be non-null in its own right: the two comparisons after it would also hold if every
  // lookup returned null. They show that case is ignored and that the wide form finds the same
  // module.
  EXPECT_NE(GetModuleHandleA("libtacitune_platform.so"), nullptr);
  EXPECT_EQ(GetModuleHandleA("LIBTACITUNE_PLATFORM.SO"), GetModuleHandleA("libtacitune_platform.so"));
  EXPECT_EQ(GetModuleHandleW(u"libtacitune_platform.so"), GetModuleHandleA("libtacitune_platform.so"));
  EXPECT_EQ(GetModuleHandleA("msvcrt.dll"), nullptr) << "no Windows DLL is loaded";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
