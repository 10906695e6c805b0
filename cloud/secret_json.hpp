#pragma once
// Parsed JSON that held secrets (a token reply, a stored session, a pairing)
// is zeroed string by string before its tree goes.

#include "core/base/secret_text.hpp"
#include "core/json/value.hpp"

namespace marlun::cloud {

inline void wipe_json_strings(json::Value& v) {
  if (v.is_string()) {
    wipe_string(v.as_string());
  } else if (v.is_array()) {
    for (json::Value& item : v.as_array()) wipe_json_strings(item);
  } else if (v.is_object()) {
    for (json::Member& m : v.as_object()) wipe_json_strings(m.value);
  }
}

}  // namespace marlun::cloud
