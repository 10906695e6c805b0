/*
 * Turns the service's registration and confirm answers into decisions for the upload workers,
 * without I/O or stored state. The slots of an entry from `find_slots` go to `plan_uploads`, which
 * pairs tickets with prepared variants; the ticket checks then say whether a ticket may be used.
 * `photos_to_register_again` and `confirm_outcome` settle what follows the uploads. Found entries
 * and planned tickets are pointers into the caller's data, so that data must outlive them.
 */
#include "cloud/proof/uploads.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text/text_util.hpp"

namespace marlun::proof {

namespace {

// Walks from the back, so of two entries with the same item id the later wins; `first_answer`
// below walks forward and keeps the earlier.
template <class Slots>
const Slots* later_entry(std::span<const Slots> photos, std::int64_t quarn_item_id) {
  for (auto it = photos.rbegin(); it != photos.rend(); ++it)
    if (it->quarn_item_id == quarn_item_id) return &*it;
  return nullptr;
}

template <class Ready>
const Ready* first_answer(std::span<const Ready> answers, std::string_view photo_id) {
  for (const Ready& r : answers)
    if (r.photo_id == photo_id) return &r;
  return nullptr;
}

// The variants the service lacks, as the text of the photo's failure. The
// texts are the service's, so controls that could garble the line are dropped.
std::string missing_text(std::span<const MissingVariant> missing) {
  std::string out = "máy chủ thiếu biến thể: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) out += ", ";
    out += sanitize_client_text(missing[i].kind, false);
    out += ' ';
    out += sanitize_client_text(missing[i].format, false);
  }
  return out;
}

constexpr std::string_view kNoAnswer = "máy chủ không xác nhận ảnh";

// Folds A to Z alone, whatever the locale; other bytes must match exactly, and texts of different
// length are never equal.
bool same_ascii_letters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const PhotoSlots* find_slots(std::span<const PhotoSlots> photos, std::int64_t quarn_item_id) {
  return later_entry(photos, quarn_item_id);
}

const FinalSlots* find_slots(std::span<const FinalSlots> photos, std::int64_t quarn_item_id) {
  return later_entry(photos, quarn_item_id);
}

std::vector<PlannedUpload> plan_uploads(std::span<const UploadSlot> slots, std::span<const VariantInput> prepared) {
  std::vector<PlannedUpload> out;
  for (const UploadSlot& slot : slots) {
    if (slot.state != "needed" || !slot.upload) continue;
    auto variant = std::ranges::find_if(
        prepared, [&](const VariantInput& v) { return v.kind == slot.kind && v.format == slot.format; });
    if (variant == prepared.end()) continue;
    // `slot` is a reference, so the ticket's address lies in the caller's slots; a copy per loop
    // would leave it dangling.
    out.push_back(PlannedUpload{&*slot.upload, static_cast<std::size_t>(variant - prepared.begin())});
  }
  return out;
}

bool ticket_expired(const Upload& ticket, Attempt attempt, std::int64_t now_ms) {
  // Without this exit a ticket with no limit (0) would give an end of -60000 and count as expired.
  if (ticket.expires_at <= 0) return false;
  const std::int64_t margin = attempt == Attempt::first ? kFirstAttemptMarginMs : kFurtherAttemptMarginMs;
  // Exactly the margin left already counts as expired: with an end at 1,000,000, a first attempt
  // is refused from 940,000 and a further one from 970,000.
  return now_ms >= ticket.expires_at - margin;
}

std::vector<std::int64_t> photos_to_register_again(Pass pass, std::span<const std::int64_t> expired_item_ids) {
  std::vector<std::int64_t> out;
  if (pass != Pass::first) return out;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : expired_item_ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

std::expected<void, std::string> confirm_outcome(std::span<const PhotoReady> answers, std::string_view photo_id) {
  const PhotoReady* answer = first_answer(answers, photo_id);
  if (answer == nullptr) return std::unexpected(std::string(kNoAnswer));
  if (answer->status == "ready") return {};
  return std::unexpected(missing_text(answer->missing));
}

std::expected<void, std::string> confirm_outcome(std::span<const FinalReady> answers, std::string_view photo_id) {
  const FinalReady* answer = first_answer(answers, photo_id);
  if (answer == nullptr) return std::unexpected(std::string(kNoAnswer));
  // "ready" confirms whatever `missing` holds, while "sent" with a missing variant fails and names
  // it.
  if (answer->status == "ready" || (answer->status == "sent" && answer->missing.empty())) return {};
  return std::unexpected(missing_text(answer->missing));
}

std::string_view ticket_fault_text(TicketFault fault) {
  switch (fault) {
    case TicketFault::method:
      return "vé tải lên dùng phương thức lạ";
    case TicketFault::address:
      return "vé tải lên không thuộc máy chủ đã ghép đôi";
    case TicketFault::headers:
      return "vé tải lên có header ngoài danh sách cho phép";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "vé tải lên có header ngoài danh sách cho phép";
}

bool ticket_method_allowed(const Upload& ticket) { return same_ascii_letters(ticket.method, "PUT"); }

std::expected<std::optional<std::string>, TicketFault> ticket_content_type(const Upload& ticket) {
  if (ticket.headers.empty()) return std::optional<std::string>();
  // The map keeps "Content-Type" and "content-type" apart, so a ticket with both has two entries
  // and is refused here.
  if (ticket.headers.size() != 1) return std::unexpected(TicketFault::headers);
  const auto& [name, value] = *ticket.headers.begin();
  // The whole value is compared, so "image/jpeg; q=1" is refused too.
  if (!same_ascii_letters(name, "Content-Type") ||
      !(same_ascii_letters(value, "image/jpeg") || same_ascii_letters(value, "image/avif")))
    return std::unexpected(TicketFault::headers);
  return std::optional<std::string>(value);
}

}  // namespace marlun::proof
