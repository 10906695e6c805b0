#pragma once
// Small pieces every command body uses: arguments read as the call's
// rejection, and replies written as JSON.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/runtime/dispatch.hpp"
#include "core/json/args.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun::app {

using Prepared = std::expected<CommandWork, json::Value>;

template <auto Read>
std::expected<json::read_result_t<Read>, json::Value> arg(const PreparedCall& c, std::string_view key) {
  auto r = json::read_arg<Read>(c.args, c.command, key);
  if (!r) return std::unexpected(json::Value(std::move(r.error())));
  return std::move(*r);
}

// Missing or null: nothing.
template <auto Read>
std::expected<std::optional<json::read_result_t<Read>>, json::Value> opt_arg(const PreparedCall& c,
                                                                             std::string_view key) {
  auto r = json::read_optional_arg<Read>(c.args, c.command, key);
  if (!r) return std::unexpected(json::Value(std::move(r.error())));
  return std::move(*r);
}

// A body's own error text as the call's rejection.
inline Prepared refuse_call(std::string text) { return std::unexpected(json::Value(std::move(text))); }

// A reply of one JSON value written with json::Writer.
template <class F>
Answer reply_with(F&& write) {
  json::Writer w;
  std::forward<F>(write)(w);
  return w.take();
}

inline Answer reply_value(const json::Value& v) { return json::to_text(v); }

}  // namespace marlun::app
