// tacitune inspect [CLSID | MODULE]: what a graph sees of a filter.
#include <cstdio>
#include <string>
#include <vector>

#include "com/ref_ptr.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/filter_source.h"
#include "tools/host_graph.h"
#include "tools/hresult_names.h"
#include "tools/known_guids.h"
#include "tools/media_type_text.h"
#include "tools/registry_reader.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

std::string AnsweredInterfaces(IUnknown* object) {
  std::string names;
  for (const NamedGuid& entry : ProbedInterfaces()) {
    IUnknown* answer = nullptr;
    if (SUCCEEDED(object->QueryInterface(*entry.guid, reinterpret_cast<void**>(&answer))) && answer) {
      answer->Release();
      std::string name = entry.name;
      if (name.rfind("IID_", 0) == 0) name.erase(0, 4);
      names += names.empty() ? name : " " + name;
    }
  }
  return names;
}

void PrintPin(IPin* pin, int index) {
  PIN_INFO info{};
  const HRESULT info_hr = pin->QueryPinInfo(&info);
  if (SUCCEEDED(info_hr) && info.pFilter) info.pFilter->Release();
  LPWSTR id = nullptr;
  const HRESULT id_hr = pin->QueryId(&id);
  std::printf("  pin %d: \"%s\"\n", index, SUCCEEDED(info_hr) ? Narrow(info.achName).c_str() : "?");
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + string.
  std::string quoted = "\"";
  if (SUCCEEDED(id_hr)) quoted.append(Narrow(id)).append("\"");
  std::printf("    identifier: %s\n", SUCCEEDED(id_hr) ? quoted.c_str() : DescribeHresult(id_hr).c_str());
  CoTaskMemFree(id);
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (SUCCEEDED(pin->QueryDirection(&direction))) {
    std::printf("    direction:  %s\n", direction == PINDIR_OUTPUT ? "output" : "input");
  }
  std::printf("    interfaces: %s\n", AnsweredInterfaces(pin).c_str());
  RefPtr<IPin> peer;
  std::printf("    connected:  %s\n", SUCCEEDED(pin->ConnectedTo(peer.Put())) ? "yes" : "no");

  RefPtr<IEnumMediaTypes> types;
  const HRESULT enum_hr = pin->EnumMediaTypes(types.Put());
  if (FAILED(enum_hr) || !types) {
    std::printf("    media types: none (%s)\n", DescribeHresult(enum_hr).c_str());
    return;
  }
  int count = 0;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || !type) break;
    std::printf("    media type %d:\n", ++count);
    for (const std::string& line : DescribeMediaType(*type)) std::printf("      %s\n", line.c_str());
    DiscardTaskType(type);
  }
  if (count == 0) std::printf("    media types: none offered\n");
}

}  // namespace

int RunInspect(const Options& options) {
  CLSID clsid = kSilenceFilterClsid;
  std::string module_path;
  Fallback fallback = Fallback::kModuleBesideTool;
  if (!options.target.empty()) {
    if (const auto parsed = ParseGuid(options.target)) {
      clsid = *parsed;
      fallback = *parsed == kSilenceFilterClsid ? Fallback::kModuleBesideTool : Fallback::kNone;
    } else {
      module_path = options.target;
    }
  }
  CreatedFilter created;
  std::string error;
  if (FAILED(CreateFilter(clsid, module_path, fallback, &created, &error))) {
    std::fprintf(stderr, "tacitune: %s\n", error.c_str());
    return kExitFailure;
  }
  IBaseFilter* filter = created.filter.Get();

  // A graph names the filter when it joins; the registered name is the one
  // a graph-building tool would use.
  const ClassKeys keys = ReadClassKeys(clsid);
  const std::string given_name = keys.name ? *keys.name : clsid == kSilenceFilterClsid ? "Tacitune" : GuidText(clsid);
  RefPtr<HostGraph> graph;
  graph.Attach(HostGraph::Create());
  const std::u16string wide_name = Widen(given_name);
  const HRESULT join_hr = graph->AddFilter(filter, wide_name.c_str());

  FILTER_INFO info{};
  std::string reported_name = "?";
  if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
    reported_name = Narrow(info.achName);
    if (info.pGraph) info.pGraph->Release();
  }
  CLSID reported_class{};
  const HRESULT class_hr = filter->GetClassID(&reported_class);
  FILTER_STATE state = State_Stopped;
  const HRESULT state_hr = filter->GetState(0, &state);

  std::printf("Filter \"%s\"\n", reported_name.c_str());
  std::printf("  class:      %s\n",
              SUCCEEDED(class_hr) ? DescribeGuid(reported_class).c_str() : DescribeHresult(class_hr).c_str());
  std::printf("  module:     %s\n", created.origin.c_str());
  std::printf("  registered: %s\n",
              keys.server ? ("as \"" + keys.name.value_or("") + "\", " + *keys.server).c_str() : "no");
  if (FAILED(join_hr)) std::printf("  joining a graph failed: %s\n", DescribeHresult(join_hr).c_str());
  std::printf("  state:      %s\n", FAILED(state_hr)         ? DescribeHresult(state_hr).c_str()
                                    : state == State_Stopped ? "stopped"
                                    : state == State_Paused  ? "paused"
                                                             : "running");
  std::printf("  interfaces: %s\n", AnsweredInterfaces(filter).c_str());

  RefPtr<IEnumPins> pins;
  const HRESULT pins_hr = filter->EnumPins(pins.Put());
  if (FAILED(pins_hr) || !pins) {
    std::printf("  pins: cannot enumerate (%s)\n", DescribeHresult(pins_hr).c_str());
  } else {
    int index = 0;
    for (;;) {
      RefPtr<IPin> pin;
      ULONG fetched = 0;
      if (pins->Next(1, pin.Put(), &fetched) != S_OK || fetched != 1) break;
      PrintPin(pin.Get(), ++index);
    }
    if (index == 0) std::printf("  pins: none\n");
  }
  pins.Reset();

  graph->RemoveAll();
  graph.Reset();
  if (!ReleaseFilter(&created, &error)) {
    std::fprintf(stderr, "tacitune: %s\n", error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace tacitune::host
