/*
 * Deletes the files the manifest names, finished or partly downloaded, and adds up their sizes. It
 * stops at the first file that cannot be deleted; files removed before that stay removed, and
 * their total is not reported.
 */
#include "cull/pack/remove.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "cull/pack/files.hpp"

namespace marlun::cull::pack {

std::expected<std::uint64_t, CullError> remove_cull_pack(const std::filesystem::path& folder,
                                                         const ml::ModelsManifest& manifest) {
  auto files = pack_files(manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  std::uint64_t freed = 0;
  for (const PackFile& f : *files) {
    for (const std::filesystem::path& path : {folder / f.name, folder / (f.name + ".part")}) {
      struct stat st {};
      // A name that cannot be looked up is skipped, so a partial pack is no error and a second run
      // gives 0.
      if (::stat(path.c_str(), &st) != 0) continue;
      // Links are looked at themselves too: a link named like a pack file is left alone.
      struct stat own {};
      // stat follows links and lstat does not, so both are needed to tell a link from the file it
      // leads to.
      if (::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode) || S_ISDIR(st.st_mode)) continue;
      if (::unlink(path.c_str()) != 0)
        return std::unexpected(CullError::failed(
            fmt::format("cannot remove {}: {}", path.string(), std::system_category().message(errno))));
      freed += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return freed;
}

std::expected<std::uint64_t, CullError> remove_cull_pack(const std::filesystem::path& folder) {
  const auto& m = ml::models_manifest();
  if (!m) return std::unexpected(ml::invalid_manifest_failure(m.error()));
  return remove_cull_pack(folder, *m);
}

}  // namespace marlun::cull::pack
