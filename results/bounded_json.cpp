// SPDX-License-Identifier: MIT
// A first pass reads the text as events alone (nlohmann's SAX interface),
// building nothing: it counts values and depth and stops at the first
// bound passed or the first syntax error. Only a text within every bound is
// then parsed into a value. (The parser's own callback, which could count
// in one pass, walks a container's every element at each element's end:
// quadratic in a list of objects.)
#include "results/bounded_json.h"

namespace {

class BoundsCheck {
 public:
  using json = nlohmann::json;
  explicit BoundsCheck(const JsonBounds& bounds) : bounds_(bounds) {}

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(json::number_integer_t) { return Value(); }
  bool number_unsigned(json::number_unsigned_t) { return Value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return Value(); }
  bool string(json::string_t&) { return Value(); }
  bool binary(json::binary_t&) { return Value(); }
  bool key(json::string_t&) { return true; }
  bool start_object(size_t) { return Open(); }
  bool start_array(size_t) { return Open(); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    problem_ = std::string("not JSON: ") + error.what();
    return false;
  }

  const std::string& Problem() const { return problem_; }

 private:
  bool Value() {
    if (++values_ > bounds_.Values) {
      problem_ = "more than " + std::to_string(bounds_.Values) + " values";
      return false;
    }
    return true;
  }
  bool Open() {
    if (++depth_ > bounds_.Depth) {
      problem_ = "nested deeper than " + std::to_string(bounds_.Depth);
      return false;
    }
    return Value();
  }
  bool Close() {
    --depth_;
    return true;
  }

  const JsonBounds& bounds_;
  size_t values_ = 0;
  size_t depth_ = 0;
  std::string problem_;
};

}  // namespace

std::string ParseBoundedJson(const std::string& text, nlohmann::json& value, const JsonBounds& bounds) {
  value = nullptr;
  BoundsCheck check(bounds);
  if (!nlohmann::json::sax_parse(text, &check)) {
    return check.Problem().empty() ? "not JSON" : check.Problem();
  }
  value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? (value = nullptr, "not JSON") : "";
}
