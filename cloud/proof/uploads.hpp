#pragma once
// The answers to registering and confirming photos (album photos and
// finished ones): upload slots with their tickets, and what the service
// still lacks; and how the workers use them, as plain functions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/proof/bodies.hpp"
#include "core/json/codec.hpp"

namespace marlun::proof {

// Header names compared byte for byte, so "Content-Type" and
// "content-type" are two entries; a name given twice keeps its last value.
using UploadHeaders = std::map<std::string, std::string>;

// A ticket to send one variant's bytes straight to the paired server.
struct Upload {
  std::string method;
  std::string url;
  UploadHeaders headers;
  std::int64_t expires_at = 0;  // 0 or below: no time limit
  friend bool operator==(const Upload&, const Upload&) = default;
};

constexpr auto json_record(const Upload*) {
  using json::field;
  using json::Missing;
  return json::record<Upload>("struct Upload", field<&Upload::method>("method"), field<&Upload::url>("url"),
                              field<&Upload::headers>("headers", Missing::Default),
                              field<&Upload::expires_at>("expiresAt", Missing::Default));
}

struct UploadSlot {
  std::string kind;
  std::string format;
  std::string state;  // "needed" when the service still wants the file
  std::optional<Upload> upload;
  friend bool operator==(const UploadSlot&, const UploadSlot&) = default;
};

constexpr auto json_record(const UploadSlot*) {
  using json::field;
  return json::record<UploadSlot>("struct UploadSlot", field<&UploadSlot::kind>("kind"),
                                  field<&UploadSlot::format>("format"), field<&UploadSlot::state>("state"),
                                  field<&UploadSlot::upload>("upload"));
}

// The answer for one registered album photo.
struct PhotoSlots {
  std::int64_t quarn_item_id = 0;
  std::string photo_id;
  std::string status;
  std::vector<UploadSlot> uploads;
  friend bool operator==(const PhotoSlots&, const PhotoSlots&) = default;
};

constexpr auto json_record(const PhotoSlots*) {
  using json::field;
  return json::record<PhotoSlots>("struct PhotoSlots", field<&PhotoSlots::quarn_item_id>("quarnItemId"),
                                  field<&PhotoSlots::photo_id>("photoId"), field<&PhotoSlots::status>("status"),
                                  field<&PhotoSlots::uploads>("uploads"));
}

// The answer for one registered finished photo.
struct FinalSlots {
  std::int64_t quarn_item_id = 0;
  std::string photo_id;
  std::string status;
  std::vector<UploadSlot> uploads;
  std::int64_t version = 0;
  std::string state;
  friend bool operator==(const FinalSlots&, const FinalSlots&) = default;
};

constexpr auto json_record(const FinalSlots*) {
  using json::field;
  return json::record<FinalSlots>("struct FinalSlots", field<&FinalSlots::quarn_item_id>("quarnItemId"),
                                  field<&FinalSlots::photo_id>("photoId"), field<&FinalSlots::status>("status"),
                                  field<&FinalSlots::uploads>("uploads"), field<&FinalSlots::version>("version"),
                                  field<&FinalSlots::state>("state"));
}

struct MissingVariant {
  std::string kind;
  std::string format;
  friend bool operator==(const MissingVariant&, const MissingVariant&) = default;
};

constexpr auto json_record(const MissingVariant*) {
  using json::field;
  return json::record<MissingVariant>("struct MissingVariant", field<&MissingVariant::kind>("kind"),
                                      field<&MissingVariant::format>("format"));
}

// The confirm answer for one album photo.
struct PhotoReady {
  std::string photo_id;
  std::string status;  // "ready" when confirmed
  std::vector<MissingVariant> missing;
  friend bool operator==(const PhotoReady&, const PhotoReady&) = default;
};

constexpr auto json_record(const PhotoReady*) {
  using json::field;
  using json::Missing;
  return json::record<PhotoReady>("struct PhotoReady", field<&PhotoReady::photo_id>("photoId"),
                                  field<&PhotoReady::status>("status"),
                                  field<&PhotoReady::missing>("missing", Missing::Default));
}

// The confirm answer for one finished photo.
struct FinalReady {
  std::string photo_id;
  std::int64_t version = 0;
  std::string status;  // "ready", or "sent" with nothing missing, when confirmed
  std::vector<MissingVariant> missing;
  friend bool operator==(const FinalReady&, const FinalReady&) = default;
};

constexpr auto json_record(const FinalReady*) {
  using json::field;
  using json::Missing;
  return json::record<FinalReady>("struct FinalReady", field<&FinalReady::photo_id>("photoId"),
                                  field<&FinalReady::version>("version"), field<&FinalReady::status>("status"),
                                  field<&FinalReady::missing>("missing", Missing::Default));
}

// The four replies, each holding its entries under `photos`.
template <class Entry>
struct PhotoList {
  std::vector<Entry> photos;
  friend bool operator==(const PhotoList&, const PhotoList&) = default;
};
using PhotoSlotsList = PhotoList<PhotoSlots>;
using PhotoReadyList = PhotoList<PhotoReady>;
using FinalSlotsList = PhotoList<FinalSlots>;
using FinalReadyList = PhotoList<FinalReady>;

constexpr std::string_view list_name(const PhotoSlots*) { return "struct PhotoSlotsList"; }
constexpr std::string_view list_name(const PhotoReady*) { return "struct PhotoReadyList"; }
constexpr std::string_view list_name(const FinalSlots*) { return "struct FinalSlotsList"; }
constexpr std::string_view list_name(const FinalReady*) { return "struct FinalReadyList"; }

template <class Entry>
constexpr auto json_record(const PhotoList<Entry>*) {
  return json::record<PhotoList<Entry>>(list_name(static_cast<const Entry*>(nullptr)),
                                        json::field<&PhotoList<Entry>::photos>("photos"));
}

// ---- Using the answers ----

// The entry a registered photo finds by its item id: the later of two.
const PhotoSlots* find_slots(std::span<const PhotoSlots> photos, std::int64_t quarn_item_id);
const FinalSlots* find_slots(std::span<const FinalSlots> photos, std::int64_t quarn_item_id);

// One file to send: a slot's ticket (owned by the reply, which outlives the
// uploads) and the index of the prepared variant it takes.
struct PlannedUpload {
  const Upload* ticket = nullptr;
  std::size_t variant = 0;
};
// The slots whose state is exactly "needed" that carry a ticket and find a
// prepared variant of the same kind and format (bytes compared); other
// slots are passed over.
std::vector<PlannedUpload> plan_uploads(std::span<const UploadSlot> slots, std::span<const VariantInput> prepared);

// Whether a ticket is too near its end for an attempt at `now_ms`, the
// caller's clock: fewer than 60 s left before the first attempt, fewer
// than 30 s before a further one. A ticket ending at 0 or below never is.
enum class Attempt : std::uint8_t { first, again };
inline constexpr std::int64_t kFirstAttemptMarginMs = 60'000;
inline constexpr std::int64_t kFurtherAttemptMarginMs = 30'000;
bool ticket_expired(const Upload& ticket, Attempt attempt, std::int64_t now_ms);

// The photos to register once more for fresh tickets after a pass of
// uploads: each photo with an expired ticket, once, in the order given;
// none after the second pass, whose expiries stay failures.
enum class Pass : std::uint8_t { first, second };
std::vector<std::int64_t> photos_to_register_again(Pass pass, std::span<const std::int64_t> expired_item_ids);

// How the confirm answers settle one photo, found by its photo id (the first
// of two): confirmed, or the photo's failure text.
std::expected<void, std::string> confirm_outcome(std::span<const PhotoReady> answers, std::string_view photo_id);
std::expected<void, std::string> confirm_outcome(std::span<const FinalReady> answers, std::string_view photo_id);

// Why a ticket is not used; the texts of the server-address refusal.
enum class TicketFault : std::uint8_t { method, address, headers };
std::string_view ticket_fault_text(TicketFault fault);
// The method must be PUT in any letter case.
bool ticket_method_allowed(const Upload& ticket);
// The Content-Type the upload carries, unchanged (none without headers):
// the only header a ticket may ask for, with "image/jpeg" or "image/avif",
// name and value in any letter case.
std::expected<std::optional<std::string>, TicketFault> ticket_content_type(const Upload& ticket);

}  // namespace marlun::proof
