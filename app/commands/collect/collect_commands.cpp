/*
 * Keeps the download folder chosen for each library and answers the preferences page's commands
 * about the collect server. The choices of all libraries share one JSON object, from library key
 * to folder id, which is read afresh for each question and changed by a read, edit and replace
 * under a file lock. A stored id is only a claim: current_collect_download_folder checks it
 * against the library's source folders at each use. The running server is reached through
 * CollectState, whose mutex guards the port and the callbacks that the commands use.
 */
#include "app/commands/collect/collect_commands.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "app/commands/collect/collect_extension.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "core/base/whole_file.hpp"
#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;
// Library key and chosen folder id, in the order of the file.
using Choices = std::vector<std::pair<std::string, std::int64_t>>;

constexpr std::string_view kNotOnlineFolder = "folder is not an online source folder of this library";
constexpr std::string_view kServerNotRunning = "collect server not running";
constexpr std::string_view kNoPairingWaiting = "no pairing request is waiting";

// A repeated key keeps its last value, as JSON readers commonly do.
json::Decoded<Choices> read_choices(const json::Value& v, const json::Source& src) {
  // The file decodes whole or not at all: one value that is not an integer fails it, so no caller
  // works with a part of the choices.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map", src));
  Choices out;
  for (const json::Member& m : v.as_object()) {
    auto id = json::read_i64(m.value, src);
    if (!id) return std::unexpected(std::move(id.error()));
    // Members a:1, b:2, a:3 give a:3 then b:2. The repeated key keeps its first place and takes
    // its last value, so the order of the file survives a rewrite.
    auto taken = std::find_if(out.begin(), out.end(), [&](const auto& c) { return c.first == m.key; });
    if (taken != out.end())
      taken->second = *id;
    else
      out.emplace_back(m.key, *id);
  }
  return out;
}

// The choices, or none when the file is there but does not read.
std::optional<Choices> read_choices_file(const fs::path& data_dir) {
  // No text gives an empty map, and text that does not decode gives nullopt.
  // save_collect_dir_choice sets the old file aside only in the second case.
  const auto text = file_contents(data_dir / kCollectDirsFileName);
  if (!text) return Choices{};
  auto choices = json::decode_document<Choices>(*text, read_choices);
  if (!choices) return std::nullopt;
  return std::move(*choices);
}

// For readers, a file that does not decode counts as no choice. It stays where it is until the
// next save keeps a copy of it.
Choices load_choices(const fs::path& data_dir) { return read_choices_file(data_dir).value_or(Choices{}); }

std::string choices_text(const Choices& choices) {
  if (choices.empty()) return "{}";
  std::string out = "{";
  for (const auto& [key, id] : choices) {
    // Before the first entry the text is the opening brace alone, one character long, which is how
    // the first line goes without a comma. Key k with folder 7 gives the brace, an indented line
    // with the quoted key and 7, and the closing brace.
    out += out.size() == 1 ? "\n  " : ",\n  ";
    json::append_quoted(out, key);
    out += ": ";
    json::append_i64(out, id);
  }
  return out + "\n}";
}

// The id comes back as stored, with no check that the folder still exists; that is left to
// current_collect_download_folder.
std::optional<std::int64_t> stored_choice(const fs::path& data_dir, const std::string& key) {
  for (const auto& [k, id] : load_choices(data_dir))
    if (k == key) return id;
  return std::nullopt;
}

// The rule for accepting a new choice. current_collect_download_folder tests the same two parts
// one after the other, so that it can tell a disk that is away from a folder that is gone.
bool is_valid_download_folder(const FolderRow& f) { return f.kind == "dir" && f.online; }

}  // namespace

CollectDirChoice current_collect_download_folder(Application& app) {
  using K = CollectDirChoice::Kind;
  AppState* state = app.app_state();
  if (state == nullptr) return {K::Unavailable, std::nullopt};
  // The key and the folder list both come from this one handle, so they describe the same library
  // even if the current library changes meanwhile.
  SessionHandle session = state->session();
  const auto id = stored_choice(state->data_dir, session->key());
  if (!id) return {K::NotChosen, std::nullopt};
  auto folders = list_source_folders(session->db());
  if (!folders) return {K::Unavailable, std::nullopt};
  for (FolderRow& f : *folders) {
    // A stored id that matches no folder of kind "dir" runs out of the loop and counts as
    // NotChosen. A folder removed from the library thus leads to the default folder at the next
    // download, while an offline one does not.
    if (f.id != *id || f.kind != "dir") continue;
    if (!f.online) return {K::Offline, std::nullopt};
    return {K::Chosen, std::move(f)};
  }
  return {K::NotChosen, std::nullopt};
}

std::expected<void, std::string> save_collect_dir_choice(const fs::path& data_dir, const std::string& library_key,
                                                         std::optional<std::int64_t> folder_id, std::int64_t now_ms) {
  // Another thread, or another process on this data folder, may be changing
  // another library's entry: the lock file excludes both.
  auto file_lock = platform::FileLock::lock_beside(data_dir / kCollectDirsFileName);
  if (!file_lock) return std::unexpected(std::move(file_lock.error()));
  std::optional<Choices> read = read_choices_file(data_dir);
  if (!read) {
    // The choices of other libraries may still be read out of it by hand.
    if (auto kept = platform::keep_damaged_file(data_dir / kCollectDirsFileName, now_ms); !kept)
      return std::unexpected(std::move(kept.error()));
  }
  // After an undecodable file was set aside the map starts empty, so the new file holds at most
  // this library's entry.
  Choices choices = read.value_or(Choices{});
  auto it = std::find_if(choices.begin(), choices.end(), [&](const auto& c) { return c.first == library_key; });
  // The three branches add, change and remove. Without an entry and without an id none of them
  // runs, and the file is written back with the same choices.
  if (it == choices.end() && folder_id)
    choices.emplace_back(library_key, *folder_id);
  else if (it != choices.end() && folder_id)
    it->second = *folder_id;
  else if (it != choices.end())
    choices.erase(it);
  return platform::write_file_replacing(data_dir / kCollectDirsFileName, choices_text(choices));
}

// ---- Commands ----

namespace {

struct CollectHolderInfo {
  std::uint64_t port = 0;
  std::uint64_t uid = 0;
  std::string account;
  bool this_account = false;
};
// The unnamed pointer only selects the overload for the type; its value is not used. The strings
// are the keys the page reads, so renaming a member leaves the page alone while renaming a string
// does not.
constexpr auto json_record(const CollectHolderInfo*) {
  using H = CollectHolderInfo;
  return json::record<H>("struct CollectHolderInfo", json::field<&H::port>("port"), json::field<&H::uid>("uid"),
                         json::field<&H::account>("account"), json::field<&H::this_account>("thisAccount"));
}

// Every port of the range was taken, or (as heldBelow) those below the
// server's own are another account's: who holds them, and the window's
// words for it.
struct CollectClosedInfo {
  // Both ports are inclusive here, unlike the half-open range of the CollectClosed it is made
  // from.
  std::uint64_t first_port = 0;
  std::uint64_t last_port = 0;
  std::vector<CollectHolderInfo> holders;
  std::string message;
};
constexpr auto json_record(const CollectClosedInfo*) {
  using C = CollectClosedInfo;
  return json::record<C>("struct CollectClosedInfo", json::field<&C::first_port>("firstPort"),
                         json::field<&C::last_port>("lastPort"), json::field<&C::holders>("holders"),
                         json::field<&C::message>("message"));
}

// The pairing request on the prompt, never its code.
struct CollectPairingInfo {
  std::string client;
  std::string program;
};
constexpr auto json_record(const CollectPairingInfo*) {
  using P = CollectPairingInfo;
  return json::record<P>("struct CollectPairingInfo", json::field<&P::client>("client"),
                         json::field<&P::program>("program"));
}

// A paired extension, by the name it gave when it paired.
struct CollectPairedInfo {
  std::string name;
  std::int64_t paired_ms = 0;
};
constexpr auto json_record(const CollectPairedInfo*) {
  using P = CollectPairedInfo;
  return json::record<P>("struct CollectPairedInfo", json::field<&P::name>("name"),
                         json::field<&P::paired_ms>("pairedMs"));
}

// What the preferences page shows. Without a port the fields pairing, held_below and paired stay
// empty, while the folder fields are filled whether or not the server runs, because the choice
// comes from the file and the library.
struct CollectStatus {
  std::optional<std::uint64_t> port;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> download_dir;
  std::optional<CollectClosedInfo> closed;
  std::optional<CollectPairingInfo> pairing;
  std::optional<CollectClosedInfo> held_below;
  // The paired extensions while the server runs; left out when there are none.
  std::optional<std::vector<CollectPairedInfo>> paired;
};
constexpr auto json_record(const CollectStatus*) {
  using S = CollectStatus;
  return json::record<S>("struct CollectStatus", json::field<&S::port>("port"), json::field<&S::folder_id>("folderId"),
                         json::field<&S::download_dir>("downloadDir"), json::field<&S::closed>("closed"),
                         json::field<&S::pairing>("pairing"), json::field<&S::held_below>("heldBelow"),
                         json::field<&S::paired>("paired", json::skip_none));
}

CollectClosedInfo closed_info(const CollectClosed& held, std::string message) {
  // end_port is one past the last port, so 41620 and 41630 are shown as 41620 to 41629. The test
  // for zero keeps the unsigned subtraction from wrapping around.
  CollectClosedInfo info{held.first_port, held.end_port > 0 ? held.end_port - 1 : 0, {}, std::move(message)};
  for (const CollectPortHolder& h : held.holders) info.holders.push_back({h.port, h.uid, h.account, h.this_account});
  return info;
}

// Without a folder id the command takes the library's entry out of the file.
struct SetCollectDirArgs {
  std::optional<std::int64_t> folder_id;
};
constexpr auto json_record(const SetCollectDirArgs*) {
  return json::record<SetCollectDirArgs>("struct SetCollectDirArgs",
                                         json::field<&SetCollectDirArgs::folder_id>("folderId"));
}

// The identifier in the file, and the one the program comes with.
struct CollectExtension {
  std::string id;
  std::string default_id;
};
constexpr auto json_record(const CollectExtension*) {
  using E = CollectExtension;
  return json::record<E>("struct CollectExtension", json::field<&E::id>("id"),
                         json::field<&E::default_id>("defaultId"));
}

// Null, or no key, goes back to the default.
struct CollectExtensionSetArgs {
  std::optional<std::string> id;
};
constexpr auto json_record(const CollectExtensionSetArgs*) {
  return json::record<CollectExtensionSetArgs>("struct CollectExtensionSetArgs",
                                               json::field<&CollectExtensionSetArgs::id>("id"));
}

CommandResult<CollectStatus> collect_status(CallContext& ctx, const NoArgs&) {
  CollectStatus out;
  if (auto* collect = ctx.app().states().try_get<CollectState>()) {
    std::function<std::optional<CollectPairingWaiting>()> waiting;
    std::function<std::vector<CollectPairedClient>()> paired;
    {
      // The callbacks are only copied while this mutex is held and called after it is released.
      // The two locks are therefore not nested here, and a host that takes its own lock first
      // cannot deadlock with this command.
      std::lock_guard lock(collect->mutex);
      out.port = collect->port;
      const Preferences* prefs = ctx.app().states().try_get<Preferences>();
      // Without managed preferences the texts come out in Vietnamese, the same as with the English
      // setting off.
      const bool english = prefs != nullptr && prefs->menu_english.load();
      if (collect->closed) out.closed = closed_info(*collect->closed, collect_closed_text(*collect->closed, english));
      // The text names the port the server did open on, so it can be made only when there is one.
      if (collect->port && collect->held_below)
        out.held_below =
            closed_info(*collect->held_below, collect_held_below_text(*collect->held_below, *collect->port, english));
      waiting = collect->waiting_pairing;
      paired = collect->paired_clients;
    }
    // The host takes its own lock.
    if (out.port && waiting)
      if (auto w = waiting()) out.pairing = CollectPairingInfo{std::move(w->client), std::move(w->program)};
    if (out.port && paired)
      if (std::vector<CollectPairedClient> clients = paired(); !clients.empty()) {
        // The list is created only for at least one client, because an empty optional leaves the
        // key out of the answer whereas an empty list would be written.
        out.paired.emplace();
        for (CollectPairedClient& c : clients) out.paired->push_back({std::move(c.name), c.paired_ms});
      }
  }
  // Only a chosen folder that is online is reported. An offline folder, a missing choice and an
  // unreadable folder list all leave both fields empty.
  if (CollectDirChoice choice = current_collect_download_folder(ctx.app()); choice.folder) {
    out.folder_id = choice.folder->id;
    out.download_dir = std::move(choice.folder->path);
  }
  return out;
}

CommandResult<Null> set_collect_dir(CallContext& ctx, const SetCollectDirArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = state->session();
  // Only a new choice is checked. Clearing one needs no folder, so it also works while the disks
  // are away.
  if (args.folder_id) {
    const std::vector<FolderRow> folders = TRY(list_source_folders(session->db()));
    bool found = false;
    for (const FolderRow& f : folders) found = found || (f.id == *args.folder_id && is_valid_download_folder(f));
    if (!found) return refuse(std::string(kNotOnlineFolder));
  }
  TRY_VOID(save_collect_dir_choice(state->data_dir, session->key(), args.folder_id, ctx.services().wall_clock()));
  return Null{};
}

// The box of the code on the prompt, back over the main window after the
// user closed it; the code is shown there alone.
CommandResult<Null> collect_pairing_show(CallContext& ctx, const NoArgs&) {
  auto* collect = ctx.app().states().try_get<CollectState>();
  if (collect == nullptr) return refuse(std::string(kServerNotRunning));
  // Copied under the mutex and called after the block, as in collect_status, so that showing the
  // box does not hold up other users of the state.
  std::function<bool()> show;
  {
    std::lock_guard lock(collect->mutex);
    if (!collect->port) return refuse(std::string(kServerNotRunning));
    show = collect->show_pairing_again;
  }
  // An unset callback and one that answers false get the same refusal.
  if (!show || !show()) return refuse(std::string(kNoPairingWaiting));
  return Null{};
}

CommandResult<Null> revoke_collect_tokens(CallContext& ctx, const NoArgs&) {
  auto* collect = ctx.app().states().try_get<CollectState>();
  if (collect == nullptr) return refuse(std::string(kServerNotRunning));
  // Unlike the other callbacks, this one runs with the mutex held, so it must not take the same
  // mutex itself.
  std::lock_guard lock(collect->mutex);
  if (!collect->port || !collect->revoke_all_tokens) return refuse(std::string(kServerNotRunning));
  TRY_VOID(collect->revoke_all_tokens());
  return Null{};
}

// The server reads it as it starts: a change lets the other extension in
// from the next start on.
CommandResult<CollectExtension> collect_extension_get(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(ctx.state());
  return CollectExtension{read_collect_extension_id(state->data_dir), std::string(kDefaultCollectExtensionId)};
}

CommandResult<CollectExtension> collect_extension_set(CallContext& ctx, const CollectExtensionSetArgs& args) {
  AppState* state = TRY(ctx.state());
  // A missing id stays nullopt down to store_collect_extension_id, which then removes the file and
  // gives back the default. The answer carries the identifier now stored, so the page need not ask
  // again.
  std::optional<std::string_view> id;
  if (args.id) id = *args.id;
  std::string stored = TRY(store_collect_extension_id(state->data_dir, id, ctx.app().services().wall_clock()));
  return CollectExtension{std::move(stored), std::string(kDefaultCollectExtensionId)};
}

using Body = BodyPlace;
using Lib = LibCheck;

// set_collect_dir is the one command here whose argument is an id out of a particular library, and
// the one marked Checked. The others take no such id.
constexpr CommandUnit kCollectUnits[] = {
    COMMAND(collect_extension_get, Body::BlockingPool, Lib::Ignored),
    COMMAND(collect_extension_set, Body::BlockingPool, Lib::Ignored),
    COMMAND(collect_pairing_show, Body::BlockingPool, Lib::Ignored),
    COMMAND(collect_status, Body::BlockingPool, Lib::Ignored),
    COMMAND(revoke_collect_tokens, Body::BlockingPool, Lib::Ignored),
    COMMAND(set_collect_dir, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kCollectCommands{CommandOwner::Collect, kCollectUnits};

}  // namespace marlun::app
