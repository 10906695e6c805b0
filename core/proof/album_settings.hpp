#pragma once
// The album settings document, the reader of its apply options, the album
// references of smart-folder rules and the album deletion that removes the
// album's own smart-folder group.
//
// Every rewrite of a document reads the whole stored text and writes the
// whole value back compactly, object members sorted by name. A stored text
// that is not JSON is never rewritten: the writers fail and keep it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "core/query/facets.hpp"

namespace marlun {

inline constexpr std::int64_t kMaxPrintLimit = 5000;
inline constexpr std::size_t kAlbumGroupNameChars = 100;

// Names of the three folders of an album's smart-folder group.
struct AlbumFolderNames {
  std::string picked;
  std::string print;
  std::string notes;
};
// "Khách thả tim", "Ảnh phóng", "Có ghi chú": what the proof worker passes.
AlbumFolderNames default_album_folder_names();

// The album's apply options from "quarn" (an object, or an array of at most
// four values in the order pickedTag, pickedLabel, printTag, hearts); all four
// defaults when the document, "quarn" or any of the four does not fit. Never fails.
ProofQuarnOpts read_album_apply_options(const json::Value& settings);

// True when the value holds, at any depth, an object with "field" "proofAlbum",
// "op" "is" and "value" the album id as a JSON integer.
bool rules_reference_proof_album(const json::Value& rules, std::int64_t album_id);
// True when every rules text is present, parses whole and references the album; true for none.
bool all_proof_entries_match(std::span<const std::optional<std::string>> rules_texts, std::int64_t album_id);

// "album"."printLimit" = the limit clamped to 0..5000, in one writer transaction.
Status set_album_print_limit(LibraryDb& db, std::int64_t album_id, std::int64_t limit);
// Creates the album's group (the title's first 100 characters) with its picked,
// print and notes folders and records "quarn"."smartGroupId", all in one
// writer transaction. None when the album is deleted or has its group already.
Result<std::optional<std::int64_t>> set_album_smart_group(LibraryDb& db, std::int64_t album_id,
                                                          const AlbumFolderNames& names);
// "quarn"."finalSmartId" = the folder id where "quarn" is an object; other documents are written back as they are.
Status update_album_settings_json(LibraryDb& db, std::int64_t album_id, std::int64_t final_smart_id);
// Gives the album, once, a folder `name` in its smart-folder group selecting
// the finals the client wants changed (rule finalChanges = album id), and
// records it as "quarn"."finalSmartId"; one writer transaction, so a failure
// leaves no unlinked folder. None when the album is deleted, is linked
// already (any whole finalSmartId) or has no group that is a group.
Result<std::optional<std::int64_t>> ensure_final_changes_smart_folder(LibraryDb& db, std::int64_t album_id,
                                                                      const std::string& name);

// Marks the album "deleted", then removes its smart-folder group when the
// group is still recognisably the album's own (top level, the expected name,
// and every child folder selecting the album's photos).
Status delete_local_proof_album(LibraryDb& db, std::int64_t album_id);

// The group name an album's title gives (first 100 characters, trimmed as a folder name is).
std::string album_group_name(std::string_view title);

}  // namespace marlun
