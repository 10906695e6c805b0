/*
 * Carries out the studio's requests to the proofing service: albums, photos, results, messages,
 * stars, packages, brand and finals. A typical call checks its input, builds a path and a JSON
 * body, sends them through proof_request and decodes the reply into a typed result. Answers that
 * hold a guest link are returned only after the link has been checked against the paired server.
 * Long lists of ids and stars are split into several requests, so an error part way can leave
 * earlier batches applied. Errors are passed up as CloudError, and the calls keep no state of
 * their own.
 */
#include "cloud/proof/client/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "cloud/proof/client/request.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::proof {

namespace http = cloud::http;
using http::Method;

namespace {

// Only the id is encoded; `rest` is appended as it stands, so callers must encode the variable
// parts they put in it. An id of "a/b" gives "/studio/albums/a%2Fb" and cannot add a path segment.
std::string album_path(std::string_view album_id, std::string_view rest = {}) {
  std::string path = "/studio/albums/" + encode_path_segment(album_id);
  path += rest;
  return path;
}

// Counts decoded characters rather than bytes, so Vietnamese text gets the same limit as plain
// ASCII. The loop ends because decode_at moves i forward.
std::size_t text_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    utf8::decode_at(s, i);
    ++n;
  }
  return n;
}

// Folds A to Z only and ignores the locale, as suits protocol words such as media types. The
// lengths are compared first, so a prefix does not match.
bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

template <json::Codable T>
CloudResult<T> call(const ProofClient& client, Method method, std::string_view path,
                    const std::optional<json::Value>& body, bool retry_server_errors,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  // retry_server_errors goes straight to proof_request. Callers pass false where repeating a
  // request that had already taken effect could do the work twice, such as creating an album.
  auto reply = proof_request(client, method, path, body, retry_server_errors, nullptr, timeout);
  if (!reply) return cloud::fail(std::move(reply.error()));
  return decode_proof_body<T>(*reply);
}

// For answers read as loose JSON rather than a typed record. It asks for retries on server errors
// in every case, so it does not suit a request that must not be repeated.
CloudResult<std::optional<json::Value>> call_value(const ProofClient& client, Method method, std::string_view path,
                                                   const std::optional<json::Value>& body, bool allow_empty,
                                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  auto reply = proof_request(client, method, path, body, true, nullptr, timeout);
  if (!reply) return cloud::fail(std::move(reply.error()));
  // With allow_empty set, an answer without a body may come back as an empty optional; callers
  // that pass true must not read the value without testing it.
  return decode_proof_value(*reply, allow_empty);
}

json::Value string_array(std::span<const std::string> items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return json::Value(std::move(out));
}

// The guest link of an answer, on the paired server.
CloudResult<void> check_guest_link(const ProofClient& client, std::string_view link,
                                   std::optional<std::string_view> slug) {
  // The server address is looked up anew for each check, and failing to get it is an error in its
  // own right. The link is only judged here: the parser's form of it is dropped and the caller
  // keeps the text it received.
  auto server = proof_server_url(client);
  if (!server) return cloud::fail(std::move(server.error()));
  auto checked = validate_guest_link(*server, link, slug);
  if (!checked) return cloud::fail(std::move(checked.error()));
  return {};
}

// Lets a request and its link check be written as one expression: an error passes through
// untouched, and only a received album goes on to the check.
CloudResult<Album> album_reply(const ProofClient& client, CloudResult<Album> album) {
  if (!album) return album;
  return check_album_guest_link(client, std::move(*album));
}

// Confirmation in requests of at most kMaxConfirmIds ids, the answers joined.
template <class Entry>
CloudResult<PhotoList<Entry>> confirm_in_batches(const ProofClient& client, std::string_view path,
                                                 std::span<const std::string> ids) {
  PhotoList<Entry> out;
  // With no ids the loop does not run, so the result is an empty list and nothing is sent.
  for (std::size_t at = 0; at < ids.size(); at += kMaxConfirmIds) {
    // The last batch takes what is left: with a limit of 100, 250 ids would go out as 100, 100 and
    // 50. Without the min, subspan would reach past the end.
    const auto batch = ids.subspan(at, std::min(kMaxConfirmIds, ids.size() - at));
    auto reply = call<PhotoList<Entry>>(client, Method::Post, path,
                                        json::Value::object({{"photoIds", string_array(batch)}}), true);
    // A failed batch discards the answers gathered so far, although the service may already have
    // confirmed those photos. Confirming the whole list again is the caller's way forward.
    if (!reply) return cloud::fail(std::move(reply.error()));
    std::ranges::move(reply->photos, std::back_inserter(out.photos));
  }
  return out;
}

CloudError too_many_photos() {
  return CloudError::invalid_data(fmt::format("tối đa {} ảnh mỗi lần", kMaxPhotosPerRequest));
}

// A message trimmed of white space, as the bodies send it; none when blank.
std::optional<std::string> trimmed_message(std::optional<std::string_view> message) {
  // No message and a message of blanks both give none, so the callers leave "message" out of the
  // body instead of sending "".
  if (!message) return std::nullopt;
  std::string_view text = trim_unicode_white_space(*message);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// ---- Typed requests ----

CloudResult<Album> send_with_retry_album(const ProofClient& client, Method method, std::string_view path,
                                         const std::optional<json::Value>& body, bool retry_server_errors) {
  return call<Album>(client, method, path, body, retry_server_errors);
}

// For requests whose answer must hold a JSON value; an empty one is not accepted.
CloudResult<json::Value> send_proof_request(const ProofClient& client, Method method, std::string_view path,
                                            const std::optional<json::Value>& body) {
  auto value = call_value(client, method, path, body, false);
  if (!value) return cloud::fail(std::move(value.error()));
  // The first * opens the result and the second the optional. The second is sound only because
  // allow_empty was false, so keep the two together.
  return std::move(**value);
}

// ---- Albums ----

CloudResult<Album> check_album_guest_link(const ProofClient& client, Album album) {
  // The link must carry the album's own slug, so a link to another album on the same server is
  // refused too. The album is taken by value and handed back unchanged.
  if (auto ok = check_guest_link(client, album.url, album.slug); !ok) return cloud::fail(std::move(ok.error()));
  return album;
}

CloudResult<Album> proof_api_create_album(const ProofClient& client, const AlbumInput& input) {
  // Server errors are not retried: the first attempt may have created the album before failing,
  // and a repeat could make a second one. An error from the link check also comes after the album
  // was created.
  return album_reply(client,
                     send_with_retry_album(client, Method::Post, "/studio/albums", album_input_to_json(input), false));
}

CloudResult<Album> proof_api_get_album(const ProofClient& client, std::string_view album_id) {
  // A read changes nothing on the service, so retrying it is harmless.
  return album_reply(client, send_with_retry_album(client, Method::Get, album_path(album_id), std::nullopt, true));
}

CloudResult<Album> proof_api_update_album(const ProofClient& client, std::string_view album_id,
                                          const AlbumPatch& patch) {
  // Retrying is acceptable because the patch holds the values to set rather than steps to apply,
  // so sending it twice asks for the same settings.
  return album_reply(
      client, send_with_retry_album(client, Method::Patch, album_path(album_id), album_patch_to_json(patch), true));
}

CloudResult<void> proof_api_delete_album(const ProofClient& client, std::string_view album_id) {
  // The content of the answer is ignored, but it must still be there: send_proof_request does not
  // accept an empty one.
  auto value = send_proof_request(client, Method::Delete, album_path(album_id), std::nullopt);
  if (!value) return cloud::fail(std::move(value.error()));
  return {};
}

// ---- Publishing and the change feed ----

CloudResult<Published> proof_api_publish_album(const ProofClient& client, std::string_view album_id, bool force) {
  // `force` is sent in both cases, as true or false, never left out.
  auto published = call<Published>(client, Method::Post, album_path(album_id, "/publish"),
                                   json::Value::object({{"force", json::Value(force)}}), true);
  if (!published) return published;
  // This answer is checked without an expected slug, so the link need only have the right server,
  // path and slug shape. A refusal here does not undo the publishing.
  if (auto ok = check_guest_link(client, published->url, std::nullopt); !ok) return cloud::fail(std::move(ok.error()));
  return published;
}

CloudResult<Changes> proof_api_get_changes(const ProofClient& client, std::optional<std::string_view> cursor,
                                           std::optional<std::chrono::milliseconds> timeout) {
  std::string path = "/studio/changes";
  // An empty cursor is treated like none and asks without "since". The cursor is encoded because
  // its text is opaque: a "&" or "=" in it would otherwise alter the query.
  if (cursor && !cursor->empty()) path += "?since=" + encode_path_segment(*cursor);
  return call<Changes>(client, Method::Get, path, std::nullopt, true, timeout);
}

// ---- Photos ----

CloudResult<PhotoSlotsList> proof_api_put_photos(const ProofClient& client, std::string_view album_id,
                                                 std::span<const PhotoInput> photos) {
  // Too many photos is an error and the list is not split, unlike the ids in
  // proof_api_confirm_photos. The caller must make the batches; nothing is sent when the limit is
  // passed.
  if (photos.size() > kMaxPhotosPerRequest) return cloud::fail(too_many_photos());
  json::Array items;
  for (const PhotoInput& photo : photos) items.push_back(photo_input_to_json(photo));
  return call<PhotoSlotsList>(client, Method::Put, album_path(album_id, "/photos"),
                              json::Value::object({{"photos", json::Value(std::move(items))}}), true);
}

CloudResult<PhotoReadyList> proof_api_confirm_photos(const ProofClient& client, std::string_view album_id,
                                                     std::span<const std::string> photo_ids) {
  // The answers of the batches are joined in the order of the ids' batches; the order inside each
  // is the service's own.
  return confirm_in_batches<PhotoReady>(client, album_path(album_id, "/photos/confirm"), photo_ids);
}

// ---- Results, messages and stars ----

CloudResult<Results> proof_api_get_results(const ProofClient& client, std::string_view album_id, std::int64_t since,
                                           std::optional<std::chrono::milliseconds> timeout) {
  // A negative `since` is raised to 0, so -5 and 0 ask for the same results.
  return call<Results>(client, Method::Get,
                       album_path(album_id, fmt::format("/results?since={}", std::max<std::int64_t>(since, 0))),
                       std::nullopt, true, timeout);
}

CloudResult<MessageList> proof_api_get_messages(const ProofClient& client, std::string_view album_id,
                                                std::optional<std::string_view> after,
                                                std::optional<std::chrono::milliseconds> timeout) {
  std::string path = album_path(album_id, "/messages");
  // As with the change cursor, an empty value leaves the query out.
  if (after && !after->empty()) path += "?after=" + encode_path_segment(*after);
  return call<MessageList>(client, Method::Get, path, std::nullopt, true, timeout);
}

CloudResult<Message> proof_api_post_message(const ProofClient& client, std::string_view album_id, std::string_view text,
                                            std::optional<std::string_view> photo_id,
                                            std::optional<std::chrono::milliseconds> timeout) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  // The length is taken after trimming, so blanks at the ends do not use up the limit and a
  // message of only blanks counts as 0 and is refused.
  const std::size_t chars = text_chars(trimmed);
  if (chars < 1 || chars > 2000) return cloud::fail(CloudError::invalid_data("tin nhắn từ 1 đến 2.000 ký tự"));
  json::Value body = json::Value::object(
      {{"photoId", photo_id ? json::Value(*photo_id) : json::Value(nullptr)}, {"text", json::Value(trimmed)}});
  // No retry on server errors, since a message that was stored before the failure would be posted
  // twice. The photo id is sent as null when the message belongs to no photo.
  return call<Message>(client, Method::Post, album_path(album_id, "/messages"), body, false, timeout);
}

CloudResult<void> proof_api_mark_messages_read(const ProofClient& client, std::string_view album_id,
                                               std::string_view up_to,
                                               std::optional<std::chrono::milliseconds> timeout) {
  // An empty answer is accepted here, so the value is tested only for an error and never read.
  auto value = call_value(client, Method::Post, album_path(album_id, "/messages/read"),
                          json::Value::object({{"upTo", json::Value(up_to)}}), true, timeout);
  if (!value) return cloud::fail(std::move(value.error()));
  return {};
}

CloudResult<std::uint64_t> proof_api_patch_stars(const ProofClient& client, std::string_view album_id,
                                                 std::span<const std::pair<std::int64_t, std::int64_t>> items) {
  // The whole list is checked before the first request, so one bad star stops everything rather
  // than leaving half of it sent. Stars 0 and 5 both pass, and a negative item id fails with the
  // same message.
  for (const auto& [item, star] : items)
    if (item < 0 || star < 0 || star > 5) return cloud::fail(CloudError::invalid_data("sao studio phải từ 0 đến 5"));
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < items.size(); at += kMaxStarsPerRequest) {
    json::Array batch;
    // Each batch is built afresh and moved into its request.
    for (const auto& [item, star] : items.subspan(at, std::min(kMaxStarsPerRequest, items.size() - at)))
      batch.push_back(json::Value::object({{"quarnItemId", json::Value(item)}, {"star", json::Value(star)}}));
    auto value = send_proof_request(client, Method::Patch, album_path(album_id, "/stars"),
                                    json::Value::object({{"items", json::Value(std::move(batch))}}));
    // Batches sent before this one stay applied and their count is lost, so the caller learns only
    // that something failed. Sending the full list again sets the same stars.
    if (!value) return cloud::fail(std::move(value.error()));
    const json::Value* updated = value->is_object() ? value->find("updated") : nullptr;
    // A missing "updated", or one that does not convert to an unsigned number, counts as 0 and
    // does not fail the call. The total may therefore be lower than what was changed.
    const std::uint64_t count = updated ? updated->to_u64().value_or(0) : 0;
    // Adds without wrapping round. The room left is worked out by subtraction, as adding first
    // could overflow: 300 plus 200 gives 500, while a count larger than the room left gives the
    // maximum.
    total = count > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + count;
  }
  return total;
}

// ---- Packages and brand ----

CloudResult<PackageCatalog> send_with_retry_package_list(const ProofClient& client, Method method,
                                                         const std::optional<json::Value>& body) {
  return call<PackageCatalog>(client, method, "/studio/packages", body, true);
}

CloudResult<PackageCatalog> proof_api_set_packages(const ProofClient& client, const PackageCatalog& catalog) {
  // The tiers are checked before the extra price, so when both are wrong the message is about the
  // tiers.
  if (auto fault = validate_proof_packages(catalog.tiers)) return cloud::fail(CloudError::invalid_data(*fault));
  // The cast lets one test cover both ends: -1 becomes a huge number and is refused, while 0 and
  // 1,000,000,000 pass.
  if (static_cast<std::uint64_t>(catalog.extra_price) > 1'000'000'000ULL)
    return cloud::fail(CloudError::invalid_data("giá ảnh dư không hợp lệ"));
  return send_with_retry_package_list(client, Method::Put, package_catalog_to_json(catalog));
}

CloudResult<Brand> send_with_retry_brand(const ProofClient& client, Method method, std::string_view path,
                                         const std::optional<json::Value>& body) {
  return call<Brand>(client, method, path, body, true);
}

// Sends only the texts the patch names; an empty patch still makes a request, with {} as its body.
CloudResult<Brand> proof_api_put_brand(const ProofClient& client, const BrandPatch& patch) {
  return send_with_retry_brand(client, Method::Put, "/studio/brand", brand_patch_to_json(patch));
}

CloudResult<Brand> proof_api_put_brand_logo(const ProofClient& client, std::span<const std::uint8_t> logo) {
  if (logo.empty()) return cloud::fail(CloudError::invalid_data("chưa chọn ảnh logo"));
  // The size in the message is fixed text, so it must be changed together with kMaxLogoBytes.
  if (logo.size() > kMaxLogoBytes) return cloud::fail(CloudError::invalid_data("logo tối đa 256 KB"));
  const auto starts = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    // The length is tested before subspan is called, because a range past the end would be
    // undefined behaviour. Short input simply fails to match.
    return logo.size() >= at + bytes.size() && std::ranges::equal(logo.subspan(at, bytes.size()), bytes);
  };
  std::string_view type;
  // The type comes from the leading bytes of the data, not from a file name. PNG has an eight-byte
  // signature and JPEG starts with FF D8 FF. WebP is a RIFF container, so "RIFF" is at 0, "WEBP"
  // at 8, and the four size bytes between them are skipped.
  if (logo.size() >= 8 && starts(0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}))
    type = "image/png";
  else if (starts(0, {0xFF, 0xD8, 0xFF}))
    type = "image/jpeg";
  else if (logo.size() >= 12 && starts(0, {'R', 'I', 'F', 'F'}) && starts(8, {'W', 'E', 'B', 'P'}))
    type = "image/webp";
  else
    return cloud::fail(CloudError::invalid_data("logo chỉ nhận PNG, JPEG hoặc WebP"));
  auto reply = proof_request_bytes(client, Method::Put, "/studio/brand/logo", type, logo, true);
  if (!reply) return cloud::fail(std::move(reply.error()));
  // A 204 is read as the empty body it is, which no brand is.
  return decode_proof_body<Brand>(reply->has_value() ? *reply : ProofBody(std::string()));
}

// ---- Finals ----

CloudResult<Delivery> proof_api_set_delivery(const ProofClient& client, std::string_view album_id,
                                             const DeliveryInput& input,
                                             std::optional<std::chrono::milliseconds> timeout) {
  // Both input checks run before the request, so a wrong link or scope never reaches the service.
  if (auto ok = validate_delivery_link(input.url, client.drive_web_host); !ok)
    return cloud::fail(std::move(ok.error()));
  if (input.scope != "final" && input.scope != "final+originals")
    return cloud::fail(CloudError::invalid_data("phạm vi giao file chỉ nhận final hoặc final+originals"));
  return call<Delivery>(client, Method::Put, album_path(album_id, "/delivery"), delivery_input_to_json(input), true,
                        timeout);
}

CloudResult<FinalSent> proof_api_send_final(const ProofClient& client, std::string_view album_id,
                                            std::optional<std::span<const std::string>> photo_ids,
                                            std::optional<std::string_view> message) {
  json::Value body = json::Value::object({});
  if (auto text = trimmed_message(message)) put_member(body, "message", json::Value(std::move(*text)));
  // A list that is given but empty is sent as [], while no list leaves the member out. The two are
  // different requests, so do not merge the cases.
  if (photo_ids) put_member(body, "photoIds", string_array(*photo_ids));
  // Not retried on server errors, as a repeat could send the finals a second time.
  auto sent = call<FinalSent>(client, Method::Post, album_path(album_id, "/final/send"), body, false);
  if (!sent) return sent;
  // The finals have already been sent when this check runs; an error from here does not mean that
  // sending failed, so it is no reason to send again.
  if (auto ok = check_guest_link(client, sent->url, std::nullopt); !ok) return cloud::fail(std::move(ok.error()));
  return sent;
}

CloudResult<FinalSlotsList> proof_api_put_final_photos(const ProofClient& client, std::string_view album_id,
                                                       std::span<const FinalPhotoInput> photos) {
  if (photos.size() > kMaxPhotosPerRequest) return cloud::fail(too_many_photos());
  // Notes are checked before any JSON is built, and one note that is too long refuses the whole
  // request. The note is counted and sent untrimmed, so blanks at its ends count towards the 500.
  for (const FinalPhotoInput& photo : photos)
    if (text_chars(photo.note) > 500)
      return cloud::fail(CloudError::invalid_data("ghi chú cho khách tối đa 500 ký tự"));
  json::Array items;
  for (const FinalPhotoInput& photo : photos) items.push_back(final_photo_input_to_json(photo));
  return call<FinalSlotsList>(client, Method::Put, album_path(album_id, "/final/photos"),
                              json::Value::object({{"photos", json::Value(std::move(items))}}), true);
}

CloudResult<FinalReadyList> proof_api_confirm_final_photos(const ProofClient& client, std::string_view album_id,
                                                           std::span<const std::string> photo_ids) {
  // Uses the same batching as proof_api_confirm_photos, with another path and entry type, so a
  // change to confirm_in_batches affects both.
  return confirm_in_batches<FinalReady>(client, album_path(album_id, "/final/confirm"), photo_ids);
}

CloudResult<Reopened> proof_api_reopen_final(const ProofClient& client, std::string_view album_id,
                                             std::optional<std::string_view> message) {
  json::Value body = json::Value::object({});
  if (auto text = trimmed_message(message)) put_member(body, "message", json::Value(std::move(*text)));
  // Not retried on server errors, for the same reason as sending. With no message, or a blank one,
  // the body is {}.
  return call<Reopened>(client, Method::Post, album_path(album_id, "/final/reopen"), body, false);
}

CloudResult<StudioFinal> proof_api_get_final(const ProofClient& client, std::string_view album_id,
                                             std::optional<std::chrono::milliseconds> timeout) {
  return call<StudioFinal>(client, Method::Get, album_path(album_id, "/final"), std::nullopt, true, timeout);
}

CloudResult<FinalLog> proof_api_get_final_log(const ProofClient& client, std::string_view album_id, std::int64_t after,
                                              std::optional<std::chrono::milliseconds> timeout) {
  // `after` is raised to 0 when negative, as in proof_api_get_results.
  return call<FinalLog>(client, Method::Get,
                        album_path(album_id, fmt::format("/final/log?after={}", std::max<std::int64_t>(after, 0))),
                        std::nullopt, true, timeout);
}

CloudResult<std::vector<std::uint8_t>> proof_api_get_evidence(const ProofClient& client, std::string_view album_id,
                                                              std::string_view photo_id, std::int64_t version) {
  // The photo id must be encoded here because album_path appends its second argument unchanged. A
  // negative version becomes 0.
  const std::string path =
      album_path(album_id, fmt::format("/final/photos/{}/versions/{}/evidence", encode_path_segment(photo_id),
                                       std::max<std::int64_t>(version, 0)));
  // The raw form gives a reply that is read piece by piece, so the size limit can be applied while
  // the data arrives instead of after it has all been held in memory.
  auto reply = proof_request_raw(client, path, "image/jpeg", true);
  if (!reply) return cloud::fail(std::move(reply.error()));
  // Parameters after ";" are harmless; the type itself must be exact.
  const std::string type = reply->header("Content-Type").value_or("text/plain");
  // Without a ";" find gives npos and substr keeps the whole text. "image/jpeg;q=1" passes,
  // whereas a reply with no Content-Type counts as "text/plain" and is refused.
  const std::string_view media = std::string_view(type).substr(0, type.find(';'));
  if (!same_ascii_case_insensitive(media, "image/jpeg"))
    return cloud::fail(CloudError::invalid_data("ảnh bằng chứng không phải JPEG"));
  std::vector<std::uint8_t> out;
  // One byte over the limit is allowed in, so that an image of exactly kMaxEvidenceBytes can be
  // told from a larger one. If reading stopped at the limit itself, a cut-off image would look
  // complete.
  constexpr std::size_t kLimit = kMaxEvidenceBytes + 1;
  std::size_t chunk = 8192;
  while (out.size() < kLimit) {
    const std::size_t at = out.size();
    // Grows the buffer to make room for the next read, but never past kLimit; at the very end the
    // room may be a single byte.
    out.resize(std::min(kLimit, at + chunk));
    auto n = reply->read(std::span(out).subspan(at));
    if (!n) return cloud::fail(cloud::proof_error_evidence_read(n.error().message));
    // Cuts the buffer back to the bytes that really arrived. It must come before the end test, or
    // the unused zero bytes would stay at the end of the image.
    out.resize(at + *n);
    if (*n == 0) break;
    // The piece doubles only after a read that filled it, from 8,192 to 16,384 and on up to
    // 1,048,576 bytes. Small images stay cheap and large ones need fewer reads.
    if (*n == chunk) chunk = std::min<std::size_t>(chunk * 2, 1 << 20);
  }
  // Reached with kMaxEvidenceBytes + 1 bytes when the image is too large, and the partial data is
  // dropped. An empty body passes and gives an empty vector.
  if (out.size() > kMaxEvidenceBytes) return cloud::fail(CloudError::invalid_data("ảnh bằng chứng quá lớn"));
  return out;
}

}  // namespace marlun::proof
