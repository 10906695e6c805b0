/*
 * Brings the pack folder into line with the manifest: files that fail the full check are planned,
 * fetched one after another and renamed into place. One route asks a link service for an address
 * per file, the other builds each address from a store base, and both share the download, save and
 * progress steps. During a download the reply body flows through a hashing reader and a gzip
 * decoder into a temporary file, and both digests are compared before the rename. A run that
 * stopped halfway can be repeated, since intact files are not planned again.
 */
#include "cull/pack/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cloud/http/client.hpp"
#include "cull/pack/files.hpp"
#include "cull/pack/sha256.hpp"

namespace marlun::cull::pack {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUnpackedChunk = 262144;
constexpr std::size_t kDrainPiece = 8192;
// A link answer is a short list; anything longer is not one.
constexpr std::size_t kMaxLinkAnswer = 1 << 20;

std::string system_message(int err) { return std::system_category().message(err); }

namespace http = cloud::http;

http::Client client_for(const HttpSettings& settings) {
  http::ClientSettings client;
  client.connect_timeout = settings.connect_timeout;
  client.io_timeout = settings.read_timeout;
  return http::Client(std::move(client));
}

// The reply's body as the source of the hashing reader.
class ReplySource final : public ByteSource {
 public:
  // Holds the reply by reference, so the reply must outlive this source and the readers stacked on
  // it.
  explicit ReplySource(http::Reply& reply) : reply_(reply) {}
  ReadResult read(std::span<std::uint8_t> dest) override {
    auto n = reply_.read(dest);
    // The interrupted flag keeps its default of false, so the readers above pass a broken
    // connection on at once instead of retrying.
    if (!n) return std::unexpected(ReadError{std::move(n.error().message)});
    return *n;
  }

 private:
  http::Reply& reply_;
};

CullError refused(std::string_view address) {
  return CullError::network(fmt::format("refusing this download address: {}", address));
}

// The open temporary file, closed on every way out.
class OutFile {
 public:
  explicit OutFile(int fd) : fd_(fd) {}
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor has one owner; a copy would close the same number twice, perhaps after it had
  // been reused for another file.
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // errno of the failure, 0 on success.
  int write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      // A write may take only part of the span. If 100000 of 262144 bytes are accepted, the
      // remaining 162144 go into the next round; a signal before any byte is written just repeats
      // the call.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
  }
  int sync() { return ::fsync(fd_) == 0 ? 0 : errno; }

 private:
  int fd_;
};

// The file's own folder entry is made durable with the rename; a failure
// here costs durability only, never correctness.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, CullError> save(const fs::path& temp, const fs::path& final_path) {
  std::error_code ec;
  // Both names lie in the same folder, so the rename replaces a damaged older file in one step,
  // and a reader finds either the old file or the new one under the final name.
  fs::rename(temp, final_path, ec);
  if (ec)
    return std::unexpected(CullError::failed(fmt::format("cannot save {}: {}", final_path.string(), ec.message())));
  sync_folder(final_path.parent_path());
  return {};
}

std::expected<void, CullError> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CullError::failed(fmt::format("cannot create {}: {}", folder.string(), ec.message())));
  return {};
}

// Reads and hashes whole files rather than comparing sizes, so it takes time on a large pack. An
// absent file fails the check too and is listed like a damaged one, and manifest order is kept.
std::vector<PackFile> damaged_files(const fs::path& folder, const std::vector<PackFile>& files) {
  std::vector<PackFile> out;
  for (const PackFile& f : files)
    if (!pack_file_is_intact(folder / f.name, f)) out.push_back(f);
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Lets the callers append a path that starts with a slash without doubling it, however many
// slashes the configured address ends with.
std::string trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Empty text is refused, so an address with a colon but no port does not pass as having a numeric
// one.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::expected<void, CullError> check_download_address(std::string_view address) {
  // The authority ends at the first slash, question mark or hash; without any of them
  // find_first_of gives npos and the whole rest is taken.
  auto authority_of = [](std::string_view rest) { return rest.substr(0, rest.find_first_of("/?#")); };
  constexpr std::string_view https = "https://", http = "http://";
  std::string_view authority;
  bool plain = false;
  // The comparison is exact, so a scheme in capitals is refused like an unknown one.
  if (address.starts_with(https)) {
    authority = authority_of(address.substr(https.size()));
  } else if (address.starts_with(http)) {
    authority = authority_of(address.substr(http.size()));
    plain = true;
  } else {
    return std::unexpected(refused(address));
  }
  // An at sign would let text that looks like the host be mere user information, with the real
  // host after it; spaces and backslashes are read differently by different URL parsers.
  if (authority.empty() || authority.find_first_of(" @\\") != std::string_view::npos)
    return std::unexpected(refused(address));
  if (plain) {
    // Plain http only to this computer, for local stand-ins of the servers.
    std::size_t colon = authority.find(':');
    // The port is mandatory for plain http. With localhost:8080 the host is localhost and the port
    // text 8080, which passes; localhost alone has no colon and is refused, and localhost:80:80
    // fails because the port text 80:80 contains a colon.
    if (colon == std::string_view::npos) return std::unexpected(refused(address));
    std::string_view host = authority.substr(0, colon);
    if ((host != "127.0.0.1" && host != "localhost") || !all_digits(authority.substr(colon + 1)))
      return std::unexpected(refused(address));
  }
  return {};
}

std::expected<PackLinks, CullError> request_pack_download_links(const PackLinkService& service, const std::string& pack,
                                                                const std::vector<std::string>& names,
                                                                const HttpSettings& settings) {
  // Checked before anything is sent, so a refused service address never receives the pack name or
  // the file names.
  if (auto ok = check_download_address(service.address); !ok) return std::unexpected(ok.error());
  // nlohmann's object keeps its keys sorted: "files" before "pack".
  nlohmann::json request = {{"files", names}, {"pack", pack}};
  std::string url = trim_trailing_slashes(service.address) + "/v1/models/link";
  http::Request post(http::Method::Post, url);
  post.json(request.dump());
  auto response = client_for(settings).send(std::move(post));
  if (!response) return std::unexpected(CullError::network(fmt::format("link service: {}", response.error().message)));
  int status = response->status();
  // Read before the status is judged, because an error reply may carry a code in its body. A
  // failed read matters only below status 400; above that the status alone is enough to report.
  auto body = response->read_text(kMaxLinkAnswer);
  if (status >= 400) {
    std::string code;
    if (body) {
      // With exceptions switched off, text that is not JSON yields a discarded value, which is not
      // an object and so leaves the code empty.
      auto v = nlohmann::json::parse(*body, nullptr, false);
      if (v.is_object() && v.contains("error") && v["error"].is_object()) {
        const auto& c = v["error"].value("code", nlohmann::json());
        if (c.is_string()) code = c.get<std::string>();
      }
    }
    // A code from the service becomes a server error, with the exception of models_unavailable,
    // which is reported as a network error together with the status, just like a reply without a
    // code.
    if (!code.empty() && code != "models_unavailable") return std::unexpected(CullError::server(code));
    return std::unexpected(CullError::network(
        fmt::format("link service answered HTTP {} ({})", status, code.empty() ? "no error code" : code)));
  }
  if (!body)
    return std::unexpected(
        CullError::network(fmt::format("bad answer from the link service: {}", body.error().message)));
  auto v = nlohmann::json::parse(*body, nullptr, false);
  if (v.is_discarded()) return std::unexpected(CullError::network("bad answer from the link service: not JSON"));
  PackLinks links{pack, {}};
  if (v.is_object() && v.contains("files") && v["files"].is_array()) {
    for (const auto& item : v["files"]) {
      // Malformed entries are skipped rather than reported here; if one of them was for a
      // requested file, the completeness test below fails the answer.
      if (!item.is_object()) continue;
      auto name = item.find("name");
      auto url_it = item.find("url");
      if (name == item.end() || url_it == item.end() || !name->is_string() || !url_it->is_string()) continue;
      const auto& u = url_it->get_ref<const std::string&>();
      // One refused address rejects the whole answer, even when it belongs to a name that was not
      // asked for.
      if (auto ok = check_download_address(u); !ok) return std::unexpected(ok.error());
      // If a name occurs twice, the later address wins.
      links.links[name->get<std::string>()] = u;
    }
  }
  bool same_pack = v.is_object() && v.contains("pack") && v["pack"].is_string() && v["pack"].get<std::string>() == pack;
  bool complete = same_pack;
  // Every requested name needs a link and the pack must match, so the install loop can rely on
  // finding each file of its request in the table. Extra names do no harm.
  for (const auto& n : names) complete = complete && links.links.contains(n);
  if (!complete) return std::unexpected(CullError::network("links missing from the link service's answer"));
  return links;
}

std::expected<void, CullError> download_pack_file(const std::string& address, const PackFile& file,
                                                  const fs::path& temp, const std::atomic<bool>& cancel,
                                                  const PackProgressRelay& progress, const HttpSettings& settings) {
  auto network = [&](std::string_view why) { return CullError::network(fmt::format("{}: {}", file.name, why)); };
  http::Client client = client_for(settings);
  auto response = client.send(http::Request(http::Method::Get, address));
  if (!response) return std::unexpected(network(response.error().message));
  int status = response->status();
  // Kept apart from the other statuses because the link route answers it with a fresh link; the
  // direct route simply returns it.
  if (status == 403) return std::unexpected(CullError::link_expired());
  if (status >= 400) return std::unexpected(network(fmt::format("HTTP status {}", status)));

  ReplySource source(*response);
  // The one byte beyond the expected size makes an oversized body detectable without reading it
  // all. For a gz_size of 500 the limit is 501: a body of 600 bytes stops at a count of 501, which
  // differs from 500 and fails the check below.
  HashingReader packed(source, file.gz_size + 1);
  GzipReader gz(packed);

  // Never through a link planted under the temporary name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return std::unexpected(
        CullError::failed(fmt::format("cannot create {}: {}", temp.string(), system_message(errno))));
  OutFile out(fd);
  auto write_failed = [&](int err) {
    return CullError::failed(fmt::format("cannot write {}: {}", temp.string(), system_message(err)));
  };

  Sha256 unpacked_hash;
  std::uint64_t unpacked = 0;
  std::vector<std::uint8_t> chunk(kUnpackedChunk);
  for (;;) {
    // Looked at before each chunk, so a cancel waits at most for the read and write in progress.
    if (cancel.load()) return std::unexpected(CullError::cancelled());
    // Often fills less than the whole chunk; only zero means the end of the member.
    auto n = gz.read(chunk);
    if (!n) return std::unexpected(network(n.error().message));
    if (*n == 0) break;
    // Tested before the write, so the file never grows past its manifest size, whatever the stream
    // expands to. With a size of 1000 and 900 bytes written, a chunk of 200 gives 1100 and stops
    // the download with 900 on disk.
    if (unpacked + *n > file.size)
      return std::unexpected(CullError::damaged(fmt::format("{} (larger than expected)", file.name)));
    std::span<const std::uint8_t> got(chunk.data(), *n);
    unpacked_hash.update(got);
    unpacked += *n;
    if (int err = out.write_all(got)) return std::unexpected(write_failed(err));
    // Reports packed bytes, the unit of the plan's total. The count includes input the decoder has
    // buffered but not yet unpacked, so it may run slightly ahead of the file.
    progress(packed.count());
  }
  // Whatever follows the gzip member still counts against the packed size.
  std::vector<std::uint8_t> piece(kDrainPiece);
  // Reads from the hashing reader, not the decoder, so the count and digest cover the complete
  // body. Bytes left in the decoder's buffer were already counted when they were fetched.
  for (;;) {
    auto n = packed.read(piece);
    if (!n && n.error().interrupted) continue;
    if (!n) return std::unexpected(network(n.error().message));
    if (*n == 0) break;
  }
  // The contents must reach the disk before the caller renames the file; otherwise a crash could
  // leave the final name on incomplete data.
  if (int err = out.sync()) return std::unexpected(write_failed(err));
  // The packed check comes first and names the file with .gz, which tells a wrong transfer apart
  // from an unpacked result that does not match the manifest.
  if (packed.count() != file.gz_size || packed.digest() != file.gz_sha256)
    return std::unexpected(CullError::damaged(file.name + ".gz"));
  if (unpacked != file.size || unpacked_hash.finish() != file.sha256)
    return std::unexpected(CullError::damaged(file.name));
  return {};
}

namespace {

struct Plan {
  std::string pack;
  std::vector<PackFile> files;
  std::uint64_t total = 0;
};

// The manifest is validated before the folder is created, so a bad one leaves the disk untouched.
// An empty file list is a success: the install loops then do nothing and send no request.
std::expected<Plan, CullError> plan_install(const fs::path& folder, const ml::ModelsManifest& manifest) {
  auto files = pack_files(manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  if (auto ok = create_folder(folder); !ok) return std::unexpected(ok.error());
  Plan plan{manifest.pack, damaged_files(folder, *files), 0};
  // Sums packed sizes of the planned files only, so progress starts at zero even when part of the
  // pack is already installed.
  for (const PackFile& f : plan.files) plan.total += f.gz_size;
  return plan;
}

}  // namespace

std::expected<void, CullError> install_cull_pack(const PackLinkService& service, const fs::path& folder,
                                                 const ml::ModelsManifest& manifest, const std::atomic<bool>& cancel,
                                                 const ProgressFn& progress, const InstallOptions& options) {
  auto plan = plan_install(folder, manifest);
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::uint64_t done = 0;
  std::optional<PackLinks> table;
  std::chrono::steady_clock::time_point fetched{};
  bool retried = false;
  // The index moves on only after a file is saved, so a retry stays on the same file.
  for (std::size_t i = 0; i < plan->files.size();) {
    const PackFile& f = plan->files[i];
    if (cancel.load()) return std::unexpected(CullError::cancelled());
    // The age is tested between files only; a download that outlasts the lifetime is not
    // interrupted.
    if (!table || options.now() - fetched >= kLinkTableLifetime) {
      std::vector<std::string> names;
      // Asks for the current file and all later ones, so one table can serve the rest of the run.
      for (std::size_t j = i; j < plan->files.size(); ++j) names.push_back(plan->files[j].name);
      auto links = request_pack_download_links(service, plan->pack, names, options.link_settings);
      if (!links) return std::unexpected(std::move(links.error()));
      table = std::move(*links);
      fetched = options.now();
    }
    auto found = table->links.find(f.name);
    std::string address = found == table->links.end() ? std::string() : found->second;
    if (auto ok = check_download_address(address); !ok) return std::unexpected(ok.error());
    fs::path temp = folder / (f.name + ".part");
    auto got = download_pack_file(address, f, temp, cancel, PackProgressRelay{progress, f.name, done, plan->total},
                                  options.file_settings);
    if (!got) {
      // Downloads start from an empty file each time and are not resumed, so the partial one has
      // no further use.
      remove_quietly(temp);
      if (got.error().kind() == CullError::Kind::LinkExpired && !retried) {
        // One fresh link per file: the table is fetched again for this file on.
        retried = true;
        // Dropping the table forces a new request in the next round. A second expiry on the same
        // file finds the flag set and is returned as an error.
        table.reset();
        continue;
      }
      return std::unexpected(std::move(got.error()));
    }
    if (auto ok = save(temp, folder / f.name); !ok) return std::unexpected(ok.error());
    // Added only after the rename, so done becomes the base for the next file's reports. With
    // packed sizes 60 and 30, the second file reports from 60 up to 90.
    done += f.gz_size;
    if (progress) progress(PackProgress{f.name, done, plan->total});
    retried = false;
    ++i;
  }
  return {};
}

std::expected<void, CullError> install_cull_pack_direct(const std::string& base, const fs::path& folder,
                                                        const ml::ModelsManifest& manifest,
                                                        const std::atomic<bool>& cancel, const ProgressFn& progress,
                                                        const InstallOptions& options) {
  // The list is used only for its error: a bad manifest is reported ahead of a bad address, and
  // both come before the folder is created.
  auto files = pack_files(manifest);
  if (!files) return std::unexpected(std::move(files.error()));
  if (auto ok = check_download_address(base); !ok) return std::unexpected(ok.error());
  auto plan = plan_install(folder, manifest);
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::uint64_t done = 0;
  std::string prefix = trim_trailing_slashes(base) + "/" + plan->pack + "/";
  for (const PackFile& f : plan->files) {
    if (cancel.load()) return std::unexpected(CullError::cancelled());
    fs::path temp = folder / (f.name + ".part");
    auto got = download_pack_file(prefix + f.name + ".gz", f, temp, cancel,
                                  PackProgressRelay{progress, f.name, done, plan->total}, options.file_settings);
    if (!got) {
      remove_quietly(temp);
      return std::unexpected(std::move(got.error()));
    }
    if (auto ok = save(temp, folder / f.name); !ok) return std::unexpected(ok.error());
    done += f.gz_size;
    if (progress) progress(PackProgress{f.name, done, plan->total});
  }
  return {};
}

std::expected<void, CullError> install_configured_cull_pack(const PackSources& sources, const fs::path& folder,
                                                            const std::atomic<bool>& cancel, const ProgressFn& progress,
                                                            const InstallOptions& options) {
  const auto& m = ml::models_manifest();
  if (!m) return std::unexpected(ml::invalid_manifest_failure(m.error()));
  // The link service takes precedence when both sources are set, and its failure is returned
  // without trying the store.
  if (sources.link_service) return install_cull_pack(*sources.link_service, folder, *m, cancel, progress, options);
  if (sources.store_base) return install_cull_pack_direct(*sources.store_base, folder, *m, cancel, progress, options);
  return std::unexpected(CullError::network("no model pack address is set"));
}

}  // namespace marlun::cull::pack
