/*
 * Finds a command's argument by key and words each failure as the call's single rejection string.
 * Both lookups turn away a bytes payload first, because json() is null for one.
 */
#include "core/json/args.hpp"

#include <fmt/format.h>

namespace marlun::json {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

}  // namespace

std::expected<const Value*, std::string> required_arg(const CommandArgs& args, std::string_view command,
                                                      std::string_view key) {
  if (args.is_bytes_payload()) return std::unexpected(invalid_args(key, command, bytes_payload_reason(command, key)));
  const Value* v = args.json()->find(key);
  // The reason names command and key again: key `id` of command `open` gives "invalid args `id`
  // for command `open`: command open missing required key id".
  if (v == nullptr)
    return std::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  return v;
}

std::expected<const Value*, std::string> optional_arg(const CommandArgs& args, std::string_view command,
                                                      std::string_view key) {
  if (args.is_bytes_payload()) return std::unexpected(invalid_args(key, command, bytes_payload_reason(command, key)));
  const Value* v = args.json()->find(key);
  // Success can hold a null pointer here, so callers test for the error first and then the pointer
  // before dereferencing.
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

}  // namespace marlun::json
