#pragma once
// The payloads of the event-log records that item edits append.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun {

// A title, note, link or label before and after the edit.
struct TextChange {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
constexpr auto json_record(const TextChange*) {
  return json::record<TextChange>("struct TextChange", json::field<&TextChange::from>("from"),
                                  json::field<&TextChange::to>("to"));
}

struct RatingChange {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
constexpr auto json_record(const RatingChange*) {
  return json::record<RatingChange>("struct RatingChange", json::field<&RatingChange::from>("from"),
                                    json::field<&RatingChange::to>("to"));
}

// A comment added or updated (with its text) or deleted (without).
struct CommentChange {
  std::int64_t id = 0;
  std::optional<std::string> text;
};
constexpr auto json_record(const CommentChange*) {
  return json::record<CommentChange>("struct CommentChange", json::field<&CommentChange::id>("id"),
                                     json::field<&CommentChange::text>("text", json::skip_none));
}

// The primary colour set, or none when it was cleared.
struct PrimaryColorChange {
  std::optional<std::array<std::uint8_t, 3>> rgb;
};
constexpr auto json_record(const PrimaryColorChange*) {
  return json::record<PrimaryColorChange>("struct PrimaryColorChange", json::field<&PrimaryColorChange::rgb>("rgb"));
}

// The tags an edit actually linked to or unlinked from one item.
struct TagsChange {
  std::vector<std::string> tags;
};
constexpr auto json_record(const TagsChange*) {
  return json::record<TagsChange>("struct TagsChange", json::field<&TagsChange::tags>("tags"));
}

// One tag renamed, or merged into another by a rename.
struct TagRename {
  std::string from;
  std::string to;
};
constexpr auto json_record(const TagRename*) {
  return json::record<TagRename>("struct TagRename", json::field<&TagRename::from>("from"),
                                 json::field<&TagRename::to>("to"));
}

// Every source name of a merge, also those that matched no tag.
struct TagMerge {
  std::vector<std::string> from;
  std::string to;
};
constexpr auto json_record(const TagMerge*) {
  return json::record<TagMerge>("struct TagMerge", json::field<&TagMerge::from>("from"),
                                json::field<&TagMerge::to>("to"));
}

// An item put into or taken out of a virtual folder.
struct VFolderMembershipChange {
  std::string name;
  std::int64_t vfolder_id = 0;
};
constexpr auto json_record(const VFolderMembershipChange*) {
  using V = VFolderMembershipChange;
  return json::record<V>("struct VFolderMembershipChange", json::field<&V::name>("name"),
                         json::field<&V::vfolder_id>("vfolderId"));
}

}  // namespace marlun
