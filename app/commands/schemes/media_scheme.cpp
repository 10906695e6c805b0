/*
 * Serves the files of library items to the pages, whole or as a byte range. The handler refuses
 * unsuitable windows at once and posts the rest as blocking work, where any exception becomes a
 * 500. The answer is built in a fixed order: library and id, folder lock, media type, open file,
 * range, read. Range parsing only does arithmetic on the size of the opened file, and the headers
 * are written last, from the bytes that were really read.
 */
#include "app/commands/schemes/media_scheme.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/schemes/file_extension.hpp"
#include "app/commands/schemes/plugin_scheme.hpp"
#include "app/commands/schemes/scheme_answers.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/state.hpp"
#include "core/base/fd.hpp"
#include "core/database/folder_locks.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

// The application's own pages: its scheme, and the http and https forms of its host.
constexpr std::array<std::string_view, 3> kOwnPageOrigins = {"app://localhost", "http://app.localhost",
                                                             "https://app.localhost"};

// Header values other than visible ASCII and tabs are not read at all.
bool is_visible_ascii(std::string_view value) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either below 0x20 as negatives
  // or above 0x7e.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Digits after at most one "+"; overflow fails.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Only one sign is dropped, so "+5" is 5, while "++5", "-5" and a lone "+" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // One past the 64-bit maximum, 18446744073709551616, is reported as out of range rather than
  // wrapped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The last byte of a span from `start`, within the span limit and the file.
std::uint64_t span_end(std::uint64_t start, std::uint64_t last_wanted, std::uint64_t size) {
  // `size` must not be zero, or size - 1 would wrap; parse_range_header deals with empty files
  // before it calls. Capping by `room` keeps a start near the 64-bit maximum from wrapping in the
  // sum below.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - start;
  const std::uint64_t limit_end = start + std::min(room, kMediaSpanLimit - 1);
  return std::min({last_wanted, size - 1, limit_end});
}

SchemeResponse unsatisfiable(std::uint64_t size) {
  // The 416 names the real size, so the client can ask again within it.
  return {416, {{"content-range", "bytes */" + std::to_string(size)}}, {}};
}

SchemeResponse media_answer(Application& app, const SchemeRequest& request) {
  AppState* state = app.app_state();
  if (state == nullptr) return text_response(503, kLibraryNotOpen);
  // Holding the handle keeps this session in use for the whole answer, even if the library is
  // switched meanwhile.
  const SessionHandle session = state->session();
  if (auto key = query_library_key(request); key && *key != session->key()) return text_response(409, kLibrarySwitched);
  const std::optional<std::int64_t> id = request_item_id(request);
  if (!id) return text_response(400, "bad id");
  const std::optional<ItemSource> source = cached_item_source(*session, *id);
  if (!source) return text_response(404, "unknown id");
  // A check that fails counts as locked.
  if (auto locked = is_item_in_locked_folder(session->db(), *id); !locked || *locked)
    return text_response(403, "folder locked");

  // The type is decided by the name alone and before the open, so a file of another type is not
  // touched on disk.
  const std::optional<std::string> ext = lower_file_extension(source->path.native());
  const std::optional<std::string_view> mime = ext ? media_mime_type(*ext) : std::nullopt;
  if (!mime) return text_response(415, "not a web media type");

  // Non-blocking, so that a pipe standing where the file was cannot hold the worker.
  Fd fd(::open(source->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return text_response(404, IoError::last().display());
  struct stat st {};
  // The size is taken from the open descriptor, so it belongs to the same file that is read below
  // even if the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0) return text_response(404, IoError::last().display());
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::optional<std::string_view> range = request.header("range");
  // An unreadable Range header counts as absent, not as an error.
  if (range && !is_visible_ascii(*range)) range.reset();
  const RangeOutcome outcome = parse_range_header(range, size);
  int status = 200;
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // none: nothing to read
  switch (outcome.kind) {
    case RangeOutcome::Kind::Bytes:
      status = 206;
      start = outcome.start;
      end = outcome.end;
      break;
    case RangeOutcome::Kind::Unsatisfiable:
      return unsatisfiable(size);
    case RangeOutcome::Kind::Ignored:
      // An empty file asked for without a range stays a 200 with no body; leaving here also keeps
      // size - 1 from wrapping.
      if (size == 0) break;
      if (size <= kMediaWholeFileLimit) {
        end = size - 1;
      } else {
        // A file over the whole-file limit is answered with its first span as a 206, although no
        // usable range was asked for, which bounds the memory one answer takes.
        status = 206;
        end = kMediaSpanLimit - 1;
      }
      break;
  }

  std::string body;
  if (end) {
    auto bytes = read_file_range(fd.get(), start, *end);
    if (!bytes) return text_response(500, bytes.error().display());
    body = std::move(*bytes);
  }
  // The file may have shrunk below `start` since its size was taken. Without this check the
  // content-range further down would compute 0 - 1 for an empty body.
  if (status == 206 && body.empty()) return unsatisfiable(size);

  SchemeResponse answer{status,
                        {{"content-type", std::string(*mime)},
                         {"accept-ranges", "bytes"},
                         {"x-content-type-options", "nosniff"},
                         {"cache-control", "no-cache"},
                         {"content-length", std::to_string(body.size())}},
                        {}};
  // Browsers load fonts from another origin only with this permission. The answer then differs by
  // asker, and "vary" tells caches so.
  if (mime->starts_with("font/")) {
    if (auto origin = font_reader_origin(app, request)) {
      answer.headers.emplace_back("access-control-allow-origin", std::move(*origin));
      answer.headers.emplace_back("vary", "Origin");
    }
  }
  // A collected SVG comes from any web page: opened as a document it could
  // run script with the application's scheme.
  if (*mime == "image/svg+xml")
    answer.headers.emplace_back("content-security-policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  // The end comes from the body, not from the wanted end, so a short read is still described
  // correctly: start 100 with 50 bytes of a 1000-byte file gives "bytes 100-149/1000".
  if (status == 206)
    answer.headers.emplace_back(
        "content-range",
        "bytes " + std::to_string(start) + "-" + std::to_string(start + body.size() - 1) + "/" + std::to_string(size));
  answer.body = std::move(body);
  return answer;
}

}  // namespace

// Compares exactly, so the extension must already be lower-case. The table is also the list of
// what the scheme serves: media_answer refuses an extension that is not in it with 415.
std::optional<std::string_view> media_mime_type(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"mp4", "video/mp4"},     {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"png", "image/png"},
      {"gif", "image/gif"},     {"webp", "image/webp"},     {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},
      {"aac", "audio/aac"},     {"m4a", "audio/mp4"},       {"flac", "audio/flac"},     {"ttf", "font/ttf"},
      {"otf", "font/otf"},      {"ttc", "font/collection"}, {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"svg", "image/svg+xml"},
  };
  for (const auto& [ext, mime] : kTable)
    if (ext == extension) return mime;
  return std::nullopt;
}

// Malformed or unsupported headers are ignored, which leads to the answer for no range.
// Unsatisfiable is kept for well-formed ranges that select nothing, and for empty files.
RangeOutcome parse_range_header(std::optional<std::string_view> value, std::uint64_t size) {
  if (!value) return RangeOutcome::ignored();
  std::string_view text = trim_unicode_white_space(*value);
  if (!text.starts_with("bytes=")) return RangeOutcome::ignored();
  text.remove_prefix(6);
  // Several ranges would need a multipart body, so such a header is ignored as a whole.
  if (text.find(',') != std::string_view::npos) return RangeOutcome::ignored();
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return RangeOutcome::ignored();
  const std::string_view first = trim_unicode_white_space(text.substr(0, dash));
  const std::string_view second = trim_unicode_white_space(text.substr(dash + 1));
  // Stands after the checks of the general form and before any arithmetic, since the lines below
  // rely on size - 1.
  if (size == 0) return RangeOutcome::unsatisfiable();

  if (!first.empty()) {
    const std::optional<std::uint64_t> start = parse_u64(first);
    if (!start) return RangeOutcome::ignored();
    // For 1000 bytes the last valid start is 999, so "bytes=1000-" is refused.
    if (*start >= size) return RangeOutcome::unsatisfiable();
    if (second.empty()) return RangeOutcome::bytes(*start, span_end(*start, size - 1, size));
    const std::optional<std::uint64_t> end = parse_u64(second);
    // "bytes=5-2" is malformed, not unsatisfiable. An end past the file is fine, as span_end cuts
    // it.
    if (!end || *end < *start) return RangeOutcome::ignored();
    return RangeOutcome::bytes(*start, span_end(*start, *end, size));
  }
  // A suffix: the last N bytes.
  if (second.empty()) return RangeOutcome::ignored();
  const std::optional<std::uint64_t> n = parse_u64(second);
  if (!n) return RangeOutcome::ignored();
  if (*n == 0) return RangeOutcome::unsatisfiable();
  // For 1000 bytes, "-200" starts at 800 and "-5000" at 0. The span limit counts from this start,
  // so a very long suffix gives its beginning, not the file's last bytes.
  const std::uint64_t start = *n < size ? size - *n : 0;
  return RangeOutcome::bytes(start, span_end(start, size - 1, size));
}

// Both ends are inclusive, so 0 to 0 reads one byte. The result may be shorter than asked, and the
// caller must go by its length.
std::expected<std::string, IoError> read_file_range(int fd, std::uint64_t start, std::uint64_t end) {
  std::string out;
  if (end < start) return out;
  const std::uint64_t want = end - start + 1;
  out.reserve(static_cast<std::size_t>(want));
  std::uint64_t done = 0;
  char chunk[65536];
  while (done < want) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(want - done, sizeof chunk));
    // pread takes an explicit offset, so the loop continues from `done` after a short read without
    // relying on the descriptor's position.
    const ssize_t n = ::pread(fd, chunk, ask, static_cast<off_t>(start + done));
    if (n < 0) {
      // A signal that interrupts the read is no failure: nothing was counted, so the same piece is
      // asked for again.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) break;  // the file has become shorter
    out.append(chunk, static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  return out;
}

// Gives the origin only when it is some other page's. The literal "null" that browsers send for
// opaque origins counts as foreign too.
std::optional<std::string> foreign_request_origin(const SchemeRequest& request) {
  const std::optional<std::string_view> origin = request.header("origin");
  if (!origin || !is_visible_ascii(*origin)) return std::nullopt;
  for (std::string_view own : kOwnPageOrigins)
    if (*origin == own) return std::nullopt;
  return std::string(*origin);
}

// Returns the exact value to echo in the CORS header: the application's own origin or a plugin
// page's. Others get none, so the browser withholds the font from their pages.
std::optional<std::string> font_reader_origin(Application& app, const SchemeRequest& request) {
  const std::optional<std::string_view> origin = request.header("origin");
  if (!origin) return std::nullopt;
  if (*origin == kAppOrigin) return std::string(kAppOrigin);
  const std::optional<std::string> foreign = foreign_request_origin(request);
  // Plugin origins count only once the PluginFiles state is registered.
  if (foreign && app.states().has<PluginFiles>() && is_plugin_page_origin(*foreign)) return foreign;
  return std::nullopt;
}

void handle_media_request(Application& app, std::string_view label, SchemeRequest request, SchemeResponder responder) {
  if (auto refusal = refuse_window(app, label)) return responder.answer(std::move(*refusal));
  // Unposted (the application is closing), the dropped responder still answers.
  app.post_blocking([&app, request = std::move(request), responder = std::move(responder)]() mutable {
    // The responder is moved out of the closure while the request is only lent, so the closure
    // must last until serving ends.
    serve_media_request(app, request, std::move(responder));
  });
}

void serve_media_request(Application& app, const SchemeRequest& request, SchemeResponder responder) {
  SchemeResponse answer;
  try {
    answer = media_answer(app, request);
  } catch (...) {
    answer = text_response(500, "media panic");
  }
  // Sits outside the try block so that an exception from answering cannot lead to a second answer.
  responder.answer(std::move(answer));
}

}  // namespace marlun::app
