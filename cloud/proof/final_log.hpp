/*
 * Maps the review log's JSON onto plain value types, with one constexpr table for each. A FinalLog
 * holds items, and an item holds its LogActor and perhaps FinalRegion records, so reading a page
 * goes through all of their tables. The array form follows the table's order, so moving a field
 * there changes what is read.
 */
#pragma once
// The log of an album's final review, page by page: versions sent and the
// client's verdicts, each with who caused it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/proof/final_state.hpp"
#include "core/json/codec.hpp"

namespace marlun::proof {

struct LogActor {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
  friend bool operator==(const LogActor&, const LogActor&) = default;
};

// The pointer only picks the overload by type and is not looked at.
constexpr auto json_record(const LogActor*) {
  using json::field;
  using json::Missing;
  return json::record<LogActor>("struct LogActor", field<&LogActor::type>("type"),
                                field<&LogActor::id>("id", Missing::Default),
                                field<&LogActor::name>("name", Missing::Default));
}

// One event of the log: "final.round_sent", "final.review" or the service's own.
struct FinalLogItem {
  std::int64_t id = 0;  // grows along the log; the next page starts after it
  std::int64_t at = 0;
  std::string kind;
  std::optional<std::string> photo_id;
  std::optional<std::int64_t> round;
  std::optional<std::int64_t> version;
  std::optional<std::string> verdict;
  std::optional<std::string> note;
  // No list and an empty list stay distinct, also when items are compared.
  std::optional<std::vector<FinalRegion>> regions;
  LogActor by;
  friend bool operator==(const FinalLogItem&, const FinalLogItem&) = default;
};

constexpr auto json_record(const FinalLogItem*) {
  using json::field;
  // No member is marked Missing::Default, so the array form must hold all ten, in this order.
  return json::record<FinalLogItem>("struct FinalLogItem", field<&FinalLogItem::id>("id"),
                                    field<&FinalLogItem::at>("at"), field<&FinalLogItem::kind>("kind"),
                                    field<&FinalLogItem::photo_id>("photoId"), field<&FinalLogItem::round>("round"),
                                    field<&FinalLogItem::version>("version"), field<&FinalLogItem::verdict>("verdict"),
                                    field<&FinalLogItem::note>("note"), field<&FinalLogItem::regions>("regions"),
                                    field<&FinalLogItem::by>("by"));
}

struct FinalLog {
  std::vector<FinalLogItem> items;
  // Reads as false when left out, so such a page counts as the last.
  bool more = false;
  friend bool operator==(const FinalLog&, const FinalLog&) = default;
};

constexpr auto json_record(const FinalLog*) {
  using json::field;
  using json::Missing;
  return json::record<FinalLog>("struct FinalLog", field<&FinalLog::items>("items"),
                                field<&FinalLog::more>("more", Missing::Default));
}

}  // namespace marlun::proof
