/*
 * Finds a star rating from 0 to 5 in raw photo bytes without parsing the metadata around it. The
 * search steps from one ":Rating" marker to the next, and rating_at decides whether a usable value
 * follows or the occurrence is passed over. For a whole card, several readers draw photos from one
 * shared atomic counter and collect their finds in private lists. The scan itself is changed only
 * after all readers have finished.
 */
#include "ingest/rating/ratings.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ingest/engine/file_ops.hpp"

namespace marlun::ingest {

namespace {

constexpr std::string_view kMarker = ":Rating";
// The delimiter, quote, spaces and number must all lie within this many bytes after the marker.
constexpr std::size_t kWindow = 16;

bool is_prefix_char(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_microsoft_photo(std::span<const std::uint8_t> prefix) {
  constexpr std::string_view name = "microsoftphoto";
  if (prefix.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint8_t c = prefix[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
    if (c != static_cast<std::uint8_t>(name[i])) return false;
  }
  return true;
}

// A signed 32-bit decimal: a leading "-" is a sign, any other "-" spoils it.
std::optional<std::int64_t> read_i32(std::span<const std::uint8_t> text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text = text.subspan(1);
    if (text.empty()) return std::nullopt;
  }
  std::int64_t v = 0;
  for (std::uint8_t c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Stopping here keeps v far from 64-bit overflow, yet lets 2147483648 through, since it is
    // valid after a minus sign.
    if (v > static_cast<std::int64_t>(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return v;
}

// The rating at one marker, or none when this occurrence is to be passed over.
std::optional<std::uint8_t> rating_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::size_t p = at;
  while (p > 0 && is_prefix_char(bytes[p - 1])) --p;
  // MicrosoftPhoto:Rating uses a percent-like scale, so its 75 would otherwise be clamped to 5
  // stars.
  if (is_microsoft_photo(bytes.subspan(p, at - p))) return std::nullopt;
  const std::size_t start = at + kMarker.size();
  const auto window = bytes.subspan(start, std::min(kWindow, bytes.size() - start));
  if (window.empty()) return std::nullopt;
  // The value may follow as an attribute or as element text: in ="4" it starts at index 2, in >4<
  // at index 1. Any other first byte, such as the P of "RatingPercent", belongs to a longer name.
  std::size_t v = 1;
  if (window[0] == '=') {
    if (v < window.size() && (window[v] == '"' || window[v] == '\'')) ++v;
  } else if (window[0] != '>') {
    return std::nullopt;
  }
  while (v < window.size() && window[v] == ' ') ++v;
  if (v >= window.size() || !((window[v] >= '0' && window[v] <= '9') || window[v] == '-')) return std::nullopt;
  std::size_t end = v;
  while (end < window.size() && ((window[end] >= '0' && window[end] <= '9') || window[end] == '-')) ++end;
  const auto n = read_i32(window.subspan(v, end - v));
  if (!n) return std::nullopt;
  // Out-of-range numbers are clamped: -1 gives 0 and 7 gives 5. For "4.5" the digits end at the
  // point, so the result is 4.
  return static_cast<std::uint8_t>(*n < 1 ? 0 : *n > 5 ? 5 : *n);
}

}  // namespace

std::uint8_t find_xmp_rating(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(kMarker, pos);
    if (at == std::string_view::npos) return 0;
    // A usable 0 ends the search too; only an occurrence without a value leads on to the next
    // marker.
    if (auto r = rating_at(bytes, at)) return *r;
    pos = at + kMarker.size();
  }
}

std::uint8_t read_in_camera_rating(const std::filesystem::path& path) {
  const auto opened = open_file_to_read(path);
  if (!opened) return 0;
  const int fd = *opened;
  std::vector<std::uint8_t> buf(kRatingReadLimit);
  std::size_t got = 0;
  bool failed = false;
  // A read may return fewer bytes than asked for, so this goes on until the buffer is full or the
  // file ends.
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return 0;
  return find_xmp_rating(std::span<const std::uint8_t>(buf.data(), got));
}

void read_ratings_parallel(Workers& workers, CardScan& scan) {
  std::vector<std::size_t> photos;
  for (std::size_t i = 0; i < scan.files.size(); ++i)
    if (scan.files[i].kind == CardFileKind::Photo) photos.push_back(i);
  const std::size_t threads = scan.workers == 0 ? 1 : std::min<std::uint64_t>(scan.workers, 4);
  const std::filesystem::path root = scan.root;
  const std::vector<CardFile>& files = scan.files;
  std::atomic<std::size_t> next{0};
  std::mutex results_mutex;
  std::vector<std::pair<std::size_t, std::uint8_t>> results;
  {
    // The readers hold references to the locals above, so wait() must return before results is
    // read without the lock.
    WorkerGroup readers(workers);
    for (std::size_t t = 0; t < threads; ++t)
      readers.start(fmt::format("ingest-rating-{}", t), [&] {
        std::vector<std::pair<std::size_t, std::uint8_t>> mine;
        while (true) {
          // Each index goes to exactly one reader, so no photo is read twice and results holds no
          // duplicate positions.
          const std::size_t k = next.fetch_add(1);
          if (k >= photos.size()) break;
          if (const std::uint8_t r = read_in_camera_rating(root / files[photos[k]].rel); r != 0)
            mine.emplace_back(photos[k], r);
        }
        std::lock_guard lock(results_mutex);
        results.insert(results.end(), mine.begin(), mine.end());
      });
    readers.wait();
  }
  for (const auto& [pos, rating] : results) scan.files[pos].rating = rating;
}

}  // namespace marlun::ingest
