#pragma once
// The files that make up the model pack, the pack's state on disk and the
// full check of one file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cull/errors.hpp"
#include "cull/pack/manifest.hpp"

namespace marlun::cull::pack {

using ml::PackFile;

// The folder name of the pack inside the application's data folder.
inline constexpr const char* kPackFolderName = "cull-pack";

// Every model of the manifest, in manifest order. The ONNX Runtime library
// is installed with the program, so it is never a pack file.
std::expected<std::vector<PackFile>, CullError> pack_files(const ml::ModelsManifest& manifest);
std::expected<std::vector<PackFile>, CullError> pack_files_for_platform();
std::expected<std::string, CullError> cull_pack_id();

struct CullPackState {
  std::string pack;
  bool supported = true;
  bool ready = false;
  std::vector<std::string> missing;
  std::uint64_t download_bytes = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t installed_bytes = 0;
  friend bool operator==(const CullPackState&, const CullPackState&) = default;
};

// Metadata only: a file is present when it is a regular file of the manifest size.
std::expected<CullPackState, CullError> read_cull_pack_state(const std::filesystem::path& folder,
                                                             const ml::ModelsManifest& manifest);
std::expected<CullPackState, CullError> read_cull_pack_state(const std::filesystem::path& folder);

// True only for a regular file of the right size and SHA-256; never fails.
bool pack_file_is_intact(const std::filesystem::path& path, const PackFile& file);

}  // namespace marlun::cull::pack
