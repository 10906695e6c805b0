/*
 * Turns the manifest into the list of pack files and compares that list with a folder on disk.
 * There are two depths of check: the state query looks only at file type and size and is cheap,
 * while the intact check reads and hashes a whole file. The functions without a manifest parameter
 * use the compiled-in one and return its fault as an error.
 */
#include "cull/pack/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cull/pack/sha256.hpp"

namespace marlun::cull::pack {

namespace {

// A regular file (links followed) and its size; nothing for folders and absent files.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::expected<std::vector<PackFile>, CullError> pack_files(const ml::ModelsManifest& manifest) {
  std::vector<PackFile> out;
  out.reserve(manifest.models.size());
  for (const ml::ModelEntry& e : manifest.models) {
    auto f = ml::pack_file_from_entry(e.file, e.size, e.sha256, e.gz, false);
    // One bad entry fails the whole list, so callers never work with a partial pack.
    if (!f) return std::unexpected(std::move(f.error()));
    out.push_back(std::move(*f));
  }
  return out;
}

std::expected<std::vector<PackFile>, CullError> pack_files_for_platform() {
  const auto& m = ml::models_manifest();
  if (!m) return std::unexpected(ml::invalid_manifest_failure(m.error()));
  return pack_files(*m);
}

std::expected<std::string, CullError> cull_pack_id() {
  const auto& m = ml::models_manifest();
  if (!m) return std::unexpected(ml::invalid_manifest_failure(m.error()));
  return m->pack;
}

std::expected<CullPackState, CullError> read_cull_pack_state(const std::filesystem::path& folder,
                                                             const ml::ModelsManifest& manifest) {
  auto files = pack_files(manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  CullPackState st;
  st.pack = manifest.pack;
  for (const PackFile& f : *files) {
    st.disk_bytes += f.size;
    auto size = regular_file_size(folder / f.name);
    // A file of another size counts as missing in full. Contents are not looked at, so a damaged
    // file of the right size still counts as installed here.
    if (size && *size == f.size) {
      st.installed_bytes += f.size;
    } else {
      st.missing.push_back(f.name);
      // For files of 100 and 50 bytes, packed to 60 and 30, with only the first present:
      // disk_bytes is 150, installed_bytes 100 and download_bytes 30.
      st.download_bytes += f.gz_size;
    }
  }
  st.ready = st.missing.empty();
  return st;
}

std::expected<CullPackState, CullError> read_cull_pack_state(const std::filesystem::path& folder) {
  const auto& m = ml::models_manifest();
  if (!m) return std::unexpected(ml::invalid_manifest_failure(m.error()));
  return read_cull_pack_state(folder, *m);
}

bool pack_file_is_intact(const std::filesystem::path& path, const PackFile& file) {
  // A pipe or device under the file's name is never opened to be waited on:
  // it is looked at first, and opened without blocking should it change.
  if (!regular_file_size(path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Repeated on the open descriptor because the path may have come to name something else since
  // the first look.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.size) {
    ::close(fd);
    return false;
  }
  Sha256 h;
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read cut short by a signal has delivered nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    h.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
    // A file that grows while it is read is not the file that was sized.
    if (total > file.size) break;
  }
  ::close(fd);
  // The count also catches a file that shrank while being read.
  return total == file.size && h.finish() == file.sha256;
}

}  // namespace marlun::cull::pack
