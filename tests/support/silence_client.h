// The silence filter as a client of the module sees it, for the fault
// sweeps and the stress tests: creation through the module's class object,
// the connection checks, and the expected format.
#pragma once

#include <gtest/gtest.h>

#include "com/ref_ptr.h"
#include "framework/media_type.h"
#include "platform/platform.h"
#include "server/entry_points.h"
#include "server/module_class_table.h"
#include "silence/tacitune.h"
#include "tests/support/fake_input_pin.h"

namespace tacitune::testing {

inline constexpr LONG kFullBuffer = 8820;
inline constexpr REFERENCE_TIME kBufferTime = 1000000;

inline HRESULT GetSilenceFactory(RefPtr<IClassFactory>& factory) {
  return GetClassObjectFrom(ModuleClassTable(), CLSID_Tacitune, IID_IClassFactory, factory.PutVoid());
}

// A media type is the pin's fixed PCM format: 2 channels, 22,050 per second.
inline void ExpectSilenceFormat(const AM_MEDIA_TYPE& type) {
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  ASSERT_GE(type.cbFormat, 16u);
  ASSERT_NE(type.pbFormat, nullptr);
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(format->wFormatTag, 1);
  EXPECT_EQ(format->nChannels, 2);
  EXPECT_EQ(format->nSamplesPerSec, 22050u);
  EXPECT_EQ(format->wBitsPerSample, 16);
}

// `pin` is connected to `downstream`, and both sides say so.
inline void ExpectConnected(IPin* pin, FakeInputPin* downstream) {
  RefPtr<IPin> peer;
  ASSERT_EQ(pin->ConnectedTo(peer.Put()), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(downstream));
  EXPECT_EQ(downstream->Connector(), pin);
  AM_MEDIA_TYPE type{};
  const HRESULT hr = pin->ConnectionMediaType(&type);
  if (hr == E_OUTOFMEMORY) {
    // The check's own copy met the injected fault: an honest refusal.
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pbFormat, nullptr);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  ExpectSilenceFormat(type);
  ReleaseTypeContents(type);
}

// Neither side holds a connection.
inline void ExpectNotConnected(IPin* pin, FakeInputPin* downstream) {
  IPin* peer = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE type{};
  EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(downstream->Connector(), nullptr);
}

}  // namespace tacitune::testing
