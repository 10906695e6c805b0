#pragma once
// What an AI agent sends: one line holding an envelope (version, token,
// library, request) and one edit request out of six. Decoding checks shape
// and types only, and refuses anything it does not know, so a request never
// carries a field that some later step might read by mistake.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::ai {

enum class EditOp : std::uint8_t { AddTags, RemoveTags, SetRating, SetColorLabel, AddToFolder, RemoveFromFolder };

// The value of "op", as agents spell it.
std::string_view edit_op_name(EditOp op);

// One record for the six variants; a variant reads and writes only its own
// two fields, the others keep their defaults.
struct EditRequest {
  EditOp op = EditOp::AddTags;
  std::vector<std::int64_t> ids;
  std::vector<std::string> tags;     // AddTags, RemoveTags
  std::uint8_t rating = 0;           // SetRating
  std::optional<std::string> label;  // SetColorLabel; none removes the label
  std::int64_t folder_id = 0;        // AddToFolder, RemoveFromFolder
  friend bool operator==(const EditRequest&, const EditRequest&) = default;
};

struct Envelope {
  std::uint32_t v = 0;
  std::string token;
  std::string library;
  EditRequest request;
};

// The reason is for tests and diagnostics only: the agent never sees it.
std::expected<Envelope, std::string> decode_envelope(std::string_view line);

// Ids deduplicated (first occurrence kept, in order); tags trimmed of
// Unicode white space, empty ones dropped, case-insensitive repeats dropped;
// the label trimmed and lower-cased, an empty one meaning none.
EditRequest normalize_edit_request(EditRequest request);

}  // namespace marlun::ai
