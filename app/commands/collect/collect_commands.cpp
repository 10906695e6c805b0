#include "app/commands/collect/collect_commands.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/runtime/command.hpp"
#include "app/runtime/state.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"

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
  Map map = Map::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!map.is_object()) return Map::object();
  return map;
}

std::optional<std::int64_t> stored_choice(const fs::path& data_dir, const std::string& key) {
  const Map map = load_choices(data_dir);
  auto it = map.find(key);
  if (it == map.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool is_valid_download_folder(const FolderRow& f) { return f.kind == "dir" && f.online; }

}  // namespace

std::optional<FolderRow> current_collect_download_folder(Application& app) {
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
  std::lock_guard lock(choices_mutex);
  // Another process on this data folder may be changing another library's entry.
  auto file_lock = platform::FileLock::lock_beside(data_dir / kCollectDirsFileName);
  if (!file_lock) return std::unexpected(std::move(file_lock.error()));
  Map map = load_choices(data_dir);
  if (folder_id)
    map[library_key] = *folder_id;
  else
    map.erase(library_key);
  return platform::write_file_replacing(data_dir / kCollectDirsFileName, map.dump(2));
}

// ---- Commands ----

namespace {

struct CollectStatus {
  std::optional<std::uint64_t> port;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> download_dir;
};
constexpr auto json_record(const CollectStatus*) {
  using S = CollectStatus;
  return json::record<S>("struct CollectStatus", json::field<&S::port>("port"), json::field<&S::folder_id>("folderId"),
                         json::field<&S::download_dir>("downloadDir"));
}

struct SetCollectDirArgs {
  std::optional<std::int64_t> folder_id;
};
constexpr auto json_record(const SetCollectDirArgs*) {
  return json::record<SetCollectDirArgs>("struct SetCollectDirArgs",
                                         json::field<&SetCollectDirArgs::folder_id>("folderId"));
}

CommandResult<CollectStatus> collect_status(CallContext& ctx, const NoArgs&) {
  CollectStatus out;
  if (auto* collect = ctx.app().states().try_get<CollectState>()) {
    std::lock_guard lock(collect->mutex);
    out.port = collect->port;
  }
  if (const std::optional<FolderRow> folder = current_collect_download_folder(ctx.app())) {
    out.folder_id = folder->id;
    out.download_dir = folder->path;
  }
  return out;
}

CommandResult<Null> set_collect_dir(CallContext& ctx, const SetCollectDirArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = state->session();
  if (args.folder_id) {
    const std::vector<FolderRow> folders = TRY(list_source_folders(session->db()));
    bool found = false;
    for (const FolderRow& f : folders) found = found || (f.id == *args.folder_id && is_valid_download_folder(f));
    if (!found) return refuse(std::string(kNotOnlineFolder));
  }
  TRY_VOID(save_collect_dir_choice(state->data_dir, session->key(), args.folder_id));
  return Null{};
}

CommandResult<Null> revoke_collect_tokens(CallContext& ctx, const NoArgs&) {
  auto* collect = ctx.app().states().try_get<CollectState>();
  if (collect == nullptr) return refuse(std::string(kServerNotRunning));
  std::lock_guard lock(collect->mutex);
  if (!collect->port || !collect->revoke_all_tokens) return refuse(std::string(kServerNotRunning));
  TRY_VOID(collect->revoke_all_tokens());
  return Null{};
}

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kUnits[] = {
    command<collect_status>({"collect_status", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<revoke_collect_tokens>({"revoke_collect_tokens", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<set_collect_dir>({"set_collect_dir", Kind::Async, Body::BlockingPool, Lib::Ignored}),
};

}  // namespace

const CommandGroup kCollectCommands{CommandOwner::Collect, kUnits};

}  // namespace marlun::app
