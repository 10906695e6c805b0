#pragma once
// The front end built into the executable: each file Brotli-compressed, with
// the hashes of the script modules, decompressed anew on every read.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::context {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/App-x.js"
  std::span<const unsigned char> stored;
};

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

class AssetTable {
 public:
  // The spans must outlive the table; keys ascending.
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes,
             std::span<const std::string_view> html_keys);

  // Nothing when the key is absent or its bytes do not decompress.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  void for_each(const std::function<void(std::string_view key, std::optional<std::string> bytes)>& fn) const;
  std::size_t size() const { return assets_.size(); }
  // The script hashes, then the page's own inline hashes (none).
  std::vector<std::string> hashes_for_page(std::string_view html_key) const;

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> script_hashes_;
  std::span<const std::string_view> html_keys_;
};

// The table generated from the front-end build.
const AssetTable& embedded_assets();

}  // namespace marlun::context
