/*
 * Gives a check its access to the module under test and reports what it does, line by line, to the
 * runner. Each step builds on the one before: NewFilter asks ClassObject for a factory, and
 * ClassObject asks Module for the loaded module, so a failure lower down comes back through the
 * same Result. Calls into the module go through Do, which writes a line before and after, while
 * the Expect functions turn a returned HRESULT into a failed Outcome or nothing.
 */
#include "tools/check/check_probe.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "tools/hresult_names.h"

namespace tacitune::host::check {
namespace {

// A pipe may take only part of the text, so the loop goes on from `done`; an interrupted write is
// tried again.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the runner is gone; nothing to tell
    done += static_cast<size_t>(n);
  }
}

// The reader splits records at line breaks and the outcome's fields at tabs, so a raw one inside a
// text would break a record apart.
std::string Flat(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return flat;
}

}  // namespace

std::string ResultText(HRESULT hr) {
  const std::string name = HresultName(hr);
  return name.empty() ? DescribeHresult(hr) : name;
}

void Trace::Line(char kind, std::string_view text) {
  if (fd_ < 0) return;
  WriteAll(fd_, std::string(1, kind) + Flat(text) + "\n");
}

// The three tabs are written even when fields are empty, because the reader tells the fields apart
// by position alone.
void Trace::Finish(const Outcome& outcome) {
  if (fd_ < 0) return;
  WriteAll(fd_, std::string("O") + StatusName(outcome.status) + "\t" + Flat(outcome.expected) + "\t" +
                    Flat(outcome.seen) + "\t" + Flat(outcome.why) + "\n");
}

Probe::~Probe() = default;

void Probe::Note(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Notes longer than 511 characters are cut to fit the buffer.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  trace_.Note(buffer);
}

Result<client::ModuleClient*> Probe::Module() {
  if (module_) return module_.get();
  // A failed load is remembered as well: later calls get the same failure without a second attempt
  // or more trace lines.
  if (load_failure_) return *load_failure_;
  trace_.Begin("LoadLibraryA(module)");
  auto loaded = client::ModuleClient::Open(target_.module_path, ResultText);
  trace_.End(loaded ? "loaded" : "failed");
  if (!loaded) {
    load_failure_ = loaded.Error();
    return loaded.TakeError();
  }
  module_ = loaded.Take();
  return module_.get();
}

Result<RefPtr<IClassFactory>> Probe::ClassObject() {
  auto module = Module();
  if (!module) return module.TakeError();
  if (!(*module)->Entries().get_class_object) return Fail(0, "the module does not export DllGetClassObject");
  RefPtr<IClassFactory> factory;
  const HRESULT hr = Do("DllGetClassObject(clsid, IID_IClassFactory, &factory)", [&] {
    return (*module)->Entries().get_class_object(target_.clsid, IID_IClassFactory, factory.PutVoid());
  });
  if (FAILED(hr)) return Fail(hr, "DllGetClassObject failed: %s", ResultText(hr).c_str());
  // A success code does not prove that a pointer was stored, so the null case gets its own failure
  // before a caller can use it.
  if (!factory) return Fail(E_POINTER, "DllGetClassObject succeeded without a class object");
  return factory;
}

Result<RefPtr<IBaseFilter>> Probe::NewFilter() {
  auto factory = ClassObject();
  if (!factory) return factory.TakeError();
  RefPtr<IBaseFilter> filter;
  const HRESULT hr = Do("factory->CreateInstance(nullptr, IID_IBaseFilter, &filter)",
                        [&] { return (*factory)->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()); });
  if (FAILED(hr)) return Fail(hr, "CreateInstance failed: %s", ResultText(hr).c_str());
  if (!filter) return Fail(E_POINTER, "CreateInstance succeeded without an object");
  return filter;
}

Result<std::vector<RefPtr<IPin>>> Probe::Pins(IBaseFilter* filter) {
  RefPtr<IEnumPins> pins;
  HRESULT hr = TT_DO(*this, filter->EnumPins(pins.Put()));
  if (FAILED(hr) || !pins) return Fail(hr, "EnumPins failed: %s", ResultText(hr).c_str());
  std::vector<RefPtr<IPin>> all;
  // Bounded: a filter that never says S_FALSE is not followed forever.
  for (int i = 0; i < 64; ++i) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    hr = TT_DO(*this, pins->Next(1, &pin, &fetched));
    // Whatever is not S_OK with exactly one pin ends the list, and the pins gathered so far are
    // returned.
    if (hr != S_OK || fetched != 1 || !pin) break;
    all.emplace_back().Attach(pin);
  }
  return all;
}

std::optional<Outcome> ExpectResult(std::string_view call, HRESULT seen, HRESULT want) {
  // The codes must be equal: S_FALSE does not satisfy a wanted S_OK, though both are successes.
  if (seen == want) return std::nullopt;
  return Failed(std::string(call) + " returns " + ResultText(want),
                std::string(call) + " returned " + ResultText(seen));
}

std::optional<Outcome> ExpectFailure(std::string_view call, HRESULT seen, std::string_view allowed) {
  // Tests only for failure; `allowed` goes into the message and is not compared with the code.
  if (FAILED(seen)) return std::nullopt;
  return Failed(std::string(call) + " fails (" + std::string(allowed) + ")",
                std::string(call) + " returned " + ResultText(seen));
}

}  // namespace tacitune::host::check
