// Probe: what a check works with inside its own process: the module and the
// class under check, and the trace of the calls it makes, which goes to the
// runner as each call begins and returns, so a check that hangs or crashes
// still leaves the calls that led there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/module_client.h"
#include "kit/ref_ptr.h"
#include "kit/result.h"
#include "platform/interfaces.h"
#include "tools/check/check_outcome.h"

namespace tacitune::host::check {

// The class a run checks: where its module is and which class it is.
struct Target {
  std::string module_path;
  CLSID clsid{};
  std::string name;  // as registered; empty when unknown
};

// The calls of one check, as lines on a file descriptor (the runner's pipe):
// "C<call>" when a call begins, "R<result>" when it returns, "N<note>", and
// last "O<status>\t<expected>\t<seen>\t<why>". Line breaks and tabs inside a
// text are written as spaces.
class Trace {
 public:
  explicit Trace(int fd) : fd_(fd) {}
  void Begin(std::string_view call) { Line('C', call); }
  void End(std::string_view result) { Line('R', result); }
  void Note(std::string_view text) { Line('N', text); }
  void Finish(const Outcome& outcome);

 private:
  void Line(char kind, std::string_view text);
  int fd_;
};

std::string ResultText(HRESULT hr);

class Probe {
 public:
  Probe(const Target& target, Trace& trace) : target_(target), trace_(trace) {}
  ~Probe();

  const Target& target() const { return target_; }
  Trace& trace() { return trace_; }

  // The module, loaded on first use.
  Result<client::ModuleClient*> Module();
  // The class object of the target's class, asked for IClassFactory.
  Result<RefPtr<IClassFactory>> ClassObject();
  // A new filter of the target's class through its class object.
  Result<RefPtr<IBaseFilter>> NewFilter();
  // Every pin of `filter`, in the enumerator's order.
  Result<std::vector<RefPtr<IPin>>> Pins(IBaseFilter* filter);

  // Runs `call`, recording `text` before and its result after. HRESULTs
  // are shown by name, counts as numbers, truths as yes or no.
  template <typename Call>
  auto Do(std::string_view text, Call&& call) -> decltype(call()) {
    trace_.Begin(text);
    using Returned = decltype(call());
    if constexpr (std::is_void_v<Returned>) {
      call();
      trace_.End("");
    } else {
      Returned result = call();
      if constexpr (std::is_same_v<Returned, HRESULT>) {
        trace_.End(ResultText(result));
      } else if constexpr (std::is_same_v<Returned, bool>) {
        trace_.End(result ? "yes" : "no");
      } else if constexpr (std::is_integral_v<Returned>) {
        trace_.End(std::to_string(result));
      } else {
        trace_.End("");
      }
      return result;
    }
  }
  [[gnu::format(printf, 2, 3)]] void Note(const char* format, ...);

 private:
  const Target& target_;
  Trace& trace_;
  std::unique_ptr<client::ModuleClient> module_;
  std::optional<Failure> load_failure_;
};

// The call's text as the trace shows it: the expression as written.
#define TT_DO(probe, expression) (probe).Do(#expression, [&] { return (expression); })

// A failure unless `seen` is `want`.
std::optional<Outcome> ExpectResult(std::string_view call, HRESULT seen, HRESULT want);
// The same for a check that allows any of several answers (a refusal
// whose code the rule leaves open): `allowed` names them for the message.
std::optional<Outcome> ExpectFailure(std::string_view call, HRESULT seen, std::string_view allowed);

}  // namespace tacitune::host::check
