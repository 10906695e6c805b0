/*
 * Looks up embedded files by key and decompresses them on demand. The table holds only views of
 * the embedded data, and a lookup is a binary search, so the rows must stay sorted by key. Nothing
 * decompressed is kept between calls.
 */
#include "app/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace marlun::context {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  size_t available_in = stored.size();
  const uint8_t* next_in = stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole input is offered at once, so a request for more input means a truncated stream and
  // ends the loop as a failure. Each round appends just what the decoder wrote: 150000 bytes
  // arrive as 65536, 65536 and 18928.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[64 * 1024];
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  // Trailing bytes after the stream's end make it corrupt as well.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes,
                       std::span<const std::string_view> html_keys)
    : assets_(assets), script_hashes_(script_hashes), html_keys_(html_keys) {
  // The generator writes placeholder rows for empty lists.
  if (assets_.size() == 1 && assets_[0].key.empty()) assets_ = {};
  // Left in place, the empty row would put an empty source into the page's policy.
  if (script_hashes_.size() == 1 && script_hashes_[0].empty()) script_hashes_ = {};
  if (html_keys_.size() == 1 && html_keys_[0].empty()) html_keys_ = {};
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(assets_, key, {}, &EmbeddedAsset::key);
  // lower_bound yields the first key not below the wanted one, so equality must still be checked.
  return it != assets_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  return brotli_decompress(asset->stored);
}

// Tests the key alone, so it can be true for an asset that get cannot decompress.
bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

void AssetTable::for_each(const std::function<void(std::string_view, std::optional<std::string>)>& fn) const {
  // An asset that does not decompress is still reported, with no bytes.
  for (const auto& a : assets_) fn(a.key, brotli_decompress(a.stored));
}

std::vector<std::string> AssetTable::hashes_for_page(std::string_view) const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

}  // namespace marlun::context
