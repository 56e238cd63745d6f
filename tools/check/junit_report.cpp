// The JUnit XML view: one test suite per class checked, one test case per
// check (classname: the group), failures typed by severity; skipped checks,
// known failures and failures that are not fatal are <skipped/> with why,
// so a CI system's red means what the exit status means.
#include <cstdio>

#include "tools/check/check_report.h"
#include "tools/text.h"

namespace tacitune::host::check {
namespace {

// XML 1.0 text: made printable first (control characters, which XML
// cannot carry, and bytes that are not UTF-8 spelled out), then the five
// specials escaped.
std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : Printable(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string CaseXml(const Entry& entry) {
  const CheckDefinition& check = *entry.result.check;
  const Outcome& outcome = entry.result.report.outcome;
  std::string xml = "    <testcase classname=\"" + Xml(GroupName(check.group)) + "\" name=\"" + Xml(check.id) +
                    "\" time=\"" + Seconds(entry.result.report.seconds) + "\"";
  const std::string message = "expected " + outcome.expected + "; seen " + outcome.seen;
  std::string calls;
  for (const std::string& call : entry.result.report.trace) calls += Xml(call) + "\n";
  switch (entry.verdict) {
    case Verdict::kPass:
    case Verdict::kFixed:
      return xml + "/>\n";
    case Verdict::kSkip:
      return xml + ">\n      <skipped message=\"" + Xml(outcome.why) + "\"/>\n    </testcase>\n";
    case Verdict::kKnownFailure:
      return xml + ">\n      <skipped message=\"known failure: " + Xml(message) + "\"/>\n    </testcase>\n";
    case Verdict::kFail:
      if (!entry.fatal) {
        return xml + ">\n      <skipped message=\"not fatal: " + Xml(message) + "\"/>\n    </testcase>\n";
      }
      return xml + ">\n      <failure type=\"" + SeverityName(check.severity) + "\" message=\"" + Xml(message) + "\">" +
             calls + "</failure>\n    </testcase>\n";
  }
  return xml + "/>\n";
}

}  // namespace

std::string JunitReport(const RunReport& report) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"tacitune check\">\n";
  for (const ClassReport& one : report.classes) {
    int failures = 0, skipped = 0;
    double seconds = 0;
    std::string cases;
    for (const Entry& entry : one.entries) {
      if (entry.fatal) ++failures;
      if (!entry.fatal && entry.verdict != Verdict::kPass && entry.verdict != Verdict::kFixed) ++skipped;
      seconds += entry.result.report.seconds;
      cases += CaseXml(entry);
    }
    const std::string name =
        (one.target.name.empty() ? std::string("class") : one.target.name) + " " + GuidText(one.target.clsid);
    xml += "  <testsuite name=\"" + Xml(name) + "\" tests=\"" + std::to_string(one.entries.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
           Seconds(seconds) + "\">\n" + cases + "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

}  // namespace tacitune::host::check
