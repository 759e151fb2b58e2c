// SPDX-License-Identifier: MIT
// Bounded JSON: the bounds hold at their edge, a text past them is refused
// before it is built (8 MiB of "[" in a few milliseconds, not half a GiB),
// and what is not JSON says so.
#include <gtest/gtest.h>

#include <string>

#include "results/bounded_json.h"

namespace {

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string ListOf(size_t values) {
  std::string list = "[";
  for (size_t value = 0; value < values; ++value) {
    list += value == 0 ? "0" : ",0";
  }
  return list + "]";
}

TEST(BoundedJson, RefusesWhatPassesItsBoundsAndTakesWhatDoesNot) {
  const JsonBounds small{4, 10};
  struct Case {
    std::string Text;
    std::string Says;  // empty: parsed
  };
  const Case cases[] = {
      {Nested(4), ""},
      {Nested(5), "nested deeper than 4"},
      {R"({"a": {"b": {"c": [1]}}})", ""},
      {R"({"a": {"b": {"c": [{}]}}})", "nested deeper than 4"},
      {ListOf(9), ""},                                // the list and its nine
      {ListOf(10), "more than 10 values"},
      {R"({"a": 1, "b": 2, "c": 3, "d": 4})", ""},    // keys are not values
      {std::string(8 << 20, '['), "nested deeper than 4"},
      {"[1, 2", "not JSON"},
      {"[9e999999]", "not JSON"},
      {"", "not JSON"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Text.substr(0, 40));
    nlohmann::json value = "kept?";
    const std::string problem = ParseBoundedJson(test.Text, value, small);
    if (test.Says.empty()) {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(value, nlohmann::json::parse(test.Text));
    } else {
      EXPECT_NE(problem.find(test.Says), std::string::npos) << problem;
      EXPECT_TRUE(value.is_null());
    }
  }
}

}  // namespace
