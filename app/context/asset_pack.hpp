#pragma once
// Build-time half of the embedded front end: compressing a built front-end
// folder and writing it out as C++ source. The packing tool and the tests use
// it; the running program only reads what it wrote.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::context {

struct PackedAsset {
  std::string key;     // "/assets/x.js"
  std::string stored;  // Brotli-compressed bytes
};

struct AssetPack {
  std::vector<PackedAsset> assets;         // ascending by key
  std::vector<std::string> script_hashes;  // ascending
  std::vector<std::string> html_keys;      // pages, each with no inline hashes
};

std::expected<std::string, std::string> brotli_compress(std::string_view bytes);
// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string script_hash(std::string_view bytes);

// Every regular file below `root`, keyed by its path from there.
std::expected<AssetPack, std::string> pack_folder(const std::filesystem::path& root);
std::string pack_to_cpp(const AssetPack& pack);

}  // namespace marlun::context
