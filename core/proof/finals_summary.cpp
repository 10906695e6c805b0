/*
 * Gathers what the dialog for sending finished photos shows. One scan supplies the states and
 * counts, and the totals, folder counts and short lists are derived from its files in scan order.
 * Files that are new, changed or unchanged make up the total; foreign ones are listed apart with
 * the album they seem to belong to. The disk is asked again only for the times of the changed
 * files listed, and the library for the foreign files' originals.
 */
#include "core/proof/finals_summary.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/proof/albums.hpp"
#include "core/proof/finals.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

namespace fs = std::filesystem;

// Milliseconds since the Unix epoch, or nothing when the file cannot be read or its time lies
// before 1970. The file clock may have another epoch, hence the conversion to system time.
std::optional<std::int64_t> file_mtime_ms(const std::string& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
          .count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

// The deepest folder holding every photo's file, with the finished-photos folder's name.
Result<std::optional<std::string>> suggested_folder(LibraryDb& db, std::int64_t album_id) {
  const auto photos = TRY(list_proof_photos(db, album_id));
  std::optional<std::vector<fs::path>> common;
  for (const ProofPhoto& photo : photos) {
    if (!photo.path) continue;
    const fs::path parent = fs::path(*photo.path).parent_path();
    if (parent.empty()) continue;
    std::vector<fs::path> parts(parent.begin(), parent.end());
    if (!common) {
      common = std::move(parts);
      continue;
    }
    // Whole path parts are compared, not characters: /p/wed/a and /p/wed/b leave /p/wed, while
    // /p/ab and /p/ac leave /p and not /p/a. The common part can only shrink from photo to photo.
    std::size_t n = 0;
    while (n < common->size() && n < parts.size() && (*common)[n] == parts[n]) ++n;
    common->resize(n);
  }
  // No photo has a usable path, so there is nothing to suggest.
  if (!common) return std::optional<std::string>();
  fs::path out;
  for (const fs::path& part : *common) out /= part;
  out /= std::string(kFinishedFolderName);
  return std::optional<std::string>(path_text_lossy(out));
}

// The item's name and the title of the newest other album holding it, as a
// photo or a twin.
Result<std::pair<std::string, std::optional<std::string>>> original_of(db::Connection& c, std::int64_t album_id,
                                                                       std::int64_t item_id) {
  auto name = TRY(c.prepare_cached("SELECT name FROM items WHERE id=?"));
  TRY_VOID(name.bind_args(item_id));
  auto found = TRY(name.query_optional([](db::Row r) { return r.text(0); }));
  // ?1 is the item and ?2 the album being summarized, which is excluded together with deleted
  // ones. The higher id breaks a tie between albums created in the same millisecond.
  auto album =
      TRY(c.prepare_cached("SELECT a.title FROM proof_albums a JOIN proof_photos p ON p.album_id=a.id "
                           "WHERE a.status<>'deleted' AND a.id<>?2 AND (p.item_id=?1 OR p.id IN (SELECT photo_id FROM "
                           "proof_photo_twins WHERE item_id=?1)) ORDER BY a.created_ms DESC, a.id DESC LIMIT 1"));
  TRY_VOID(album.bind_args(item_id, album_id));
  auto title = TRY(album.query_optional([](db::Row r) { return r.text(0); }));
  // An item whose row is gone gives an empty name, not an error.
  return std::pair{found.value_or(std::string()), std::move(title)};
}

// False unless the setting is present and a real boolean: a missing key, a number or a string all
// count as no code.
bool has_access_code(const json::Value& settings) {
  if (!settings.is_object()) return false;
  const json::Value* v = settings.find("hasAccessCode");
  return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace

Result<FinalSummary> summarize_final_folder(LibraryDb& db, std::int64_t album_id, std::int64_t now_ms) {
  const ProofAlbum album = TRY(load_proof_album(db, album_id));
  const FinalScan scan = TRY(scan_album_finals(db, album_id, kFinishedFolderName, now_ms));

  FinalSummary out;
  out.albumId = album_id;
  out.albumTitle = album.title;
  out.hasCode = has_access_code(album.settings);
  out.newCount = scan.new_count;
  out.changedCount = scan.changed_count;
  out.settlingCount = scan.settling_count;
  out.roots = scan.roots;
  // The photo listing is needed only when the scan found no folder, so it is skipped otherwise.
  if (scan.roots.empty()) out.suggested = TRY(suggested_folder(db, album_id));

  // The total, the unmatched count and the folder counts all rest on this one list, so the folder
  // counts add up to the total.
  std::vector<FinalFile> kept;
  for (const FinalFile& f : scan.files)
    if (f.status == FinalStatus::New || f.status == FinalStatus::Changed || f.status == FinalStatus::Unchanged)
      kept.push_back(f);
  out.total = kept.size();
  for (const FinalFile& f : kept)
    if (!f.photo_id) ++out.unmatched;
  for (const auto& [dir, count] : count_final_files_by_dir(kept)) out.byDir.push_back(FinalDirCount{dir, count});
  for (const FinalFile& f : kept) {
    // Only the list stops at the limit; changedCount comes from the scan and stays complete.
    if (out.changed.size() == kFinalSummaryChangedLimit) break;
    if (f.status != FinalStatus::Changed) continue;
    out.changed.push_back(FinalChangedFile{f.item_id, f.name, f.rel_dir, file_mtime_ms(f.path)});
  }
  // Pointers into scan.files, which is const and outlives them.
  std::vector<const FinalFile*> listed;
  for (const FinalFile& f : scan.files) {
    if (f.status != FinalStatus::Foreign) continue;
    // The count goes up before the limit is tested, so 60 foreign files give a foreignCount of 60
    // and at most 50 entries. A file without an original item still uses up one of the 50 places.
    if (++out.foreignCount <= kFinalSummaryChangedLimit && f.original_item_id) listed.push_back(&f);
  }
  if (!listed.empty())
    TRY_VOID(db.read([&](db::Connection& c) -> Status {
      // One read serves all the lookups, and the first that fails fails the whole summary.
      for (const FinalFile* f : listed) {
        auto [original, album] = TRY(original_of(c, album_id, *f->original_item_id));
        out.foreign.push_back(FinalForeignFile{f->name, f->rel_dir, std::move(original), std::move(album)});
      }
      return {};
    }));
  return out;
}

}  // namespace marlun
