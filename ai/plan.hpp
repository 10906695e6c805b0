#pragma once
// What the user is asked to allow, and the edit once allowed. The plan only
// reads; an item or folder that a folder lock covers, even one the user has
// opened for now, is answered exactly as a missing one, so the agent learns
// nothing of what the locks keep.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ai/request.hpp"
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/json/codec.hpp"

namespace marlun::ai {

inline constexpr std::string_view kAiEditActor = "ai:mcp";
inline constexpr std::size_t kMaxRequestIds = 500;
inline constexpr std::size_t kMaxRequestTags = 100;
inline constexpr std::size_t kMaxTagChars = 200;
inline constexpr std::size_t kPreviewNames = 5;

struct EditPlan {
  std::string op{};
  std::string library{};
  std::uint64_t count = 0;
  std::vector<std::string> names{};  // of the first items, at most five
  std::vector<std::string> tags{};
  std::optional<std::uint8_t> rating{};
  std::optional<std::string> label{};
  std::optional<std::string> folder{};
  friend bool operator==(const EditPlan&, const EditPlan&) = default;
};
constexpr auto json_record(const EditPlan*) {
  using P = EditPlan;
  return json::record<P>("struct AiEditPreview", json::field<&P::op>("op"), json::field<&P::library>("library"),
                         json::field<&P::count>("count"), json::field<&P::names>("names"),
                         json::field<&P::tags>("tags"), json::field<&P::rating>("rating"),
                         json::field<&P::label>("label"), json::field<&P::folder>("folder"));
}

// The locked folders with everything below them, one pass more than the
// deepest locked branch.
std::set<std::int64_t> add_locked_descendants(std::span<const std::int64_t> locked,
                                              std::span<const VFolderRow> folders);
Result<std::set<std::int64_t>> collect_locked_vfolders(LibraryDb& db);

// The refusal text, English, for the agent.
std::expected<EditPlan, std::string> plan_ai_edit_request(LibraryDb& db, const std::string& library,
                                                          const EditRequest& request);

// Plans again against the library as it is now, then makes the one edit with
// the actor "ai:mcp", which asks for the items' sidecars in its transaction;
// the thread's actor is put back also on failure. Gives the number of items
// changed.
std::expected<std::uint64_t, std::string> apply_ai_edit_request(LibraryDb& db, const std::string& library,
                                                                const EditRequest& request);

}  // namespace marlun::ai
