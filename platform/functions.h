// COM and Win32 functions that the system calls, under their platform names
// and signatures. On Windows they link from the system DLLs' import
// libraries (ole32, kernel32, advapi32, user32); on Linux the platform
// library exports them.
#pragma once

#include "platform/interfaces.h"
#include "platform/records.h"
#include "platform/types.h"

using LPTHREAD_START_ROUTINE = DWORD(TT_STDCALL*)(LPVOID lpThreadParameter);
using FARPROC = LONG_PTR(TT_STDCALL*)();

// ole32
TT_PLATFORM_API HRESULT TT_STDCALL CoInitialize(LPVOID pvReserved);
TT_PLATFORM_API HRESULT TT_STDCALL CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
TT_PLATFORM_API void TT_STDCALL CoUninitialize();
TT_PLATFORM_API HRESULT TT_STDCALL CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                                    REFIID riid, LPVOID* ppv);
TT_PLATFORM_API LPVOID TT_STDCALL CoTaskMemAlloc(SIZE_T cb);
TT_PLATFORM_API void TT_STDCALL CoTaskMemFree(LPVOID pv);
// Unloads in-process servers that have stayed unused for dwUnloadDelay
// milliseconds (INFINITE: the default delay; 0: at once); dwReserved is 0.
// CoFreeUnusedLibraries() is CoFreeUnusedLibrariesEx(INFINITE, 0).
TT_PLATFORM_API void TT_STDCALL CoFreeUnusedLibraries();
TT_PLATFORM_API void TT_STDCALL CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
TT_PLATFORM_API int TT_STDCALL StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// oleaut32: Automation strings, values and arrays (what the filter mapper's
// property bags hand out)
TT_PLATFORM_API BSTR TT_STDCALL SysAllocString(const OLECHAR* psz);
// Takes an explicit length, so the text may contain null characters and need not be terminated.
// The result is released with SysFreeString, not CoTaskMemFree.
TT_PLATFORM_API BSTR TT_STDCALL SysAllocStringLen(const OLECHAR* strIn, UINT ui);
TT_PLATFORM_API void TT_STDCALL SysFreeString(BSTR bstrString);
TT_PLATFORM_API UINT TT_STDCALL SysStringLen(BSTR pbstr);
// Counts bytes where SysStringLen counts characters: three 16-bit characters give 6 here and 3
// there. Neither count includes the terminator.
TT_PLATFORM_API UINT TT_STDCALL SysStringByteLen(BSTR bstr);
TT_PLATFORM_API void TT_STDCALL VariantInit(VARIANTARG* pvarg);
// Frees what the value owns according to vt and leaves it VT_EMPTY. The variant must have been
// initialised, because a random vt would make it release a random pointer.
TT_PLATFORM_API HRESULT TT_STDCALL VariantClear(VARIANTARG* pvarg);
TT_PLATFORM_API SAFEARRAY* TT_STDCALL SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Locks the array while its data pointer is in use. Pair each success with SafeArrayUnaccessData,
// or SafeArrayDestroy fails with DISP_E_ARRAYISLOCKED.
TT_PLATFORM_API HRESULT TT_STDCALL SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
TT_PLATFORM_API HRESULT TT_STDCALL SafeArrayUnaccessData(SAFEARRAY* psa);
TT_PLATFORM_API HRESULT TT_STDCALL SafeArrayDestroy(SAFEARRAY* psa);

// kernel32: modules and errors
TT_PLATFORM_API BOOL TT_STDCALL DisableThreadLibraryCalls(HMODULE hLibModule);
// A result equal to nSize means that the path was cut to fit, and 0 means failure. Check both
// before building on the path.
TT_PLATFORM_API DWORD TT_STDCALL GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
TT_PLATFORM_API HMODULE TT_STDCALL LoadLibraryA(LPCSTR lpLibFileName);
TT_PLATFORM_API HMODULE TT_STDCALL LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// Adds no reference to the module, so the handle must not be passed to FreeLibrary, unlike one
// from LoadLibraryA.
TT_PLATFORM_API HMODULE TT_STDCALL GetModuleHandleA(LPCSTR lpModuleName);
TT_PLATFORM_API HMODULE TT_STDCALL GetModuleHandleW(LPCWSTR lpModuleName);
TT_PLATFORM_API FARPROC TT_STDCALL GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
TT_PLATFORM_API BOOL TT_STDCALL FreeLibrary(HMODULE hLibModule);
// The value belongs to the calling thread and later calls may overwrite it, so read it directly
// after the failure. The registry functions return their code instead.
TT_PLATFORM_API DWORD TT_STDCALL GetLastError();
TT_PLATFORM_API void TT_STDCALL SetLastError(DWORD dwErrCode);

// kernel32: text
TT_PLATFORM_API int TT_STDCALL MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                                   LPWSTR lpWideCharStr, int cchWideChar);
// An output size of 0 asks for the needed size. An input length of -1 includes the terminator in
// the result; an explicit length adds none. For CP_UTF8 the last two arguments must be null.
TT_PLATFORM_API int TT_STDCALL WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                                   LPBOOL lpUsedDefaultChar);
TT_PLATFORM_API BOOL TT_STDCALL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);

// kernel32: critical sections (reentrant for the owning thread)
TT_PLATFORM_API void TT_STDCALL InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TT_PLATFORM_API void TT_STDCALL EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TT_PLATFORM_API void TT_STDCALL LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TT_PLATFORM_API void TT_STDCALL DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// kernel32: events, threads, waits
TT_PLATFORM_API HANDLE TT_STDCALL CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                               BOOL bInitialState, LPCSTR lpName);
TT_PLATFORM_API BOOL TT_STDCALL SetEvent(HANDLE hEvent);
TT_PLATFORM_API BOOL TT_STDCALL ResetEvent(HANDLE hEvent);
// WAIT_OBJECT_0 is 0, so success is the false value. Waiting on an auto-reset event also consumes
// its signal, which a second wait will not see.
TT_PLATFORM_API DWORD TT_STDCALL WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
TT_PLATFORM_API HANDLE TT_STDCALL CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                               LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                               DWORD dwCreationFlags, LPDWORD lpThreadId);
TT_PLATFORM_API BOOL TT_STDCALL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
TT_PLATFORM_API DWORD TT_STDCALL GetCurrentThreadId();
// Closing a thread handle gives up the handle only; the thread runs on.
TT_PLATFORM_API BOOL TT_STDCALL CloseHandle(HANDLE hObject);
TT_PLATFORM_API HANDLE TT_STDCALL CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                                   LONG lMaximumCount, LPCWSTR lpName);
TT_PLATFORM_API BOOL TT_STDCALL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
TT_PLATFORM_API DWORD TT_STDCALL TlsAlloc();
// Null is both the initial slot value and the failure result; only GetLastError tells them apart.
TT_PLATFORM_API LPVOID TT_STDCALL TlsGetValue(DWORD dwTlsIndex);
TT_PLATFORM_API BOOL TT_STDCALL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
TT_PLATFORM_API BOOL TT_STDCALL TlsFree(DWORD dwTlsIndex);
TT_PLATFORM_API SIZE_T TT_STDCALL VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);
// Works on whole pages, so neighbouring data on the same page changes protection too.
// lpflOldProtect must point to a variable, or the call fails.
TT_PLATFORM_API BOOL TT_STDCALL VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect,
                                               LPDWORD lpflOldProtect);
TT_PLATFORM_API void TT_STDCALL Sleep(DWORD dwMilliseconds);

// advapi32: the registry
TT_PLATFORM_API LONG TT_STDCALL RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
TT_PLATFORM_API LONG TT_STDCALL RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                              PHKEY phkResult);
TT_PLATFORM_API LONG TT_STDCALL RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD cbData);
// For string types cbData includes the terminator: "abc" needs 4.
TT_PLATFORM_API LONG TT_STDCALL RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                               const BYTE* lpData, DWORD cbData);
// lpcbData carries the buffer size in and the data size out, so set it again before each call.
// Stored strings may lack a terminator.
TT_PLATFORM_API LONG TT_STDCALL RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                                 LPBYTE lpData, LPDWORD lpcbData);
// lpcchName goes in as the buffer size with the terminator and comes out as the length without it,
// so reset it for each index. Deleting keys during a rising enumeration shifts the indexes and
// skips entries.
TT_PLATFORM_API LONG TT_STDCALL RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                              LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                              PFILETIME lpftLastWriteTime);
TT_PLATFORM_API LONG TT_STDCALL RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Fails on a key that still has subkeys, so a tree has to be removed from the leaves upward.
TT_PLATFORM_API LONG TT_STDCALL RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
TT_PLATFORM_API LONG TT_STDCALL RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
TT_PLATFORM_API LONG TT_STDCALL RegCloseKey(HKEY hKey);

// user32 (__cdecl, varargs). The system uses "%d", "%ls" and "CLSID\%ls";
// output is limited to 1024 bytes, as on the platform.
TT_PLATFORM_API int TT_CDECL wsprintfA(LPSTR buffer, LPCSTR format, ...);
