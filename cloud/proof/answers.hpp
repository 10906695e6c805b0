/*
 * Defines plain value types for four service answers, each paired with a `json_record` overload
 * that ties camel-case JSON keys to its members. The overload is chosen by the pointer type of its
 * unnamed parameter, so no object is needed to look a mapping up. The types hold data and equality
 * only; nothing here sends a request or checks a value's range.
 */
#pragma once
// The small answers of the studio calls that carry no record of their own
// elsewhere: publishing, sending finals, reopening the final review, and
// the studio's brand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::proof {

struct Published {
  std::string status;
  std::string url;  // the guest link
  std::optional<std::int64_t> published_at;
  // The initial 0 keeps a fresh object defined; it is not a fallback for decoding, as the record
  // gives this key no `Missing` option.
  std::int64_t ready_count = 0;
  std::int64_t pending_count = 0;
  friend bool operator==(const Published&, const Published&) = default;
};

constexpr auto json_record(const Published*) {
  using json::field;
  return json::record<Published>("struct Published", field<&Published::status>("status"), field<&Published::url>("url"),
                                 field<&Published::published_at>("publishedAt"),
                                 field<&Published::ready_count>("readyCount"),
                                 field<&Published::pending_count>("pendingCount"));
}

struct FinalSent {
  std::int64_t round = 0;
  std::int64_t sent = 0;
  std::string phase;
  std::string url;  // the guest link
  // A missing "notReady" and an empty list both give an empty vector, so callers cannot tell them
  // apart and need not check for absence.
  std::vector<std::string> not_ready;
  friend bool operator==(const FinalSent&, const FinalSent&) = default;
};

constexpr auto json_record(const FinalSent*) {
  using json::field;
  using json::Missing;
  return json::record<FinalSent>("struct FinalSent", field<&FinalSent::round>("round"), field<&FinalSent::sent>("sent"),
                                 field<&FinalSent::phase>("phase"), field<&FinalSent::url>("url"),
                                 field<&FinalSent::not_ready>("notReady", Missing::Default));
}

struct Reopened {
  // Optional, unlike `reopened_at`, so an answer can carry a reopening time without an approval
  // time.
  std::optional<std::int64_t> approved_at;
  std::int64_t reopened_at = 0;
  friend bool operator==(const Reopened&, const Reopened&) = default;
};

constexpr auto json_record(const Reopened*) {
  using json::field;
  return json::record<Reopened>("struct Reopened", field<&Reopened::approved_at>("approvedAt"),
                                field<&Reopened::reopened_at>("reopenedAt"));
}

// Being optional, each of these keeps "not set" apart from an empty string, and `==` treats the
// two as different.
struct Brand {
  std::optional<std::string> accent;
  std::optional<std::string> zalo;
  std::optional<std::string> hotline;
  std::optional<std::string> logo_url;
  friend bool operator==(const Brand&, const Brand&) = default;
};

constexpr auto json_record(const Brand*) {
  using json::field;
  return json::record<Brand>("struct Brand", field<&Brand::accent>("accent"), field<&Brand::zalo>("zalo"),
                             field<&Brand::hotline>("hotline"), field<&Brand::logo_url>("logoUrl"));
}

}  // namespace marlun::proof
