#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace {

DWORD TT_STDCALL ReturnAtOnce(LPVOID) { return 7; }

TEST(HandleTest, OutstandingCountFollowsCreateAndClose) {
  const LONG before = TacitunePlatformHandlesOutstanding();
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, 0, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before + 3);

  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(thread), TRUE);
  EXPECT_EQ(CloseHandle(first), TRUE);
  EXPECT_EQ(CloseHandle(second), TRUE);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before);
}

TEST(HandleTest, ClosedAndMadeUpHandlesAreRejected) {
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_EQ(CloseHandle(closed), TRUE);
  // A new handle may reuse the slot; the closed one must still be invalid.
  HANDLE reused = CreateEventA(nullptr, TRUE, TRUE, nullptr);

  const HANDLE bad[] = {nullptr, closed, reinterpret_cast<HANDLE>(0x1234), reinterpret_cast<HANDLE>(-1),
                        reinterpret_cast<HANDLE>(0x7)};
  for (HANDLE handle : bad) {
    SCOPED_TRACE(testing::Message() << "handle " << handle);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(CloseHandle(handle), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetEvent(handle), FALSE);
    EXPECT_EQ(ResetEvent(handle), FALSE);
    DWORD code = 0;
    EXPECT_EQ(GetExitCodeThread(handle, &code), FALSE);
  }
  EXPECT_EQ(WaitForSingleObject(reused, 0), WAIT_OBJECT_0);
  CloseHandle(reused);
}

// Handle values are significant only in their low 32 bits: a handle that
// code stored in a 32-bit integer and widened again, with zero or with sign
// extension, still names its object; the slot's generation, kept inside
// those bits, still tells a closed handle from the one that reuses its slot.
TEST(HandleTest, HandlesLiveInTheirLow32BitsAndKeepTheirGeneration) {
  struct Kind {
    const char* name;
    HANDLE (*create)();
  };
  const Kind kinds[] = {
      {"manual-reset event", [] { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }},
      {"auto-reset event", [] { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }},
      {"thread", [] { return CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, 0, nullptr); }},
  };
  auto zero_extended = [](HANDLE h) {
    return reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h))));
  };
  auto sign_extended = [](HANDLE h) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)))));
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    HANDLE handle = kind.create();
    ASSERT_NE(handle, nullptr);
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    EXPECT_EQ(value & 3, 0u) << "a multiple of 4";
    EXPECT_EQ(value >> 16 >> 16, 0u) << "nothing above bit 31";
    const bool thread = std::string(kind.name) == "thread";
    for (HANDLE narrowed : {zero_extended(handle), sign_extended(handle)}) {
      // A clear event times out at once; the thread ends soon.
      EXPECT_EQ(WaitForSingleObject(narrowed, thread ? 10000 : 0), thread ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    }
    if (!thread) {
      EXPECT_EQ(SetEvent(sign_extended(handle)), TRUE);
      EXPECT_EQ(WaitForSingleObject(zero_extended(handle), 0), WAIT_OBJECT_0);
    }
    EXPECT_EQ(CloseHandle(sign_extended(handle)), TRUE);

    // The same slot, reused again and again, never hands out an old value.
    std::set<std::uintptr_t> seen{value};
    for (int round = 0; round < 1000; ++round) {
      HANDLE next = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED) << "the closed handle stays closed";
      EXPECT_TRUE(seen.insert(reinterpret_cast<std::uintptr_t>(next)).second) << "round " << round;
      ASSERT_EQ(CloseHandle(next), TRUE);
    }
  }
}

// A handle whose bit 31 is set: the event slot that one handle after
// another reuses reaches generation 8,192 after at most 16,383 of them, and
// `create` then takes that slot. Null if that never happened.
HANDLE CreateWithBit31(HANDLE (*create)()) {
  constexpr std::uintptr_t kBit31 = std::uintptr_t{1} << 31;
  for (int round = 0; round < 40000; ++round) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return nullptr;
    const bool high = (reinterpret_cast<std::uintptr_t>(event) & kBit31) != 0;
    CloseHandle(event);
    if (!high) continue;
    // The slot just freed, one generation on: bit 31 still set unless the
    // generation wrapped.
    HANDLE handle = create();
    if (handle == nullptr) return nullptr;
    if ((reinterpret_cast<std::uintptr_t>(handle) & kBit31) != 0) return handle;
    WaitForSingleObject(handle, 10000);
    CloseHandle(handle);
  }
  return nullptr;
}

// On 64-bit Windows such a handle reaches the platform sign-extended
// (0xFFFFFFFF8xxxxxxx), as code that kept it in a 32-bit integer widens
// it: only the low 32 bits count, so every handle function still finds the
// same object through it, and after CloseHandle through it neither form
// names anything. (On a 32-bit platform the two forms are one.)
TEST(HandleTest, HandlesWithBit31SetWorkSignExtended) {
  auto sign_extended = [](HANDLE h) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)))));
  };
  struct Kind {
    const char* name;
    HANDLE (*create)();
    // Exercises the object through `wide` only; `handle` is the form the
    // platform handed out.
    void (*use)(HANDLE wide, HANDLE handle);
  };
  const Kind kinds[] = {
      {"manual-reset event", [] { return CreateEventA(nullptr, TRUE, FALSE, nullptr); },
       [](HANDLE wide, HANDLE handle) {
         EXPECT_EQ(TacitunePlatformBlockedWaiters(wide), 0);
         EXPECT_EQ(WaitForSingleObject(wide, 0), WAIT_TIMEOUT);
         EXPECT_EQ(SetEvent(wide), TRUE);
         EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "set through the wide form";
         EXPECT_EQ(WaitForSingleObject(wide, 0), WAIT_OBJECT_0);
         EXPECT_EQ(ResetEvent(wide), TRUE);
         EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT) << "reset through the wide form";
       }},
      {"auto-reset event", [] { return CreateEventA(nullptr, FALSE, FALSE, nullptr); },
       [](HANDLE wide, HANDLE handle) {
         EXPECT_EQ(SetEvent(wide), TRUE);
         EXPECT_EQ(WaitForSingleObject(wide, 0), WAIT_OBJECT_0);
         EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT) << "the wait through the wide form consumed it";
       }},
      {"semaphore", [] { return CreateSemaphoreW(nullptr, 0, 2, nullptr); },
       [](HANDLE wide, HANDLE handle) {
         LONG previous = -1;
         EXPECT_EQ(ReleaseSemaphore(wide, 2, &previous), TRUE);
         EXPECT_EQ(previous, 0);
         EXPECT_EQ(WaitForSingleObject(wide, 0), WAIT_OBJECT_0);
         EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
         EXPECT_EQ(WaitForSingleObject(wide, 0), WAIT_TIMEOUT);
       }},
      {"thread", [] { return CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, 0, nullptr); },
       [](HANDLE wide, HANDLE) {
         EXPECT_EQ(WaitForSingleObject(wide, 10000), WAIT_OBJECT_0);
         DWORD code = 0;
         EXPECT_EQ(GetExitCodeThread(wide, &code), TRUE);
         EXPECT_EQ(code, 7u);
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    HANDLE handle = CreateWithBit31(kind.create);
    ASSERT_NE(handle, nullptr) << "no handle with bit 31 set";
    const HANDLE wide = sign_extended(handle);
    if (sizeof(HANDLE) > 4) {
      ASSERT_NE(wide, handle);
    }
    kind.use(wide, handle);
    const LONG open = TacitunePlatformHandlesOutstanding();
    EXPECT_EQ(CloseHandle(wide), TRUE);
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), open - 1);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED) << "closed through the wide form";
    EXPECT_EQ(CloseHandle(wide), FALSE);
    EXPECT_EQ(CloseHandle(handle), FALSE);
  }
}

TEST(HandleTest, EventAndThreadOperationsRefuseTheOtherKind) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_EQ(GetExitCodeThread(event, &code), FALSE);
  EXPECT_EQ(SetEvent(thread), FALSE);
  EXPECT_EQ(GetExitCodeThread(thread, &code), TRUE);
  EXPECT_EQ(code, 7u);
  CloseHandle(event);
  CloseHandle(thread);
}

TEST(HandleTest, NamedEventsAreNotOffered) {
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// Fault injection of each kernel-object kind: the nth creation fails once
// with ERROR_NOT_ENOUGH_MEMORY, the others succeed.
struct CreationFault {
  const char* name;
  void (*arm)(LONG);
  HANDLE (*create)();
};

class CreationFaultTest : public ::testing::TestWithParam<CreationFault> {};

TEST_P(CreationFaultTest, NthCreationFailsOnce) {
  const CreationFault& fault = GetParam();
  const LONG before = TacitunePlatformHandlesOutstanding();
  fault.arm(2);
  HANDLE first = fault.create();
  SetLastError(0);
  HANDLE second = fault.create();
  const DWORD error = GetLastError();
  HANDLE third = fault.create();
  fault.arm(0);

  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before + 2) << "a failed creation leaves no handle";
  for (HANDLE handle : {first, third}) {
    if (handle == nullptr) continue;
    WaitForSingleObject(handle, 10000);  // lets a thread end before its handle goes
    CloseHandle(handle);
  }
}

TEST_P(CreationFaultTest, DisarmedInjectionNeverFires) {
  const CreationFault& fault = GetParam();
  fault.arm(3);
  fault.arm(0);
  for (int i = 0; i < 4; ++i) {
    HANDLE handle = fault.create();
    ASSERT_NE(handle, nullptr) << "creation " << i;
    WaitForSingleObject(handle, 10000);
    CloseHandle(handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CreationFaultTest,
    ::testing::Values(CreationFault{"Event", &TacitunePlatformFailEventCreation,
                                    [] { return CreateEventA(nullptr, TRUE, TRUE, nullptr); }},
                      CreationFault{"Thread", &TacitunePlatformFailThreadCreation,
                                    [] { return CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, 0, nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
