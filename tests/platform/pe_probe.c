/* A tiny 32-bit Windows DLL for the PE loader's tests, built without any C
 * runtime: its entry point and TLS callback record the notifications they
 * get, in order, and its exports show what Windows code sees of its thread
 * (the TEB through %fs, the static TLS array, the x87 control word). */
#include <stddef.h>

typedef unsigned long DWORD;
typedef int BOOL;

__declspec(dllimport) BOOL __stdcall DisableThreadLibraryCalls(void* module);

static void* g_self;
static char g_log[256];
static int g_length;
static char* g_sink;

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

static void __stdcall TlsCallback(void* module, DWORD reason, void* reserved) {
  (void)module;
  (void)reserved;
  Record('T', reason);
}

typedef void(__stdcall* TlsCallbackType)(void*, DWORD, void*);
__attribute__((section(".rdata"))) static const TlsCallbackType g_callbacks[] = {TlsCallback, NULL};

struct TlsDirectory {
  DWORD start, end, index, callbacks, zero_fill, characteristics;
};
const struct TlsDirectory _tls_used = {(DWORD)&g_tls_start, (DWORD)&g_tls_end, (DWORD)&_tls_index,
                                       (DWORD)g_callbacks, 0, 0};

BOOL __stdcall ProbeEntry(void* module, DWORD reason, void* reserved) {
  (void)reserved;
  g_self = module;
  Record('E', reason);
  return 1;
}

__declspec(dllexport) const char* ProbeLog(void) { return g_log; }

__declspec(dllexport) BOOL ProbeDisableThreadCalls(void) { return DisableThreadLibraryCalls(g_self); }

/* What the calling thread's TEB holds, as Windows code reads it. */
struct ThreadView {
  DWORD self;         /* %fs:0x18 */
  DWORD stack_base;   /* %fs:0x04 */
  DWORD stack_limit;  /* %fs:0x08 */
  DWORD tls_word;     /* this module's TLS word, through %fs:0x2C */
  DWORD local;        /* the address of a local variable */
  unsigned short x87_control;
};

__declspec(dllexport) void __stdcall ProbeThreadView(struct ThreadView* view) {
  DWORD tls_array;
  __asm__ volatile("movl %%fs:0x18, %0" : "=r"(view->self));
  __asm__ volatile("movl %%fs:0x04, %0" : "=r"(view->stack_base));
  __asm__ volatile("movl %%fs:0x08, %0" : "=r"(view->stack_limit));
  __asm__ volatile("movl %%fs:0x2C, %0" : "=r"(tls_array));
  view->tls_word = ((DWORD**)tls_array)[_tls_index][1];
  view->local = (DWORD)&tls_array;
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
