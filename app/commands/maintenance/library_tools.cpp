#include "app/commands/maintenance/library_tools.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/libraries/library_commands.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/library_registry.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_check.hpp"
#include "core/database/library_copy.hpp"
#include "core/database/settings.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "decode/thumbs/cache_prune.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

constexpr int kLastNameSuffix = 999;

bool equals_ascii_folded(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
};

// Following links; zeros when the file cannot be read.
std::optional<FileFacts> file_facts(const fs::path& path, bool* regular = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (regular != nullptr) *regular = S_ISREG(st.st_mode);
  return FileFacts{static_cast<std::uint64_t>(st.st_size),
                   decode::file_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// The open library's database path, copied under the session's read lock.
fs::path open_library_path(const AppState& state) { return state.session()->path(); }

std::string file_stem_text(const fs::path& path) {
  const fs::path stem = path.filename().stem();
  return stem.empty() ? std::string() : path_text_lossy(stem);
}

fs::path canonical_or_given(const fs::path& path) {
  auto canonical = canonicalize_plain_path(path);
  return canonical ? std::move(*canonical) : path;
}

}  // namespace

bool is_library_db_file_name(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "sqlite") != 0) return false;
  // A name that is not text is judged by its extension alone.
  if (utf8_error_offset(name)) return true;
  return !name.starts_with('.') && !name.starts_with("backup-");
}

std::expected<std::string, std::string> unique_library_name(const records::Registry& reg, std::string_view base_name,
                                                            const std::optional<fs::path>& folder) {
  auto cleaned = sanitize_library_name(base_name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  auto taken = [&](const std::string& candidate) {
    if (folder) return is_library_name_taken(reg, *folder, candidate);
    return std::any_of(reg.libraries.begin(), reg.libraries.end(),
                       [&](const auto& e) { return equals_ascii_folded(e.name, candidate); });
  };
  if (!taken(*cleaned)) return std::move(*cleaned);
  for (int n = 2; n <= kLastNameSuffix; ++n) {
    std::string candidate = fmt::format("{} {}", *cleaned, n);
    if (!taken(candidate)) return candidate;
  }
  return std::unexpected(std::string("no free library name"));
}

std::vector<LibraryFileEntry> list_library_files(AppState& state) {
  const fs::path open_path = open_library_path(state);
  records::Registry reg;
  {
    std::lock_guard lock(state.registry_lock);
    reg = load_library_registry(state.data_dir);
  }
  std::vector<LibraryFileEntry> out;
  out.reserve(reg.libraries.size());
  for (const auto& e : reg.libraries) {
    const FileFacts facts = file_facts(e.path).value_or(FileFacts{});
    out.push_back({e.name, path_text_lossy(e.path), paths_equal(e.path.native(), open_path.native()), true, facts.size,
                   facts.modified_ms});
  }
  std::vector<LibraryFileEntry> loose;
  std::error_code ec;
  for (fs::directory_iterator it(state.data_dir / kLibrariesFolderName, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    bool regular = false;
    const auto facts = file_facts(p, &regular);
    if (!facts || !regular || !is_library_db_file_name(p)) continue;
    const bool registered = std::any_of(reg.libraries.begin(), reg.libraries.end(),
                                        [&](const auto& e) { return paths_equal(e.path.native(), p.native()); });
    if (registered) continue;
    loose.push_back({file_stem_text(p), path_text_lossy(p), false, false, facts->size, facts->modified_ms});
  }
  // Lower-cased by the full Unicode mapping, then byte order; equal names keep the listing's order.
  std::vector<std::pair<std::string, LibraryFileEntry>> keyed;
  keyed.reserve(loose.size());
  for (auto& e : loose) keyed.emplace_back(lowercase_text(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, e] : keyed) out.push_back(std::move(e));
  return out;
}

std::expected<records::LibraryListEntry, std::string> adopt_library_file(AppState& state,
                                                                         const platform::VolumeProvider& volumes,
                                                                         const fs::path& path) {
  const fs::path folder = state.data_dir / kLibrariesFolderName;
  bool regular = false;
  if (!file_facts(path, &regular) || !regular) return std::unexpected(path_text_lossy(path) + ": not found");
  const fs::path open_path = open_library_path(state);

  // Held to the end, copy included: another registry change waits for this one.
  std::lock_guard lock(state.registry_lock);
  auto change = RegistryChange::begin(state.data_dir);
  if (!change) return std::unexpected(std::move(change.error()));
  records::Registry& reg = change->registry;

  const fs::path canonical = canonical_or_given(path);
  for (const auto& e : reg.libraries) {
    if (!paths_equal(canonical_or_given(e.path).native(), canonical.native())) continue;
    return records::LibraryListEntry{library_key_for_path(e.path), e.name, path_text_lossy(e.path),
                                     paths_equal(e.path.native(), open_path.native())};
  }

  std::string base = file_stem_text(path);
  if (equals_ascii_folded(base, "library")) base = kDefaultLibraryName;

  const bool in_place = canonical.has_parent_path() &&
                        paths_equal(canonical.parent_path().native(), canonical_or_given(folder).native()) &&
                        is_library_db_file_name(canonical);
  std::string name;
  fs::path library_path;
  if (in_place) {
    // Opening migrates the file in place: a file that is no library of ours,
    // or one from a newer version, must be refused before that.
    if (auto checked = check_library_file(canonical); !checked) return std::unexpected(std::move(checked.error()));
    {
      auto opened = open_library_with_volumes(canonical, volumes);
      if (!opened) return std::unexpected(opened.error().display());
    }
    name = TRY(unique_library_name(reg, base, std::nullopt));
    library_path = folder / canonical.filename();
  } else {
    if (auto made = platform::create_private_folders(folder); !made) return std::unexpected(std::move(made.error()));
    name = TRY(unique_library_name(reg, base, folder));
    library_path = folder / (name + ".sqlite");
    if (auto copied = copy_library_file(path, library_path, volumes); !copied)
      return std::unexpected(copied.error().display());
  }

  reg.libraries.push_back({name, library_path});
  if (auto saved = change->commit(); !saved) return std::unexpected(std::move(saved.error()));
  return records::LibraryListEntry{library_key_for_path(library_path), name, path_text_lossy(library_path), false};
}

std::expected<records::LibraryListEntry, std::string> copy_library_backup(const fs::path& data_dir,
                                                                          const fs::path& library,
                                                                          const fs::path& known, std::string_view name,
                                                                          const platform::VolumeProvider& volumes,
                                                                          WallClock clock) {
  auto change = RegistryChange::begin(data_dir, clock);
  if (!change) return std::unexpected(std::move(change.error()));
  records::Registry& reg = change->registry;
  // Only a library the program has: the backup is found beside it.
  const bool listed = paths_equal(library.native(), known.native()) ||
                      std::any_of(reg.libraries.begin(), reg.libraries.end(),
                                  [&](const auto& e) { return paths_equal(e.path.native(), library.native()); });
  if (!listed) return std::unexpected(std::string("library not found"));
  const auto backup = newest_library_backup(library);
  if (!backup) return std::unexpected(std::string("library-no-backup"));
  const fs::path folder = data_dir / kLibrariesFolderName;
  if (auto made = platform::create_private_folders(folder); !made) return std::unexpected(std::move(made.error()));
  const std::string copy_name = TRY(unique_library_name(reg, name, folder));
  const fs::path copy = folder / (copy_name + ".sqlite");
  if (auto copied = copy_library_file(*backup, copy, volumes); !copied)
    return std::unexpected(copied.error().display());
  reg.libraries.push_back({copy_name, copy});
  if (auto saved = change->commit(); !saved) return std::unexpected(std::move(saved.error()));
  return records::LibraryListEntry{library_key_for_path(copy), copy_name, path_text_lossy(copy), false};
}

std::expected<EmptyCacheReport, std::string> empty_image_caches(AppState& state) {
  EmptyCacheReport report;
  for (const auto& cache : {state.thumbs, state.large}) {
    if (!cache) continue;
    auto pruned = decode::prune_image_cache(*cache, 0);
    if (!pruned) return std::unexpected("cache: " + pruned.error().display());
    report.files += pruned->entries_deleted;
    if (pruned->bytes_before > pruned->bytes_after) report.freed_bytes += pruned->bytes_before - pruned->bytes_after;
  }
  return report;
}

// ---- Commands ----

namespace {

CommandResult<AppState*> app_state_of(CallContext& ctx) {
  AppState* state = ctx.app().app_state();
  if (state == nullptr) return refuse(std::string(kLibraryNotOpen));
  return state;
}

}  // namespace

CommandResult<std::vector<LibraryFileEntry>> library_files(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(app_state_of(ctx));
  return list_library_files(*state);
}

CommandResult<records::LibraryListEntry> open_library_file(CallContext& ctx, const OpenLibraryFileArgs& args) {
  AppState* state = TRY(app_state_of(ctx));
  return TRY(adopt_library_file(*state, volumes_of(ctx.app()), args.path));
}

CommandResult<records::LibraryListEntry> open_library_backup(CallContext& ctx, const OpenLibraryBackupArgs& args) {
  Application& app = ctx.app();
  const WallClock clock = ctx.services().wall_clock;
  const auto copy = [&]() -> std::expected<records::LibraryListEntry, std::string> {
    if (app.app_state() == nullptr)
      if (auto* waiting = app.states().try_get<LibraryNotOpened>()) {
        std::lock_guard lock(waiting->mutex);
        if (!waiting->started)
          return copy_library_backup(waiting->parts.data_dir, args.path, waiting->path, args.name, volumes_of(app),
                                     clock);
      }
    AppState* state = app.app_state();
    if (state == nullptr) return std::unexpected(std::string(kLibraryNotOpen));
    std::lock_guard lock(state->registry_lock);
    return copy_library_backup(state->data_dir, args.path, state->session()->path(), args.name, volumes_of(app), clock);
  };
  records::LibraryListEntry made = TRY(copy());
  TRY_VOID(switch_registered_library(app, made.path));
  made.current = true;
  return made;
}

CommandResult<EmptyCacheReport> empty_cache(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(app_state_of(ctx));
  return TRY(empty_image_caches(*state));
}

CommandResult<SmartFolderIconMap> smart_folder_icons(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return SmartFolderIconMap{TRY(load_smart_folder_icons(session->db()))};
}

CommandResult<Null> set_smart_folder_icon(CallContext& ctx, const SetSmartFolderIconArgs& args) {
  SessionHandle session = TRY(ctx.session());
  std::optional<std::string_view> icon;
  if (args.icon) icon = *args.icon;
  TRY_VOID(store_smart_folder_icon(session->db(), args.id, icon));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return Null{};
}

}  // namespace marlun::app

namespace marlun::json {

Decoded<app::SmartFolderIconMap> Codec<app::SmartFolderIconMap>::read(const Value& v, const Source& s) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map", s));
  app::SmartFolderIconMap out;
  for (const Member& m : v.as_object()) {
    std::int64_t id = 0;
    const char* end = m.key.data() + m.key.size();
    auto [ptr, ec] = std::from_chars(m.key.data(), end, id);
    if (ec != std::errc() || ptr != end) return std::unexpected(invalid_value(Value(m.key), "an integer key", s));
    auto icon = read_string(m.value, s);
    if (!icon) return std::unexpected(std::move(icon.error()));
    out.icons.insert_or_assign(id, std::move(*icon));
  }
  return out;
}

void Codec<app::SmartFolderIconMap>::write(Writer& w, const app::SmartFolderIconMap& m) {
  w.begin_object();
  for (const auto& [id, icon] : m.icons) {
    w.key(std::to_string(id));
    w.value(icon);
  }
  w.end_object();
}

}  // namespace marlun::json
