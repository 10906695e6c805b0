/*
 * Plans how a picture file can reach a web view, and later answers a pin window's request from
 * that plan. plan_web_image_source picks one of three sources: the file's own bytes, a byte range
 * inside a raw file, or a rendering, which is also the fallback. The plan is kept in the pin's
 * record, so an answer finds the record by window label and follows it without deciding again. A
 * request passes the lock check on the calling thread; file reading and rendering then run on the
 * blocking pool, where failures become text answers with a status.
 */
#include "app/commands/schemes/pin_scheme.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/schemes/file_extension.hpp"
#include "app/commands/schemes/scheme_answers.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/state.hpp"
#include "core/base/fd.hpp"
#include "decode/io/containers.hpp"
#include "decode/media/media_kind.hpp"
#include "decode/media/media_meta.hpp"
#include "decode/thumbs/image_cache.hpp"

namespace marlun::app {

using platform::shell::SchemeRequest;
using platform::shell::SchemeResponder;
using platform::shell::SchemeResponse;

namespace {

std::optional<std::string_view> as_is_mime(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"jpg", "image/jpeg"},  {"jpe", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"jfif", "image/jpeg"}, {"png", "image/png"},  {"webp", "image/webp"},
      {"gif", "image/gif"},   {"bmp", "image/bmp"},  {"avif", "image/avif"},
  };
  for (const auto& [name, mime] : kTable)
    if (name == ext) return mime;
  return std::nullopt;
}

// Turns a stored side into the plan's unsigned form, with 0 for an unknown one. Missing, zero and
// negative values become 0; 5,000,000,000 is cut to 4,294,967,295 instead of wrapping round to a
// small false size.
std::uint32_t stored_side(std::optional<std::int64_t> value) {
  if (!value || *value <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

WebImagePlan embedded_jpeg_plan(const std::filesystem::path& path, WebImagePlan plan, const decode::DecodeEnv& env) {
  auto list = decode::list_embedded_jpegs(path, env);
  if (!list) return plan;
  // The first entry that has a length wins, in list order; picture sizes are not compared.
  // Skipping empty entries also means read_exact_range is later asked for at least one byte.
  auto entry = std::find_if(list->begin(), list->end(), [](const decode::EmbeddedJpeg& e) { return e.length != 0; });
  if (entry == list->end()) return plan;
  auto meta = decode::read_media_meta(path, env);
  const std::uint16_t orientation = meta ? meta->orientation : 1;
  std::uint32_t w = entry->width;
  std::uint32_t h = entry->height;
  // Orientations 5 to 8 include a quarter turn, so the displayed sides are the stored ones
  // exchanged: a 6000 by 4000 entry with orientation 6 is planned as 4000 by 6000.
  if (orientation >= 5 && orientation <= 8) std::swap(w, h);
  // If either side is unknown, both keep the caller's values; mixing the two origins could give a
  // false aspect ratio.
  if (w != 0 && h != 0) {
    plan.width = w;
    plan.height = h;
  }
  plan.source = EmbeddedJpegSource{entry->offset, entry->length};
  plan.orientation = orientation;
  return plan;
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last());
  std::string out;
  // The reported size only sets the first allocation. The loop reads to the end of the file, so
  // one that has grown since still comes whole.
  out.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// Exactly `length` bytes from `offset`; a file that ends first is an error,
// and the buffer grows only with what was read, whatever `length` claims.
std::expected<std::string, IoError> read_exact_range(const std::filesystem::path& path, std::uint64_t offset,
                                                     std::uint64_t length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last());
  // The limit is tested first because an offset above the largest off_t would not survive the
  // cast. No system call has failed in that case, so errno says nothing and EINVAL is named by
  // hand.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
                               ? IoError::from_errno(EINVAL)
                               : IoError::last());
  std::string out;
  struct stat st {};
  // Reserves no more than the file holds past the offset: with length 1,000,000, offset 4,000 and
  // a file of 10,000 bytes, 6,000 are reserved. If fstat fails, just the reservation is lost.
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > offset)
    out.reserve(static_cast<std::size_t>(std::min(length, static_cast<std::uint64_t>(st.st_size) - offset)));
  char chunk[65536];
  while (out.size() < length) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(length - out.size(), sizeof chunk));
    const ssize_t n = ::read(fd.get(), chunk, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

SchemeResponse io_refusal(const IoError& error) {
  auto [status, text] = io_error_answer(error);
  return text_response(status, text);
}

SchemeResponse picture(std::string_view mime, std::string bytes) {
  return {200,
          {{"content-type", std::string(mime)}, {"x-content-type-options", "nosniff"}, {"cache-control", "no-store"}},
          std::move(bytes)};
}

SchemeResponse pin_picture(Application& app, const PinRecord& pin, const decode::PreviewRenderer& render) {
  const auto* as_is = std::get_if<AsIsSource>(&pin.plan.source);
  if (as_is != nullptr) {
    auto bytes = read_whole_file(pin.path);
    if (!bytes) return io_refusal(bytes.error());
    return picture(as_is->mime, std::move(*bytes));
  }
  if (const auto* embedded = std::get_if<EmbeddedJpegSource>(&pin.plan.source)) {
    auto bytes = read_exact_range(pin.path, embedded->offset, embedded->length);
    if (!bytes) return io_refusal(bytes.error());
    return picture("image/jpeg", std::move(*bytes));
  }
  AppState* state = app.app_state();
  if (state == nullptr || !state->large) return text_response(503, "app not ready");
  decode::CachedJpegRequest request;
  request.source = pin.path;
  // Size and time come from the pin record, not from a new look at the file; stat_is_fresh = false
  // tells the cache so.
  request.size = pin.size;
  request.mtime_ms = pin.modified_ms;
  request.size_class = kPinRenderSizeClass;
  request.kind = decode::CacheKind::Preview;
  request.stat_is_fresh = false;
  auto jpeg = decode::load_or_render_cached_jpeg(*state->large, request, render);
  if (!jpeg) return text_response(415, jpeg.error().display());
  return picture("image/jpeg", std::string(jpeg->begin(), jpeg->end()));
}

// The "pin-" prefix alone is not enough: the pin must still be registered, so a request that
// reaches the pool after its pin was removed gets 404.
SchemeResponse pin_answer(Application& app, std::string_view label, const decode::PreviewRenderer& render) {
  if (!label.starts_with("pin-")) return text_response(403, "pin images are served to pin windows only");
  Pins* pins = app.states().try_get<Pins>();
  if (pins == nullptr) return text_response(503, "pins unavailable");
  const std::optional<PinRecord> pin = find_pin_window(*pins, label);
  if (!pin) return text_response(404, "pin closed");
  // An exception from reading or rendering becomes a 500 here; otherwise it would leave
  // serve_pin_request before the responder was used.
  try {
    return pin_picture(app, *pin, render);
  } catch (...) {
    return text_response(500, "decoder panic");
  }
}

}  // namespace

WebImagePlan plan_web_image_source(const std::filesystem::path& path, std::uint64_t size,
                                   std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                   const decode::DecodeEnv& env) {
  using decode::MediaKind;
  const MediaKind kind = decode::media_kind_of_path(path.native());
  const std::optional<std::string> ext = lower_file_extension(path.native());
  // The plan starts as an upright rendering with the stored sides, so a branch below that finds
  // nothing better can leave it alone.
  WebImagePlan plan{RenderSource{}, stored_side(width), stored_side(height), 1};
  // Raw files take their embedded JPEG whatever their size.
  if (kind == MediaKind::Raw) return embedded_jpeg_plan(path, plan, env);
  if (size > kPinAsIsLimit) return plan;
  switch (kind) {
    case MediaKind::Jpeg:
    case MediaKind::Png:
    case MediaKind::Webp:
    case MediaKind::Gif:
    case MediaKind::Bmp:
      // The media type comes from the extension, not from the kind; an extension that as_is_mime
      // does not list stays with rendering.
      if (auto mime = ext ? as_is_mime(*ext) : std::nullopt) plan.source = AsIsSource{*mime};
      break;
    case MediaKind::Heif:
      if (ext == "avif") plan.source = AsIsSource{"image/avif"};
      break;
    default:
      break;
  }
  return plan;
}

std::pair<int, std::string> io_error_answer(const IoError& error) {
  const bool not_found = error.kind == IoError::Kind::Os && error.code == ENOENT;
  return {not_found ? 404 : 500, error.display()};
}

void handle_pin_request(Application& app, std::string_view label, SchemeRequest request, SchemeResponder responder,
                        decode::PreviewRenderer render) {
  if (app_is_locked(app)) return responder.answer(text_response(423, "locked"));
  // The label is copied because the view may not outlive this call, and the responder moves into
  // the task, which alone answers from here on. `app` is held by reference and must outlive the
  // task.
  app.post_blocking(
      [&app, label = std::string(label), request = std::move(request), responder = std::move(responder),
       render = std::move(render)]() mutable { serve_pin_request(app, label, request, std::move(responder), render); });
}

void serve_pin_request(Application& app, std::string_view label, const SchemeRequest& /*request*/,
                       SchemeResponder responder, const decode::PreviewRenderer& render) {
  responder.answer(pin_answer(app, label, render));
}

}  // namespace marlun::app
