/*
 * Remembers for each library which source folder collected downloads go to, and answers the
 * commands about it. The choices are one JSON object in the data folder, from library key to
 * folder id. A stored id is checked again at each use against the library's present folders, so
 * one that is gone or no longer online counts as no choice. The port and the revoking of tokens
 * come from CollectState, which may be absent and is read under its own mutex.
 */
#include "app/collect_commands.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/command_helpers.hpp"
#include "app/state.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;
using Map = nlohmann::ordered_json;

constexpr std::string_view kNotOnlineFolder = "folder is not an online source folder of this library";
constexpr std::string_view kServerNotRunning = "collect server not running";

std::mutex choices_mutex;  // every write of collect-dirs.json

Map load_choices(const fs::path& data_dir) {
  std::ifstream in(data_dir / kCollectDirsFileName, std::ios::binary);
  if (!in) return Map::object();
  // Without exceptions, malformed text gives a discarded value, which is not an object. A missing,
  // broken or non-object file therefore reads as no choices at all.
  Map map = Map::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!map.is_object()) return Map::object();
  return map;
}

std::optional<std::int64_t> stored_choice(const fs::path& data_dir, const std::string& key) {
  const Map map = load_choices(data_dir);
  auto it = map.find(key);
  // Only a whole number counts: "12" in quotes or 1.5 is treated as no choice, where get would
  // otherwise throw or convert.
  if (it == map.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// The one rule for a usable folder, applied both when a choice is saved and when it is read back.
bool is_valid_download_folder(const FolderRow& f) { return f.kind == "dir" && f.online; }

}  // namespace

// Also empty when no state is managed or the folder list cannot be read; the caller cannot tell
// these from no choice.
std::optional<FolderRow> current_collect_download_folder(AppHandle& app) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::nullopt;
  SessionHandle session = state->session();
  const auto id = stored_choice(state->data_dir, session->key());
  if (!id) return std::nullopt;
  auto folders = list_source_folders(session->db());
  if (!folders) return std::nullopt;
  for (FolderRow& f : *folders)
    if (f.id == *id && is_valid_download_folder(f)) return std::move(f);
  return std::nullopt;
}

std::expected<void, std::string> save_collect_dir_choice(const fs::path& data_dir, const std::string& library_key,
                                                         std::optional<std::int64_t> folder_id) {
  // Held from the read to the write, because the whole file is rewritten. Otherwise two saves for
  // libraries A and B could start from the same map, and the later one would drop the other's
  // choice.
  std::lock_guard lock(choices_mutex);
  Map map = load_choices(data_dir);
  // No folder removes this library's entry and leaves the others; removing an absent key does
  // nothing, and the file is written all the same.
  if (folder_id)
    map[library_key] = *folder_id;
  else
    map.erase(library_key);
  return platform::write_file_replacing(data_dir / kCollectDirsFileName, map.dump(2));
}

void register_collect_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("collect_status", [&app](const CallContext&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      std::optional<std::uint16_t> port;
      // The port is copied out in this block, so the mutex is free again before the folder lookup
      // goes to the database.
      if (auto* collect = app.shell().states().try_get<CollectState>()) {
        std::lock_guard lock(collect->mutex);
        port = collect->port;
      }
      const std::optional<FolderRow> folder = current_collect_download_folder(app);
      // The three keys are there in every reply; without a server and a folder it is
      // {"port":null,"folderId":null,"downloadDir":null}.
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.key("port");
        if (port)
          w.value(static_cast<std::uint64_t>(*port));
        else
          w.null();
        w.key("folderId");
        if (folder)
          w.value(folder->id);
        else
          w.null();
        w.key("downloadDir");
        if (folder)
          w.value(folder->path);
        else
          w.null();
        w.end_object();
      });
    });
  });

  registry.add("set_collect_dir", [&app](const CallContext& c) -> Prepared {
    auto folder_id = opt_arg<json::read_i64>(c, "folderId");
    if (!folder_id) return std::unexpected(folder_id.error());
    AppState* state = app.app_state();
    if (state == nullptr) return refuse(state_not_managed("state", c.command));
    // The work captures the state pointer and the parsed id, not `c`, so it does not depend on the
    // call context once this lambda has returned.
    return CommandWork([state, folder_id = *folder_id]() -> Answer {
      SessionHandle session = state->session();
      // Tests whether an id was given, not its value, so 0 would be looked up like any other.
      // Without an id the check is skipped and the save below clears the choice.
      if (folder_id) {
        auto folders = list_source_folders(session->db());
        if (!folders) return reject(folders.error().display());
        bool found = false;
        for (const FolderRow& f : *folders) found = found || (f.id == *folder_id && is_valid_download_folder(f));
        if (!found) return reject(std::string(kNotOnlineFolder));
      }
      if (auto saved = save_collect_dir_choice(state->data_dir, session->key(), folder_id); !saved)
        return reject(std::move(saved.error()));
      return reply_null();
    });
  });

  registry.add("revoke_collect_tokens", [&app](const CallContext&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      auto* collect = app.shell().states().try_get<CollectState>();
      if (collect == nullptr) return reject(std::string(kServerNotRunning));
      std::lock_guard lock(collect->mutex);
      // No port or no callback is answered like a missing state. The lock is kept through the call
      // below, so the tests and the revoking are one step.
      if (!collect->port || !collect->revoke_all_tokens) return reject(std::string(kServerNotRunning));
      if (auto r = collect->revoke_all_tokens(); !r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
}

}  // namespace marlun::app
