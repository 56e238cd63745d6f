// The JSON view; its members and their order are documented in
// docs/check.md. Later versions may add members but not change these.
#include "tools/check/check_report.h"
#include "tools/json_text.h"
#include "tools/text.h"

namespace tacitune::host::check {
namespace {

// Writes an empty text as null, so a reader can tell an absent name or reason from a given one.
Json OptionalText(const std::string& text) { return text.empty() ? Json::Null() : Json::String(text); }

// Turns one entry into its object. entry.result.check is dereferenced at once and must not be
// null.
Json CheckJson(const Entry& entry) {
  const CheckDefinition& check = *entry.result.check;
  const Outcome& outcome = entry.result.report.outcome;
  Json trace = Json::Array();
  for (const std::string& call : entry.result.report.trace) trace.Push(Json::String(call));
  Json json = Json::Object();
  // expected and seen follow the outcome's status, not the verdict: they are filled whenever the
  // check itself reports a failure, whatever verdict the entry carries, and are null otherwise.
  // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s gives 13.1 and so 13,
  // while 0.0004 s gives 0.9 and so 0.
  json.Set("id", Json::String(check.id))
      .Set("group", Json::String(GroupName(check.group)))
      .Set("severity", Json::String(SeverityName(check.severity)))
      .Set("rule", Json::String(check.rule))
      .Set("status", Json::String(VerdictName(entry.verdict)))
      .Set("fatal", Json::Bool(entry.fatal))
      .Set("expected", outcome.status == Status::kFail ? Json::String(outcome.expected) : Json::Null())
      .Set("seen", outcome.status == Status::kFail ? Json::String(outcome.seen) : Json::Null())
      .Set("skip_reason", outcome.status == Status::kSkip ? OptionalText(outcome.why) : Json::Null())
      .Set("milliseconds", Json::Number(static_cast<std::int64_t>(entry.result.report.seconds * 1000 + 0.5)))
      .Set("calls", std::move(trace));
  return json;
}

}  // namespace

std::string JsonReport(const RunReport& report) {
  Json classes = Json::Array();
  for (const ClassReport& one : report.classes) {
    Json checks = Json::Array();
    for (const Entry& entry : one.entries) checks.Push(CheckJson(entry));
    Json json = Json::Object();
    // The name is optional, so the class id is what identifies a class to a reader.
    json.Set("clsid", Json::String(GuidText(one.target.clsid)))
        .Set("name", OptionalText(one.target.name))
        .Set("checks", std::move(checks));
    classes.Push(std::move(json));
  }
  const Summary s = Summarize(report);
  Json summary = Json::Object();
  summary.Set("total", Json::Number(s.total))
      .Set("passed", Json::Number(s.passed))
      .Set("failed", Json::Number(s.failed))
      .Set("failed_critical", Json::Number(s.failed_critical))
      .Set("failed_warning", Json::Number(s.failed_warning))
      .Set("skipped", Json::Number(s.skipped))
      .Set("known_failures", Json::Number(s.known_failures))
      .Set("fixed", Json::Number(s.fixed))
      .Set("fatal", Json::Number(s.fatal));
  Json document = Json::Object();
  // The result depends on fatal entries alone: with failed at 3 and fatal at 0 it is still a pass.
  // word_size is the pointer size of the program writing the report, in bits: 8 bytes give 64.
  document.Set("schema", Json::Number(1))
      .Set("module", Json::String(report.module_path))
      .Set("word_size", Json::Number(static_cast<std::int64_t>(sizeof(void*) * 8)))
      .Set("fatal_severity", Json::String(SeverityName(report.fatal)))
      .Set("expect_file", OptionalText(report.expect_file))
      .Set("classes", std::move(classes))
      .Set("summary", std::move(summary))
      .Set("result", Json::String(s.fatal > 0 ? "fail" : "pass"));
  return document.Dump();
}

}  // namespace tacitune::host::check
