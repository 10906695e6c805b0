#include "core/xmp/sidecar_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/paths/paths.hpp"
#include "core/sidecars/sidecar_names.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_index.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_settings.hpp"
#include "core/xmp/xmp_writer.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTimesPerTransaction = 1000;

struct SidecarWriteItem {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  fs::path full_path;
  std::string name;
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::vector<std::string> tags;  // by name, NOCASE
};

struct SidecarGroup {
  fs::path target;
  std::optional<fs::path> existing;
  std::vector<std::size_t> members;  // input order
  std::size_t primary = 0;           // the last member
};

// Relative, no drive letter, no leading separator, no ".." component: the
// item's file stays inside its folder.
bool is_safe_relative_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return false;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t sep = p.find_first_of("/\\", pos);
    if (sep == std::string_view::npos) sep = p.size();
    if (p.substr(pos, sep - pos) == "..") return false;
    pos = sep + 1;
  }
  return true;
}

std::set<std::string> tag_key_set(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const std::string& n : names) {
    std::string key = lowercase_text(trim_unicode_white_space(n));
    if (!key.empty()) out.insert(std::move(key));
  }
  return out;
}

std::int64_t clamp_rating(std::int64_t r) { return std::clamp<std::int64_t>(r, 0, 5); }

std::optional<std::string> xmp_label_name(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  auto name = label_to_xmp(*code);
  if (!name) return std::nullopt;
  return lowercase_text(*name);
}

// Whether the sidecar's text already says what the primary item holds.
bool sidecar_agrees(std::string_view existing, const std::string& rendered, const SidecarWriteItem& p) {
  if (existing == rendered) return true;
  auto record = read_xmp_record(existing);
  if (!record) return false;
  if (clamp_rating(record->rating.value_or(0)) != clamp_rating(p.rating)) return false;
  std::optional<std::string_view> theirs;
  if (record->label) theirs = label_from_xmp(*record->label);
  if (xmp_label_name(p.label) != xmp_label_name(theirs)) return false;
  return tag_key_set(p.tags) == tag_key_set(collect_sidecar_tags(*record).value_or(std::vector<std::string>{}));
}

bool same_values(const SidecarWriteItem& a, const SidecarWriteItem& b) {
  return a.rating == b.rating && a.label == b.label && tag_key_set(a.tags) == tag_key_set(b.tags);
}

Result<std::vector<SidecarWriteItem>> load_items(LibraryDb& db, std::span<const std::int64_t> ids) {
  auto folders = TRY(list_source_folders(db));
  std::unordered_set<std::int64_t> writable;
  for (const FolderRow& f : folders)
    if (f.online && f.kind != "import") writable.insert(f.id);

  return db.read([&](db::Connection& c) -> Result<std::vector<SidecarWriteItem>> {
    std::vector<SidecarWriteItem> items;
    auto item_st =
        TRY(c.prepare("SELECT i.folder_id, i.rel_path, i.name, i.rating, i.label, i.missing, f.path "
                      "FROM items i JOIN folders f ON f.id = i.folder_id WHERE i.id = ?"));
    auto tags_st =
        TRY(c.prepare("SELECT t.name FROM tags t JOIN item_tags it ON it.tag_id = t.id WHERE it.item_id = ? "
                      "ORDER BY t.name COLLATE NOCASE"));
    for (std::int64_t id : ids) {
      TRY_VOID(item_st.bind_args(id));
      // None: no such item. An empty inner value: an item that is not written.
      auto row = TRY(item_st.query_optional([&](db::Row r) -> Result<std::optional<SidecarWriteItem>> {
        if (TRY(r.i64(5)) != 0) return std::optional<SidecarWriteItem>();
        SidecarWriteItem it;
        it.id = id;
        it.folder_id = TRY(r.i64(0));
        const std::string rel = TRY(r.text(1));
        if (!writable.contains(it.folder_id) || !is_safe_relative_path(rel)) return std::optional<SidecarWriteItem>();
        it.name = TRY(r.text(2));
        it.rating = TRY(r.i64(3));
        it.label = TRY(r.opt_text(4));
        it.full_path = fs::path(TRY(r.text(6))) / rel;
        return std::optional<SidecarWriteItem>(std::move(it));
      }));
      if (!row || !*row) continue;
      SidecarWriteItem item = std::move(**row);
      TRY_VOID(tags_st.bind_args(id));
      item.tags = TRY(tags_st.collect([](db::Row r) { return r.text(0); }));
      items.push_back(std::move(item));
    }
    return items;
  });
}

std::vector<SidecarGroup> group_items(const std::vector<SidecarWriteItem>& items) {
  std::unordered_map<std::string, SidecarIndex> indexes;  // folder key -> its sidecars
  std::unordered_map<std::string, std::size_t> by_key;
  std::vector<SidecarGroup> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SidecarWriteItem& it = items[i];
    const fs::path folder = it.full_path.parent_path();
    auto [slot, fresh] = indexes.try_emplace(make_path_key(folder.native()));
    if (fresh) slot->second = index_folder_sidecars(folder);
    const SidecarIndex& index = slot->second;

    fs::path target;
    std::optional<fs::path> existing;
    if (const fs::path* by_stem = find_sidecar_for_stem(index, it.name)) {
      target = *by_stem;
      existing = *by_stem;
    } else if (count_media_with_stem(index, it.name) <= 1) {
      if (const fs::path* by_name = find_sidecar_for_file_name(index, it.name)) {
        target = *by_name;
        existing = *by_name;
      } else {
        target = build_sidecar_path(folder, it.name);
      }
    } else {
      // A shared stem: the stem form is written, a full-name sidecar only read.
      target = build_sidecar_path(folder, it.name);
      if (const fs::path* by_name = find_sidecar_for_file_name(index, it.name)) existing = *by_name;
    }

    std::string key = lowercase_text(make_path_key(target.native()));
    auto [g, added] = by_key.try_emplace(std::move(key), groups.size());
    if (added) {
      groups.push_back(SidecarGroup{std::move(target), std::move(existing), {i}, i});
    } else {
      SidecarGroup& group = groups[g->second];
      group.members.push_back(i);
      group.primary = i;
      if (existing) group.existing = std::move(existing);
    }
  }
  return groups;
}

void warn(std::string text) { diag::warn(text); }

}  // namespace

Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids,
                                               const SidecarFileSeams& seams) {
  std::lock_guard lock(db.sidecar_write_lock());
  const std::vector<SidecarWriteItem> items = TRY(load_items(db, ids));
  const std::vector<SidecarGroup> groups = group_items(items);

  XmpWriteCounts counts;
  std::vector<std::pair<std::int64_t, std::int64_t>> times;  // (item id, ms)
  std::set<std::string> written_folders;
  for (const SidecarGroup& g : groups) {
    const SidecarWriteItem& p = items[g.primary];
    // Taken before anything is read: a change after this point is noticed at the rename.
    auto stamp = read_file_stamp(g.target);
    if (!stamp) {
      warn(fmt::format("xmp write {}: {}", g.target.string(), stamp.error().display()));
      ++counts.failed;
      continue;
    }
    // A target that is not the sidecar being read must not exist: one that
    // appeared since the folder was listed would be replaced unread.
    const bool reads_target = g.existing && paths_equal(g.existing->native(), g.target.native());
    if (!reads_target) stamp->reset();
    std::optional<std::string> existing_text;
    if (g.existing) {
      auto text = read_sidecar_text(*g.existing);
      if (!text) {
        warn(fmt::format("xmp {}: {}; not overwritten", g.existing->string(), text.error().display()));
        ++counts.failed;
        continue;
      }
      existing_text = std::move(*text);
    }
    XmpUpdate update{p.tags, p.rating, p.label};
    auto rendered =
        update_xmp_packet(existing_text ? std::optional<std::string_view>(*existing_text) : std::nullopt, update);
    if (!rendered) {
      warn(fmt::format("xmp {}: {}", g.target.string(), rendered.error().display()));
      ++counts.failed;
      continue;
    }
    const bool up_to_date = reads_target && sidecar_agrees(*existing_text, *rendered, p);
    if (up_to_date && g.members.size() == 1) continue;
    if (!up_to_date) {
      auto replaced = replace_sidecar_file(g.target, *rendered, *stamp, seams, FolderSync::ByCaller);
      if (!replaced) {
        warn(fmt::format("xmp write {}: {}", g.target.string(), replaced.error().display()));
        ++counts.failed;
        continue;
      }
      if (*replaced == SidecarReplace::ChangedMeanwhile) {
        warn(fmt::format("xmp {}: changed while writing; not overwritten", g.target.string()));
        ++counts.failed;
        continue;
      }
      ++counts.written;
      written_folders.insert(g.target.parent_path().native());
    }
    auto mtime = file_mtime_ms(g.target);
    if (!mtime) continue;
    for (std::size_t m : g.members)
      if (m == g.primary || same_values(items[m], p)) times.emplace_back(items[m].id, *mtime);
  }

  // Once per folder rather than per file, and before any time is recorded:
  // a recorded time always belongs to a sidecar that is on disk.
  for (const std::string& folder : written_folders) sync_folder(folder);

  for (std::size_t start = 0; start < times.size(); start += kTimesPerTransaction) {
    const std::size_t end = std::min(times.size(), start + kTimesPerTransaction);
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto st = TRY(c.prepare_cached("UPDATE items SET xmp_mtime_ms = ? WHERE id = ?"));
      for (std::size_t i = start; i < end; ++i) TRY(st.execute(times[i].second, times[i].first));
      return {};
    }));
  }
  return counts;
}

Result<std::uint64_t> write_xmp_if_enabled(LibraryDb& db, std::span<const std::int64_t> ids) {
  const XmpSettings settings = TRY(load_xmp_settings(db));
  if (ids.empty() || !settings.write) return std::uint64_t{0};
  return TRY(write_item_xmp_sidecars(db, ids)).written;
}

}  // namespace marlun
