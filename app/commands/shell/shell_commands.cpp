#include "app/commands/shell/shell_commands.hpp"

#include "app/commands/items/item_frame.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/commands/shell/preferences.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/command_helpers.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/side_states.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

// The status every app-lock command answers; all off without an AppLock.
Answer lock_status_answer(ShellApp& app) {
  const AppLock* lock = app.shell().states().try_get<AppLock>();
  AppLock::Fields fields;
  bool locked = false;
  if (lock != nullptr) {
    fields = lock->fields();
    locked = lock->locked();
  }
  return reply_with([&](json::Writer& w) {
    w.begin_object();
    w.field("enabled", fields.hash.has_value());
    w.field("locked", locked);
    w.field("hint", fields.hint);
    w.field("broken", fields.broken);
    w.end_object();
  });
}

bool is_pinterest_panel(const PreparedCall& c) { return c.webview_label == kPinterestPanelLabel; }

void register_window_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("item_window_info", [&app](const PreparedCall& c) -> Prepared {
    return CommandWork(
        [&app, label = std::string(c.webview_label)]() -> Answer { return item_window_info_answer(app, label); });
  });
  registry.add("pin_info", [&app](const PreparedCall& c) -> Prepared {
    Pins* pins = app.shell().states().try_get<Pins>();
    if (pins == nullptr) return refuse_call(state_not_managed("pins", c.command));
    return CommandWork([pins, label = std::string(c.webview_label)]() -> Answer {
      std::optional<PinRecord> pin = find_pin_window(*pins, label);
      if (!pin) return reject(std::string(kNotPinWindowText));
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("name", pin->name);
        w.field("width", pin->width);
        w.field("height", pin->height);
        w.field("orientation", pin->orientation);
        w.field("embedded", pin->embedded);
        w.end_object();
      });
    });
  });
  registry.add("pin_set_opacity", [](const PreparedCall& c) -> Prepared {
    auto value = arg<json::read_f64>(c, "value");
    if (!value) return std::unexpected(value.error());
    // The label alone decides; the page itself fades its window.
    if (!c.webview_label.starts_with("pin-")) return refuse_call(std::string(kNotPinWindowText));
    return CommandWork([]() -> Answer { return reply_null(); });
  });
  registry.add("pinterest_on_top", [](const PreparedCall& c) -> Prepared {
    auto on = arg<json::read_bool>(c, "on");
    if (!on) return std::unexpected(on.error());
    if (!is_pinterest_panel(c)) return refuse_call(std::string(kNotPinterestPanelText));
    return CommandWork([on = *on]() -> Answer {
      platform::WindowControl& windows = platform::window_control();
      if (!windows.window_exists(kPinterestWindowLabel)) return reject("closed");
      if (auto r = windows.set_always_on_top(kPinterestWindowLabel, on); !r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
  registry.add("pinterest_home", [](const PreparedCall& c) -> Prepared {
    if (!is_pinterest_panel(c)) return refuse_call(std::string(kNotPinterestPanelText));
    return CommandWork([]() -> Answer {
      platform::WindowControl& windows = platform::window_control();
      if (!windows.webview_exists(kPinterestSiteLabel)) return reject("closed");
      if (auto r = windows.navigate(kPinterestSiteLabel, kPinterestHomeUrl); !r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
  registry.add("pinterest_remove", [&app](const PreparedCall& c) -> Prepared {
    auto key = arg<json::read_u32>(c, "key");
    if (!key) return std::unexpected(key.error());
    if (!is_pinterest_panel(c)) return refuse_call(std::string(kNotPinterestPanelText));
    Pinterest* pinterest = app.shell().states().try_get<Pinterest>();
    if (pinterest == nullptr) return refuse_call(state_not_managed("pinterest", c.command));
    return CommandWork([pinterest, key = *key]() -> Answer {
      std::lock_guard lock(pinterest->mutex);
      std::erase_if(pinterest->saved, [&](const PinterestPicture& p) { return p.key == key; });
      return reply_null();
    });
  });
}

void register_job_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("cull_cancel", [](const PreparedCall&) -> Prepared {
    return CommandWork([]() -> Answer {
      cull_cancel_flag().store(true);
      return reply_null();
    });
  });
  registry.add("cull_pack_cancel", [](const PreparedCall&) -> Prepared {
    return CommandWork([]() -> Answer {
      pack_cancel_flag().store(true);
      return reply_null();
    });
  });
  registry.add("convert_info", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      auto folder = app_folder_path(app);
      const std::string dir = folder ? (*folder / "Chuyển đổi").string() : std::string();
      bool running = false;
      {
        ConvertJobSlot& slot = convert_job_slot();
        std::lock_guard lock(slot.mutex);
        running = slot.cancel != nullptr;
      }
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("dir", dir);
        w.field("video", false);
        w.field("running", running);
        w.end_object();
      });
    });
  });
  registry.add("ai_confirm_pending", [&app](const PreparedCall& c) -> Prepared {
    AiBridgeState* ai = app.shell().states().try_get<AiBridgeState>();
    if (ai == nullptr) return refuse_call(state_not_managed("ai", c.command));
    return CommandWork([ai]() -> Answer {
      auto pending = copy_pending_ai_request(*ai);
      if (!pending) return reply_null();
      return reply_with([&](json::Writer& w) { serialize_ai_confirm_request(w, *pending); });
    });
  });
  registry.add("ai_confirm_answer", [&app](const PreparedCall& c) -> Prepared {
    auto id = arg<json::read_u64>(c, "id");
    if (!id) return std::unexpected(id.error());
    auto approve = arg<json::read_bool>(c, "approve");
    if (!approve) return std::unexpected(approve.error());
    AiBridgeState* ai = app.shell().states().try_get<AiBridgeState>();
    if (ai == nullptr) return refuse_call(state_not_managed("ai", c.command));
    return CommandWork([ai, id = *id, approve = *approve]() -> Answer {
      answer_pending_ai_request(*ai, id, approve);
      return reply_null();
    });
  });
  registry.add("app_lock_now", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      lock_app_now(app, app.shell().states().try_get<AppLock>());
      return lock_status_answer(app);
    });
  });
  registry.add("app_lock_status", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer { return lock_status_answer(app); });
  });
  registry.add("copy_to_clipboard", [](const PreparedCall& c) -> Prepared {
    auto text = arg<json::read_string>(c, "text");
    if (!text) return std::unexpected(text.error());
    return CommandWork([text = std::move(*text)]() -> Answer {
      if (text.empty() || text.size() > kMaxClipboardTextBytes) return reject(std::string(kBadClipboardText));
      if (auto r = set_clipboard_text(text); !r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
}

}  // namespace

void register_shell_commands(CommandRegistry& registry, ShellApp& app) {
  register_window_commands(registry, app);
  register_job_commands(registry, app);
  register_preference_commands(registry, app);
  register_open_reveal_commands(registry, app);
}

}  // namespace marlun::app
