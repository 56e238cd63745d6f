/* A tiny Windows DLL (32-bit or 64-bit) for the PE loader's tests, built
 * without any C runtime: its entry point and TLS callback record the
 * notifications they get, in order, and its exports show what Windows code
 * sees of its thread (the TEB through %fs or %gs, the static TLS array, the
 * x87 control word), also from inside a thread's detach notifications. */
#include <stddef.h>

typedef unsigned long DWORD; /* 32 bits on both Windows targets */
typedef int BOOL;
typedef size_t ADDRESS; /* pointer-sized */

__declspec(dllimport) BOOL __stdcall DisableThreadLibraryCalls(void* module);
__declspec(dllimport) void __stdcall SetLastError(DWORD error);

static void* g_self;
static char g_log[256];
static int g_length;
static char* g_sink;

/* Rewritten in a copy of the file by a test: "refuse" makes the entry point
 * refuse DLL_PROCESS_ATTACH, and the record goes to `sink` (a host buffer)
 * from the first notification on. Volatile: read as the file has it. */
static volatile struct {
  char mark[8];
  char* sink;
} g_patch = {"attach", NULL};

static void Record(char who, DWORD reason) {
  if (g_length + 3 < (int)sizeof g_log) {
    g_log[g_length++] = who;
    g_log[g_length++] = (char)('0' + reason);
    g_log[g_length++] = ' ';
    g_log[g_length] = 0;
    if (g_sink != NULL) {
      for (int i = 0; i <= g_length; ++i) g_sink[i] = g_log[i];
    }
  }
}

/* Static TLS: a template of one word, and the index the loader assigns. */
DWORD _tls_index;
__attribute__((section(".tls$AAA"))) DWORD g_tls_start = 0;
__attribute__((section(".tls$BBB"))) DWORD g_tls_word = 0x7715AB1E;
__attribute__((section(".tls$ZZZ"))) DWORD g_tls_end = 0;

/* What the calling thread's TEB holds, as Windows code reads it. */
struct ThreadView {
  ADDRESS self;        /* %fs:0x18, %gs:0x30 */
  ADDRESS stack_base;  /* %fs:0x04, %gs:0x08 */
  ADDRESS stack_limit; /* %fs:0x08, %gs:0x10 */
  ADDRESS local;       /* the address of a local variable */
  DWORD tls_word;      /* this module's TLS word, through %fs:0x2C, %gs:0x58 */
  unsigned short x87_control;
};

__declspec(dllexport) void __stdcall ProbeThreadView(struct ThreadView* view);

enum { kProcessDetach = 0, kProcessAttach = 1, kThreadDetach = 3 };
#define ERROR_ACCESS_DENIED 5
/* Written into the detaching thread's TLS word by the entry point, so the
 * TLS callback after it and the host can tell whose copy it was. */
#define DETACH_MARK 0x0DE7AC4Eu

/* Two views: the entry point's and the TLS callback's, at a thread's
 * detach; null while no test watches. */
static struct ThreadView* g_detach_views;

static DWORD* ThisThreadsTlsWord(void) {
  ADDRESS tls_array;
#if defined(__x86_64__)
  __asm__ volatile("movq %%gs:0x58, %0" : "=r"(tls_array));
#else
  __asm__ volatile("movl %%fs:0x2C, %0" : "=r"(tls_array));
#endif
  return &((DWORD**)tls_array)[_tls_index][1];
}

static int Refuses(void) { return g_patch.mark[0] == 'r'; }

static void __stdcall TlsCallback(void* module, DWORD reason, void* reserved) {
  (void)module;
  (void)reserved;
  if (g_sink == NULL) g_sink = g_patch.sink;
  Record('T', reason);
  if (reason == kThreadDetach && g_detach_views != NULL) ProbeThreadView(&g_detach_views[1]);
}

typedef void(__stdcall* TlsCallbackType)(void*, DWORD, void*);
__attribute__((section(".rdata"))) static const TlsCallbackType g_callbacks[] = {TlsCallback, NULL};

/* IMAGE_TLS_DIRECTORY32 or IMAGE_TLS_DIRECTORY64: four addresses, two
 * 32-bit fields. */
struct TlsDirectory {
  ADDRESS start, end, index, callbacks;
  DWORD zero_fill, characteristics;
};
const struct TlsDirectory _tls_used = {
    (ADDRESS)&g_tls_start, (ADDRESS)&g_tls_end, (ADDRESS)&_tls_index, (ADDRESS)g_callbacks, 0, 0};

BOOL __stdcall ProbeEntry(void* module, DWORD reason, void* reserved) {
  (void)reserved;
  g_self = module;
  Record('E', reason);
  if (reason == kThreadDetach && g_detach_views != NULL) {
    ProbeThreadView(&g_detach_views[0]);
    *ThisThreadsTlsWord() = DETACH_MARK;
  }
  /* A refusing module leaves a last error of its own, which the load's
   * failure must replace. */
  if (Refuses() && (reason == kProcessAttach || reason == kProcessDetach)) SetLastError(ERROR_ACCESS_DENIED);
  return reason == kProcessAttach && Refuses() ? 0 : 1;
}

__declspec(dllexport) const char* ProbeLog(void) { return g_log; }

__declspec(dllexport) BOOL ProbeDisableThreadCalls(void) { return DisableThreadLibraryCalls(g_self); }

__declspec(dllexport) void __stdcall ProbeThreadView(struct ThreadView* view) {
  ADDRESS tls_array;
#if defined(__x86_64__)
  __asm__ volatile("movq %%gs:0x30, %0" : "=r"(view->self));
  __asm__ volatile("movq %%gs:0x08, %0" : "=r"(view->stack_base));
  __asm__ volatile("movq %%gs:0x10, %0" : "=r"(view->stack_limit));
  __asm__ volatile("movq %%gs:0x58, %0" : "=r"(tls_array));
#else
  __asm__ volatile("movl %%fs:0x18, %0" : "=r"(view->self));
  __asm__ volatile("movl %%fs:0x04, %0" : "=r"(view->stack_base));
  __asm__ volatile("movl %%fs:0x08, %0" : "=r"(view->stack_limit));
  __asm__ volatile("movl %%fs:0x2C, %0" : "=r"(tls_array));
#endif
  view->tls_word = ((DWORD**)tls_array)[_tls_index][1];
  view->local = (ADDRESS)&tls_array;
  __asm__ volatile("fnstcw %0" : "=m"(view->x87_control));
}

/* A thread routine for CreateThread. */
__declspec(dllexport) DWORD __stdcall ProbeThread(void* view) {
  ProbeThreadView((struct ThreadView*)view);
  return 7;
}

/* A host buffer (256 bytes) that receives the record too, so what happens
 * at unload can be read after the module is gone. */
__declspec(dllexport) void ProbeSetSink(char* sink) { g_sink = sink; }

/* Each later thread detach fills views[0] (from the entry point, which
 * then marks the thread's TLS word) and views[1] (from the TLS callback,
 * after it); null stops it. */
__declspec(dllexport) void ProbeWatchDetach(struct ThreadView* views) { g_detach_views = views; }
