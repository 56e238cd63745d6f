// Each platform interface's identifier and the interface it derives from, as
// a type trait, so generic code can answer QueryInterface for a whole chain
// (asked for IMediaFilter, an IBaseFilter answers too):
//
//   InterfaceId<IPin>::kId            IID_IPin
//   InterfaceId<IBaseFilter>::Base    IMediaFilter
//
// A module's own interface adds one line beside its declaration:
//
//   TT_DECLARE_INTERFACE_ID(ISilenceLength, IUnknown, IID_ISilenceLength);
#pragma once

#include "platform/guids.h"
#include "platform/interfaces.h"

template <typename Interface>
struct InterfaceId;  // only the specializations below exist

template <>
struct InterfaceId<IUnknown> {
  using Base = void;
  static constexpr const IID& kId = IID_IUnknown;
};

#define TT_DECLARE_INTERFACE_ID(Interface, BaseInterface, Id) \
  template <>                                                 \
  struct InterfaceId<Interface> {                             \
    using Base = BaseInterface;                               \
    static constexpr const IID& kId = Id;                     \
  }

TT_DECLARE_INTERFACE_ID(IClassFactory, IUnknown, IID_IClassFactory);
TT_DECLARE_INTERFACE_ID(IPersist, IUnknown, IID_IPersist);
TT_DECLARE_INTERFACE_ID(IMediaFilter, IPersist, IID_IMediaFilter);
TT_DECLARE_INTERFACE_ID(IBaseFilter, IMediaFilter, IID_IBaseFilter);
TT_DECLARE_INTERFACE_ID(IAMovieSetup, IUnknown, IID_IAMovieSetup);
TT_DECLARE_INTERFACE_ID(IEnumPins, IUnknown, IID_IEnumPins);
TT_DECLARE_INTERFACE_ID(IEnumMediaTypes, IUnknown, IID_IEnumMediaTypes);
TT_DECLARE_INTERFACE_ID(IPin, IUnknown, IID_IPin);
TT_DECLARE_INTERFACE_ID(IQualityControl, IUnknown, IID_IQualityControl);
TT_DECLARE_INTERFACE_ID(IMemAllocator, IUnknown, IID_IMemAllocator);
TT_DECLARE_INTERFACE_ID(IMemInputPin, IUnknown, IID_IMemInputPin);
TT_DECLARE_INTERFACE_ID(IMediaSample, IUnknown, IID_IMediaSample);
TT_DECLARE_INTERFACE_ID(IReferenceClock, IUnknown, IID_IReferenceClock);
TT_DECLARE_INTERFACE_ID(IFilterGraph, IUnknown, IID_IFilterGraph);
TT_DECLARE_INTERFACE_ID(IMediaEventSink, IUnknown, IID_IMediaEventSink);
TT_DECLARE_INTERFACE_ID(IFilterMapper, IUnknown, IID_IFilterMapper);
TT_DECLARE_INTERFACE_ID(IFilterMapper2, IUnknown, IID_IFilterMapper2);
TT_DECLARE_INTERFACE_ID(IPersistStream, IPersist, IID_IPersistStream);
TT_DECLARE_INTERFACE_ID(IMoniker, IPersistStream, IID_IMoniker);
TT_DECLARE_INTERFACE_ID(IEnumMoniker, IUnknown, IID_IEnumMoniker);
TT_DECLARE_INTERFACE_ID(IBindCtx, IUnknown, IID_IBindCtx);
TT_DECLARE_INTERFACE_ID(IErrorLog, IUnknown, IID_IErrorLog);
TT_DECLARE_INTERFACE_ID(IPropertyBag, IUnknown, IID_IPropertyBag);
TT_DECLARE_INTERFACE_ID(IEnumRegFilters, IUnknown, IID_IEnumRegFilters);
