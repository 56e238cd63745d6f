// The platform's COM interfaces, in the platform's vtable order.
//
// Each interface is a class of pure virtual methods only, deriving from its
// base interface, with no virtual destructor (a virtual destructor would add
// slots). Every method uses the platform's calling convention.
#pragma once

#include "platform/records.h"
#include "platform/types.h"

// Interfaces that appear only as parameter types; the module never calls
// them.
struct IEnumFilters;
// This type, IMoniker and IEnumMoniker are defined in full further down. The two mapper interfaces
// use them in parameters before that point, so the names must be declared here.
struct IEnumRegFilters;
struct IMoniker;
struct IEnumMoniker;
struct IStream;
struct IRunningObjectTable;
struct IEnumString;
struct BIND_OPTS;

// Fills vtable slots 0 to 2 of every interface derived from it. Callers reach methods by slot
// position, so inserting, removing or reordering a virtual method anywhere in a chain makes them
// call the wrong function.
struct IUnknown {
  // A successful query adds a reference that the caller must release. Asking for IUnknown must
  // give the same pointer each time, since object identity is decided by comparing those pointers.
  virtual HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG TT_STDCALL AddRef() = 0;
  // The object may be gone once this returns, so the pointer must not be used after the caller's
  // last reference is given up. The returned count is fit for diagnostics only.
  virtual ULONG TT_STDCALL Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  // A non-null pUnkOuter asks for aggregation and is valid only with a request for IUnknown. A
  // class that does not support it answers CLASS_E_NOAGGREGATION.
  virtual HRESULT TT_STDCALL CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // Keeps the server loaded while no objects exist. Each TRUE needs a matching FALSE, or the
  // module cannot be unloaded.
  virtual HRESULT TT_STDCALL LockServer(BOOL fLock) = 0;
};

// GetClassID takes slot 3, so methods of IMediaFilter start at slot 4 and those that IBaseFilter
// adds at slot 10.
struct IPersist : IUnknown {
  virtual HRESULT TT_STDCALL GetClassID(CLSID* pClassID) = 0;
};

struct IReferenceClock;
struct IEnumPins;
struct IPin;
struct IEnumMediaTypes;

struct IMediaFilter : IPersist {
  virtual HRESULT TT_STDCALL Stop() = 0;
  virtual HRESULT TT_STDCALL Pause() = 0;
  // tStart is the clock time at which stream time is zero. In 100 ns units, a sample stamped
  // 10,000,000 under a tStart of 50,000,000 is due when the clock reads 60,000,000.
  virtual HRESULT TT_STDCALL Run(REFERENCE_TIME tStart) = 0;
  // State changes may finish later than the call that began them, so this waits up to the timeout
  // for a pending one. A success code other than S_OK can mean that the change is still under way.
  virtual HRESULT TT_STDCALL GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  virtual HRESULT TT_STDCALL SetSyncSource(IReferenceClock* pClock) = 0;
  // The returned clock carries a reference for the caller; a filter without a clock gives null.
  virtual HRESULT TT_STDCALL GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT TT_STDCALL EnumPins(IEnumPins** ppEnum) = 0;
  // Id is the text that IPin::QueryId gives, which need not be the pin's display name. A found pin
  // is returned with a reference.
  virtual HRESULT TT_STDCALL FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  // The graph pointer inside the filled record is reference-counted, so the caller must release it
  // when it is not null.
  virtual HRESULT TT_STDCALL QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // A null pGraph tells the filter that it is leaving the graph. The filter keeps the graph
  // pointer without a reference, because the graph already holds the filter and a cycle would keep
  // both alive.
  virtual HRESULT TT_STDCALL JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT TT_STDCALL QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

struct IAMovieSetup : IUnknown {
  virtual HRESULT TT_STDCALL Register() = 0;
  virtual HRESULT TT_STDCALL Unregister() = 0;
};

struct IEnumPins : IUnknown {
  // S_OK means that all cPins entries were filled. Asking for 3 with 2 left gives S_FALSE and a
  // count of 2, and those 2 pins still have to be released. pcFetched may be null only when cPins
  // is 1.
  virtual HRESULT TT_STDCALL Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT TT_STDCALL Skip(ULONG cPins) = 0;
  virtual HRESULT TT_STDCALL Reset() = 0;
  virtual HRESULT TT_STDCALL Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
  // Each returned media type belongs to the caller, who frees its format block and any attached
  // object before the structure itself. Freeing only the structure leaks the rest.
  virtual HRESULT TT_STDCALL Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT TT_STDCALL Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT TT_STDCALL Reset() = 0;
  virtual HRESULT TT_STDCALL Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IPin : IUnknown {
  // Called on the output pin, which settles the media type and then calls ReceiveConnection on the
  // input pin. A null or partial pmt leaves the missing details to the two pins.
  virtual HRESULT TT_STDCALL Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT TT_STDCALL ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks only this pin's side of the connection. It has to be called on the peer too, or the
  // peer goes on holding a reference to this pin.
  virtual HRESULT TT_STDCALL Disconnect() = 0;
  virtual HRESULT TT_STDCALL ConnectedTo(IPin** pPin) = 0;
  // Fills a structure that the caller provides, but the format block inside is newly allocated and
  // must be freed by the caller.
  virtual HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  // The filter pointer in the result carries a reference, so reading just the name or direction
  // still obliges the caller to release it.
  virtual HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  virtual HRESULT TT_STDCALL QueryId(LPWSTR* Id) = 0;
  virtual HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  // E_NOTIMPL is a meaningful answer here: it says that each input pin feeds all the output pins.
  virtual HRESULT TT_STDCALL QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // Belongs to the data stream, so it must follow the last Receive in order. Overtaking queued
  // samples would cut off the end of the stream.
  virtual HRESULT TT_STDCALL EndOfStream() = 0;
  // Travels downstream outside the data stream, so that it can free a streaming thread blocked in
  // Receive or GetBuffer. Samples are refused from here until EndFlush.
  virtual HRESULT TT_STDCALL BeginFlush() = 0;
  virtual HRESULT TT_STDCALL EndFlush() = 0;
  // Sample times that follow are relative to tStart, so this has to arrive before the first sample
  // of the segment.
  virtual HRESULT TT_STDCALL NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IQualityControl : IUnknown {
  // Quality is passed by value, so its size and layout are part of the calling convention and must
  // match the platform's record exactly.
  virtual HRESULT TT_STDCALL Notify(IBaseFilter* pSelf, Quality q) = 0;
  virtual HRESULT TT_STDCALL SetSink(IQualityControl* piqc) = 0;
};

struct IMediaSample;

struct IMemAllocator : IUnknown {
  // The allocator may grant other values than those requested, so the caller must check pActual
  // before relying on a buffer size or count. It is called while the allocator is decommitted and
  // no buffers are outstanding.
  virtual HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT TT_STDCALL Commit() = 0;
  // Makes waiting and later GetBuffer calls fail, which lets a streaming thread end. Buffers still
  // held downstream stay valid until their samples are released.
  virtual HRESULT TT_STDCALL Decommit() = 0;
  virtual HRESULT TT_STDCALL GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                       DWORD dwFlags) = 0;
  // Called by the sample when its last reference goes, to return it to the free list. Users of a
  // sample call Release on it instead.
  virtual HRESULT TT_STDCALL ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT TT_STDCALL GetAllocator(IMemAllocator** ppAllocator) = 0;
  // Tells the input pin which allocator the output pin has chosen. With bReadOnly set, the
  // receiver must not change the buffers in place, since others may be reading them.
  virtual HRESULT TT_STDCALL NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT TT_STDCALL GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // S_FALSE is a success code that tells the sender to stop sending, so SUCCEEDED alone is not
  // enough. A pin that keeps the sample after returning must add its own reference.
  virtual HRESULT TT_STDCALL Receive(IMediaSample* pSample) = 0;
  // nSamplesProcessed tells how far it got: a failure at the third of 5 samples reports 2.
  virtual HRESULT TT_STDCALL ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  virtual HRESULT TT_STDCALL ReceiveCanBlock() = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT TT_STDCALL GetPointer(BYTE** ppBuffer) = 0;
  // Gives the capacity of the buffer, while GetActualDataLength gives the valid bytes in it.
  // Reading up to the capacity would take in stale data.
  virtual LONG TT_STDCALL GetSize() = 0;
  // May succeed with VFW_S_NO_STOP_TIME, when only the start is real, or fail with
  // VFW_E_SAMPLE_TIME_NOT_SET, when neither value may be used.
  virtual HRESULT TT_STDCALL GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT TT_STDCALL SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // Answers with S_OK or S_FALSE, both of which pass SUCCEEDED; compare with S_OK. IsPreroll and
  // IsDiscontinuity work the same way.
  virtual HRESULT TT_STDCALL IsSyncPoint() = 0;
  virtual HRESULT TT_STDCALL SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT TT_STDCALL IsPreroll() = 0;
  virtual HRESULT TT_STDCALL SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG TT_STDCALL GetActualDataLength() = 0;
  virtual HRESULT TT_STDCALL SetActualDataLength(LONG length) = 0;
  // S_FALSE with a null pointer means that the format has not changed since the previous sample.
  // Otherwise the caller owns the returned type and must free it.
  virtual HRESULT TT_STDCALL GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT TT_STDCALL SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT TT_STDCALL IsDiscontinuity() = 0;
  virtual HRESULT TT_STDCALL SetDiscontinuity(BOOL bDiscontinuity) = 0;
  virtual HRESULT TT_STDCALL GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT TT_STDCALL SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

struct IReferenceClock : IUnknown {
  virtual HRESULT TT_STDCALL GetTime(REFERENCE_TIME* pTime) = 0;
  // Signals the event once, when the clock reaches baseTime + streamTime. The cookie is needed to
  // cancel the request through Unadvise before then.
  virtual HRESULT TT_STDCALL AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                        DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT TT_STDCALL AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                            DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT TT_STDCALL Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT TT_STDCALL AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT TT_STDCALL RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT TT_STDCALL EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT TT_STDCALL FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  virtual HRESULT TT_STDCALL ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT TT_STDCALL Reconnect(IPin* ppin) = 0;
  // Acts on the given pin only, so taking a connection apart needs one call for each of its two
  // pins.
  virtual HRESULT TT_STDCALL Disconnect(IPin* ppin) = 0;
  virtual HRESULT TT_STDCALL SetDefaultSyncSource() = 0;
};

struct IMediaEventSink : IUnknown {
  virtual HRESULT TT_STDCALL Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

// CLSIDs are passed by value in every method of this interface.
struct IFilterMapper : IUnknown {
  virtual HRESULT TT_STDCALL RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) = 0;
  virtual HRESULT TT_STDCALL RegisterFilterInstance(CLSID clsid, LPCWSTR Name, CLSID* MRId) = 0;
  // The filter must already be registered, and the pin must exist before RegisterPinType adds
  // types to it, because each later call looks up its parent by CLSID and pin name.
  virtual HRESULT TT_STDCALL RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                                         BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) = 0;
  virtual HRESULT TT_STDCALL RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                             CLSID clsSubType) = 0;
  virtual HRESULT TT_STDCALL UnregisterFilter(CLSID Filter) = 0;
  virtual HRESULT TT_STDCALL UnregisterFilterInstance(CLSID MRId) = 0;
  virtual HRESULT TT_STDCALL UnregisterPin(CLSID Filter, LPCWSTR Name) = 0;
  virtual HRESULT TT_STDCALL EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded,
                                                 CLSID clsInMaj, CLSID clsInSub, BOOL bRender, BOOL bOutputNeeded,
                                                 CLSID clsOutMaj, CLSID clsOutSub) = 0;
};

struct IFilterMapper2 : IUnknown {
  virtual HRESULT TT_STDCALL CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
  virtual HRESULT TT_STDCALL UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
  virtual HRESULT TT_STDCALL RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                            const REGFILTER2* prf2) = 0;
  // Types are given as pairs of major type and subtype, so pInputTypes holds twice cInputTypes
  // GUIDs: a count of 2 means 4 GUIDs. pOutputTypes follows the same rule.
  virtual HRESULT TT_STDCALL EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                                 BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                                 const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                                 BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                                 const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;
};

// The filter mapper's enumeration: IFilterMapper2 hands out monikers, each
// of which binds to the filter's property bag or creates the filter;
// IFilterMapper hands out REGFILTER records.
struct IBindCtx;

struct IPersistStream : IPersist {
  // S_OK means changed and S_FALSE unchanged, so SUCCEEDED cannot answer the question.
  virtual HRESULT TT_STDCALL IsDirty() = 0;
  virtual HRESULT TT_STDCALL Load(IStream* pStm) = 0;
  virtual HRESULT TT_STDCALL Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT TT_STDCALL GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IMoniker : IPersistStream {
  // For a filter's moniker this creates the filter, while BindToStorage opens its property bag.
  // Reading a name or other property through the bag avoids loading the filter's module.
  virtual HRESULT TT_STDCALL BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) = 0;
  virtual HRESULT TT_STDCALL BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
  virtual HRESULT TT_STDCALL Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                    IMoniker** ppmkReduced) = 0;
  virtual HRESULT TT_STDCALL ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) = 0;
  virtual HRESULT TT_STDCALL Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
  virtual HRESULT TT_STDCALL IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT TT_STDCALL Hash(DWORD* pdwHash) = 0;
  virtual HRESULT TT_STDCALL IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) = 0;
  virtual HRESULT TT_STDCALL GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) = 0;
  virtual HRESULT TT_STDCALL Inverse(IMoniker** ppmk) = 0;
  virtual HRESULT TT_STDCALL CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
  virtual HRESULT TT_STDCALL RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
  // The returned string is allocated for the caller, who frees it with CoTaskMemFree.
  virtual HRESULT TT_STDCALL GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
  virtual HRESULT TT_STDCALL ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName,
                                              ULONG* pchEaten, IMoniker** ppmkOut) = 0;
  virtual HRESULT TT_STDCALL IsSystemMoniker(DWORD* pdwMksys) = 0;
};

struct IEnumMoniker : IUnknown {
  virtual HRESULT TT_STDCALL Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT TT_STDCALL Skip(ULONG celt) = 0;
  virtual HRESULT TT_STDCALL Reset() = 0;
  virtual HRESULT TT_STDCALL Clone(IEnumMoniker** ppenum) = 0;
};

// Only ever passed to IMoniker methods (as null, in the mapper's use).
struct IBindCtx : IUnknown {
  virtual HRESULT TT_STDCALL RegisterObjectBound(IUnknown* punk) = 0;
  virtual HRESULT TT_STDCALL RevokeObjectBound(IUnknown* punk) = 0;
  virtual HRESULT TT_STDCALL ReleaseBoundObjects() = 0;
  virtual HRESULT TT_STDCALL SetBindOptions(BIND_OPTS* pbindopts) = 0;
  virtual HRESULT TT_STDCALL GetBindOptions(BIND_OPTS* pbindopts) = 0;
  virtual HRESULT TT_STDCALL GetRunningObjectTable(IRunningObjectTable** pprot) = 0;
  virtual HRESULT TT_STDCALL RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) = 0;
  virtual HRESULT TT_STDCALL GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) = 0;
  virtual HRESULT TT_STDCALL EnumObjectParam(IEnumString** ppenum) = 0;
  virtual HRESULT TT_STDCALL RevokeObjectParam(LPOLESTR pszKey) = 0;
};

struct IErrorLog : IUnknown {
  virtual HRESULT TT_STDCALL AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;
};

struct IPropertyBag : IUnknown {
  // pVar is input as well as output: its vt names the wanted type, with VT_EMPTY accepting the
  // stored one. Initialise it before the call and clear it afterwards, since a returned string or
  // array belongs to the caller.
  virtual HRESULT TT_STDCALL Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT TT_STDCALL Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

struct IEnumRegFilters : IUnknown {
  // Hands out allocated records rather than interface pointers, so the caller frees each with
  // CoTaskMemFree and has nothing to release.
  virtual HRESULT TT_STDCALL Next(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) = 0;
  virtual HRESULT TT_STDCALL Skip(ULONG cFilters) = 0;
  virtual HRESULT TT_STDCALL Reset() = 0;
  virtual HRESULT TT_STDCALL Clone(IEnumRegFilters** ppEnum) = 0;
};
