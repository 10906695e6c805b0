/*
 * Turns a local file into a Drive file by two nested loops. The outer loop posts the metadata and
 * gets a session address; the inner one makes one PUT per pass, either a chunk read from disk or
 * an empty status query. Two locals steer the inner loop: the offset Drive has confirmed, and a
 * flag saying that this offset must be asked for before more bytes go out. Replies are sorted into
 * progress, a finished file, a counted failure with a wait, a lost session, or a final error. The
 * small helpers above and below do the parsing and the file reads for those loops.
 */
#include "cloud/drive/resumable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "cloud/drive/folders.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/base/diag.hpp"
#include "core/json/writer.hpp"
#include "core/net/url.hpp"
#include "core/text/text_util.hpp"

namespace marlun::cloud {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Both searches are needed because the match is case-sensitive: "userRateLimitExceeded" has a
// capital R, so it does not contain "rateLimitExceeded".
bool names_rate_limit(std::string_view body) {
  return body.find("rateLimitExceeded") != std::string_view::npos ||
         body.find("userRateLimitExceeded") != std::string_view::npos;
}

// Closes the file on every way out.
class FileHandle {
 public:
  // Takes ownership of the descriptor. A negative one from a failed open may be held too; the
  // destructor then closes nothing.
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and by then the number could belong to another
  // file.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `dest.size()` bytes at `offset`; a short file is an error.
std::expected<void, IoError> read_exactly(int fd, std::uint64_t offset, std::span<std::uint8_t> dest) {
  std::size_t got = 0;
  while (got < dest.size()) {
    // pread may return fewer bytes than asked, so the loop goes on from what it has got. It takes
    // its own offset and leaves the descriptor's position alone, so a chunk can be read again
    // without seeking.
    const ssize_t n = ::pread(fd, dest.data() + got, dest.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last());
    // Zero bytes before the span is full means the file is now shorter than the size taken at the
    // start.
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::string metadata_body(const std::string& name, const std::string& folder_id) {
  std::string body = "{\"name\":";
  json::append_quoted(body, name);
  body += ",\"parents\":[";
  json::append_quoted(body, folder_id);
  body += "]}";
  return body;
}

// What one exchange of the chunk loop asks the loop to do next.
struct ChunkFailure {
  // The error is what the caller gets if the attempts run out. `offset_known` is set just for a
  // 308 that moved nothing, since that reply already told the offset and no status query is
  // needed.
  CloudError error;
  std::optional<std::uint64_t> retry_after;
  bool offset_known = false;
};

}  // namespace

std::string_view drive_mime_type(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A leading dot is not an extension, so ".jpg" gets the generic type, and ".." needs its own
  // test because its last dot is at index 1. "a.b.JPG" gives "jpg" and so image/jpeg, while "a."
  // leaves an empty extension that matches no entry.
  if (file_name == ".." || dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"png", "image/png"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"tif", "image/tiff"},
      {"tiff", "image/tiff"},       {"heic", "image/heic"},       {"heif", "image/heif"},
      {"dng", "image/x-adobe-dng"}, {"arw", "image/x-sony-arw"},  {"cr2", "image/x-canon-cr2"},
      {"cr3", "image/x-canon-cr3"}, {"nef", "image/x-nikon-nef"}, {"raf", "image/x-fuji-raf"},
      {"mp4", "video/mp4"},         {"mov", "video/quicktime"},   {"pdf", "application/pdf"},
      {"zip", "application/zip"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

// The header names the last byte held, so the next offset is one more: "bytes=0-524287" with a
// larger file gives 524288. The number before the dash is not looked at.
std::uint64_t confirmed_offset(const std::optional<std::string>& range, std::uint64_t size) {
  if (!range) return 0;
  std::string_view v = trimmed(*range);
  if (!v.starts_with("bytes=")) return 0;
  const std::size_t dash = v.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view last = v.substr(dash + 1);
  last = trimmed(last.substr(0, last.find('-')));
  // from_chars does not accept a leading plus, so one is taken off here.
  if (!last.empty() && last.front() == '+') last.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
  // The digits must fill the whole field; "12x" or a number too big for 64 bits counts as nothing
  // confirmed.
  if (last.empty() || ec != std::errc() || end != last.data() + last.size()) return 0;
  // Adding one to the largest value would wrap to 0 and restart the file, so it is capped here.
  if (n == UINT64_MAX) return size;
  return std::min(n + 1, size);
}

// An address that fails to parse, on either side, counts as a different origin.
bool same_upload_origin(std::string_view location, std::string_view upload_base) {
  auto a = net::Url::parse(location);
  auto b = net::Url::parse(upload_base);
  return a && b && a->scheme() == b->scheme() && a->host() == b->host() && a->port() == b->port();
}

CloudResult<std::string> upload_file_resumable(DriveClient& client, const std::string& folder_id, const fs::path& path,
                                               std::size_t index, UploadTally& tally, const std::atomic<bool>& cancel,
                                               const RetryClock& clock) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(file_read_error(path, IoError::last()));
  // Tested before the open, because opening a FIFO for reading can block until a writer appears.
  if (!S_ISREG(st.st_mode)) return fail(CloudError::file_read(path_text_lossy(path) + ": không phải file"));
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return fail(file_read_error(path, IoError::last()));

  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::string name = path.has_filename() ? path_text_lossy(path.filename()) : std::string("file");
  const std::string mime(drive_mime_type(name));
  // At least one byte, or each chunk would be empty and the offset could not advance.
  const std::uint64_t chunk_size = std::max<std::uint64_t>(client.settings.chunk_size, 1);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(chunk_size, size)), 0);
  const std::string size_text = std::to_string(size);
  const std::string body = metadata_body(name, folder_id);
  const std::string session_request_url =
      with_query(client.endpoints.upload_url + "/files", {{"uploadType", "resumable"}, {"fields", "id"}});
  DriveAccessTokens tokens(client, clock);
  auto report = [&](std::uint64_t bytes) {
    report_upload_progress(tally, index, path, size, UploadEvent::None, bytes);
  };

  for (std::uint32_t restarts = 0;;) {
    auto opened = send_drive_request(
        client.agent, client.settings, tokens,
        [&] {
          http::Request r(http::Method::Post, session_request_url);
          r.header("Content-Type", "application/json; charset=UTF-8")
              .header("X-Upload-Content-Type", mime)
              .header("X-Upload-Content-Length", size_text)
              .body(body);
          return r;
        },
        cancel, clock);
    if (!opened) return fail(std::move(opened.error()));
    const std::optional<std::string> location = opened->header("Location");
    if (!location) return fail(CloudError::invalid_data("Drive không trả địa chỉ phiên tải"));
    // Must come before the inner loop, which puts the access token in the header of each request
    // to this address.
    if (!same_upload_origin(*location, client.endpoints.upload_url))
      return fail(CloudError::invalid_data("địa chỉ phiên tải lên không thuộc Google"));
    { auto drop = std::move(*opened); }

    // These belong to one session. A new session starts again at byte 0 with a fresh failure
    // count.
    std::uint64_t offset = 0;
    std::uint32_t failures = 0;
    bool query_next = false;
    bool lost = false;
    std::string lost_message;
    while (!lost) {
      if (detail::stopped(cancel, clock)) return fail(CloudError::cancelled());
      // Fetched on each pass, so that a token forgotten after a 401 is not used again.
      auto token = tokens.access_token(cancel);
      if (!token) return fail(std::move(token.error()));
      http::Request request(http::Method::Put, *location);
      request.header("Authorization", SecretText::joined("Bearer ", token->view()));
      // Declared outside the branch so that it is still alive when the request reading from it is
      // sent.
      std::optional<DriveChunkReader> reader;
      // A query is also sent when the offset has reached the size but no file id has come back
      // yet. With 10 bytes and chunks of 4, the ranges are "bytes 0-3/10", "4-7/10" and "8-9/10".
      if (!query_next && offset < size) {
        const std::uint64_t length = std::min<std::uint64_t>(size - offset, buffer.size());
        std::span<std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(length));
        if (auto r = read_exactly(file.fd(), offset, chunk); !r) return fail(file_read_error(path, r.error()));
        reader.emplace(chunk, offset, cancel, report);
        request.header("Content-Length", std::to_string(length))
            .header("Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + length - 1, size))
            .body_from(*reader, length);
      } else {
        request.header("Content-Length", "0").header("Content-Range", fmt::format("bytes */{}", size)).body("");
      }
      request.cancel_on(cancel);
      HttpReply reply = read_http_reply(client.agent.send(std::move(request)));

      std::optional<ChunkFailure> failure;
      if (auto* ok = std::get_if<http::Reply>(&reply)) {
        const int status = ok->status();
        if (status == 308) {
          const std::uint64_t next = confirmed_offset(ok->header("Range"), size);
          const bool moved = next > offset;
          // A status asked for after a failure may well confirm nothing new.
          const bool asked = query_next;
          if (moved) failures = 0;
          // Drive's figure replaces the local one, even when it is lower or falls inside a chunk.
          // If 4-7 was sent and the header says "bytes=0-5", the next chunk starts at 6.
          offset = next;
          report(offset);
          query_next = false;
          // A query that confirms nothing new goes on without clearing `failures`, so alternating
          // failed chunks and queries still reach the attempt limit.
          if (moved || asked) continue;
          // Otherwise the chunk went nowhere: a Drive that keeps answering so
          // would be sent the same bytes for ever without a pause.
          failure = ChunkFailure{CloudError::drive_http(308, "phản hồi không mong đợi"), std::nullopt, true};
        } else if (status >= 200 && status <= 299) {
          auto value = read_drive_json(*ok);
          if (!value) return fail(std::move(value.error()));
          const json::Value* id = value->is_object() ? value->find("id") : nullptr;
          if (id && id->is_string()) return id->as_string();
          return fail(drive_error_no_file_id());
        } else {
          failure = ChunkFailure{CloudError::drive_http(static_cast<std::uint16_t>(status), "phản hồi không mong đợi"),
                                 std::nullopt};
        }
      } else if (auto* t = std::get_if<TransportFailure>(&reply)) {
        // The flag is read as well, so a transport error that comes while a cancel is pending is
        // reported as the cancel.
        if (t->cancelled || cancel.load()) return fail(CloudError::cancelled());
        failure = ChunkFailure{CloudError::network(std::move(t->message)), std::nullopt};
      } else {
        auto& e = std::get<ErrorStatus>(reply);
        std::string message = drive_error_message(e.status, e.body);
        if (e.status == 401) {
          tokens.forget_access_token();
          failure = ChunkFailure{CloudError::drive_http(401, std::move(message)), std::nullopt};
        } else if (e.status == 404 || e.status == 410) {
          // Leaves the inner loop at once, skipping the failure handling below, which needs
          // `failure` to be set. A lost session counts towards the restarts, not the attempts.
          lost = true;
          lost_message = std::move(message);
          // Rate limits and server errors are tried again; a 403 joins them only when its body
          // names a rate limit. Other statuses end the upload below.
          break;
        } else if (e.status == 429 || e.status >= 500 || (e.status == 403 && names_rate_limit(e.body))) {
          failure = ChunkFailure{CloudError::drive_http(e.status, std::move(message)), e.retry_after};
        } else {
          return fail(CloudError::drive_http(e.status, std::move(message)));
        }
      }

      ++failures;
      // With max_attempts at 5, the fifth failure in a row still waits and tries again, and the
      // sixth returns its error. A confirmed advance sets the count back to 0.
      if (failures > client.settings.max_attempts) return fail(std::move(failure->error));
      diag::emit(diag::Level::Debug,
                 fmt::format("quarn_cloud::drive: quarn-cloud: chunk retry file={} failures={} error={}", index,
                             failures, failure->error.display()));
      if (detail::wait_before_retry(client.settings, cancel, clock, failures - 1,
                                    RetryAttempt{failure->error, failure->retry_after}) != detail::Waited::Done)
        return fail(CloudError::cancelled());
      // The 308 said where Drive stands; other failures leave it to be asked.
      query_next = !failure->offset_known;
    }

    // The fourth loss exceeds the limit of 3. The error then carries 404 even if Drive answered
    // 410.
    ++restarts;
    if (restarts > kMaxSessionRestarts) return fail(CloudError::drive_http(404, std::move(lost_message)));
    // The new session holds no bytes, so this file's progress goes back to zero.
    report(0);
  }
}

}  // namespace marlun::cloud
