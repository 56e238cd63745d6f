// The platform's functions and the methods of its objects keep the
// registers that the Microsoft x64 convention gives to the caller (rbx,
// rbp, rsi, rdi, r12-r15, xmm6-xmm15), as 64-bit Windows code relies on.
// Each is called the way such code calls: arguments in rcx, rdx, r8, r9,
// 32 bytes of shadow space, every caller-owned register holding a known
// value, compared after the return. (A compiler that treats some call
// inside an ms_abi function as not clobbering rsi/rdi/xmm6-15 shows here,
// for instance GCC's general-dynamic TLS call.)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/support/com_apartment.h"

#if defined(__x86_64__) && !defined(_WIN32)

namespace {

// System V: function, six arguments (four in registers, two on the stack
// above the shadow space), out[0] = the return value, out[1] = a bit for
// each caller-owned register that came back changed.
extern "C" void tt_call_as_windows_code(const void* function, const std::uint64_t* arguments, std::uint64_t* out);

// The five saved registers and out (rdx) take 48 bytes below rbp, and 48 more hold 32 bytes of
// shadow space and arguments five and six, which leaves rsp 16-byte aligned at the call. rbp
// locates out again at -48(%rbp), so it carries no pattern and has no bit. Each xmm pattern fills
// both halves; afterwards pcmpeqb and pmovmskb give 0xFFFF only if all 16 bytes match. rax, r10,
// r11 and xmm0 are scratch in both conventions, and rsi, rdi and xmm6-15 need no restoring for a
// System V caller.
asm("    .text\n"
    "    .globl tt_call_as_windows_code\n"
    "    .type tt_call_as_windows_code, @function\n"
    "tt_call_as_windows_code:\n"
    "    push %rbp\n"
    "    mov %rsp, %rbp\n"
    "    push %rbx\n"
    "    push %r12\n"
    "    push %r13\n"
    "    push %r14\n"
    "    push %r15\n"
    "    push %rdx\n"
    "    mov %rdi, %rax\n"
    "    mov 0(%rsi), %rcx\n"
    "    mov 8(%rsi), %rdx\n"
    "    mov 16(%rsi), %r8\n"
    "    mov 24(%rsi), %r9\n"
    "    sub $48, %rsp\n"
    "    mov 32(%rsi), %r10\n"
    "    mov %r10, 32(%rsp)\n"
    "    mov 40(%rsi), %r10\n"
    "    mov %r10, 40(%rsp)\n"
    "    movabs $0x1111111111111111, %rbx\n"
    "    movabs $0x2222222222222222, %rsi\n"
    "    movabs $0x3333333333333333, %rdi\n"
    "    movabs $0x4444444444444444, %r12\n"
    "    movabs $0x5555555555555555, %r13\n"
    "    movabs $0x6666666666666666, %r14\n"
    "    movabs $0x7777777777777777, %r15\n"
    "    movabs $0x0606060606060606, %r10\n"
    "    movq %r10, %xmm6\n"
    "    punpcklqdq %xmm6, %xmm6\n"
    "    movabs $0x0707070707070707, %r10\n"
    "    movq %r10, %xmm7\n"
    "    punpcklqdq %xmm7, %xmm7\n"
    "    movabs $0x0808080808080808, %r10\n"
    "    movq %r10, %xmm8\n"
    "    punpcklqdq %xmm8, %xmm8\n"
    "    movabs $0x0909090909090909, %r10\n"
    "    movq %r10, %xmm9\n"
    "    punpcklqdq %xmm9, %xmm9\n"
    "    movabs $0x0a0a0a0a0a0a0a0a, %r10\n"
    "    movq %r10, %xmm10\n"
    "    punpcklqdq %xmm10, %xmm10\n"
    "    movabs $0x0b0b0b0b0b0b0b0b, %r10\n"
    "    movq %r10, %xmm11\n"
    "    punpcklqdq %xmm11, %xmm11\n"
    "    movabs $0x0c0c0c0c0c0c0c0c, %r10\n"
    "    movq %r10, %xmm12\n"
    "    punpcklqdq %xmm12, %xmm12\n"
    "    movabs $0x0d0d0d0d0d0d0d0d, %r10\n"
    "    movq %r10, %xmm13\n"
    "    punpcklqdq %xmm13, %xmm13\n"
    "    movabs $0x0e0e0e0e0e0e0e0e, %r10\n"
    "    movq %r10, %xmm14\n"
    "    punpcklqdq %xmm14, %xmm14\n"
    "    movabs $0x0f0f0f0f0f0f0f0f, %r10\n"
    "    movq %r10, %xmm15\n"
    "    punpcklqdq %xmm15, %xmm15\n"
    "    call *%rax\n"
    "    add $48, %rsp\n"
    "    mov -48(%rbp), %r10\n"
    "    mov %rax, 0(%r10)\n"
    "    xor %r11d, %r11d\n"
    "    movabs $0x1111111111111111, %rax\n"
    "    cmp %rax, %rbx\n"
    "    je 1f\n"
    "    or $0x1, %r11\n"
    "1:\n"
    "    movabs $0x2222222222222222, %rax\n"
    "    cmp %rax, %rsi\n"
    "    je 1f\n"
    "    or $0x2, %r11\n"
    "1:\n"
    "    movabs $0x3333333333333333, %rax\n"
    "    cmp %rax, %rdi\n"
    "    je 1f\n"
    "    or $0x4, %r11\n"
    "1:\n"
    "    movabs $0x4444444444444444, %rax\n"
    "    cmp %rax, %r12\n"
    "    je 1f\n"
    "    or $0x8, %r11\n"
    "1:\n"
    "    movabs $0x5555555555555555, %rax\n"
    "    cmp %rax, %r13\n"
    "    je 1f\n"
    "    or $0x10, %r11\n"
    "1:\n"
    "    movabs $0x6666666666666666, %rax\n"
    "    cmp %rax, %r14\n"
    "    je 1f\n"
    "    or $0x20, %r11\n"
    "1:\n"
    "    movabs $0x7777777777777777, %rax\n"
    "    cmp %rax, %r15\n"
    "    je 1f\n"
    "    or $0x40, %r11\n"
    "1:\n"
    "    movabs $0x0606060606060606, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm6, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x80, %r11\n"
    "1:\n"
    "    movabs $0x0707070707070707, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm7, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x100, %r11\n"
    "1:\n"
    "    movabs $0x0808080808080808, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm8, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x200, %r11\n"
    "1:\n"
    "    movabs $0x0909090909090909, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm9, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x400, %r11\n"
    "1:\n"
    "    movabs $0x0a0a0a0a0a0a0a0a, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm10, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x800, %r11\n"
    "1:\n"
    "    movabs $0x0b0b0b0b0b0b0b0b, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm11, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x1000, %r11\n"
    "1:\n"
    "    movabs $0x0c0c0c0c0c0c0c0c, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm12, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x2000, %r11\n"
    "1:\n"
    "    movabs $0x0d0d0d0d0d0d0d0d, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm13, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x4000, %r11\n"
    "1:\n"
    "    movabs $0x0e0e0e0e0e0e0e0e, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm14, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x8000, %r11\n"
    "1:\n"
    "    movabs $0x0f0f0f0f0f0f0f0f, %rax\n"
    "    movq %rax, %xmm0\n"
    "    punpcklqdq %xmm0, %xmm0\n"
    "    pcmpeqb %xmm15, %xmm0\n"
    "    pmovmskb %xmm0, %eax\n"
    "    cmp $0xFFFF, %eax\n"
    "    je 1f\n"
    "    or $0x10000, %r11\n"
    "1:\n"
    "    mov %r11, 8(%r10)\n"
    "    add $8, %rsp\n"
    "    pop %r15\n"
    "    pop %r14\n"
    "    pop %r13\n"
    "    pop %r12\n"
    "    pop %rbx\n"
    "    pop %rbp\n"
    "    ret\n"
    "    .size tt_call_as_windows_code, .-tt_call_as_windows_code\n");

// Indexed by bit number, so the order must follow the masks in the assembly: rbx is bit 0 (0x1),
// xmm6 is bit 7 (0x80) and xmm15 is bit 16 (0x10000).
constexpr const char* kRegisterNames[] = {"rbx",  "rsi",  "rdi",   "r12",   "r13",   "r14",   "r15",   "xmm6", "xmm7",
                                          "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};

// Turns the mask into register names for the failure message: 0x82 has bits 1 and 7 set and gives
// "rsi xmm6", while 0 gives "none".
std::string Changed(std::uint64_t mask) {
  std::string names;
  for (unsigned bit = 0; bit < std::size(kRegisterNames); ++bit) {
    if ((mask & (std::uint64_t{1} << bit)) != 0) names += std::string(names.empty() ? "" : " ") + kRegisterNames[bit];
  }
  return names.empty() ? "none" : names;
}

// Widens one argument to the 64-bit word that the assembly loads. A negative int is sign-extended,
// so -1 becomes all ones and its low 32 bits still read as -1. Only pointers and integers fit this
// scheme, since no argument is placed in a floating-point register.
template <typename Argument>
std::uint64_t Word(Argument value) {
  if constexpr (std::is_pointer_v<Argument> || std::is_null_pointer_v<Argument>)
    return reinterpret_cast<std::uintptr_t>(value);
  else
    return static_cast<std::uint64_t>(value);
}

// Calls `function` with up to six arguments as Windows code does; a
// changed caller-owned register fails the test with the function's name.
template <typename Function, typename... Arguments>
std::uint64_t CallAsWindowsCode(const char* name, Function* function, Arguments... arguments) {
  // The assembly has room for two stack arguments after the four in registers.
  static_assert(sizeof...(Arguments) <= 6);
  // Words without an argument are zero. All six are loaded whatever the function takes, so the
  // array must have its full length.
  const std::uint64_t words[6] = {Word(arguments)...};
  std::uint64_t out[2] = {};
  tt_call_as_windows_code(reinterpret_cast<const void*>(function), words, out);
  // An EXPECT, as ASSERT would need a function returning void; the result still reaches the caller
  // after a failure.
  EXPECT_EQ(Changed(out[1]), "none") << name;
  // The whole of rax. For a function returning 32 bits the upper half is unspecified, which is why
  // callers mask with 0xFFFFFFFF or cast to DWORD before comparing.
  return out[0];
}

// The method in `slot` of the object's (first) vtable.
void* Method(void* object, int slot) { return (*static_cast<void***>(object))[slot]; }

// Passes the object as the first argument, as the convention does for methods, which leaves room
// for five more. The slot is a position in the vtable, counted from 0 with the three IUnknown
// methods first.
template <typename... Arguments>
std::uint64_t CallMethod(const char* name, void* object, int slot, Arguments... arguments) {
  // The cast type merely carries the address to the assembly; no call is made through it, so it
  // need not match the method's signature.
  return CallAsWindowsCode(name, reinterpret_cast<void (*)()>(Method(object, slot)), object, arguments...);
}

TEST(WindowsConventionTest, PlatformFunctionsKeepTheCallersRegisters) {
  CallAsWindowsCode("SetLastError", &SetLastError, 1234);
  // Besides the registers, this shows that 1234 outlived the first call's own register check.
  EXPECT_EQ(CallAsWindowsCode("GetLastError", &GetLastError) & 0xFFFFFFFF, 1234u);
  // S_OK means that this call opened COM on the thread; a thread already initialized would get
  // S_FALSE. The CoUninitialize below balances it.
  EXPECT_EQ(CallAsWindowsCode("CoInitialize", &CoInitialize, nullptr) & 0xFFFFFFFF, static_cast<DWORD>(S_OK));
  CallAsWindowsCode("CoUninitialize", &CoUninitialize);
  // The same function called in the ordinary way supplies the expected id.
  EXPECT_EQ(CallAsWindowsCode("GetCurrentThreadId", &GetCurrentThreadId) & 0xFFFFFFFF, GetCurrentThreadId());

  const auto index = static_cast<DWORD>(CallAsWindowsCode("TlsAlloc", &TlsAlloc));
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int value = 0;
  CallAsWindowsCode("TlsSetValue", &TlsSetValue, index, &value);
  // A pointer result uses all 64 bits, so it is compared without a mask.
  EXPECT_EQ(CallAsWindowsCode("TlsGetValue", &TlsGetValue, index), reinterpret_cast<std::uintptr_t>(&value));
  CallAsWindowsCode("TlsFree", &TlsFree, index);

  void* block = reinterpret_cast<void*>(CallAsWindowsCode("CoTaskMemAlloc", &CoTaskMemAlloc, 64));
  ASSERT_NE(block, nullptr);
  CallAsWindowsCode("CoTaskMemFree", &CoTaskMemFree, block);

  // Manual-reset and initially unset. The zero-timeout wait below therefore succeeds only because
  // SetEvent came first, and does not consume the signal.
  auto* event =
      reinterpret_cast<HANDLE>(CallAsWindowsCode("CreateEventA", &CreateEventA, nullptr, TRUE, FALSE, nullptr));
  ASSERT_NE(event, nullptr);
  CallAsWindowsCode("SetEvent", &SetEvent, event);
  EXPECT_EQ(CallAsWindowsCode("WaitForSingleObject", &WaitForSingleObject, event, 0) & 0xFFFFFFFF, WAIT_OBJECT_0);
  CallAsWindowsCode("ResetEvent", &ResetEvent, event);
  CallAsWindowsCode("CloseHandle", &CloseHandle, event);

  // The four calls work on this one object and are valid only in this order: initialize, enter,
  // leave, delete.
  CRITICAL_SECTION section;
  CallAsWindowsCode("InitializeCriticalSection", &InitializeCriticalSection, &section);
  CallAsWindowsCode("EnterCriticalSection", &EnterCriticalSection, &section);
  CallAsWindowsCode("LeaveCriticalSection", &LeaveCriticalSection, &section);
  CallAsWindowsCode("DeleteCriticalSection", &DeleteCriticalSection, &section);

  WCHAR wide[40];
  // A GUID in braces takes 38 characters, and the returned count includes the terminator.
  EXPECT_EQ(CallAsWindowsCode("StringFromGUID2", &StringFromGUID2, &IID_IUnknown, wide, 40) & 0xFFFFFFFF, 39u);
  WCHAR converted[4] = {};
  // Six arguments, so both stack slots above the shadow space are used. The -1 makes the call
  // count the terminator: x, y and it give 3.
  EXPECT_EQ(
      CallAsWindowsCode("MultiByteToWideChar", &MultiByteToWideChar, CP_UTF8, 0, "xy", -1, converted, 4) & 0xFFFFFFFF,
      3u);
  EXPECT_EQ(converted[1], u'y');
  char text[16] = {};
  // A variadic function; its integer argument 42 travels in r8 like a declared one.
  EXPECT_EQ(CallAsWindowsCode("wsprintfA", &wsprintfA, text, "%d", 42) & 0xFFFFFFFF, 2u);
  EXPECT_STREQ(text, "42");
  CallAsWindowsCode("Sleep", &Sleep, 0);
}

// The platform's allocator and its samples, which Windows code calls
// through their vtables.
TEST(WindowsConventionTest, AllocatorAndSampleMethodsKeepTheCallersRegisters) {
  // Declared first and so destroyed last, after the final Release of the allocator.
  const tacitune::testing::ComApartment com;
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void**>(&allocator)),
            S_OK);
  // Two buffers of 4096 bytes, aligned to 1, with no prefix; GetSize on the sample must report the
  // same 4096 later.
  ALLOCATOR_PROPERTIES request{2, 4096, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  // Raises the count from the creation's 1 to 2, so the Release through the vtable further down
  // leaves the object alive.
  EXPECT_EQ(CallMethod("IUnknown::AddRef", allocator, 1) & 0xFFFFFFFF, 2u);
  EXPECT_EQ(CallMethod("IMemAllocator::SetProperties", allocator, 3, &request, &actual) & 0xFFFFFFFF, 0u);
  EXPECT_EQ(CallMethod("IMemAllocator::GetProperties", allocator, 4, &actual) & 0xFFFFFFFF, 0u);
  // Must come after SetProperties and before GetBuffer, since buffers are handed out only while
  // the allocator is committed.
  EXPECT_EQ(CallMethod("IMemAllocator::Commit", allocator, 5) & 0xFFFFFFFF, 0u);
  IMediaSample* sample = nullptr;
  // With the object in front these are five arguments, so the final 0 goes on the stack.
  EXPECT_EQ(CallMethod("IMemAllocator::GetBuffer", allocator, 7, &sample, nullptr, nullptr, 0) & 0xFFFFFFFF, 0u);
  ASSERT_NE(sample, nullptr);
  BYTE* data = nullptr;
  EXPECT_EQ(CallMethod("IMediaSample::GetPointer", sample, 3, &data) & 0xFFFFFFFF, 0u);
  EXPECT_EQ(CallMethod("IMediaSample::GetSize", sample, 4) & 0xFFFFFFFF, 4096u);
  REFERENCE_TIME start = 0, stop = 10;
  CallMethod("IMediaSample::SetTime", sample, 6, &start, &stop);
  CallMethod("IMediaSample::SetActualDataLength", sample, 12, 100);
  // Reads back the 100 set just before, which shows that the argument reached the method as well
  // as that the registers survived.
  EXPECT_EQ(CallMethod("IMediaSample::GetActualDataLength", sample, 11) & 0xFFFFFFFF, 100u);
  // Gives the buffer back before the allocator is decommitted.
  CallMethod("IMediaSample::Release", sample, 2);
  EXPECT_EQ(CallMethod("IMemAllocator::Decommit", allocator, 6) & 0xFFFFFFFF, 0u);
  CallMethod("IUnknown::Release", allocator, 2);
  // An ordinary call that drops the reference from CoCreateInstance, after the one above has
  // dropped the reference added by AddRef.
  allocator->Release();
}

}  // namespace

#endif
