#pragma once
// The compiled-in list of the model pack's files with their sizes and
// digests, parsed once per process and shared read-only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cull/errors.hpp"
#include "cull/pack/sha256.hpp"

namespace marlun::cull::ml {

using pack::Digest;

// The gzip form of a file as the pack store holds it.
struct GzEntry {
  std::uint64_t size = 0;
  Digest sha256{};
  friend bool operator==(const GzEntry&, const GzEntry&) = default;
};

// One line of the verified-files cache.
struct CacheEntry {
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
  std::string sha256;
};

struct ModelEntry {
  std::string id;
  std::string tag;
  std::string file;
  std::string sha256;  // of the unpacked file, kept as text
  std::uint64_t size = 0;
  bool required = false;
  std::optional<GzEntry> gz;

  // Whether a cache line still vouches for the file with this modification time.
  bool matches_cache_entry(unsigned __int128 mtime_ns, const CacheEntry& cached) const;
};

struct RuntimeEntry {
  std::string platform;
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<GzEntry> gz;
};

struct ModelsManifest {
  std::string pack;
  std::vector<ModelEntry> models;
  std::vector<RuntimeEntry> runtimes;
};

// One file of the pack as the download, the state report and the checks use it.
struct PackFile {
  std::string name;
  std::uint64_t size = 0;
  Digest sha256{};
  Digest gz_sha256{};
  std::uint64_t gz_size = 0;
  bool is_runtime = false;
};

// The reader's message (with its place in the text) on failure.
std::expected<ModelsManifest, std::string> parse_models_manifest(std::string_view text);
// "bad sha256 {}" on failure.
std::expected<Digest, std::string> parse_sha256_hex(std::string_view text);
// The process-wide manifest of the compiled-in text; a failure lasts for the process.
const std::expected<ModelsManifest, std::string>& models_manifest();
std::string_view embedded_manifest_text();
// A manifest file given in place of the compiled-in one (test settings):
// "cannot read {}" or the reader's message.
std::expected<ModelsManifest, std::string> read_models_manifest_file(const std::filesystem::path& path);

// Failed "manifest entry {} incomplete (run scripts/cull-pack.py)" when the
// digest is not 64 hex digits or the gzip facts are missing.
std::expected<PackFile, CullError> pack_file_from_entry(const std::string& file, std::uint64_t size,
                                                        std::string_view sha256, const std::optional<GzEntry>& gz,
                                                        bool is_runtime);

// The first entry whose id equals `id` byte for byte; else
// "model '{}' not in models-manifest.json".
std::expected<const ModelEntry*, std::string> find_model_entry(const ModelsManifest& m, std::string_view id);

// The prefix every user puts before the stored parse failure.
std::string invalid_manifest_text(std::string_view reason);
// The pack layer's form of it: `Failed` with the model layer's display text,
// "onnx runtime error: invalid embedded models-manifest.json: {}".
CullError invalid_manifest_failure(std::string_view reason);

}  // namespace marlun::cull::ml
