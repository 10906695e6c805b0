/*
 * Defines the shapes that cross between the interface and the proofing commands. Each json_record
 * overload ties the members of a struct to their JSON names, and the codec finds it through a
 * typed null-style pointer that is never read. Two types need codecs of their own: the invite
 * code, which must not be written out, and the album request, which has its own reader. A member
 * missing from its table is not carried, so struct and table have to change together.
 */
#pragma once
// The arguments and replies of the account, album-job and studio commands of
// proofing, one field table each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/proof/album_input.hpp"
#include "cloud/proof/answers.hpp"
#include "cloud/proof/bodies.hpp"
#include "core/base/secret_text.hpp"
#include "core/json/codec.hpp"

namespace marlun::json {

// An invite code as an argument: wiped when the arguments go. Arguments are
// never written back, so its writer gives null rather than the code.
template <>
struct Codec<SecretText> {
  // Reading goes through the plain string codec, so a wrong type fails just as it does for other
  // texts; the result is moved into the type that wipes itself.
  static Decoded<SecretText> read(const Value& v, const Source& s) {
    auto text = Codec<std::string>::read(v, s);
    if (!text) return std::unexpected(std::move(text.error()));
    return SecretText(std::move(*text));
  }
  static void write(Writer& w, const SecretText&) { w.null(); }
  // The interface sees an ordinary string; the wiping concerns this side only.
  static std::string ts(TsTypes&) { return "string"; }
};

// The request can carry the album's access code, so like the invite code it is written as null.
template <>
struct Codec<app::AlbumCreateRequest> {
  static Decoded<app::AlbumCreateRequest> read(const Value& v, const Source& s) {
    return app::read_album_create_request(v, s);
  }
  static void write(Writer& w, const app::AlbumCreateRequest&) { w.null(); }
  static std::string ts(TsTypes& t) {
    // Only the address of this static is handed over, to tell the type apart from others; its
    // value is not used.
    static constexpr int identity = 0;
    return t.declare("CreateRequest", &identity, [](TsTypes& types) {
      // This text is written by hand, so a field added to read_album_create_request has to be
      // added here as well.
      return "{\n  album: " + Codec<proof::AlbumInput>::ts(types) + ";\n  quarn?: " + Codec<ProofQuarnOpts>::ts(types) +
             ";\n  watermark?: " + Codec<records::Watermark>::ts(types) +
             " | null;\n  source?: unknown;\n  coverItemId?: number | null;\n}";
    });
  }
};

}  // namespace marlun::json

namespace marlun::app {

// ---- Account ----

struct ProofPairingSummary {
  // summary_of copies just these three values from the stored account; whatever is added here
  // reaches the interface.
  std::string server_url;
  std::string device_id;
  std::string studio_name;
  friend bool operator==(const ProofPairingSummary&, const ProofPairingSummary&) = default;
};
constexpr auto json_record(const ProofPairingSummary*) {
  using P = ProofPairingSummary;
  return json::record<P>("struct ProofPairingSummary", json::field<&P::server_url>("serverUrl"),
                         json::field<&P::device_id>("deviceId"), json::field<&P::studio_name>("studioName"));
}

struct ProofStatusReply {
  // Filled in even without an account: the paired server first, then the library's setting, then
  // the default.
  std::string server_url;
  // proof_status sets this or account_error, never both. Both stay empty on an unpaired device and
  // when there is no cloud setup.
  std::optional<ProofPairingSummary> account;
  std::optional<std::string> account_error;
  // Of `account_error`, the keyring's own words, when it was the keyring that refused.
  std::optional<std::string> account_error_system;
  std::optional<std::int64_t> busy_album;
  bool admin_pairing = false;
};
// The record is named ProofStatus, unlike the C++ type. accountErrorSystem is left out when empty,
// while the other optional fields have no such rule.
constexpr auto json_record(const ProofStatusReply*) {
  using S = ProofStatusReply;
  return json::record<S>("struct ProofStatus", json::field<&S::server_url>("serverUrl"),
                         json::field<&S::account>("account"), json::field<&S::account_error>("accountError"),
                         json::field<&S::account_error_system>("accountErrorSystem", json::skip_none),
                         json::field<&S::busy_album>("busyAlbum"), json::field<&S::admin_pairing>("adminPairing"));
}

struct ProofPairInviteArgs {
  std::string server_url;
  SecretText invite_code;
  // None and blank text are treated alike: default_device_name then supplies the name.
  std::optional<std::string> device_name;
};
constexpr auto json_record(const ProofPairInviteArgs*) {
  using A = ProofPairInviteArgs;
  return json::record<A>("struct ProofPairInviteArgs", json::field<&A::server_url>("serverUrl"),
                         json::field<&A::invite_code>("inviteCode"), json::field<&A::device_name>("deviceName"));
}

// ---- Albums ----

struct ProofCreateAlbumArgs {
  // The chosen items in the caller's order, checked together with the request by
  // validate_album_input.
  std::vector<std::int64_t> ids;
  AlbumCreateRequest req;

  // The destructor below would keep the compiler from declaring the moves, and moving would then
  // quietly copy the access code. They are spelled out to keep moves as moves; each object, copied
  // or moved from, wipes its own string.
  ProofCreateAlbumArgs() = default;
  ProofCreateAlbumArgs(const ProofCreateAlbumArgs&) = default;
  ProofCreateAlbumArgs(ProofCreateAlbumArgs&&) = default;
  ProofCreateAlbumArgs& operator=(const ProofCreateAlbumArgs&) = default;
  ProofCreateAlbumArgs& operator=(ProofCreateAlbumArgs&&) = default;
  // The access code lives on in the credential store only.
  ~ProofCreateAlbumArgs() {
    if (req.album.access_code) wipe_string(*req.album.access_code);
  }
};
constexpr auto json_record(const ProofCreateAlbumArgs*) {
  using A = ProofCreateAlbumArgs;
  return json::record<A>("struct ProofCreateAlbumArgs", json::field<&A::ids>("ids"), json::field<&A::req>("req"));
}

// Shared by the retry and the delete command; the id is the library's own, not the server's.
struct ProofAlbumIdArgs {
  std::int64_t album_id = 0;
};
constexpr auto json_record(const ProofAlbumIdArgs*) {
  return json::record<ProofAlbumIdArgs>("struct ProofAlbumIdArgs", json::field<&ProofAlbumIdArgs::album_id>("albumId"));
}

struct ProofPublishArgs {
  std::int64_t album_id = 0;
  // Passed unchanged to the server's publish call.
  bool force = false;
};
constexpr auto json_record(const ProofPublishArgs*) {
  using A = ProofPublishArgs;
  return json::record<A>("struct ProofPublishArgs", json::field<&A::album_id>("albumId"),
                         json::field<&A::force>("force"));
}

struct ProofPrintLimitArgs {
  std::int64_t album_id = 0;
  // Decoding takes any integer; proof_set_print_limit refuses values below 0 or above
  // kMaxPrintLimit.
  std::int64_t limit = 0;
};
constexpr auto json_record(const ProofPrintLimitArgs*) {
  using A = ProofPrintLimitArgs;
  return json::record<A>("struct ProofPrintLimitArgs", json::field<&A::album_id>("albumId"),
                         json::field<&A::limit>("limit"));
}

struct ProofSuggestCoverArgs {
  // An empty list is no error and answers with no proposal.
  std::vector<std::int64_t> ids;
};
constexpr auto json_record(const ProofSuggestCoverArgs*) {
  using A = ProofSuggestCoverArgs;
  return json::record<A>("struct ProofSuggestCoverArgs", json::field<&A::ids>("ids"));
}

// ---- Studio brand and packages ----

// Absent, null or a text each; an array is read by position.
json::Decoded<std::optional<std::optional<std::string>>> read_nullable_text(const json::Value& v,
                                                                            const json::Source& s);

}  // namespace marlun::app

namespace marlun::proof {

// Stands in the namespace of BrandPatch so that lookup by argument type finds it. The double
// optional keeps absent apart from null: from a patch with only zalo set to null, zalo holds an
// inner none, while accent and hotline stay unset and are skipped when written.
constexpr auto json_record(const BrandPatch*) {
  using B = BrandPatch;
  using json::field;
  using json::Missing;
  return json::record<B>("struct BrandPatch",
                         field<&B::accent, app::read_nullable_text>("accent", Missing::Default, json::skip_none),
                         field<&B::zalo, app::read_nullable_text>("zalo", Missing::Default, json::skip_none),
                         field<&B::hotline, app::read_nullable_text>("hotline", Missing::Default, json::skip_none));
}

}  // namespace marlun::proof

namespace marlun::app {

// The patch sits under its own key, so the absent fields are told apart inside it and not among
// the arguments.
struct ProofSetBrandArgs {
  proof::BrandPatch patch;
};
constexpr auto json_record(const ProofSetBrandArgs*) {
  return json::record<ProofSetBrandArgs>("struct ProofSetBrandArgs", json::field<&ProofSetBrandArgs::patch>("patch"));
}

struct ProofBrandLogoArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const ProofBrandLogoArgs*) {
  return json::record<ProofBrandLogoArgs>("struct ProofBrandLogoArgs", json::field<&ProofBrandLogoArgs::path>("path"));
}

struct ProofSetPackagesArgs {
  proof::PackageCatalog catalog;
};
constexpr auto json_record(const ProofSetPackagesArgs*) {
  return json::record<ProofSetPackagesArgs>("struct ProofSetPackagesArgs",
                                            json::field<&ProofSetPackagesArgs::catalog>("catalog"));
}

// An album's kept Drive delivery changed: kept, sent, or another reason why not.
struct ProofDeliveryChanged {
  // Only the album is named, not what became of its delivery; a listener has to look that up.
  std::int64_t album_id = 0;
};
constexpr auto json_record(const ProofDeliveryChanged*) {
  return json::record<ProofDeliveryChanged>("struct ProofDeliveryChanged",
                                            json::field<&ProofDeliveryChanged::album_id>("albumId"));
}

// A Drive delivery the proofing service has not recorded yet: the client has
// not been sent its link.
struct UnsentDeliveryView {
  std::int64_t album_id = 0;
  std::string url;
  std::int64_t kept_ms = 0;
  std::string error;
};
// Like ProofStatusReply, this type goes by another name in its record: UnsentDelivery, without the
// ending.
constexpr auto json_record(const UnsentDeliveryView*) {
  using U = UnsentDeliveryView;
  return json::record<U>("struct UnsentDelivery", json::field<&U::album_id>("albumId"), json::field<&U::url>("url"),
                         json::field<&U::kept_ms>("keptMs"), json::field<&U::error>("error"));
}

struct DeliverySentReply {
  bool sent = false;
  // Has no skip_none, unlike accountErrorSystem above, so the key is not dropped for want of a
  // text.
  std::optional<std::string> error;
};
constexpr auto json_record(const DeliverySentReply*) {
  using R = DeliverySentReply;
  return json::record<R>("struct DeliverySent", json::field<&R::sent>("sent"), json::field<&R::error>("error"));
}

}  // namespace marlun::app
