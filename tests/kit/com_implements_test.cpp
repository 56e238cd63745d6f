// ComImplements against objects of one and of several interfaces: what
// QueryInterface answers for every identifier of each chain, that identity
// and counts hold, and that a destructor's paired references do not destroy
// the object twice.
#include "kit/com_implements.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/platform.h"

namespace tacitune {
namespace {

// IBaseFilter's chain (IBaseFilter, IMediaFilter, IPersist) beside a second
// interface with its own chain (IPin): the two cases a ladder gets wrong.
class Both final : public ComImplements<Both, IBaseFilter, IPin> {
 public:
  explicit Both(int* destroyed) : destroyed_(destroyed) {}
  ~Both() override { ++*destroyed_; }

  // IPersist, IMediaFilter, IBaseFilter: unused here.
  HRESULT TT_STDCALL GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Stop() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Pause() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
  // IPin: unused here.
  HRESULT TT_STDCALL Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Disconnect() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EndOfStream() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL BeginFlush() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EndFlush() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

 private:
  int* destroyed_;
};

struct Row {
  const char* name;
  const IID* iid;
  int face;  // 0: the IBaseFilter sub-object, 1: the IPin one, -1: none
};

TEST(ComImplementsTest, AnswersEveryInterfaceOfEachChainAndNothingElse) {
  int destroyed = 0;
  RefPtr<Both> object = MakeCom<Both>(&destroyed);
  ASSERT_TRUE(object);
  void* const faces[] = {static_cast<IBaseFilter*>(object.Get()), static_cast<IPin*>(object.Get())};
  ASSERT_NE(faces[0], faces[1]);
  const Row rows[] = {
      {"IUnknown", &IID_IUnknown, 0},
      {"IPersist", &IID_IPersist, 0},
      {"IMediaFilter", &IID_IMediaFilter, 0},
      {"IBaseFilter", &IID_IBaseFilter, 0},
      {"IPin", &IID_IPin, 1},
      {"IMemInputPin", &IID_IMemInputPin, -1},
      {"IEnumPins", &IID_IEnumPins, -1},
      {"IPersistStream", &IID_IPersistStream, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = object->QueryInterface(*row.iid, &out);
    if (row.face < 0) {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(object->CurrentCount(), 1);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(out, faces[row.face]);
    EXPECT_EQ(object->CurrentCount(), 2);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
  }
  EXPECT_EQ(object->QueryInterface(IID_IPin, nullptr), E_POINTER);
  EXPECT_EQ(destroyed, 0);
}

TEST(ComImplementsTest, EveryInterfaceGivesTheSameIdentity) {
  int destroyed = 0;
  RefPtr<Both> object = MakeCom<Both>(&destroyed);
  RefPtr<IUnknown> from_filter;
  RefPtr<IUnknown> from_pin;
  ASSERT_EQ(static_cast<IBaseFilter*>(object.Get())
                ->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(from_filter.Put())),
            S_OK);
  ASSERT_EQ(static_cast<IPin*>(object.Get())->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(from_pin.Put())),
            S_OK);
  EXPECT_EQ(from_filter.Get(), from_pin.Get());
  EXPECT_EQ(from_filter.Get(), object->Identity());
}

TEST(ComImplementsTest, CountsFromTheCreatorsReferenceAndDestroysOnceAtZero) {
  int destroyed = 0;
  Both* raw = nullptr;
  {
    RefPtr<Both> object = MakeCom<Both>(&destroyed);
    raw = object.Get();
    EXPECT_EQ(raw->CurrentCount(), 1);
    EXPECT_EQ(static_cast<IPin*>(raw)->AddRef(), 2u);
    EXPECT_EQ(static_cast<IBaseFilter*>(raw)->Release(), 1u);
  }
  EXPECT_EQ(destroyed, 1);
}

// Takes and drops a reference on its owner while the owner is destroyed, as
// a member releasing a peer that calls back does.
class CallsBackOnDestruction final : public ComImplements<CallsBackOnDestruction, IEnumPins> {
 public:
  explicit CallsBackOnDestruction(int* destroyed) : destroyed_(destroyed) {}
  ~CallsBackOnDestruction() override {
    AddRef();
    Release();
    ++*destroyed_;
  }
  HRESULT TT_STDCALL Next(ULONG, IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Reset() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  int* destroyed_;
};

TEST(ComImplementsTest, PairedReferencesDuringDestructionDoNotDestroyAgain) {
  int destroyed = 0;
  { RefPtr<CallsBackOnDestruction> object = MakeCom<CallsBackOnDestruction>(&destroyed); }
  EXPECT_EQ(destroyed, 1);  // twice would also be a double free under asan
}

// An object whose allocation fails, as when memory runs out.
class NeverAllocated final : public ComImplements<NeverAllocated, IEnumPins> {
 public:
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void*) noexcept {}
  HRESULT TT_STDCALL Next(ULONG, IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Reset() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Clone(IEnumPins**) override { return E_NOTIMPL; }
};

TEST(ComImplementsTest, MakeComIsEmptyWhenMemoryRunsOut) { EXPECT_FALSE(MakeCom<NeverAllocated>()); }

// An object whose last release hands it on instead of destroying it, as the
// platform allocator does while its samples are out.
class HandsOnAtLastRelease final : public ComImplements<HandsOnAtLastRelease, IEnumPins> {
 public:
  HandsOnAtLastRelease(int* handed_on, HandsOnAtLastRelease** keeper) : handed_on_(handed_on), keeper_(keeper) {}
  void Destroy() { delete this; }
  HRESULT TT_STDCALL Next(ULONG, IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Reset() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  void OnLastRelease() override {
    ++*handed_on_;
    *keeper_ = this;
  }
  int* handed_on_;
  HandsOnAtLastRelease** keeper_;
};

TEST(ComImplementsTest, TheLastReleaseCallsTheHookOnceAndDestroysNothingItself) {
  int handed_on = 0;
  HandsOnAtLastRelease* kept = nullptr;
  {
    RefPtr<HandsOnAtLastRelease> object = MakeCom<HandsOnAtLastRelease>(&handed_on, &kept);
    object->AddRef();
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(handed_on, 0);
  }
  ASSERT_EQ(handed_on, 1);
  ASSERT_NE(kept, nullptr);
  // Still alive (asan would see a use after free), its count held stable.
  EXPECT_EQ(kept->CurrentCount(), 1);
  kept->Destroy();
}

}  // namespace
}  // namespace tacitune
