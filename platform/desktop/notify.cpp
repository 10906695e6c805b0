/*
 * Shows desktop notifications through libnotify, and offers a second notifier that records them. A
 * real notification passes through four steps under one mutex: libnotify is initialised if needed,
 * the body is escaped when the server reads markup, the notification is sent, and a GError becomes
 * an error string. The server's markup capability is kept in the notifier once a server has
 * answered.
 */
#include "platform/desktop/notify.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <optional>
#include <string_view>

namespace marlun::platform {

namespace {

class LibNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init("Marlun Studio"))
      return std::unexpected("notification service unavailable");
    // Servers that read the body as markup would drop or garble "<" and "&".
    std::string shown_body = body;
    // For a markup server the ampersand in "a & b" goes out as an entity; for any other the text
    // must stay plain, or the entity itself would be shown.
    if (body_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      shown_body = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    GError* error = nullptr;
    const bool ok = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!ok) {
      std::string text = error != nullptr && error->message != nullptr ? error->message : "notification failed";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(std::move(text));
    }
    return {};
  }

 private:
  // Expects mutex_ to be held, since it reads and writes markup_, which stays unset until a server
  // has listed its capabilities.
  bool body_markup() {
    if (!markup_) {
      bool found = false;
      GList* caps = notify_get_server_caps();
      if (caps == nullptr) return false;  // asked again once a server answers
      for (GList* c = caps; c != nullptr; c = c->next)
        if (c->data != nullptr && std::string_view(static_cast<const char*>(c->data)) == "body-markup") found = true;
      g_list_free_full(caps, g_free);
      markup_ = found;
    }
    return *markup_;
  }

  std::mutex mutex_;
  std::optional<bool> markup_;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier() { return std::make_shared<LibNotifier>(); }

// The failure check comes before the push, so shown holds the successful calls alone, in call
// order.
std::expected<void, std::string> RecordingNotifier::show(const std::string& title, const std::string& body) {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  shown.push_back({title, body});
  return {};
}

}  // namespace marlun::platform
