#pragma once
// The library registry document `libraries.json` as its loader reads it:
// the current library's path and the registered libraries in list order.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::records {

struct Registry {
  struct Entry {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::optional<std::filesystem::path> current;
  std::vector<Entry> libraries;
  friend bool operator==(const Registry&, const Registry&) = default;
};

// A JSON string taken as a path ("path string" when it is not one).
json::Decoded<std::filesystem::path> read_path_string(const json::Value& v, const json::Source& src);
json::Decoded<Registry::Entry> deserialize_registry_entry(const json::Value& v, const json::Source& src);
json::Decoded<Registry> deserialize_registry(const json::Value& v, const json::Source& src);
// The whole file text: one document, white space around it and nothing else.
// A repeated key fails; failures carry their line and column.
json::Decoded<Registry> registry_from_json_text(std::string_view text);

}  // namespace marlun::records
