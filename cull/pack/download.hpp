#pragma once
// Download and install of the model pack: each missing or damaged file is
// fetched as gzip, unpacked while it streams into "<name>.part", checked
// against the manifest (packed and unpacked size and SHA-256) and only then
// renamed into place.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cull/errors.hpp"
#include "cull/pack/hashing_reader.hpp"
#include "cull/pack/manifest.hpp"

namespace marlun::cull::pack {

using ml::PackFile;

// The time-outs of one kind of pack request: to connect, and the longest
// silence of the server.
struct HttpSettings {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds read_timeout;
};
inline constexpr HttpSettings kLinkRequestSettings{std::chrono::seconds(20), std::chrono::seconds(30)};
inline constexpr HttpSettings kFileDownloadSettings{std::chrono::seconds(20), std::chrono::seconds(60)};

struct PackLinkService {
  std::string address;
};

struct PackLinks {
  std::string pack;
  std::map<std::string, std::string> links;
};

// Where the pack comes from; both unset by default, which leaves the pack offline.
struct PackSources {
  std::optional<PackLinkService> link_service;
  std::optional<std::string> store_base;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct InstallOptions {
  HttpSettings link_settings = kLinkRequestSettings;
  HttpSettings file_settings = kFileDownloadSettings;
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// After this long the link table is fetched again before the next file.
inline constexpr std::chrono::seconds kLinkTableLifetime{240};

// https with a plain authority, or http to 127.0.0.1 / localhost with a
// numeric port; else Network "refusing this download address: {}".
std::expected<void, CullError> check_download_address(std::string_view address);

std::expected<PackLinks, CullError> request_pack_download_links(const PackLinkService& service, const std::string& pack,
                                                                const std::vector<std::string>& names,
                                                                const HttpSettings& settings = kLinkRequestSettings);

// Leaves a complete, verified temporary file or an error; the caller deletes
// the temporary file on failure.
std::expected<void, CullError> download_pack_file(const std::string& address, const PackFile& file,
                                                  const std::filesystem::path& temp, const std::atomic<bool>& cancel,
                                                  const PackProgressRelay& progress,
                                                  const HttpSettings& settings = kFileDownloadSettings);

std::expected<void, CullError> install_cull_pack(const PackLinkService& service, const std::filesystem::path& folder,
                                                 const ml::ModelsManifest& manifest, const std::atomic<bool>& cancel,
                                                 const ProgressFn& progress, const InstallOptions& options = {});

std::expected<void, CullError> install_cull_pack_direct(const std::string& base, const std::filesystem::path& folder,
                                                        const ml::ModelsManifest& manifest,
                                                        const std::atomic<bool>& cancel, const ProgressFn& progress,
                                                        const InstallOptions& options = {});

// The configured route over the compiled-in manifest: the link service when
// set, else the pack store, else Network (code "cull-pack-offline").
std::expected<void, CullError> install_configured_cull_pack(const PackSources& sources,
                                                            const std::filesystem::path& folder,
                                                            const std::atomic<bool>& cancel, const ProgressFn& progress,
                                                            const InstallOptions& options = {});

}  // namespace marlun::cull::pack
