#pragma once
// The finished photos of a proof album: the "Hoàn thiện" folders found beside
// or above the album's photos, the files in them paired with the photos by a
// forgiving name key, and what changed since the last version sent. Folders
// and paths use "/" only (a backslash is a name character here); file names
// are compared folded, because photographers write them by hand.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/text/finished_names.hpp"
#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

inline constexpr std::string_view kFinishedFolderName = "Hoàn thiện";

// ---- Keys ----

// final_file_key and final_stem_key: core/text/finished_names.hpp.
// Folded words split at white space, "-" and "_", joined by one space.
std::string folded_words(std::string_view text);
// same_folded_path (core/text/text_util.hpp) compares folder names by these words.
// The text before the last "/" ("" without one, or when it is the first
// byte); nothing for an empty path.
std::optional<std::string> parent_rel_dir(std::string_view rel_path);
// Literal for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

// ---- Finished-photos folders ----

// A file of an album photo or of one of its twins (a twin carries its photo's item).
struct AlbumPhotoFile {
  std::int64_t photo_id = 0;
  std::optional<std::int64_t> photo_item_id;
  std::int64_t folder_id = 0;
  std::string folder_path;
  std::string rel_path;
  std::string name;
  friend bool operator==(const AlbumPhotoFile&, const AlbumPhotoFile&) = default;
};

using FinalDir = FinalFolderEntry;

Result<std::vector<AlbumPhotoFile>> list_album_photo_paths(db::Connection& c, std::int64_t album_id);
// The finished-photos folder nearest to each photo file, in its folder or
// above, never above its source folder; sorted by folder, relative path, path.
std::vector<FinalDir> list_final_dirs(const std::vector<AlbumPhotoFile>& photo_files, std::string_view finished_name);
// The newest published album whose finished-photos folder is the folder, lies
// around it or holds it.
Result<std::optional<std::int64_t>> find_final_album(LibraryDb& db, std::string_view folder,
                                                     std::string_view finished_name);

// ---- Scan ----

// `Foreign`: the file matches no photo of the album but is named after a photo
// (or a twin) of another proof album: it is that album's, and is never sent
// with this one. A file named after an item of no album is an extra, sent.
enum class FinalStatus : std::uint8_t {
  New = 0,
  Changed = 1,
  Unchanged = 2,
  Settling = 3,
  Unreadable = 4,
  Foreign = 5
};

// A file written less than this long ago may still be being written.
inline constexpr std::int64_t kFinalSettleMs = 3000;

struct FinalFile {
  std::optional<std::int64_t> photo_id;
  std::optional<std::int64_t> photo_item_id;
  std::vector<std::int64_t> candidates;  // several photos fit and none could be chosen
  std::string path;
  std::string name;
  std::string rel_dir;  // inside the finished-photos folder, "" at its top
  std::int64_t item_id = 0;
  std::optional<std::string> hash;
  std::int64_t sent_version = 0;
  FinalStatus status = FinalStatus::Unreadable;
  std::int64_t mtime_ms = 0;  // on disk; 0 when unreadable (picks the newer of two files with one key)
  std::optional<std::int64_t> original_item_id;  // Foreign: the item the file is named after
  friend bool operator==(const FinalFile&, const FinalFile&) = default;
};

struct FinalScan {
  std::vector<std::string> roots;
  std::vector<FinalFile> files;
  std::int64_t album_id = 0;
  std::uint64_t new_count = 0;
  std::uint64_t changed_count = 0;
  std::uint64_t settling_count = 0;
};

// now_ms is the caller's clock, so a test can stand exactly on the settling edge.
Result<FinalScan> scan_album_finals(LibraryDb& db, std::int64_t album_id, std::string_view finished_name,
                                    std::int64_t now_ms);

// A file that is not sent, with the reason shown to the user.
struct FinalFailure {
  FinalFile file;
  std::string reason;
};
struct FinalSendPlan {
  std::vector<FinalFile> send;  // New and Changed, one per stored key
  std::vector<FinalFailure> failed;
};
// The New and Changed files to send. Files of one sub-folder and one stored key
// (a.jpg beside a.tif) would share one version row: only the newest of them
// (modification time, then the smaller name) goes, the others fail with
// "trùng tên với {file} trong cùng thư mục".
FinalSendPlan plan_final_send(const std::vector<FinalFile>& files);

// ---- Store ----

struct SentFinal {
  std::int64_t item_id = 0;
  std::int64_t version = 0;
  friend bool operator==(const SentFinal&, const SentFinal&) = default;
};

// Records the files as sent in one transaction: version 1 for a new row, +1
// when the content differs. Files without a hash are passed over. Answers the
// files whose version is new.
Result<std::vector<SentFinal>> record_final_sent(LibraryDb& db, std::int64_t album_id,
                                                 const std::vector<FinalFile>& files);
// Copies the client's verdicts ("ok", "changes", "updated", "none"); any other
// text refuses the whole list. Answers the rows changed.
Result<std::uint64_t> set_final_client_state(LibraryDb& db, std::int64_t album_id,
                                             const std::vector<std::pair<std::int64_t, std::string>>& states);
std::map<std::string, std::uint64_t> count_final_files_by_dir(const std::vector<FinalFile>& files);

}  // namespace marlun
