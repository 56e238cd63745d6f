// A minimal concrete filter for framework tests: TestFilter (a FilterBase
// with its own filter lock and a few pins) and two scripted pins, TestPin (a
// bare PinBase of either direction) and TestOutputPin (an OutputPinBase).
//
// The pins' type behaviour, state-change answers and buffer sizing are
// scripted through PinScript; every state-change call is appended to the
// filter's call log ("<pin name>.OnActivate", ...) so tests can check the
// order across pins. Scripts are set on the test thread before use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/filter_base.h"
#include "framework/output_pin_base.h"
#include "framework/pin_base.h"
#include "platform/platform.h"

namespace tacitune::testing {

inline constexpr CLSID kTestFilterClsid{0x7e57f117, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x10}};

class TestFilter;

// What a scripted pin answers.
struct PinScript {
  // AcceptsType: the callback when set; otherwise S_OK for a type SameType
  // as one of `accepted` (every type when `accept_all`), else `refusal`.
  std::function<HRESULT(const AM_MEDIA_TYPE&)> accepts;
  std::vector<OwnedMediaType> accepted;
  bool accept_all = false;
  HRESULT refusal = S_FALSE;
  // OfferedType: `offered` in order, VFW_S_NO_MORE_ITEMS past the end;
  // a failure in `offered_failure` is answered for every position instead.
  std::vector<OwnedMediaType> offered;
  HRESULT offered_failure = S_OK;
  LONG type_list_version = 1;
  // Answers of the state changes; for a TestOutputPin, S_OK means "do what
  // OutputPinBase does" (commit, decommit).
  HRESULT activate_result = S_OK;
  HRESULT deactivate_result = S_OK;
  HRESULT run_start_result = S_OK;
  // Runs inside every state-change call, with the call's log entry.
  std::function<void(const std::string& call)> observer;
};

// Records of a scripted pin.
struct PinRecord {
  int activate_calls = 0;
  int deactivate_calls = 0;
  int run_start_calls = 0;
  REFERENCE_TIME last_run_start = 0;
  std::vector<OwnedMediaType> accepts_asked;
  std::vector<LONG> offered_asked;
  int release_peer_calls = 0;
  int finish_connection_calls = 0;
  int apply_type_calls = 0;
};

class TestPin final : public PinBase {
 public:
  TestPin(TestFilter* filter, const WCHAR* name, PIN_DIRECTION direction);

  PinScript script;
  PinRecord record;
  // FinishConnection's answer.
  HRESULT finish_result = S_OK;

  LONG TypeListVersion() override;
  HRESULT OnActivate() TT_REQUIRES(PinLock()) override;
  HRESULT OnDeactivate() TT_REQUIRES(PinLock()) override;
  HRESULT OnRunStart(REFERENCE_TIME start) TT_REQUIRES(PinLock()) override;
  HRESULT AcceptsType(const AM_MEDIA_TYPE& type) override;
  HRESULT ApplyType(const AM_MEDIA_TYPE& type) TT_REQUIRES(PinLock()) override;
  HRESULT ReleasePeer() TT_REQUIRES(PinLock()) override;
  HRESULT FinishConnection(IPin* peer) TT_REQUIRES(PinLock()) override;
  HRESULT OfferedType(LONG position, OwnedMediaType& type) override;

  HRESULT TT_STDCALL QueryId(LPWSTR* id) override;
  HRESULT TT_STDCALL EndOfStream() override { return E_UNEXPECTED; }
  HRESULT TT_STDCALL BeginFlush() override { return E_UNEXPECTED; }
  HRESULT TT_STDCALL EndFlush() override { return E_UNEXPECTED; }

 private:
  TestFilter* test_filter_;
};

class TestOutputPin final : public OutputPinBase {
 public:
  TestOutputPin(TestFilter* filter, const WCHAR* name);

  PinScript script;
  PinRecord record;

  // SizeBuffers: each call records the request it received, then runs
  // `edit_request` (when set) on it, then answers the next of
  // `size_results` (after the list: S_OK). A success also calls the
  // allocator's SetProperties and answers its result.
  std::function<void(ALLOCATOR_PROPERTIES&)> edit_request;
  std::vector<HRESULT> size_results;
  std::vector<ALLOCATOR_PROPERTIES> size_requests;
  std::vector<IMemAllocator*> sized_allocators;  // identity only
  // CreateOwnAllocator: the factory when set, else the platform's.
  std::function<HRESULT(IMemAllocator**)> own_allocator_factory;
  int create_own_allocator_calls = 0;

  LONG TypeListVersion() override;
  HRESULT OnActivate() TT_REQUIRES(PinLock()) override;
  HRESULT OnDeactivate() TT_REQUIRES(PinLock()) override;
  HRESULT OnRunStart(REFERENCE_TIME start) TT_REQUIRES(PinLock()) override;
  HRESULT AcceptsType(const AM_MEDIA_TYPE& type) override;
  HRESULT ApplyType(const AM_MEDIA_TYPE& type) TT_REQUIRES(PinLock()) override;
  HRESULT ReleasePeer() TT_REQUIRES(PinLock()) override;
  HRESULT FinishConnection(IPin* peer) TT_REQUIRES(PinLock()) override;
  HRESULT OfferedType(LONG position, OwnedMediaType& type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) TT_REQUIRES(PinLock()) override;
  HRESULT CreateOwnAllocator(IMemAllocator** allocator) TT_REQUIRES(PinLock()) override;

  HRESULT TT_STDCALL QueryId(LPWSTR* id) override;

 private:
  TestFilter* test_filter_;
};

class TestFilter final : public FilterBase {
 public:
  explicit TestFilter(IUnknown* outer = nullptr);
  ~TestFilter() override;

  // The filter owns and destroys its pins.
  TestPin* AddPin(const WCHAR* name, PIN_DIRECTION direction = PINDIR_OUTPUT);
  TestOutputPin* AddOutputPin(const WCHAR* name);

  // PinAt answers none for `index` (-1: never), as if the pin set changed.
  void SetMissingPin(LONG index) { missing_pin_ = index; }
  void SetPinSetVersion(LONG version) { pin_set_version_ = version; }
  void SetSetupRecord(const FilterSetupRecord* record) { setup_record_ = record; }
  // Counts of the virtual pin walks.
  int PinCountCalls() const { return pin_count_calls_; }

  // The state-change calls of all pins, in order.
  std::vector<std::string>& CallLog() { return call_log_; }

  LONG PinSetVersion() override;
  LONG PinCount() override;
  PinBase* PinAt(LONG index) override;
  const FilterSetupRecord* SetupRecord() override;
  HRESULT TT_STDCALL FindPin(LPCWSTR id, IPin** pin) override;

 private:
  CriticalSection lock_;
  std::vector<PinBase*> pins_;
  LONG missing_pin_ = -1;
  LONG pin_set_version_ = 1;
  const FilterSetupRecord* setup_record_ = nullptr;
  int pin_count_calls_ = 0;
  std::vector<std::string> call_log_;
};

}  // namespace tacitune::testing
