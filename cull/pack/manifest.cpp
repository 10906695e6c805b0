/*
 * Turns the JSON text of the models manifest into typed entries and answers lookups on them. The
 * constexpr record tables pair JSON keys with struct fields and reader functions, and
 * parse_models_manifest runs the outermost table, which pulls in the others. The same parser
 * serves the compiled-in text and a manifest file given by path. models_manifest keeps the
 * compiled-in result for the whole process, so references and entry pointers taken from it stay
 * valid.
 */
#include "cull/pack/manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "core/base/whole_file.hpp"
#include "core/json/strict.hpp"

namespace marlun::cull::ml {

// Must end in a zero byte, since embedded_manifest_text finds its length by looking for one.
extern const char kModelsManifestText[];

namespace {

namespace js = marlun::json;

// Decodes the gzip digest while parsing, so a malformed one fails the whole manifest, with the
// error placed at the end of the value. The digests of the unpacked files stay text and are first
// decoded in pack_file_from_entry.
js::Decoded<Digest> read_gz_digest(const js::Value& v, const js::Source& src) {
  auto text = js::read_string(v, src);
  if (!text) return std::unexpected(std::move(text.error()));
  auto d = parse_sha256_hex(*text);
  if (!d) return std::unexpected(src.fail_at(d.error(), v.end));
  return *d;
}

// The number in the type is the count of rows below and has to change with them.
constexpr js::Record<GzEntry, 2> kGzRecord{
    "struct GzEntry",
    {{
        {"size", js::Missing::Fail, js::detail::assign<&GzEntry::size, js::read_u64>},
        {"sha256", js::Missing::Fail, js::detail::assign<&GzEntry::sha256, read_gz_digest>},
    }}};
constexpr auto read_gz = js::read_optional<js::read_record<GzEntry, kGzRecord>>;

// file goes through read_file_name rather than read_string; the name is later joined to the pack
// folder to open or delete the file. required and gz are the only keys here not marked
// Missing::Fail.
constexpr js::Record<ModelEntry, 7> kModelRecord{
    "struct ModelEntry",
    {{
        {"id", js::Missing::Fail, js::detail::assign<&ModelEntry::id, js::read_string>},
        {"tag", js::Missing::Fail, js::detail::assign<&ModelEntry::tag, js::read_string>},
        {"file", js::Missing::Fail, js::detail::assign<&ModelEntry::file, js::read_file_name>},
        {"sha256", js::Missing::Fail, js::detail::assign<&ModelEntry::sha256, js::read_string>},
        {"size", js::Missing::Fail, js::detail::assign<&ModelEntry::size, js::read_u64>},
        {"required", js::Missing::Default, js::detail::assign<&ModelEntry::required, js::read_bool>},
        {"gz", js::Missing::Absent, js::detail::assign<&ModelEntry::gz, read_gz>},
    }}};

constexpr js::Record<RuntimeEntry, 5> kRuntimeRecord{
    "struct RuntimeEntry",
    {{
        {"platform", js::Missing::Fail, js::detail::assign<&RuntimeEntry::platform, js::read_string>},
        {"file", js::Missing::Fail, js::detail::assign<&RuntimeEntry::file, js::read_file_name>},
        {"sha256", js::Missing::Fail, js::detail::assign<&RuntimeEntry::sha256, js::read_string>},
        {"size", js::Missing::Fail, js::detail::assign<&RuntimeEntry::size, js::read_u64>},
        {"gz", js::Missing::Absent, js::detail::assign<&RuntimeEntry::gz, read_gz>},
    }}};

constexpr js::Record<ModelsManifest, 3> kManifestRecord{
    "struct ModelsManifest",
    {{
        {"pack", js::Missing::Fail, js::detail::assign<&ModelsManifest::pack, js::read_string>},
        {"models", js::Missing::Fail,
         js::detail::assign<&ModelsManifest::models, js::read_list<js::read_record<ModelEntry, kModelRecord>>>},
        {"runtimes", js::Missing::Fail,
         js::detail::assign<&ModelsManifest::runtimes, js::read_list<js::read_record<RuntimeEntry, kRuntimeRecord>>>},
    }}};

}  // namespace

// The digest is compared as well as size and time, so a manifest that expects new content of the
// same size makes the old cache line useless. The time must match to the nanosecond; the digests
// may differ in letter case.
bool ModelEntry::matches_cache_entry(unsigned __int128 mtime_ns, const CacheEntry& cached) const {
  return cached.size == size && cached.mtime_ns == mtime_ns && pack::same_hex(cached.sha256, sha256);
}

std::expected<Digest, std::string> parse_sha256_hex(std::string_view text) {
  auto d = pack::decode_digest_hex(text);
  if (!d) return std::unexpected("bad sha256 " + std::string(text));
  return *d;
}

std::expected<ModelsManifest, std::string> parse_models_manifest(std::string_view text) {
  auto r = js::decode_document<ModelsManifest>(text, [](const js::Value& v, const js::Source& src) {
    return js::decode_record<ModelsManifest>(v, src, kManifestRecord);
  });
  // The reader's structured error is flattened to its display text here, so callers only see a
  // string.
  if (!r) return std::unexpected(r.error().display());
  return std::move(*r);
}

std::string_view embedded_manifest_text() { return kModelsManifestText; }

std::expected<ModelsManifest, std::string> read_models_manifest_file(const std::filesystem::path& path) {
  const auto text = file_contents(path);
  if (!text) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return parse_models_manifest(*text);
}

// Initialising the static is thread-safe, so concurrent first callers share a single parse.
const std::expected<ModelsManifest, std::string>& models_manifest() {
  // Parsed once; a failure stays for the life of the process.
  static const std::expected<ModelsManifest, std::string> parsed = parse_models_manifest(embedded_manifest_text());
  return parsed;
}

// Needs both a digest that decodes and the gzip facts, which the manifest may leave out. One
// incomplete entry therefore parses well and only fails here, when it is turned into a PackFile.
std::expected<PackFile, CullError> pack_file_from_entry(const std::string& file, std::uint64_t size,
                                                        std::string_view sha256, const std::optional<GzEntry>& gz,
                                                        bool is_runtime) {
  auto digest = pack::decode_digest_hex(sha256);
  if (!digest || !gz)
    return std::unexpected(
        CullError::failed(fmt::format("manifest entry {} incomplete (run scripts/cull-pack.py)", file)));
  return PackFile{file, size, *digest, gz->sha256, gz->size, is_runtime};
}

// The pointer leads into m.models, so m must outlive it and its list must not change meanwhile.
// With duplicate ids the first entry wins.
std::expected<const ModelEntry*, std::string> find_model_entry(const ModelsManifest& m, std::string_view id) {
  for (const ModelEntry& e : m.models)
    if (e.id == id) return &e;
  return std::unexpected(fmt::format("model '{}' not in models-manifest.json", id));
}

std::string invalid_manifest_text(std::string_view reason) {
  return fmt::format("invalid embedded models-manifest.json: {}", reason);
}

CullError invalid_manifest_failure(std::string_view reason) {
  return CullError::from(MlError::runtime(invalid_manifest_text(reason)));
}

}  // namespace marlun::cull::ml
