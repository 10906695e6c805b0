#pragma once
// An album's settings as the studio chooses them (selection rule, package,
// permissions) and the summaries the service keeps (counts, activity); the
// first three are also written into the album request bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace marlun::proof {

// How many photos the client is asked to pick: kind "none", "min", "max",
// "range" or "exact", with the bounds that kind uses.
struct SelectionRule {
  std::string kind;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  friend bool operator==(const SelectionRule&, const SelectionRule&) = default;
};

constexpr auto json_record(const SelectionRule*) {
  using json::field;
  return json::record<SelectionRule>("struct SelectionRule", field<&SelectionRule::kind>("kind"),
                                     field<&SelectionRule::min>("min"), field<&SelectionRule::max>("max"));
}

// One tier of the studio's package catalogue.
struct PackageTier {
  std::string id;
  std::string name;
  std::int64_t price = 0;
  std::int64_t included_count = 0;
  friend bool operator==(const PackageTier&, const PackageTier&) = default;
};

constexpr auto json_record(const PackageTier*) {
  using json::field;
  return json::record<PackageTier>("struct PackageTier", field<&PackageTier::id>("id"),
                                   field<&PackageTier::name>("name"), field<&PackageTier::price>("price"),
                                   field<&PackageTier::included_count>("includedCount"));
}

// The album's price package; `tier_id` names one of `tiers` or none of them.
struct Package {
  std::optional<std::int64_t> included_count;
  std::int64_t extra_price = 0;
  std::string currency;
  std::vector<PackageTier> tiers;
  std::optional<std::string> tier_id;
  friend bool operator==(const Package&, const Package&) = default;
};

constexpr auto json_record(const Package*) {
  using json::field;
  using json::Missing;
  return json::record<Package>("struct Package", field<&Package::included_count>("includedCount"),
                               field<&Package::extra_price>("extraPrice"), field<&Package::currency>("currency"),
                               field<&Package::tiers>("tiers", Missing::Default),
                               field<&Package::tier_id>("tierId", Missing::Default));
}

// A tag the client may put on photos.
struct TagOption {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  friend bool operator==(const TagOption&, const TagOption&) = default;
};

constexpr auto json_record(const TagOption*) {
  using json::field;
  return json::record<TagOption>("struct TagOption", field<&TagOption::id>("id"), field<&TagOption::name>("name"),
                                 field<&TagOption::color>("color"));
}

// What the client may see and do in the album.
struct Permissions {
  bool rating = false;
  std::vector<TagOption> tags;
  bool regions = false;
  bool photo_notes = false;
  bool general_note = false;
  std::string download;  // "off", "1000" or "2048"
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

constexpr auto json_record(const Permissions*) {
  using json::field;
  return json::record<Permissions>(
      "struct Permissions", field<&Permissions::rating>("rating"), field<&Permissions::tags>("tags"),
      field<&Permissions::regions>("regions"), field<&Permissions::photo_notes>("photoNotes"),
      field<&Permissions::general_note>("generalNote"), field<&Permissions::download>("download"));
}

struct AlbumCounts {
  std::int64_t photos = 0;
  std::int64_t ready = 0;
  std::int64_t zoom_ready = 0;
  friend bool operator==(const AlbumCounts&, const AlbumCounts&) = default;
};

constexpr auto json_record(const AlbumCounts*) {
  using json::field;
  using json::Missing;
  return json::record<AlbumCounts>("struct AlbumCounts", field<&AlbumCounts::photos>("photos", Missing::Default),
                                   field<&AlbumCounts::ready>("ready", Missing::Default),
                                   field<&AlbumCounts::zoom_ready>("zoomReady", Missing::Default));
}

struct AlbumActivity {
  std::int64_t clients = 0;
  std::optional<std::int64_t> last_activity_at;
  std::int64_t picked_count = 0;
  std::int64_t print_count = 0;
  std::int64_t rev = 0;
  std::int64_t latest_seq = 0;
  friend bool operator==(const AlbumActivity&, const AlbumActivity&) = default;
};

constexpr auto json_record(const AlbumActivity*) {
  using json::field;
  using json::Missing;
  return json::record<AlbumActivity>("struct AlbumActivity",
                                     field<&AlbumActivity::clients>("clients", Missing::Default),
                                     field<&AlbumActivity::last_activity_at>("lastActivityAt", Missing::Default),
                                     field<&AlbumActivity::picked_count>("pickedCount", Missing::Default),
                                     field<&AlbumActivity::print_count>("printCount", Missing::Default),
                                     field<&AlbumActivity::rev>("rev", Missing::Default),
                                     field<&AlbumActivity::latest_seq>("latestSeq", Missing::Default));
}

// The studio's package catalogue, read and sent whole.
struct PackageCatalog {
  std::vector<PackageTier> tiers;
  std::int64_t extra_price = 0;
  friend bool operator==(const PackageCatalog&, const PackageCatalog&) = default;
};

constexpr auto json_record(const PackageCatalog*) {
  using json::field;
  using json::Missing;
  return json::record<PackageCatalog>("struct PackageCatalog", field<&PackageCatalog::tiers>("tiers", Missing::Default),
                                      field<&PackageCatalog::extra_price>("extraPrice", Missing::Default));
}

// The request-body forms: objects whose members come out in key order.
json::Value selection_rule_to_json(const SelectionRule& rule);
json::Value package_tier_to_json(const PackageTier& tier);
// `tiers` only when there are some, `tierId` only when set.
json::Value package_to_json(const Package& package);
json::Value permissions_to_json(const Permissions& permissions);
json::Value package_catalog_to_json(const PackageCatalog& catalog);

}  // namespace marlun::proof
