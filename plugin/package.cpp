/*
 * Brings a plugin package, from a zip archive or a folder, into a staging folder under limits on
 * files, bytes and depth, finds the folder with the manifest, and hashes a tree into a digest by
 * relative path. Unpacking and copying both open an existing destination, so the staging folder
 * has to be made first. Both share copy_chunks and the caller's PackageBudget, whose counts run on
 * from file to file. Trees are walked from open folder descriptors, and links are not followed on
 * the way down. A failure returns at once and leaves what was already written for the caller to
 * remove.
 */
#include "plugin/package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/base/fd.hpp"
#include "core/json/strict.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/os_error.hpp"
#include "platform/os/random.hpp"
#include "plugin/manifest.hpp"
#include "plugin/plugin_paths.hpp"

namespace marlun::plugin {
namespace fs = std::filesystem;

namespace {

PluginCallError io_errno(int e) { return core_error_from_io(platform::os_error(e)); }
PluginCallError too_many_files() { return PluginCallError::limit("package has more than 2000 files"); }
PluginCallError too_large() { return PluginCallError::limit("package is larger than 50 MB"); }

// Reads to the end into `to`, refusing before the chunk that would take the
// package past its byte limit. `read` answers a count, or -1 with its text.
template <class ReadChunk>
std::expected<void, PluginCallError> copy_chunks(ReadChunk read, int to, PackageBudget& budget) {
  std::vector<char> buf(65536, 0);
  for (;;) {
    std::string error;
    const std::int64_t n = read(buf.data(), buf.size(), error);
    if (n < 0) return std::unexpected(PluginCallError::invalid("read: " + error));
    if (n == 0) return {};
    const auto count = static_cast<std::uint64_t>(n);
    // Stops at the top of the range instead of wrapping, so a huge sum still compares as too
    // large. The count stays over the limit after a refusal, so a later file on the same budget is
    // refused too.
    budget.bytes = budget.bytes > UINT64_MAX - count ? UINT64_MAX : budget.bytes + count;
    if (budget.bytes > kMaxPackageBytes) return std::unexpected(too_large());
    // A write may take fewer bytes than offered, so the loop goes on from `done` until the chunk
    // is out. An interrupted write is simply tried again.
    for (std::int64_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_errno(errno));
      }
      done += w;
    }
  }
}

// Adapts a plain descriptor to copy_chunks. An interrupted read is retried here, because
// copy_chunks takes every negative count as a final failure.
std::expected<void, PluginCallError> copy_with_budget(int from, int to, PackageBudget& budget) {
  return copy_chunks(
      [from](char* buf, std::size_t size, std::string& error) -> std::int64_t {
        for (;;) {
          const ssize_t n = ::read(from, buf, size);
          if (n >= 0) return n;
          if (errno == EINTR) continue;
          error = platform::os_error(errno);
          return -1;
        }
      },
      to, budget);
}

// Both folders are held open, so a folder swapped for a link while the copy
// runs leads nowhere else.
std::expected<void, PluginCallError> copy_tree_at(int src_dir, int dest_dir, int depth, PackageBudget& budget) {
  // The top folder is depth 0, so a folder exactly kMaxPackageDepth levels below it is still
  // copied and the next level down is refused.
  if (depth > kMaxPackageDepth) return std::unexpected(PluginCallError::invalid("folders nested too deep"));
  // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate is spent on
  // that, and src_dir stays open for the calls below and for the caller.
  const int listing_fd = ::fcntl(src_dir, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return std::unexpected(io_errno(errno));
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(listing_fd);
    return std::unexpected(io_errno(e));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it has
    // to be zero before each call.
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) {
      const int err = errno;
      ::closedir(listing);
      if (err != 0) return std::unexpected(io_errno(err));
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());  // the same package fails the same way
  for (const std::string& name : names) {
    if (utf8_error_offset(name)) return std::unexpected(PluginCallError::invalid("file name is not UTF-8"));
    // Skipped at every level and before the type checks, so these names neither count against the
    // budget nor fail the copy, whatever kind of entry they are.
    if (name == ".DS_Store" || name == ".git") continue;
    if (auto parts = split_plugin_relative_path(name); !parts)
      return std::unexpected(PluginCallError::invalid(parts.error()));
    struct stat st {};
    // Looks at the entry itself and not at a link's target; without the flag the symlink test
    // below could never be true.
    if (::fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_errno(errno));
    if (S_ISLNK(st.st_mode))
      return std::unexpected(PluginCallError::invalid(fmt::format("symlink not allowed: {}", name)));
    if (S_ISDIR(st.st_mode)) {
      // Fails when the name already exists, so the destination must not hold any of the package's
      // folders yet. Folders are not counted in budget.files; only the depth limit bears on them.
      if (::mkdirat(dest_dir, name.c_str(), 0700) != 0) return std::unexpected(io_errno(errno));
      Fd sub_src(::openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_src.get() < 0) return std::unexpected(io_errno(errno));
      Fd sub_dest(::openat(dest_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_dest.get() < 0) return std::unexpected(io_errno(errno));
      if (auto r = copy_tree_at(sub_src.get(), sub_dest.get(), depth + 1, budget); !r) return r;
      continue;
    }
    if (!S_ISREG(st.st_mode))
      return std::unexpected(PluginCallError::invalid(fmt::format("special file not allowed: {}", name)));
    if (++budget.files > kMaxPackageFiles) return std::unexpected(too_many_files());
    if (budget.bytes > kMaxPackageBytes) return std::unexpected(too_large());
    // O_NONBLOCK: a file swapped for a FIFO after the check must not hang the copy.
    Fd in(::openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return std::unexpected(io_errno(errno));
    // The type is checked again on the open descriptor, because the name may have come to mean
    // another file since fstatat. From here on the copy reads this descriptor and not the name.
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return std::unexpected(io_errno(errno));
    if (!S_ISREG(opened.st_mode))
      return std::unexpected(PluginCallError::invalid(fmt::format("special file not allowed: {}", name)));
    // O_EXCL refuses to write over an existing file. The mode is fixed at 0600, so the source's
    // permission bits, such as execute, are not carried over.
    Fd out(::openat(dest_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(io_errno(errno));
    if (auto r = copy_with_budget(in.get(), out.get(), budget); !r) return r;
  }
  return {};
}

bool regular_manifest_in(const fs::path& folder) {
  std::error_code ec;
  // The error code overload keeps a missing or unreadable path from throwing; it just counts as no
  // manifest.
  return fs::is_regular_file(folder / std::string(kManifestFileName), ec);
}

// Hashes from the descriptor's current position to the end, so it needs a freshly opened one. The
// result is 64 lower-case hex digits, two for each byte: 0x0a becomes "0a".
std::expected<std::string, PluginCallError> sha256_of(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(PluginCallError::core("sha256 unavailable"));
  std::vector<char> buf(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Adds one entry for each file and folder below `dir`, keyed by its path from the top. A folder
// "ui" holding "main.js" gives "ui/" with an empty value and "ui/main.js" with its hash, so an
// empty folder still shows in the digest. Unlike the copy, this skips no names, and a link is
// refused as a special file.
std::expected<void, PluginCallError> digest_at(int dir, const std::string& prefix, int depth, PackageDigest& out) {
  if (depth > kMaxPackageDepth) return std::unexpected(PluginCallError::invalid("folders nested too deep"));
  const int listing_fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return std::unexpected(io_errno(errno));
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    const int e = errno;
    ::close(listing_fd);
    return std::unexpected(io_errno(e));
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_errno(errno));
    const std::string rel = prefix + name;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return std::unexpected(io_errno(errno));
      out.emplace(rel + "/", "");
      if (auto r = digest_at(sub.get(), rel + "/", depth + 1, out); !r) return r;
      continue;
    }
    if (!S_ISREG(st.st_mode))
      return std::unexpected(PluginCallError::invalid(fmt::format("special file not allowed: {}", rel)));
    Fd in(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return std::unexpected(io_errno(errno));
    auto hash = sha256_of(in.get());
    if (!hash) return std::unexpected(std::move(hash.error()));
    out.emplace(rel, std::move(*hash));
  }
  return {};
}

}  // namespace

std::expected<PackageDigest, PluginCallError> digest_plugin_tree(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(io_errno(errno));
  PackageDigest out;
  if (auto r = digest_at(dir.get(), "", 0, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

namespace {

bool is_staging_id(std::string_view name) {
  // Matches the final name of a staging folder only. The name used while it is being made starts
  // with a dot and is one character longer, so it fails here.
  return name.size() == 32 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::expected<StagingFolder, PluginCallError> make_staging_folder(const fs::path& staging_root) {
  if (auto made = platform::create_private_folders(staging_root); !made)
    return std::unexpected(core_error_from_io(made.error()));
  auto id = platform::random_hex(16);
  if (!id) return std::unexpected(core_error_from_io(id.error()));
  // Made under a name no sweep judges by its hold, held, then renamed: the
  // lock stays with the folder.
  const fs::path making = staging_root / ("." + *id);
  const fs::path folder = staging_root / *id;
  if (::mkdir(making.c_str(), 0700) != 0) return std::unexpected(io_errno(errno));
  // The shared lock belongs to this open folder and not to its name, so it survives the rename.
  // The returned StagingFolder must be kept for as long as the folder is in use, as it carries the
  // hold.
  auto hold = std::make_shared<const Fd>(::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // `e` keeps the errno of the step that failed and stops the rename after a failed open or lock.
  // The rmdir below could otherwise overwrite the reason.
  int e = *hold ? 0 : errno;
  if (*hold && ::flock(hold->get(), LOCK_SH) != 0) e = errno;
  if (e == 0 && ::rename(making.c_str(), folder.c_str()) != 0) e = errno;
  if (e != 0) {
    ::rmdir(making.c_str());
    return std::unexpected(io_errno(e));
  }
  return StagingFolder{folder, std::move(hold)};
}

// The exclusive lock asked for here conflicts with the shared one that make_staging_folder takes,
// and LOCK_NB makes a held folder answer at once instead of waiting. A folder that can't be opened
// counts as not abandoned. The lock lasts no longer than the local descriptor, so a true result
// reserves nothing for the caller.
bool is_abandoned_staging_folder(int staging_root, const std::string& name) {
  if (!is_staging_id(name)) return false;
  Fd folder(::openat(staging_root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Anything but a free lock (a holder, no locks on this file system) keeps it.
  return folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0;
}

namespace {

struct ZipCloser {
  // Closes the archive without writing anything back to it.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Opens (making what is missing) each folder of `parts` but the last below
// `root`, never through a link; the last folder's descriptor.
std::expected<int, PluginCallError> open_parent_at(int root, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate, because the loop closes each folder once the next is open and must not
  // close the caller's root. The caller owns the returned descriptor; a count of 0 gives the
  // duplicate of root itself.
  int dir = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return std::unexpected(io_errno(errno));
  for (std::size_t i = 0; i < count; ++i) {
    // An existing name is fine, since many entries share a folder. If that name is a file or a
    // link, the openat below refuses it.
    if (::mkdirat(dir, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(dir);
      return std::unexpected(io_errno(e));
    }
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(dir);
    if (next < 0) return std::unexpected(io_errno(e));
    dir = next;
  }
  return dir;
}

}  // namespace

std::expected<void, PluginCallError> unpack_plugin_zip(const fs::path& archive, const fs::path& dest,
                                                       PackageBudget& budget) {
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(io_errno(errno));
  const int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(io_errno(e));
  }
  // The packed file is held to the same byte limit as its contents, before the zip reader sees it.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageBytes) {
    ::close(fd);
    return std::unexpected(too_large());
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &code));  // owns fd once open
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(PluginCallError::invalid("not a .mqplugin (zip) file: " + text));
  }
  const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
  // Counts every entry, including folders and those skipped below, so it bounds the loop itself
  // apart from the file budget.
  if (entries < 0 || static_cast<std::uint64_t>(entries) > kMaxZipEntries) return std::unexpected(too_many_files());
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
    auto entry_error = [&](std::string text) {
      return PluginCallError::invalid(fmt::format("zip entry {}: {}", i, text));
    };
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za.get(), i, ZIP_FL_ENC_GUESS, &zs) != 0)
      return std::unexpected(entry_error(zip_strerror(za.get())));
    // Opened before any entry is skipped, so one that can't be opened refuses the package even if
    // it is a folder or would be passed over.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za.get(), i, 0));
    if (!file) return std::unexpected(entry_error(zip_strerror(za.get())));
    if ((zs.valid & ZIP_STAT_COMP_METHOD) && zs.comp_method != ZIP_CM_STORE && zs.comp_method != ZIP_CM_DEFLATE)
      return std::unexpected(entry_error("unsupported compression method"));
    const std::string stored = zs.name ? zs.name : "";
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For entries not made on DOS the upper 16 bits hold the Unix mode. A link with mode 0120777
    // is 0xA1FF and matches the mask; a regular file with 0100644 is 0x81A4, gives 0x8000 and
    // passes.
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys != ZIP_OPSYS_DOS &&
        ((attributes >> 16) & 0xA000) == 0xA000)
      return std::unexpected(PluginCallError::invalid(fmt::format("symlink not allowed: {}", stored)));
    // Has to be read from the stored name, as the trailing slashes are stripped next. "ui/"
    // becomes the folder "ui"; a name of slashes alone becomes empty and is skipped.
    const bool folder = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
    std::string name = stored;
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name.starts_with("__MACOSX")) continue;
    auto parts = split_plugin_relative_path(name);
    if (!parts) return std::unexpected(PluginCallError::invalid(parts.error()));
    if (parts->size() > static_cast<std::size_t>(kMaxPackageDepth))
      return std::unexpected(PluginCallError::invalid("folders nested too deep"));
    // For "ui/js/app.js" this makes and opens "ui" and "ui/js"; for the folder entry "ui/js/" it
    // does the same, and the entry is then done. Folders without entries of their own are thus
    // made as files need them.
    auto parent = open_parent_at(root.get(), *parts, folder ? parts->size() : parts->size() - 1);
    if (!parent) return std::unexpected(std::move(parent.error()));
    Fd parent_fd(*parent);
    if (folder) continue;
    if (++budget.files > kMaxPackageFiles) return std::unexpected(too_many_files());
    // The size stated in the archive only allows an early refusal, before the file is created. It
    // may be absent or wrong, so copy_chunks still counts the bytes that really come out.
    if (budget.bytes > kMaxPackageBytes || ((zs.valid & ZIP_STAT_SIZE) && zs.size > kMaxPackageBytes))
      return std::unexpected(too_large());
    // O_EXCL makes a second entry of the same path fail here instead of replacing the first one's
    // contents.
    Fd out(
        ::openat(parent_fd.get(), parts->back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
      return std::unexpected(PluginCallError::invalid(
          fmt::format("cannot write {} (duplicate entry?): {}", stored, platform::os_error(errno))));
    auto copied = copy_chunks(
        [&](char* buf, std::size_t size, std::string& error) -> std::int64_t {
          const zip_int64_t n = zip_fread(file.get(), buf, size);
          if (n < 0) error = zip_file_strerror(file.get());
          return n;
        },
        out.get(), budget);
    if (!copied) return copied;
  }
  return {};
}

// Both folders must exist, and neither may itself be a link. The budget is not reset, so it may
// already hold counts from earlier work.
std::expected<void, PluginCallError> copy_plugin_folder_tree(const fs::path& source, const fs::path& dest,
                                                             PackageBudget& budget) {
  Fd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (src.get() < 0) return std::unexpected(io_errno(errno));
  Fd dst(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst.get() < 0) return std::unexpected(io_errno(errno));
  return copy_tree_at(src.get(), dst.get(), 0, budget);
}

// Accepts the manifest at the top or inside a single wrapping folder, and looks no deeper.
// "my-plugin/marlun-plugin.json" beside "__MACOSX" gives "my-plugin"; with a "README.txt" next to
// them there are two candidates and the package is refused.
std::expected<fs::path, PluginCallError> find_staged_plugin_folder(const fs::path& staging) {
  if (regular_manifest_in(staging)) return staging;
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return std::unexpected(core_error_from_io(ec.message()));
  std::vector<fs::directory_entry> top;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == "__MACOSX" || name == ".DS_Store") continue;
    top.push_back(*it);
  }
  const PluginCallError none = PluginCallError::invalid("marlun-plugin.json not found in the package");
  if (top.size() != 1) return std::unexpected(none);
  std::error_code kind;
  // The link test comes first because is_directory follows links and would accept one that points
  // to a folder.
  if (top[0].is_symlink(kind) || !top[0].is_directory(kind) || !regular_manifest_in(top[0].path()))
    return std::unexpected(none);
  return top[0].path();
}

}  // namespace marlun::plugin
