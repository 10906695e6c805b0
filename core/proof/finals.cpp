/*
 * Finds the finished-photos folders near an album's photos, decides for each file in them which
 * photo it belongs to and whether it must be sent, and records what was sent and how the client
 * judged it. A scan takes the album's photo paths, derives the folders from them, and compares the
 * indexed files with the disk and with proof_finals. Its files go to plan_final_send, and those
 * really sent go to record_final_sent, whose rows the next scan reads to tell new, changed and
 * unchanged files apart. All three steps must therefore key a file alike, by its sub-folder and
 * final_stem_key.
 */
#include "core/proof/finals.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/database/proof_readers.hpp"
#include "core/database/row_readers.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/json/writer.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace fs = std::filesystem;

// ---- Keys ----

std::string folded_words(std::string_view text) {
  // Folding comes before the split, so the words are cut from the folded text. Empty words are
  // dropped and the rest joined by one space, which leaves no leading, trailing or doubled space.
  const std::string folded = fold_search_text(text);
  std::string out;
  for (std::string_view word : name_words(folded)) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

// Tells "no parent" from "the top folder": "a/b/c.jpg" gives "a/b", "c.jpg" gives an empty string,
// and an empty path gives none. Callers that walk upwards rely on the empty string as the last
// folder to look in.
std::optional<std::string> parent_rel_dir(std::string_view rel_path) {
  if (rel_path.empty()) return std::nullopt;
  const auto slash = rel_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::string();
  return std::string(rel_path.substr(0, slash));
}

// Makes text literal inside a LIKE pattern: "50%_a" becomes "50\%\_a". SQLite has no default
// escape character, so the statement must say ESCAPE '\' for this to work.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

// ---- Finished-photos folders ----

namespace {

// The first half gives each photo's own item, the second its twins. A twin's row has the twin's
// folder, path and name but still the photo's p.item_id, so one photo can appear in several rows
// under the same ids. Photos without an item drop out at the join.
constexpr std::string_view kAlbumPhotoFilesSql =
    "SELECT p.id, p.item_id, i.folder_id, f.path, i.rel_path, i.name "
    "FROM proof_photos p JOIN items i ON i.id=p.item_id JOIN folders f ON f.id=i.folder_id "
    "WHERE p.album_id=?1 "
    "UNION ALL "
    "SELECT p.id, p.item_id, i.folder_id, f.path, i.rel_path, i.name "
    "FROM proof_photo_twins t JOIN proof_photos p ON p.id=t.photo_id "
    "JOIN items i ON i.id=t.item_id JOIN folders f ON f.id=i.folder_id "
    "WHERE p.album_id=?1";

// The folder components of a relative path, the file name left out.
std::vector<std::string_view> folder_components(std::string_view rel_path) {
  std::vector<std::string_view> parts = path_components(rel_path);
  if (!parts.empty()) parts.pop_back();
  return parts;
}

// Tests each folder on the way, not just the nearest, so a file in a sub-folder of a finished
// folder counts too. The file's own name is not compared.
bool lies_in_finished_folder(std::string_view rel_path, std::string_view finished_name) {
  for (std::string_view part : folder_components(rel_path))
    if (same_folded_path(part, finished_name)) return true;
  return false;
}

// A stored relative path that could lead out of its source folder ("..", an
// absolute path) is not walked: the search must stay inside the folder.
bool stays_inside_source(std::string_view rel_path) {
  // Checked apart from the components because joining an absolute path to the source folder would
  // replace that folder altogether.
  if (rel_path.starts_with('/')) return false;
  for (std::string_view part : path_components(rel_path))
    if (part == "..") return false;
  return true;
}

std::string join_rel(std::string_view folder_path, std::string_view rel) {
  // Joining an empty path would append a trailing slash, and the result would no longer equal the
  // folder's own text.
  if (rel.empty()) return std::string(folder_path);
  return path_text_lossy(fs::path(std::string(folder_path)) / std::string(rel));
}

// The smallest name (byte order) of a real directory, not a link, whose name is
// text and names the finished-photos folder.
std::optional<std::string> finished_entry_in(const std::string& dir, std::string_view finished_name) {
  // Directory order is unspecified, so every matching name is collected and the smallest taken;
  // the choice is then the same on each run when two spellings stand side by side.
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is gone or cannot be opened reads as holding no finished folder, so one bad path
  // does not stop the search for the others.
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // symlink_status: a link named "Hoàn thiện" is a link, never the folder.
    if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
    const std::string name = it->path().filename().native();
    if (!utf8_text_or_none(name)) continue;
    if (!same_folded_path(name, finished_name)) continue;
    names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  sort_string_list(names);
  return std::move(names.front());
}

std::string strip_trailing_slashes(std::string key) {
  while (key.ends_with('/')) key.pop_back();
  return key;
}

}  // namespace

Result<std::vector<AlbumPhotoFile>> list_album_photo_paths(db::Connection& c, std::int64_t album_id) {
  auto st = TRY(c.prepare_cached(kAlbumPhotoFilesSql));
  TRY_VOID(st.bind_args(album_id));
  const auto rows = TRY(collect_rows(st, next_proof_photo_file_row));
  std::vector<AlbumPhotoFile> out;
  out.reserve(rows.size());
  for (const ProofPhotoFileRow& r : rows)
    out.push_back(AlbumPhotoFile{r.photo_id, r.item_id, r.folder_id, r.folder_path, r.rel_path, r.name});
  return out;
}

// Walks up from each photo's folder to the source's top and stops at the nearest level that holds
// a finished folder. For "Shoot/RAW/a.nef" it looks in "Shoot/RAW", then "Shoot", then the top.
// Only the folders found on the way are returned, so an album whose photos lie in several places
// can have several.
std::vector<FinalDir> list_final_dirs(const std::vector<AlbumPhotoFile>& photo_files, std::string_view finished_name) {
  std::set<std::pair<std::int64_t, std::string>> visited;
  std::set<std::pair<std::int64_t, std::string>> taken;
  std::vector<FinalDir> out;
  for (const AlbumPhotoFile& file : photo_files) {
    if (lies_in_finished_folder(file.rel_path, finished_name)) continue;
    if (!stays_inside_source(file.rel_path)) continue;
    std::optional<std::string> dir = parent_rel_dir(file.rel_path);
    while (dir) {
      // Reaching a folder seen before means that the rest of the way up was walked then, with
      // whatever it found. An album of a thousand photos in one folder thus reads that folder
      // once. The source's id is part of the key, as equal relative paths occur in different
      // sources.
      if (!visited.emplace(file.folder_id, *dir).second) break;
      if (auto name = finished_entry_in(join_rel(file.folder_path, *dir), finished_name)) {
        FinalDir fd;
        fd.folder_id = file.folder_id;
        fd.rel_path = dir->empty() ? *name : *dir + "/" + *name;
        fd.path = join_rel(file.folder_path, fd.rel_path);
        if (taken.emplace(fd.folder_id, fd.rel_path).second) out.push_back(std::move(fd));
        break;
      }
      // The empty path is the source folder itself; it has been searched by now, and nothing above
      // it may be.
      if (dir->empty()) break;
      dir = parent_rel_dir(*dir);
    }
  }
  sort_final_folders(out);
  return out;
}

// Tries the published albums from newest to oldest and returns the first that fits, so a folder
// shared by two albums goes to the newer. Only albums with a remote id are considered. None is a
// normal result, not an error.
Result<std::optional<std::int64_t>> find_final_album(LibraryDb& db, std::string_view folder,
                                                     std::string_view finished_name) {
  const auto albums = TRY(db.read([](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto st = TRY(c.prepare(
        "SELECT id FROM proof_albums WHERE status='published' AND remote_id IS NOT NULL ORDER BY created_ms DESC, id "
        "DESC"));
    return collect_rows(st, next_id_row);
  }));
  std::string folder_text(folder);
  // When the path cannot be resolved, the text is compared as given.
  if (auto canonical = canonicalize_plain_path(fs::path(folder_text))) folder_text = path_text_lossy(*canonical);
  const std::string folder_key = strip_trailing_slashes(make_path_key(folder_text));

  for (std::int64_t album_id : albums) {
    auto files = TRY(db.read([&](db::Connection& c) { return list_album_photo_paths(c, album_id); }));
    for (const FinalDir& fd : list_final_dirs(files, finished_name)) {
      // With a finished folder "/p/Shoot/Done", three kinds of folder match: that folder, one
      // below it such as "/p/Shoot/Done/web", and the one directly holding it, "/p/Shoot".
      const std::string key = make_path_key(fd.path);
      if (key == folder_key) return album_id;
      // The slash test keeps a mere name prefix out: "/p/Shoot/Done2" starts with "/p/Shoot/Done"
      // but is not inside it. The size test comes first so that the index stays within the key.
      if (key.size() < folder_key.size() && folder_key.starts_with(key) && folder_key[key.size()] == '/')
        return album_id;
      // The parent of a root is the root itself; comparing the two stops it from counting as its
      // own holder.
      const fs::path parent = fs::path(fd.path).parent_path();
      if (!parent.empty() && parent != fs::path(fd.path) && make_path_key(path_text_lossy(parent)) == folder_key)
        return album_id;
    }
  }
  return std::optional<std::int64_t>();
}

// ---- Scan ----

namespace {

struct SentEntry {
  // None for a row that has no sent hash; the scan then treats the file as new although its
  // version is known.
  std::optional<std::string> hash;
  std::int64_t version = 0;
};

struct DiskState {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

// One stat for the size and the time: a summary asks for every file of the folder.
std::optional<DiskState> read_disk_state(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return DiskState{static_cast<std::int64_t>(st.st_size), ms};
}

// A hash computed during the scan, with the size and time the file had on disk, so that the later
// write can tell whether the item's row still describes the same content.
struct HashUpdate {
  std::string hash;
  std::int64_t item_id = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

// For each of `keys`, the first item (by id) named after it that is a photo,
// or a twin of a photo, of another proof album: a finished file of that name is
// that album's. Items of no album (a bonus edit of the same shoot is an extra),
// trashed and missing items, and finished files themselves never count.
Result<std::unordered_map<std::string, std::int64_t>> find_other_album_originals(
    LibraryDb& db, std::int64_t album_id, const std::unordered_set<std::string>& keys, std::string_view finished_name) {
  std::unordered_map<std::string, std::int64_t> out;
  if (keys.empty()) return out;
  TRY_VOID(db.read([&](db::Connection& c) -> Status {
    // Whether an item is present is read from its row after the album tests,
    // which the index answers: the rows of all the namesakes of a common name
    // ("IMG_0001") lie on as many pages, and reading them costs more than the
    // whole of the rest of a summary.
    auto st = TRY(c.prepare_cached(
        "SELECT i.id, i.rel_path, i.name, i.missing, i.trashed_at_ms FROM items i WHERE i.name_key=?1 "
        "AND (EXISTS(SELECT 1 FROM proof_photos p JOIN proof_albums a ON a.id=p.album_id "
        "WHERE p.item_id=i.id AND p.album_id<>?2 AND a.status<>'deleted') "
        "OR EXISTS(SELECT 1 FROM proof_photo_twins t JOIN proof_photos p ON p.id=t.photo_id "
        "JOIN proof_albums a ON a.id=p.album_id WHERE t.item_id=i.id AND p.album_id<>?2 AND a.status<>'deleted')) "
        "ORDER BY i.id"));
    for (const std::string& key : keys) {
      TRY_VOID(st.bind_args(key, album_id));
      while (TRY(st.step())) {
        const db::Row r = st.row();
        // A missing or trashed namesake is passed over and the next one tried, so it does not hide
        // a present item with a higher id.
        if (TRY(r.i64(3)) != 0 || TRY(r.opt_i64(4))) continue;
        if (lies_in_finished_folder(TRY(r.text_view(1)), finished_name)) continue;
        // A key written by a build whose folding differed names nothing here.
        if (final_file_key(TRY(r.text_view(2))) != key) continue;
        out.emplace(key, TRY(r.i64(0)));
        // Rows come by ascending id, so the first to pass every test is the one wanted.
        break;
      }
      // The break can leave the statement in the middle of its rows, and SQLite refuses new
      // bindings until it is reset.
      st.reset();
    }
    return {};
  }));
  return out;
}

}  // namespace

// Works in stages: index the album's photos by name, load what was sent, gather the items under
// every finished folder, look up the unmatched names in other albums, then give each file its
// photo and status. Reads are separate, not one snapshot, and the only write is the filling in of
// missing hashes near the end.
Result<FinalScan> scan_album_finals(LibraryDb& db, std::int64_t album_id, std::string_view finished_name,
                                    std::int64_t now_ms) {
  const auto photo_files = TRY(db.read([&](db::Connection& c) { return list_album_photo_paths(c, album_id); }));
  const std::vector<FinalDir> dirs = list_final_dirs(photo_files, finished_name);

  // Sets of photo ids, because several photos may share a name while a photo and its twin of the
  // same name must count once.
  std::unordered_map<std::string, std::set<std::int64_t>> by_key;
  std::unordered_map<std::int64_t, std::unordered_set<std::string>> folders_of;
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> item_of;
  for (const AlbumPhotoFile& f : photo_files) {
    // An album photo that itself lies in a finished folder is kept out of the index, otherwise a
    // finished file could match itself as its own original.
    if (lies_in_finished_folder(f.rel_path, finished_name)) continue;
    by_key[final_file_key(f.name)].insert(f.photo_id);
    item_of[f.photo_id] = f.photo_item_id;
    const fs::path parent = fs::path(join_rel(f.folder_path, f.rel_path)).parent_path();
    // Twins add their folders to the same photo, so a finished folder beside either copy can
    // settle a shared name below.
    if (!parent.empty()) folders_of[f.photo_id].insert(make_path_key(path_text_lossy(parent)));
  }

  const auto sent =
      TRY(db.read([&](db::Connection& c) -> Result<std::map<std::pair<std::string, std::string>, SentEntry>> {
        std::map<std::pair<std::string, std::string>, SentEntry> out;
        auto st = TRY(c.prepare("SELECT rel_dir, file_key, version, sent_hash FROM proof_finals WHERE album_id=?"));
        TRY_VOID(st.bind_args(album_id));
        while (TRY(st.step())) {
          const db::Row r = st.row();
          out[{TRY(r.text(0)), TRY(r.text(1))}] = SentEntry{TRY(r.opt_text(3)), TRY(r.i64(2))};
        }
        return out;
      }));

  FinalScan scan;
  scan.album_id = album_id;
  for (const FinalDir& fd : dirs) scan.roots.push_back(fd.path);

  // Every candidate first: a file that matches no photo of the album is
  // looked up among the other albums' photos before any status is given.
  struct Candidate {
    std::size_t dir;
    FinalCandidateRow row;
    std::string key;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> finals_parents;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    const FinalDir& fd = dirs[d];
    const fs::path parent_path = fs::path(fd.path).parent_path();
    finals_parents.push_back(parent_path.empty() ? std::string() : make_path_key(path_text_lossy(parent_path)));
    // Every path under the folder, byte for byte: LIKE folds ASCII case, and
    // "SHOOT/Hoàn thiện" is another folder than "Shoot/Hoàn thiện". The range
    // stays on the (folder_id, rel_path) index.
    const std::string from = fd.rel_path + "/";
    // The character after '/' is '0', so for "Shoot/Done" the range runs from "Shoot/Done/" up to
    // but not including "Shoot/Done0", which covers exactly the paths that begin with
    // "Shoot/Done/".
    const std::string below = fd.rel_path + static_cast<char>('/' + 1);
    auto rows = TRY(db.read([&](db::Connection& c) -> Result<std::vector<FinalCandidateRow>> {
      auto st =
          TRY(c.prepare("SELECT id, rel_path, name, size, mtime_ms, quick_hash FROM items\n"
                        "WHERE folder_id=? AND rel_path>=? AND rel_path<? AND missing=0 AND trashed_at_ms IS NULL"));
      TRY_VOID(st.bind_args(fd.folder_id, from, below));
      return collect_rows(st, next_final_candidate_row);
    }));
    for (FinalCandidateRow& row : rows) {
      std::string key = final_file_key(row.name);
      candidates.push_back(Candidate{d, std::move(row), std::move(key)});
    }
  }
  // Only names unknown to this album are looked up elsewhere. A file that matches here is never
  // called foreign, even when another album has a photo of the same name.
  std::unordered_set<std::string> unmatched_keys;
  for (const Candidate& c : candidates)
    if (!by_key.contains(c.key)) unmatched_keys.insert(c.key);
  const auto originals = TRY(find_other_album_originals(db, album_id, unmatched_keys, finished_name));

  std::vector<HashUpdate> updates;
  for (const Candidate& candidate : candidates) {
    const FinalDir& fd = dirs[candidate.dir];
    const FinalCandidateRow& row = candidate.row;
    const std::string& finals_parent = finals_parents[candidate.dir];
    FinalFile file;
    // The extra 1 skips the slash: "Shoot/Done/web/a.jpg" under "Shoot/Done" is cut at 11 and
    // leaves "web/a.jpg", so rel_dir becomes "web". The min keeps substr from throwing on a path
    // shorter than expected.
    const std::string sub = row.rel_path.substr(std::min(row.rel_path.size(), fd.rel_path.size() + 1));
    file.rel_dir = parent_rel_dir(sub).value_or(std::string());
    file.path = join_rel(fd.path, sub);
    file.name = row.name;
    file.item_id = row.id;

    const std::string& key = candidate.key;
    if (auto it = by_key.find(key); it != by_key.end()) {
      const std::set<std::int64_t>& ids = it->second;
      std::optional<std::int64_t> chosen;
      if (ids.size() == 1) {
        chosen = *ids.begin();
      } else if (!finals_parent.empty()) {
        // Several photos share the name, so the one with a copy in the folder that holds this
        // finished folder is preferred. With IMG_1 in both "Day1" and "Day2", a file in
        // "Day2/Done" goes to the photo of "Day2". Two such photos, or none, decide nothing.
        std::vector<std::int64_t> near;
        for (std::int64_t id : ids)
          if (auto f = folders_of.find(id); f != folders_of.end() && f->second.contains(finals_parent))
            near.push_back(id);
        if (near.size() == 1) chosen = near.front();
      }
      if (chosen) {
        file.photo_id = chosen;
        file.photo_item_id = item_of[*chosen];
      } else {
        // Still ambiguous: photo_id stays empty and all the ids are handed on, since a guess could
        // put the file on the wrong photo. The file gets its status below like any other.
        file.candidates.assign(ids.begin(), ids.end());
      }
    } else if (auto other = originals.find(key); other != originals.end()) {
      // Another album's finished photo: never this album's, whatever its
      // state on disk.
      file.original_item_id = other->second;
      file.status = FinalStatus::Foreign;
      scan.files.push_back(std::move(file));
      continue;
    }

    // Must use the key that record_final_sent stores. The photo match above goes by final_file_key
    // instead, and the two are not interchangeable. A file that matched no photo also comes
    // through here.
    const auto entry = sent.find({file.rel_dir, final_stem_key(row.name)});
    file.sent_version = entry == sent.end() ? 0 : entry->second.version;

    const auto disk = read_disk_state(file.path);
    if (!disk) {
      file.status = FinalStatus::Unreadable;
      // The last known hash is passed along for information; the status alone keeps the file out
      // of a send plan.
      file.hash = row.quick_hash;
    } else if (disk->size != row.size || now_ms - disk->mtime_ms < kFinalSettleMs || disk->mtime_ms != row.mtime_ms) {
      // The file is still being written, or the library has not yet caught up with it: its size or
      // time differs from the item's row, or it was modified less than kFinalSettleMs ago. The
      // row's hash may then describe older content, so none is given. A time in the future makes
      // the difference negative and lands here too.
      file.mtime_ms = disk->mtime_ms;
      file.status = FinalStatus::Settling;
      ++scan.settling_count;
    } else {
      file.mtime_ms = disk->mtime_ms;
      file.hash = row.quick_hash;
      if (!file.hash) {
        if (auto computed = compute_quick_hash(fs::path(file.path))) {
          file.hash = *computed;
          // Collected for one write after the loop, so that no transaction is held while files are
          // being read.
          updates.push_back(HashUpdate{*computed, row.id, disk->size, disk->mtime_ms});
        } else {
          diag::warn(fmt::format("proof final: cannot hash {}: {}", file.path, computed.error().display()));
        }
      }
      if (!file.hash) {
        file.status = FinalStatus::Unreadable;
      } else if (entry == sent.end() || !entry->second.hash) {
        // Covers both a file with no row and one whose row has no sent hash.
        file.status = FinalStatus::New;
        ++scan.new_count;
      } else if (*entry->second.hash == *file.hash) {
        // Content decides, not time: a file saved again with the same quick hash need not be sent
        // again.
        file.status = FinalStatus::Unchanged;
      } else {
        file.status = FinalStatus::Changed;
        ++scan.changed_count;
      }
    }
    scan.files.push_back(std::move(file));
  }

  if (!updates.empty()) {
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      // The row is filled only if it still has no hash and the size and time that were hashed. If
      // the item changed in the meantime, the update touches no row and the outdated hash is
      // dropped.
      auto st =
          TRY(c.prepare("UPDATE items SET quick_hash=? WHERE id=? AND quick_hash IS NULL AND size=? AND mtime_ms=?"));
      for (const HashUpdate& u : updates) {
        TRY(st.execute(u.hash, u.item_id, u.size, u.mtime_ms));
      }
      return {};
    }));
  }

  sort_final_records_case_insensitive(scan.files, [](const FinalFile& f) {
    return FinalFileRecordView{f.name, f.rel_dir};
  });
  return scan;
}

// Two passes: the first finds the newest file for each sub-folder and stored key, the second sends
// a new or changed file only if it is that newest one. The map points into `files`, so the list
// must stay untouched until the end.
FinalSendPlan plan_final_send(const std::vector<FinalFile>& files) {
  // The newest file of each (sub-folder, stored key) among those with content.
  std::map<std::pair<std::string, std::string>, const FinalFile*> newest;
  for (const FinalFile& f : files) {
    // Unchanged files compete as well, though they are never sent again. With an unchanged file of
    // time 2000 and a new one of time 1000 under one key, the new one is turned down and does not
    // replace the later content.
    if (!f.hash ||
        (f.status != FinalStatus::New && f.status != FinalStatus::Changed && f.status != FinalStatus::Unchanged))
      continue;
    // A first use of the key inserts a null pointer, and the reference lets the choice below write
    // straight into the map. Equal times are settled by the smaller name, so the order of the list
    // does not matter.
    const FinalFile*& slot = newest[{f.rel_dir, final_stem_key(f.name)}];
    if (slot == nullptr || f.mtime_ms > slot->mtime_ms || (f.mtime_ms == slot->mtime_ms && f.name < slot->name))
      slot = &f;
  }
  FinalSendPlan plan;
  for (const FinalFile& f : files) {
    if (f.status != FinalStatus::New && f.status != FinalStatus::Changed) continue;
    // Relies on every New or Changed file carrying a hash, as the scan ensures; without one the
    // first pass would have skipped it, and at() could throw.
    const FinalFile* keep = newest.at({f.rel_dir, final_stem_key(f.name)});
    if (keep == &f) {
      plan.send.push_back(f);
    } else {
      plan.failed.push_back(FinalFailure{f, fmt::format("trùng tên với {} trong cùng thư mục", keep->name)});
    }
  }
  return plan;
}

// ---- Store ----

namespace {

// The same four words that count_sent_finals sums up; a new state has to be added in both places.
constexpr std::array<std::string_view, 4> kClientStates{"ok", "changes", "updated", "none"};

// The state as a quoted literal, so an odd byte in it shows in the message.
std::string quoted_state(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace

// Call it with the files that were really sent, since later scans judge by these rows. Everything
// is in one transaction, so an error records none of them. The result lists only files whose
// version is new or went up.
Result<std::vector<SentFinal>> record_final_sent(LibraryDb& db, std::int64_t album_id,
                                                 const std::vector<FinalFile>& files) {
  const std::int64_t now = std::max<std::int64_t>(0, db.now_ms());
  return db.write_transaction([&](db::Connection& c) -> Result<std::vector<SentFinal>> {
    std::vector<SentFinal> out;
    auto select =
        TRY(c.prepare("SELECT version, sent_hash FROM proof_finals WHERE album_id=? AND rel_dir=? AND file_key=?"));
    auto upsert = TRY(
        c.prepare("INSERT INTO "
                  "proof_finals(album_id,rel_dir,file_key,item_id,source_item_id,version,sent_hash,sent_ms,updated_ms) "
                  "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?8) ON CONFLICT(album_id,rel_dir,file_key) DO UPDATE SET "
                  "item_id=excluded.item_id, source_item_id=excluded.source_item_id, version=excluded.version, "
                  "sent_hash=excluded.sent_hash, sent_ms=excluded.sent_ms, updated_ms=excluded.updated_ms"));
    for (const FinalFile& f : files) {
      if (!f.hash) continue;
      const std::string key = final_stem_key(f.name);
      // Read inside the loop, so a second file with the same key sees the row just written for the
      // first.
      TRY_VOID(select.bind_args(album_id, f.rel_dir, key));
      const auto row = TRY(select.query_optional([](db::Row r) -> Result<SentEntry> {
        return SentEntry{TRY(r.opt_text(1)), TRY(r.i64(0))};
      }));
      std::int64_t version = 1;
      // A first send is version 1. With version 3 stored, the same hash stays at 3 and another
      // hash makes 4; a row without a sent hash also moves up by one.
      if (row) version = row->hash == f.hash ? row->version : row->version + 1;
      // Written even when the version stays, which refreshes the item ids and both times. The
      // update leaves client_state alone, so an earlier verdict stands until
      // set_final_client_state changes it.
      TRY(upsert.execute(album_id, f.rel_dir, key, f.item_id, f.photo_item_id, version, *f.hash, now));
      if (!row || version != row->version) out.push_back(SentFinal{f.item_id, version});
    }
    return out;
  });
}

Result<std::uint64_t> set_final_client_state(LibraryDb& db, std::int64_t album_id,
                                             const std::vector<std::pair<std::int64_t, std::string>>& states) {
  // All states are checked before the transaction opens, so one unknown word rejects the whole
  // list and changes nothing.
  for (const auto& [item, state] : states)
    if (std::find(kClientStates.begin(), kClientStates.end(), state) == kClientStates.end())
      return fail(CoreError::invalid_argument("final state " + quoted_state(state)));
  const std::int64_t now = std::max<std::int64_t>(0, db.now_ms());
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    std::uint64_t total = 0;
    // Rows already in the wanted state are excluded, so updated_ms keeps the time of the last real
    // change and the returned total counts changed rows only. An unknown item simply adds 0.
    auto st = TRY(c.prepare(
        "UPDATE proof_finals SET client_state=?, updated_ms=? WHERE album_id=? AND item_id=? AND client_state<>?"));
    for (const auto& [item, state] : states) {
      total += static_cast<std::uint64_t>(TRY(st.execute(state, now, album_id, item, state)));
    }
    return total;
  });
}

// Counts files of every status, foreign and unreadable ones included. Files directly in a finished
// folder fall under the empty key.
std::map<std::string, std::uint64_t> count_final_files_by_dir(const std::vector<FinalFile>& files) {
  std::map<std::string, std::uint64_t> out;
  for (const FinalFile& f : files) ++out[f.rel_dir];
  return out;
}

}  // namespace marlun
