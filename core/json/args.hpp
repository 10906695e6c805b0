#pragma once
// Looking up and reading the arguments of a command call.
//
// Every failure is the one rejection string of the call:
// "invalid args `{key}` for command `{command}`: {reason}".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/strict.hpp"
#include "core/json/value.hpp"

namespace marlun::json {

// The arguments of one call: a parsed JSON value (normally an object), or raw
// bytes when the page sent a binary payload instead.
class CommandArgs {
 public:
  explicit CommandArgs(const Value& json) : json_(&json) {}
  static CommandArgs bytes_payload() { return CommandArgs(); }

  bool is_bytes_payload() const { return json_ == nullptr; }
  const Value* json() const { return json_; }

 private:
  CommandArgs() = default;
  const Value* json_ = nullptr;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under the key. Missing (or arguments that are not an object):
// "command {} missing required key {}"; JSON null is a value like any other.
std::expected<const Value*, std::string> required_arg(const CommandArgs& args, std::string_view command,
                                                      std::string_view key);
// The value under the key, or nullptr when it is missing, null, or the
// arguments are not an object.
std::expected<const Value*, std::string> optional_arg(const CommandArgs& args, std::string_view command,
                                                      std::string_view key);

// read_arg<read_i64>(args, "list_items", "offset")
template <auto Read>
std::expected<read_result_t<Read>, std::string> read_arg(const CommandArgs& args, std::string_view command,
                                                         std::string_view key) {
  auto v = required_arg(args, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto r = Read(**v, Source());
  if (!r) return std::unexpected(invalid_args(key, command, r.error().reason));
  return std::move(*r);
}

// Missing or null: nothing.
template <auto Read>
std::expected<std::optional<read_result_t<Read>>, std::string> read_optional_arg(const CommandArgs& args,
                                                                                 std::string_view command,
                                                                                 std::string_view key) {
  auto v = optional_arg(args, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v == nullptr) return std::optional<read_result_t<Read>>{};
  auto r = Read(**v, Source());
  if (!r) return std::unexpected(invalid_args(key, command, r.error().reason));
  return std::optional<read_result_t<Read>>(std::move(*r));
}

}  // namespace marlun::json
