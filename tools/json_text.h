// A small JSON document builder for the tool's --json output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tacitune::host {

class Json {
 public:
  static Json Null() { return Json(Kind::kNull, "null"); }
  static Json Bool(bool value) { return Json(Kind::kScalar, value ? "true" : "false"); }
  static Json Number(std::int64_t value) { return Json(Kind::kScalar, std::to_string(value)); }
  // Text in UTF-8; an invalid byte becomes U+FFFD, so the document is
  // always valid JSON.
  static Json String(std::string_view text);
  static Json OptionalString(const std::optional<std::string>& text) { return text ? String(*text) : Null(); }
  static Json Object() { return Json(Kind::kObject, {}); }
  static Json Array() { return Json(Kind::kArray, {}); }

  // Members keep the order they were added in.
  Json& Set(std::string key, Json value) {
    members_.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  Json& Push(Json value) {
    members_.emplace_back(std::string(), std::move(value));
    return *this;
  }
  // Indented by two spaces, with a final newline at the top level.
  std::string Dump() const;

 private:
  enum class Kind { kNull, kScalar, kObject, kArray };
  Json(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  void DumpTo(std::string& out, int depth) const;

  Kind kind_;
  std::string text_;
  std::vector<std::pair<std::string, Json>> members_;
};

// The quoted, escaped JSON form of UTF-8 text.
std::string JsonQuote(std::string_view text);

}  // namespace tacitune::host
