#pragma once
// A command's answer as text, for the tests that compare answers.

#include <string>

#include "app/runtime/command.hpp"
#include "core/json/writer.hpp"

namespace marlun::testing {

// The answer's text, or "ERR <error as JSON>".
inline std::string ok(const app::Answer& a) { return a ? *a : "ERR " + json::to_text(a.error()); }

// The error (a string error unquoted), or "OK <answer>".
inline std::string err(const app::Answer& a) {
  if (a) return "OK " + *a;
  return a.error().is_string() ? a.error().as_string() : json::to_text(a.error());
}

}  // namespace marlun::testing
