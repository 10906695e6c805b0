/*
 * Downloads an image or video from a URL into a folder, within limits on time, size, redirects and
 * reachable addresses. An attempt sends the request, follows redirects by hand, reads the first
 * bytes to settle the media type, picks a name and streams the body to disk; certain failures are
 * tried again. Bytes read are counted against a budget held in a shared atomic counter, and given
 * back when the reservation ends. Errors travel as plain text, and both the retry choice and the
 * final messages depend on their wording, so changing a text can change behaviour.
 */
#include "collect/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>

#include "core/net/addresses.hpp"
#include "core/net/url.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::collect {

namespace http = cloud::http;

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kFirstBytes = 16;

std::string transport_text(const http::HttpError& e, SteadyTime deadline) {
  const std::string& t = e.message;
  // The order decides which cause is named: a refused address is reported as such even when the
  // deadline has also passed, and a passed deadline wins over whatever the transport says.
  if (t.find("blocked: local/private") != std::string::npos) return std::string(net::kBlockedAddress);
  if (std::chrono::steady_clock::now() >= deadline) return std::string(kDownloadTimedOut);
  if (ascii_lowercase(t).find("timed out") != std::string::npos || e.timed_out) return std::string(kDownloadTimedOut);
  return "network error: " + t;
}

// "+123" or "123" after trimming, without overflow; none for anything else.
std::optional<std::uint64_t> content_length(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view v = trim_unicode_white_space(*value);
  if (v.starts_with('+')) v.remove_prefix(1);
  // Checking every character up front matters because from_chars stops at the first non-digit and
  // would take "12abc" as 12.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  // A number beyond 64 bits, such as 18446744073709551616, ends here as none, which the caller
  // treats like an absent header.
  if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc()) return std::nullopt;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t at = i;
    // decode_at moves i past what it consumed, so the slice from at to i is the character just
    // decoded. A negative result marks bytes that do not decode.
    const UChar32 c = utf8::decode_at(bytes, i);
    if (c < 0)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(at, i - at));
  }
  return out;
}

// The 16 first bytes already read, then the rest of the body.
class PrefixedReader final : public ContentReader {
 public:
  PrefixedReader(std::span<const std::uint8_t> prefix, ContentReader& rest) : prefix_(prefix), rest_(rest) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override {
    if (!prefix_.empty()) {
      // Hands out the prefix alone, even when dest has room for more. With 16 bytes of prefix and
      // a dest of 10, the reads give 10, then 6, and only the next one reaches the body. Prefix
      // and body are borrowed and must outlive this reader.
      const std::size_t n = std::min(dest.size(), prefix_.size());
      std::copy_n(prefix_.begin(), n, dest.begin());
      prefix_ = prefix_.subspan(n);
      return n;
    }
    return rest_.read(dest);
  }

 private:
  std::span<const std::uint8_t> prefix_;
  ContentReader& rest_;
};

// Uses the context's own sleep when one is set. Otherwise it waits in slices of 20 ms, so a raised
// stop flag ends the wait early instead of after the full pause.
void wait_before_retry(const FetchContext& context, std::chrono::milliseconds wait) {
  if (context.sleep) return context.sleep(wait);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end && !context.stop->load())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Works on the wording made elsewhere here: "network error" comes from transport_text, "download
// failed" from reading the first bytes. "HTTP 5" takes in 500 and 503 but not 404, as repeating a
// refused request rarely helps.
bool retried(const std::string& text) {
  return text.starts_with("download failed") || text.starts_with("network error") || text == "empty file" ||
         text.starts_with("HTTP 5");
}

std::expected<std::filesystem::path, std::string> download_once(const FetchContext& context, std::string_view url,
                                                                const std::optional<std::string>& referer,
                                                                const std::filesystem::path& folder,
                                                                const std::optional<std::string>& wanted,
                                                                const std::optional<std::string>& fallback) {
  // One deadline spans redirects, first bytes and the whole body of this attempt. A retry calls
  // this function again and starts a fresh one.
  const SteadyTime deadline = std::chrono::steady_clock::now() + context.download_deadline;
  auto fetched = fetch_url_checked(context, url, referer, std::nullopt, deadline);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  http::Reply& reply = fetched->reply;
  // Only an early way out, before any of the body is read; a length equal to the limit passes. A
  // reply without a usable length goes on, and the same limit is handed to unique_download_path.
  if (auto length = content_length(reply.header("Content-Length")); length && *length > context.max_file_bytes)
    return std::unexpected(fmt::format("file too large (limit {} bytes)", context.max_file_bytes));
  const std::string mime = media_type_essence(reply.header("Content-Type").value_or(""));
  // Starts with nothing reserved: the budget is charged as bytes arrive, not by the length the
  // server declares. The reservation then moves into the body reader and lives as long as it does.
  auto reservation = reserve_download_budget(context.in_flight_bytes, context.in_flight_budget, 0);
  if (!reservation) return std::unexpected(std::move(reservation.error()));
  BudgetedBodyReader body(reply, std::move(*reservation), deadline);

  std::array<std::uint8_t, kFirstBytes> first{};
  std::size_t have = 0;
  // One read may give fewer bytes than asked for, so this repeats until 16 are there or the body
  // ends. A shorter file leaves have below 16, and head covers just the bytes that came.
  while (have < first.size()) {
    auto got = body.read(std::span(first.data() + have, first.size() - have));
    if (!got) return std::unexpected("download failed: " + got.error());
    if (*got == 0) break;
    have += *got;
  }
  const std::span<const std::uint8_t> head(first.data(), have);
  std::string media_type;
  // A declared image or video type is used without looking at the bytes. Sniffing serves only
  // replies with no type or a generic binary one; anything else, such as an HTML page sent with
  // status 200, is refused.
  if (is_image_or_video_type(mime)) {
    media_type = mime;
  } else if (mime.empty() || mime == "binary/octet-stream" || mime == "application/octet-stream") {
    auto sniffed = sniff_media_type(head);
    if (!sniffed) return std::unexpected(std::string("not an image or video"));
    media_type = *sniffed;
  } else {
    return std::unexpected(fmt::format("not an image or video (Content-Type {})", mime));
  }

  std::string name;
  // A wanted name of only white space counts as none. The URL used next is the one reached after
  // redirects, which may name the file better than the link that led there.
  if (wanted && !trim_unicode_white_space(*wanted).empty())
    name = *wanted;
  else if (std::string from_url = name_from_url(fetched->final_url); !from_url.empty())
    name = std::move(from_url);
  else
    name = fallback.value_or("image");

  // The first bytes have already left the body and cannot be read from it again, so they are put
  // back in front; without this the saved file would lack its header.
  PrefixedReader content(head, body);
  auto saved = unique_download_path(folder, download_extension_for(name, media_type), content, context.max_file_bytes);
  if (!saved) {
    // Searched for anywhere in the text, since the saving step may have put words around the
    // reader's error. The caller gets the bare message.
    if (saved.error().find(kTooManyDownloads) != std::string::npos)
      return std::unexpected(std::string(kTooManyDownloads));
    if (saved.error().find("timed out") != std::string::npos) return std::unexpected(std::string(kDownloadTimedOut));
  }
  return saved;
}

}  // namespace

std::shared_ptr<const http::Client> make_fetch_client(bool allow_loopback,
                                                      std::optional<std::filesystem::path> extra_ca,
                                                      net::OwnAddresses own_addresses) {
  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.io_timeout = std::chrono::seconds(60);
  settings.extra_ca_file = std::move(extra_ca);
  settings.user_agent = std::string(kFetchUserAgent);
  // Judges a socket address, so it can catch a public host name that resolves to a private
  // address. refuse_local_host, used before each request, sees only the host as the URL writes it.
  settings.address_allowed = [allow_loopback, own = std::move(own_addresses)](const sockaddr* a) {
    return net::socket_address_allowed(a, own, allow_loopback);
  };
  settings.refused_text = std::string(net::kBlockedAddress);
  // Through a proxy the socket would connect to the proxy, and the address filter would judge that
  // address instead of the target's.
  settings.environment_proxy = false;
  return std::make_shared<const http::Client>(std::move(settings));
}

std::expected<FetchedResponse, std::string> fetch_url_checked(const FetchContext& context, std::string_view url,
                                                              const std::optional<std::string>& referer,
                                                              const std::optional<std::string>& range,
                                                              SteadyTime deadline) {
  auto current = net::Url::parse(trim_unicode_white_space(url));
  if (!current) return std::unexpected("bad URL: " + current.error());
  // A referer with another scheme is left out silently; the request still goes ahead.
  const bool send_referer = referer && (referer->starts_with("http://") || referer->starts_with("https://"));
  // Scheme, host and deadline are checked again on every hop, because a Location header can lead
  // from a public page to a local address or another scheme.
  for (int redirects = 0;;) {
    if (current->scheme() != "http" && current->scheme() != "https")
      return std::unexpected(fmt::format("unsupported URL scheme '{}'", current->scheme()));
    if (auto refused = net::refuse_local_host(current->host(), context.own_addresses, context.allow_loopback))
      return std::unexpected(std::move(*refused));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(kDownloadTimedOut));

    http::Request request(http::Method::Get, current->text());
    request.header("Accept", "image/*,video/*;q=0.9,*/*;q=0.5");
    if (range) request.header("Range", *range);
    if (send_referer) request.header("Referer", *referer);
    request.deadline(deadline).cancel_on(*context.stop);
    auto reply = context.http_client->send(std::move(request));
    if (!reply) return std::unexpected(transport_text(reply.error(), deadline));
    const int status = reply->status();
    if (status >= 300 && status <= 399) {
      // Five redirects are followed; the sixth raises the count to 6 and ends the fetch. Any 3xx
      // status takes this path, so a 304 without a Location is an error too.
      if (++redirects > kMaxRedirects) return std::unexpected(std::string("too many redirects"));
      auto location = reply->header("Location");
      if (!location) return std::unexpected(std::string("redirect without Location"));
      auto next = current->resolve(*location);
      if (!next) return std::unexpected("bad redirect: " + next.error());
      current = std::move(next);
      continue;
    }
    if (status >= 400) return std::unexpected(fmt::format("HTTP {}", status));
    return FetchedResponse{std::move(*reply), current->text()};
  }
}

BudgetReservation::~BudgetReservation() {
  // Gives back the sum of the successful add() calls. A refused add() has already undone its own
  // share and is not part of held_.
  if (counter_ && held_ > 0) counter_->fetch_sub(held_);
}

bool BudgetReservation::add(std::uint64_t n) {
  // Adds first and checks afterwards, so two downloads cannot both pass on the same old count.
  // With a budget of 100, 90 in use and n = 20, the sum is 110: the 20 are taken off again and the
  // call fails.
  const std::uint64_t before = counter_->fetch_add(n);
  // Saturates instead of wrapping, since a wrapped sum would look small and pass. The counter
  // itself may wrap for a moment, which the matching fetch_sub reverses exactly.
  const std::uint64_t after = before > UINT64_MAX - n ? UINT64_MAX : before + n;
  if (after > budget_) {
    counter_->fetch_sub(n);
    return false;
  }
  held_ += n;
  return true;
}

std::expected<BudgetReservation, std::string> reserve_download_budget(
    std::shared_ptr<std::atomic<std::uint64_t>> counter, std::uint64_t budget, std::uint64_t n) {
  // Begins with 0 held, so that when add() fails the destructor has nothing to give back.
  BudgetReservation reservation(std::move(counter), budget, 0);
  if (!reservation.add(n)) return std::unexpected(std::string(kTooManyDownloads));
  return reservation;
}

std::expected<std::size_t, std::string> BudgetedBodyReader::read(std::span<std::uint8_t> dest) {
  if (std::chrono::steady_clock::now() >= deadline_) return std::unexpected(std::string(kDownloadTimedOut));
  auto got = body_.read(dest);
  if (!got) {
    if (got.error().timed_out) return std::unexpected(std::string(kDownloadTimedOut));
    return std::unexpected(std::move(got.error().message));
  }
  // Charged once the bytes have arrived, and kept for the life of the reservation, not just until
  // they are written. A large file therefore weighs on the budget with all it has read so far.
  if (!reservation_.add(*got)) return std::unexpected(std::string(kTooManyDownloads));
  return *got;
}

std::string media_type_essence(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole text. "Image/JPEG; q=1" becomes
  // "image/jpeg", the form the comparisons expect.
  return ascii_lowercase(trim_unicode_white_space(content_type.substr(0, content_type.find(';'))));
}

bool is_image_or_video_type(std::string_view t) {
  return t.size() >= 6 && (t.starts_with("image/") || t.starts_with("video/"));
}

std::optional<std::string_view> sniff_media_type(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  // Checks the length before comparing, so a signature longer than the data is a plain mismatch
  // and never reads past the end.
  auto is = [&](std::size_t at, std::string_view s) {
    return n >= at + s.size() && std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                                            [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
  };
  if (n <= 1) return std::nullopt;
  if (n == 2) return is(0, "BM") ? std::optional<std::string_view>("image/bmp") : std::nullopt;
  if (is(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (is(0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (is(0, "GIF87a") || is(0, "GIF89a")) return "image/gif";
  if (n >= 12 && is(0, "RIFF") && is(8, "WEBP")) return "image/webp";
  if (is(0, "BM")) return "image/bmp";
  if (n == 3) return std::nullopt;
  // The lengths are given because both signatures contain a zero byte, at which a view built from
  // the bare literal would end.
  if (is(0, std::string_view("II*\0", 4)) || is(0, std::string_view("MM\0*", 4))) return "image/tiff";
  if (is(0, "\x1A\x45\xDF\xA3")) return "video/webm";
  // In this container bytes 4 to 7 read "ftyp" and bytes 8 to 11 hold the major brand, hence the
  // need for 12 bytes. Only that brand is looked at, and one not listed below falls through to
  // video/mp4.
  if (n < 12 || !is(4, "ftyp")) return std::nullopt;
  for (std::string_view brand : {"avif", "avis"})
    if (is(8, brand)) return "image/avif";
  for (std::string_view brand : {"heic", "heix", "hevc", "mif1", "msf1"})
    if (is(8, brand)) return "image/heic";
  if (is(8, "qt  ")) return "video/quicktime";
  return "video/mp4";
}

std::optional<std::string_view> cover_extension_for_bytes(std::span<const std::uint8_t> bytes) {
  const auto type = sniff_media_type(bytes);
  // An empty result equals none of these, so unknown bytes end in none, as do recognised types
  // without an extension here, such as BMP or TIFF.
  if (type == "image/jpeg") return "jpg";
  if (type == "image/png") return "png";
  if (type == "image/gif") return "gif";
  if (type == "image/webp") return "webp";
  return std::nullopt;
}

std::string name_from_url(std::string_view url) {
  auto parsed = net::Url::parse(url);
  if (!parsed) return {};
  std::string_view path = parsed->path();
  if (!path.starts_with('/')) return {};
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  std::string bytes;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // A '%' without two hex digits after it stays as it is, so "100%" keeps its sign.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(segment[i]);
  }
  // Checked only after all escapes are decoded, because one character can span several:
  // "%E4%B8%AD" is three bytes but a single character.
  std::string name = lossy_utf8(bytes);
  name.resize(std::min(name.find_first_of("@!"), name.size()));
  return std::string(trim_unicode_white_space(name));
}

std::expected<std::filesystem::path, std::string> download_url_to_folder(const FetchContext& context,
                                                                         std::string_view url,
                                                                         const std::optional<std::string>& referer,
                                                                         const std::filesystem::path& folder,
                                                                         const std::optional<std::string>& wanted,
                                                                         const std::optional<std::string>& fallback) {
  constexpr std::chrono::milliseconds kWaits[] = {std::chrono::milliseconds(600), std::chrono::milliseconds(1200)};
  for (int attempt = 0;; ++attempt) {
    auto saved = download_once(context, url, referer, folder, wanted, fallback);
    // Three attempts at most, with pauses of 600 and 1200 ms between them. Leaving at attempt 2
    // also keeps the index into kWaits within its two entries. The last error is returned as it
    // came.
    if (saved || attempt == 2 || !retried(saved.error()) || context.stop->load()) return saved;
    wait_before_retry(context, kWaits[attempt]);
  }
}

}  // namespace marlun::collect
