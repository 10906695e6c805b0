#pragma once
// Fetching what a web page names: pictures and videos by their address,
// one redirect at a time with every hop checked again, never reaching this
// computer (through any of its addresses) or the local network, under one
// deadline; and saving the body into the download folder within the
// server-wide budget of bytes in flight.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cloud/http/client.hpp"
#include "collect/saved_names.hpp"
#include "core/net/addresses.hpp"
#include "platform/os/interface_addresses.hpp"

namespace marlun::collect {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kFetchUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) MarlunStudio/0.1";
inline constexpr std::string_view kTooManyDownloads = "too many downloads in progress, try again shortly";
inline constexpr std::string_view kDownloadTimedOut = "download timed out";

struct FetchContext {
  std::chrono::milliseconds download_deadline{300'000};
  std::shared_ptr<const cloud::http::Client> http_client;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t in_flight_budget = 2'147'483'648;
  std::uint64_t max_file_bytes = 314'572'800;
  // Lets 127.0.0.0/8 through, for test peers; an ordinary run never sets it.
  bool allow_loopback = false;
  // This computer's addresses, refused as loopback is; for the URL's host
  // here, as the client's own guard has them for the addresses it connects.
  net::OwnAddresses own_addresses = platform::interface_addresses;
  // The waits between attempts.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Set when the server stops: every transfer ends within the client's poll.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// The client of the downloads: no proxy, no redirect, the address judged
// where the socket is opened, 10 s to connect, 60 s of silence at most.
std::shared_ptr<const cloud::http::Client> make_fetch_client(
    bool allow_loopback, std::optional<std::filesystem::path> extra_ca = {},
    net::OwnAddresses own_addresses = platform::interface_addresses);

struct FetchedResponse {
  cloud::http::Reply reply;
  std::string final_url;
};

std::expected<FetchedResponse, std::string> fetch_url_checked(const FetchContext& context, std::string_view url,
                                                              const std::optional<std::string>& referer,
                                                              const std::optional<std::string>& range,
                                                              SteadyTime deadline);

// One transfer's share of the bytes in flight, given back when it ends.
class BudgetReservation {
 public:
  BudgetReservation(std::shared_ptr<std::atomic<std::uint64_t>> counter, std::uint64_t budget, std::uint64_t held)
      : counter_(std::move(counter)), budget_(budget), held_(held) {}
  ~BudgetReservation();
  BudgetReservation(BudgetReservation&& other) noexcept
      : counter_(std::move(other.counter_)), budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}
  BudgetReservation& operator=(BudgetReservation&&) = delete;

  // Counts n more bytes, or fails (and counts nothing) past the budget.
  bool add(std::uint64_t n);
  std::uint64_t held() const { return held_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
  std::uint64_t budget_;
  std::uint64_t held_;
};

std::expected<BudgetReservation, std::string> reserve_download_budget(
    std::shared_ptr<std::atomic<std::uint64_t>> counter, std::uint64_t budget, std::uint64_t n);

// A reply's body, counted into a reservation and cut off at a deadline.
class BudgetedBodyReader final : public ContentReader {
 public:
  BudgetedBodyReader(cloud::http::Reply& body, BudgetReservation reservation, SteadyTime deadline)
      : body_(body), reservation_(std::move(reservation)), deadline_(deadline) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override;

 private:
  cloud::http::Reply& body_;
  BudgetReservation reservation_;
  SteadyTime deadline_;
};

// "Image/PNG; x=1" → "image/png".
std::string media_type_essence(std::string_view content_type);
bool is_image_or_video_type(std::string_view media_type);
// The media type the first bytes announce, or none.
std::optional<std::string_view> sniff_media_type(std::span<const std::uint8_t> first);
// "jpg", "png", "gif" or "webp" for a cover picture, else none.
std::optional<std::string_view> cover_extension_for_bytes(std::span<const std::uint8_t> bytes);
// The name a URL's last non-empty path segment gives: percent-decoded,
// cut before "@" or "!", trimmed; empty when there is none.
std::string name_from_url(std::string_view url);

// At most three attempts; the saved file's path or the error text.
std::expected<std::filesystem::path, std::string> download_url_to_folder(const FetchContext& context,
                                                                         std::string_view url,
                                                                         const std::optional<std::string>& referer,
                                                                         const std::filesystem::path& folder,
                                                                         const std::optional<std::string>& wanted,
                                                                         const std::optional<std::string>& fallback);

}  // namespace marlun::collect
