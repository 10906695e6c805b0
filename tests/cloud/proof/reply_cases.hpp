#pragma once
// Tables of (reply text, outcome) for the proofing records.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/proof/reply.hpp"

namespace marlun::testing {

// "ok", or the reader's message with its place.
template <class T>
std::string reply_outcome(std::string_view text) {
  auto r = proof::read_reply<T>(text);
  return r ? std::string("ok") : r.error().display();
}

struct ReplyCase {
  std::string text;
  std::string outcome;
};

template <class T>
void expect_replies(const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(reply_outcome<T>(c.text), c.outcome) << c.text;
}

// The record read from `text`; a failure fails the test.
template <class T>
T read_ok(std::string_view text) {
  auto r = proof::read_reply<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? std::string() : r.error().display());
  return r ? std::move(*r) : T{};
}

// Lines joined by line feeds, so that a failure's place is a line of the table.
inline std::string lines(const std::vector<std::string>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out += rows[i];
  }
  return out;
}

// `depth` arrays, each holding the next.
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace marlun::testing
