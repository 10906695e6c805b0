#include "app/commands/collect/collect_host.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>

#include "app/commands/collect/collect_events.hpp"
#include "app/commands/shell/tray_menu.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/side_states.hpp"
#include "collect/saved_names.hpp"
#include "core/base/diag.hpp"
#include "core/base/secret_text.hpp"
#include "core/text/utf8.hpp"
#include "platform/desktop/notify.hpp"

// The pairing prompt: the box that shows the code over the main window, the
// desktop notification that tells of it without the code, and what the
// preferences may bring back of it.

namespace marlun::app {

namespace {

constexpr std::size_t kMaxShownClientChars = 60;
constexpr std::size_t kMaxShownProgramChars = 120;
constexpr std::size_t kMaxPromptCodes = 64;

// The one box of the pairing prompt: each code takes the place of the last.
constexpr std::string_view kPairingBox = "collect-pairing";

// The prompt's texts, in the language of the windows.
struct PairingTexts {
  std::string_view title;
  std::string_view wants;  // the client's name in its place
  std::string_view type_code;
  std::string_view ignore;
  std::string_view program;  // the asker in its place
  std::string_view unknown;
  std::string_view shortened;
  std::string_view system;
  std::string_view not_system;
  std::string_view other_account;  // the account's name and number
  std::string_view other_account_unnamed;
  std::string_view others_asked;
  std::string_view code_in_window;
};
constexpr PairingTexts kVietnamese{
    "Tiện ích trình duyệt",
    "“{}” muốn kết nối với Marlun Studio.",
    "Nhập mã này vào tiện ích trình duyệt:",
    "Bỏ qua nếu bạn không bấm Kết nối trong tiện ích trình duyệt.",
    "Chương trình xin kết nối: {}",
    "không rõ",
    " (đường dẫn đã rút gọn)",
    " — chương trình của hệ thống",
    " — không phải chương trình của hệ thống",
    "một chương trình của tài khoản khác, {} (uid {})",
    "một chương trình của tài khoản khác (uid {})",
    "Một chương trình khác cũng đã xin kết nối. Chỉ nhập mã vào tiện ích mà bạn đã bấm Kết nối.",
    "Mã ghép đôi hiện trong cửa sổ Marlun Studio.",
};
constexpr PairingTexts kEnglish{
    "Browser extension",
    "“{}” wants to connect to Marlun Studio.",
    "Type this code in the browser extension:",
    "Ignore this if you did not press Connect in the browser extension.",
    "Program asking: {}",
    "unknown",
    " (path shortened)",
    " — a program of the system",
    " — not a program of the system",
    "a program of another account, {} (uid {})",
    "a program of another account (uid {})",
    "Another program also asked to connect. Type the code only into the extension where you pressed Connect.",
    "The pairing code is shown in the Marlun Studio window.",
};

const PairingTexts& pairing_texts(Application& app) { return windows_english(app) ? kEnglish : kVietnamese; }

std::string asking_program_line(const PairingTexts& t, const platform::PeerProgram& asker) {
  std::string who;
  if (asker.other_account()) {
    const std::string name = pairing_client_for_display(asker.account_name);
    who = name.empty() ? fmt::format(fmt::runtime(t.other_account_unnamed), asker.uid)
                       : fmt::format(fmt::runtime(t.other_account), name, asker.uid);
  } else if (const ShownProgram shown = pairing_program_for_display(asker.path); !shown.text.empty()) {
    who = shown.text;
    if (shown.shortened) who += t.shortened;
    who += asker.system_program() ? t.system : t.not_system;
  } else {
    who = t.unknown;
  }
  return fmt::format(fmt::runtime(t.program), who);
}

std::string pairing_message_text(const PairingTexts& t, std::string_view client, std::string_view code,
                                 const platform::PeerProgram& asker, bool others_asked) {
  std::string text = fmt::format("{}\n\n{}\n\n{}\n\n{}\n\n{}", fmt::format(fmt::runtime(t.wants), client), t.type_code,
                                 pairing_code_grouped(code), t.ignore, asking_program_line(t, asker));
  if (others_asked) text += fmt::format("\n\n{}", t.others_asked);
  return text;
}

// No code: any program of this user can read what the desktop is told.
std::string pairing_notification_text(const PairingTexts& t, std::string_view client,
                                      const platform::PeerProgram& asker, bool others_asked) {
  std::string text = fmt::format("{} {}\n{}", fmt::format(fmt::runtime(t.wants), client), t.code_in_window,
                                 asking_program_line(t, asker));
  if (others_asked) text += fmt::format("\n{}", t.others_asked);
  return text;
}

}  // namespace

bool windows_english(Application& app) {
  const Preferences* prefs = app.states().try_get<Preferences>();
  return prefs != nullptr && prefs->menu_english.load();
}

std::string_view collect_notice_title(bool english) { return english ? kEnglish.title : kVietnamese.title; }

std::string pairing_client_for_display(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < kMaxShownClientChars;) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(name, i);
    const bool dropped =
        c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (dropped) continue;
    out.append(name.substr(start, i - start));
    ++chars;
  }
  return out;
}

ShownProgram pairing_program_for_display(std::string_view program) {
  std::vector<std::string_view> chars;
  UChar32 kept_last = -1;
  for (std::size_t i = 0; i < program.size();) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(program, i);
    // What shows as nothing (format characters such as soft hyphens, joiners
    // and directional marks, fillers, blanks, a selector that selects
    // nothing) makes one path read as another.
    if (c < 0 || u_charType(c) == U_CONTROL_CHAR || collect::shows_nothing(c)) continue;
    if (collect::is_variation_selector(c) && (kept_last < 0 || collect::is_variation_selector(kept_last) ||
                                              !collect::takes_variation_selector(kept_last, c)))
      continue;
    chars.push_back(program.substr(start, i - start));
    kept_last = c;
  }
  // A long path keeps its end, where the program's own name is.
  ShownProgram out;
  out.shortened = chars.size() > kMaxShownProgramChars;
  if (out.shortened) out.text = "…";
  const std::size_t from = out.shortened ? chars.size() - (kMaxShownProgramChars - 1) : 0;
  for (std::size_t k = from; k < chars.size(); ++k) out.text.append(chars[k]);
  return out;
}

std::string pairing_code_for_display(std::string_view code) {
  std::string out;
  for (char c : code)
    if (c >= '0' && c <= '9' && out.size() < 6) out += c;
  return out;
}

std::string pairing_code_grouped(std::string_view code) {
  if (code.size() <= 3) return std::string(code);
  return fmt::format("{} {}", code.substr(0, 3), code.substr(3));
}

void AppCollectHost::show_pairing_code(const collect::PairingPrompt& prompt) {
  if (locked()) return;
  const std::string client = pairing_client_for_display(prompt.client_name);
  const std::string code = pairing_code_for_display(prompt.code);
  const PairingTexts& texts = pairing_texts(app_);
  (void)emit<CollectEvents, "collect-pairing">(app_, CollectPairing{client, code});
  bool opening = false, shown_before = false, notify = false;
  {
    std::lock_guard lock(prompt_mutex_);
    opening = !prompt_open_;
    prompt_open_ = true;
    // Codes that take turns on the prompt, or whose warning comes later, are
    // not announced again: the box changes where it stands, if still open.
    auto seen =
        std::find_if(prompt_codes_.begin(), prompt_codes_.end(), [&](const auto& c) { return c.first == code; });
    shown_before = seen != prompt_codes_.end();
    if (!shown_before) {
      prompt_codes_.emplace_back(code, prompt.others_asked);
      if (prompt_codes_.size() > kMaxPromptCodes) prompt_codes_.pop_front();
      notify = true;
    } else if (prompt.others_asked && !seen->second) {
      seen->second = true;
      notify = true;
    }
  }
  // The code is shown here alone, in the box over the main window.
  platform::shell::MessageBox box{std::string(texts.title), platform::shell::MessageBox::Kind::Info,
                                  pairing_message_text(texts, client, code, prompt.asker, prompt.others_asked),
                                  std::string(kPairingBox)};
  {
    // Kept to be brought back; the preferences are told who asks, never the code.
    std::lock_guard lock(prompt_mutex_);
    if (shown_box_) wipe_string(shown_box_->text);
    shown_box_ = box;
    waiting_ = CollectPairingWaiting{client, asking_program_line(texts, prompt.asker)};
  }
  std::shared_ptr<platform::WindowControl> windows = app_.services().windows;
  app_.shell().post([&shell = app_.shell(), windows, box = std::move(box), opening, shown_before]() mutable {
    // Only when the prompt opens: a minimised or hidden window would keep the
    // code from the user, and the box (its child) is stacked above it.
    if (opening && windows) show_main_window(*windows);
    if (shown_before)
      shell.update_message(std::move(box));  // a box the user closed stays closed
    else
      shell.show_message(std::move(box));
  });
  // On another workspace only the desktop's notification reaches the user.
  // The bus call may stall, and the caller holds the pairing's prompt lock.
  if (std::shared_ptr<platform::Notifier> notifier = app_.services().notifier; notifier && notify)
    (void)app_.post_blocking([notifier, title = std::string(texts.title),
                              text = pairing_notification_text(texts, client, prompt.asker, prompt.others_asked)] {
      if (auto shown = notifier->show(title, text); !shown)
        diag::warn("[collect]", fmt::format("pairing notification: {}", shown.error()));
    });
}

void AppCollectHost::close_pairing_prompt() {
  (void)emit<CollectEvents, "collect-pairing-done">(app_);
  {
    std::lock_guard lock(prompt_mutex_);
    if (!prompt_open_) return;
    prompt_open_ = false;
    for (auto& [shown_code, warned] : prompt_codes_) wipe_string(shown_code);
    prompt_codes_.clear();
    if (shown_box_) wipe_string(shown_box_->text);
    shown_box_.reset();
    waiting_.reset();
  }
  // The box follows the prompt: a code that no longer pairs is not left up.
  app_.shell().post([&shell = app_.shell()] { shell.close_message(std::string(kPairingBox)); });
}

std::optional<CollectPairingWaiting> AppCollectHost::waiting_pairing() {
  if (locked()) return std::nullopt;
  std::lock_guard lock(prompt_mutex_);
  return waiting_;
}

bool AppCollectHost::show_pairing_again() {
  if (locked()) return false;
  std::optional<platform::shell::MessageBox> box;
  {
    std::lock_guard lock(prompt_mutex_);
    box = shown_box_;
  }
  if (!box) return false;
  std::shared_ptr<platform::WindowControl> windows = app_.services().windows;
  app_.shell().post([&shell = app_.shell(), windows, box = std::move(*box)]() mutable {
    // Over the main window, as when the prompt opened.
    if (windows) show_main_window(*windows);
    shell.show_message(std::move(box));
  });
  return true;
}
}  // namespace marlun::app
