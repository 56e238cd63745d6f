#include "source/worker_thread.h"

#include "com/scoped_lock.h"

namespace tacitune {

WorkerThread::WorkerThread()
    : request_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      reply_event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

WorkerThread::~WorkerThread() {
  JoinThread();
  // The call lock goes with its member, after this body.
  if (reply_event_ != nullptr) CloseHandle(reply_event_);
  if (request_event_ != nullptr) CloseHandle(request_event_);
}

DWORD TT_STDCALL WorkerThread::StartRoutine(LPVOID self) { return static_cast<WorkerThread*>(self)->ThreadMain(); }

BOOL WorkerThread::StartThread() {
  ScopedLock hold(&call_lock_);
  if (thread_handle_.load() != nullptr) return FALSE;
  // Without both events every wait would return at once: the worker would
  // spin on a stale command and clients would read stale answers.
  if (request_event_ == nullptr || reply_event_ == nullptr) return FALSE;
  HANDLE thread = CreateThread(nullptr, 0, &WorkerThread::StartRoutine, this, 0, nullptr);
  thread_handle_.store(thread);
  return thread != nullptr ? TRUE : FALSE;
}

HRESULT WorkerThread::SendCommand(DWORD command) {
  ScopedLock hold(&call_lock_);
  if (thread_handle_.load() == nullptr) return E_FAIL;
  command_word_ = command;
  SetEvent(request_event_);
  WaitForSingleObject(reply_event_, INFINITE);
  return result_word_;
}

void WorkerThread::JoinThread() {
  HANDLE thread = thread_handle_.exchange(nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  DWORD exit_code = STILL_ACTIVE;
  if (GetExitCodeThread(thread, &exit_code) == FALSE) exit_code = STILL_ACTIVE;
  last_exit_code_.store(exit_code);
  CloseHandle(thread);
}

bool WorkerThread::HeldThreadHasEnded() const {
  HANDLE thread = thread_handle_.load();
  return thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

DWORD WorkerThread::WaitCommand() {
  WaitForSingleObject(request_event_, INFINITE);
  return command_word_;
}

BOOL WorkerThread::PollCommand(DWORD* command) {
  if (WaitForSingleObject(request_event_, 0) != WAIT_OBJECT_0) return FALSE;
  if (command != nullptr) *command = command_word_;
  return TRUE;
}

BOOL WorkerThread::AwaitCommandFor(DWORD milliseconds) {
  return WaitForSingleObject(request_event_, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void WorkerThread::SendReply(HRESULT result) {
  result_word_ = result;
  ResetEvent(request_event_);
  SetEvent(reply_event_);
}

}  // namespace tacitune
