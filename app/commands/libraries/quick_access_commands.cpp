#include "app/commands/libraries/quick_access_commands.hpp"
#include "core/json/codec.hpp"

#include "app/runtime/command_helpers.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"

namespace marlun::app {

namespace {

constexpr json::Record<QuickAccessKey, 2> kQuickAccessKeyRecord{
    "struct QuickAccessKey",
    {json::field<&QuickAccessKey::kind, json::read_string>("kind"),
     json::field<&QuickAccessKey::id, json::read_i64>("id")}};

}  // namespace

json::Decoded<QuickAccessKey> read_quick_access_key(const json::Value& v, const json::Source& src) {
  return json::decode_record<QuickAccessKey>(v, src, kQuickAccessKeyRecord);
}

void register_quick_access_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("list_quick_access", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto rows = list_quick_access_entries((*session)->db());
      if (!rows) return reject(rows.error().display());
      return reply_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& e : *rows) {
          w.begin_object();
          w.field("kind", e.kind);
          w.field("id", e.target_id);
          w.field("name", e.name);
          w.field("icon", e.icon);
          w.field("color", e.color);
          w.end_object();
        }
        w.end_array();
      });
    });
  });
  registry.add("set_quick_access", [&app](const PreparedCall& c) -> Prepared {
    auto kind = arg<json::read_string>(c, "kind");
    if (!kind) return std::unexpected(kind.error());
    auto ids = arg<json::read_list<json::read_i64>>(c, "ids");
    if (!ids) return std::unexpected(ids.error());
    auto on = arg<json::read_bool>(c, "on");
    if (!on) return std::unexpected(on.error());
    return CommandWork([&app, kind = std::move(*kind), ids = std::move(*ids), on = *on]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      if (auto r = update_quick_access((*session)->db(), kind, ids, on); !r) return reject(r.error().display());
      (void)emit_bare_event(app, "library-changed");
      return reply_null();
    });
  });
  registry.add("reorder_quick_access", [&app](const PreparedCall& c) -> Prepared {
    auto entries = arg<json::read_list<read_quick_access_key>>(c, "entries");
    if (!entries) return std::unexpected(entries.error());
    return CommandWork([&app, entries = std::move(*entries)]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      if (auto r = reorder_quick_access_entries((*session)->db(), entries); !r) return reject(r.error().display());
      (void)emit_bare_event(app, "library-changed");
      return reply_null();
    });
  });
}

}  // namespace marlun::app
