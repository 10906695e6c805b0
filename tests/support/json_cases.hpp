#pragma once
// Helpers for tables of (JSON text, expected outcome) against the strict readers.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json/strict.hpp"
#include "core/json/value.hpp"

namespace marlun::testing {

// The value of a JSON text, parsed as command arguments are.
inline json::Value parse_json(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) {
    ADD_FAILURE() << "test input does not parse: " << text << ": " << v.error().display();
    return {};
  }
  return *v;
}

// The failure text of reading `text` with `read`, or "accepted".
template <class Read>
std::string failure_of(Read read, std::string_view text) {
  auto r = read(parse_json(text), json::Source());
  if (r) return "accepted";
  return r.error().display();
}

// The record read from `text`; a failure fails the test.
template <class Read>
auto accepted(Read read, std::string_view text) {
  auto r = read(parse_json(text), json::Source());
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? std::string() : r.error().display());
  using T = typename decltype(r)::value_type;
  return r ? std::move(*r) : T{};
}

struct FailureCase {
  std::string_view input;
  std::string_view failure;
};

template <class Read>
void expect_failures(Read read, std::initializer_list<FailureCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(failure_of(read, c.input), c.failure) << "input: " << c.input;
}

}  // namespace marlun::testing
