#pragma once
// What one scan of a memory card found: its files with their kinds and
// times, the counts and names on it, and how far its files are safe.
// Plain owned values; the scan fills them, everything else reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::ingest {

// The numbers are compared: photo and video are exactly the kinds below 2.
enum class CardFileKind : std::uint8_t { Photo = 0, Video = 1, Audio = 2, Sidecar = 3, Other = 4 };

// "photo", "video", "audio", "sidecar", "other".
std::string_view card_file_kind_name(CardFileKind kind);

struct CardFile {
  std::string rel{};  // relative to the card root, "/" between components; unique on a card
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;                 // 0 for a time before 1970
  std::int64_t capturedMs = 0;              // starts as mtimeMs
  bool readOnly = false;                    // no write permission bit on the card
  CardFileKind kind = CardFileKind::Photo;  // never Other
  std::uint8_t rating = 0;                  // 0..5, filled for photos after the scan
  // The body that shot it, as its photo's metadata names it; "" when unknown.
  // A card may hold the shots of several bodies.
  std::string camera{};
  friend bool operator==(const CardFile&, const CardFile&) = default;
};

enum class CardBus : std::uint8_t { Sd, CfExpress, Usb, Internal, Unknown };

// "sd", "cfExpress", "usb", "internal", "unknown".
std::string_view card_bus_name(CardBus bus);

// A folder or entry of a card the scan could not read: its path on the card
// ("DCIM/101", or "." for the card itself) and why, in the system's words.
struct UnreadableEntry {
  std::string rel;
  std::string why;
  friend bool operator==(const UnreadableEntry&, const UnreadableEntry&) = default;
};
inline constexpr std::size_t kMaxUnreadableNamed = 20;

struct CardScan {
  std::string root;  // the card path exactly as the caller gave it
  std::string label;
  std::string fingerprint;  // "p" and 16 lower-case hex digits; names the history file
  CardBus bus = CardBus::Unknown;
  std::string protocol;
  std::optional<std::uint32_t> usbLinkMbps;
  std::optional<std::uint64_t> capacity;
  std::vector<CardFile> files;  // by (capturedMs, rel)
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t skippedOther = 0;
  std::uint64_t bytes = 0;              // every listed file
  std::optional<std::int64_t> firstMs;  // over photos and videos
  std::optional<std::int64_t> lastMs;
  std::vector<std::string> cameras;  // without repeats, in the order found
  std::uint64_t workers = 2;
  // Folders and entries of the card that could not be read: files may be
  // missing from `files`, so such a scan is never judged safe.
  std::uint64_t unreadable = 0;
  // The first of them (kMaxUnreadableNamed), so the report can name them.
  std::vector<UnreadableEntry> unreadableNamed;
};

enum class CardCopyState : std::uint8_t { New = 0, Partial = 1, OneCopy = 2, Safe = 3 };

// "new", "partial", "oneCopy", "safe".
std::string_view card_copy_state_name(CardCopyState state);

struct CardCopyStatus {
  CardCopyState state = CardCopyState::New;
  std::uint64_t total = 0;
  std::uint64_t copied = 0;        // files with at least one present copy
  std::uint64_t safe = 0;          // at least two present copies, two of them verified
  std::uint64_t twoCopies = 0;     // at least two present copies, read back or not
  std::uint64_t missingBytes = 0;  // sizes of the files without a present copy
  std::uint64_t destOffline = 0;   // fewer than two present copies, one recorded on an unmounted card volume
  // The scan's unreadable entries: with any, the card is never safe, and the
  // texts say that this, not the copies, is what keeps it from safe.
  std::uint64_t unreadable = 0;
  std::optional<std::int64_t> lastIngestMs;
  std::optional<std::string> lastShow;
  friend bool operator==(const CardCopyStatus&, const CardCopyStatus&) = default;
};

}  // namespace marlun::ingest
